// The six inspection operations as a host calls them, each run on arguments
// that already hold host entries, with everything it left behind collected in
// one comparable value.
#ifndef CRI_TESTS_HOST_OPERATIONS_H_
#define CRI_TESTS_HOST_OPERATIONS_H_

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/module_host.h"

namespace cri_support::test {

inline const StringMap& HostEntries() {
  static const auto* entries = new StringMap{{"host", "kept"}};
  return *entries;
}

inline const StringSet& HostImages() {
  static const auto* images = new StringSet{"host-image"};
  return *images;
}

// What one operation returned and left in the host's arguments.
struct Outcome {
  bool result = false;
  StringMap errors;             // the map that takes the operation's error entries
  std::vector<StringMap> rest;  // the operation's other maps, in argument order
  StringSet images = HostImages();

  bool operator==(const Outcome& o) const {
    return result == o.result && errors == o.errors && rest == o.rest && images == o.images;
  }
};

inline void PrintTo(const Outcome& o, std::ostream* os) {
  auto print = [os](const StringMap& map) {
    *os << "{";
    for (const auto& [key, value] : map) *os << " " << key << "=" << value;
    *os << " }";
  };
  *os << (o.result ? "true" : "false") << ", errors ";
  print(o.errors);
  for (const StringMap& map : o.rest) {
    *os << ", ";
    print(map);
  }
  *os << ", images {";
  for (const std::string& image : o.images) *os << " " << image;
  *os << " }";
}

struct Operation {
  const char* name;
  std::string method;      // the runtime call whose failure fails the operation
  bool empties_error_map;  // the map is emptied before the call (GetPodMap)
  std::function<Outcome(ICRIInterfaceBase&, unsigned int timeout)> run;
};

// Parameters print as the operation's name, not as bytes.
inline void PrintTo(const Operation& operation, std::ostream* os) { *os << operation.name; }

inline const std::vector<Operation>& Operations() {
  static const auto* operations = new std::vector<Operation>{
      {"InspectContainer", "RuntimeService/ContainerStatus", false,
       [](ICRIInterfaceBase& client, unsigned int timeout) {
         Outcome o;
         o.errors = HostEntries();
         o.result = client.InspectContainer("c1", o.errors, timeout);
         return o;
       }},
      {"InspectSandbox", "RuntimeService/PodSandboxStatus", false,
       [](ICRIInterfaceBase& client, unsigned int timeout) {
         Outcome o;
         o.errors = HostEntries();
         o.result = client.InspectSandbox("s1", o.errors, timeout);
         return o;
       }},
      {"InspectPodStatus", "RuntimeService/PodSandboxStatus", false,
       [](ICRIInterfaceBase& client, unsigned int timeout) {
         Outcome o;
         o.errors = HostEntries();
         o.rest = {HostEntries(), HostEntries()};
         o.result = client.InspectPodStatus("s1", o.errors, o.rest[0], o.rest[1], timeout);
         return o;
       }},
      {"InspectLable", "RuntimeService/ListPodSandbox", false,
       [](ICRIInterfaceBase& client, unsigned int timeout) {
         Outcome o;
         std::string id = "s1";
         o.errors = HostEntries();
         o.rest = {HostEntries()};
         o.result = client.InspectLable(id, o.rest[0], o.errors, timeout);
         return o;
       }},
      {"InspectPodImage", "RuntimeService/ListContainers", false,
       [](ICRIInterfaceBase& client, unsigned int timeout) {
         Outcome o;
         o.errors = HostEntries();
         o.result = client.InspectPodImage("s1", o.images, o.errors, timeout);
         return o;
       }},
      {"GetPodMap", "RuntimeService/ListPodSandbox", true,
       [](ICRIInterfaceBase& client, unsigned int timeout) {
         Outcome o;
         o.errors = HostEntries();
         o.result = client.GetPodMap(o.errors, timeout);
         return o;
       }},
  };
  return *operations;
}

}  // namespace cri_support::test

#endif  // CRI_TESTS_HOST_OPERATIONS_H_
