// Wire behaviour of the generated message classes that the client relies on:
// the exact bytes of its requests, presence, unknown fields, duplicate fields,
// UTF-8 checks, negative numbers, open enums, messages of one CRI version read
// by the other, and the containerd lite messages.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "containerd-containers-lite.pb.h"
#include "tests/cri_test_types.h"
#include "tests/hex_bytes.h"

namespace {

namespace pb = google::protobuf;
namespace cd = containerd::services::containers::v1;
using cri_support::test::FromHex;
using cri_support::test::ToHex;
using cri_support::test::V1;
using cri_support::test::V1Alpha2;

// Records what the protobuf runtime logs while it lives.
class LogCapture {
 public:
  LogCapture() {
    Lines().clear();
    previous_ = pb::SetLogHandler(&Record);
  }
  // Puts back the handler that was active before, so messages logged after the capture go where
  // they went earlier. Captures must therefore end in reverse order of creation. Copying is
  // disabled because a second destructor would set the handler once more.
  ~LogCapture() { pb::SetLogHandler(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // True when a UTF-8 report names `field` while doing `operation`
  // ("parsing" or "serializing").
  static bool ReportedUtf8(const std::string& field, const std::string& operation) {
    // All three parts must occur in the same line. The quotes around the field make the match
    // exact, so a longer name that merely contains it is not taken for it. Callers pass the full
    // name with its package.
    for (const std::string& line : Lines()) {
      if (line.find("'" + field + "'") != std::string::npos &&
          line.find("invalid UTF-8") != std::string::npos &&
          line.find(operation) != std::string::npos) {
        return true;
      }
    }
    return false;
  }
  static std::string All() {
    std::string all;
    for (const std::string& line : Lines()) all += line + "\n";
    return all;
  }

 private:
  // protobuf takes a plain function pointer as its handler, without room for an object, so the
  // recorded lines live in a static that all captures share. Two captures at once would mix their
  // lines, and the newer one would clear those of the older. The function-local static is created
  // on first use.
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void Record(pb::LogLevel, const char*, int, const std::string& message) {
    Lines().push_back(message);
  }
  pb::LogHandler* previous_;
};

// A new generated message of the given full name ("runtime.v1.PodSandbox").
std::unique_ptr<pb::Message> NewMessage(const std::string& full_name) {
  // The lookup by name works because the generated code registers its descriptors in the generated
  // pool. An unknown name gives null, which the tests turn into a failure instead of a crash.
  const pb::Descriptor* descriptor =
      pb::DescriptorPool::generated_pool()->FindMessageTypeByName(full_name);
  if (descriptor == nullptr) return nullptr;
  return std::unique_ptr<pb::Message>(
      pb::MessageFactory::generated_factory()->GetPrototype(descriptor)->New());
}

enum class Versions { kBoth, kV1Only, kV1Alpha2Only };

std::vector<std::string> PackagesOf(Versions versions) {
  switch (versions) {
    case Versions::kV1Only:
      return {V1::kPackage};
    case Versions::kV1Alpha2Only:
      return {V1Alpha2::kPackage};
    case Versions::kBoth:
      break;
  }
  return {V1::kPackage, V1Alpha2::kPackage};
}

// Parsed and written again, the input comes back as `out`.
struct RoundTrip {
  const char* what;
  const char* type;  // message name within the package
  Versions versions;
  const char* in;
  // Compared as text with the result of ToHex, so it has to be lower-case hex with single spaces,
  // and empty when nothing is written.
  const char* out;
};

// A tag is the field number times eight plus the wire type: 2a is 42, field 5 with type 2, a
// length-delimited value. So 2a 06 0a 01 6b 12 01 61 is a map entry of six bytes with key k and
// value a. Where the same key comes again with 62, just the entry with value b is written back. A
// field sent back to its default, such as 18 01 18 00, leaves no bytes at all.
const RoundTrip kRoundTrips[] = {
    // Unknown fields are kept and follow the known ones, in the order read.
    {"unknown field 1 of Namespace", "Namespace", Versions::kBoth, "0a 01 78 12 00",
     "12 00 0a 01 78"},
    {"PodSandbox.state sent as wire type 2", "PodSandbox", Versions::kBoth,
     "1a 01 78 0a 01 61 3a 01 68", "0a 01 61 3a 01 68 1a 01 78"},
    {"unknown varint field 99", "VersionResponse", Versions::kBoth, "98 06 07 12 01 66",
     "12 01 66 98 06 07"},
    {"two unknown fields keep their order", "PodSandboxStatusRequest", Versions::kBoth,
     "a0 06 01 0a 01 61 98 06 02", "0a 01 61 a0 06 01 98 06 02"},
    // A later occurrence wins; sub-messages merge.
    {"later string", "PodSandbox", Versions::kBoth, "0a 01 61 0a 01 62", "0a 01 62"},
    {"later int64", "PodSandbox", Versions::kBoth, "20 01 20 02", "20 02"},
    {"later enum back to 0", "PodSandbox", Versions::kBoth, "18 01 18 00", ""},
    {"later bool back to false", "ContainerStatusRequest", Versions::kBoth, "10 01 10 00", ""},
    {"later map value of a key", "PodSandbox", Versions::kBoth,
     "2a 06 0a 01 6b 12 01 61 2a 06 0a 01 6b 12 01 62", "2a 06 0a 01 6b 12 01 62"},
    {"later info value of a key", "ContainerStatusResponse", Versions::kBoth,
     "12 06 0a 01 6b 12 01 61 12 06 0a 01 6b 12 01 62", "12 06 0a 01 6b 12 01 62"},
    {"metadata sent twice merges", "PodSandbox", Versions::kBoth, "12 03 0a 01 6e 12 03 12 01 75",
     "12 06 0a 01 6e 12 01 75"},
    {"status sent twice merges", "ContainerStatusResponse", Versions::kBoth,
     "0a 03 0a 01 63 0a 03 4a 01 72", "0a 06 0a 01 63 4a 01 72"},
    // Open enums keep numbers their enum does not name.
    {"PodSandbox.state 5", "PodSandbox", Versions::kBoth, "18 05", "18 05"},
    {"PodSandboxStatus.state 7", "PodSandboxStatus", Versions::kBoth, "18 07", "18 07"},
    {"ContainerStatus.state 7", "ContainerStatus", Versions::kBoth, "18 07", "18 07"},
    {"NamespaceMode 3 in every field", "NamespaceOption", Versions::kBoth, "08 03 10 03 18 03",
     "08 03 10 03 18 03"},
    {"negative Container.state", "Container", Versions::kBoth, "30 ff ff ff ff ff ff ff ff ff 01",
     "30 ff ff ff ff ff ff ff ff ff 01"},
    // Present sub-messages are written even when empty; defaults never are.
    {"empty metadata", "PodSandboxStatus", Versions::kBoth, "12 00", "12 00"},
    {"empty image", "Container", Versions::kBoth, "22 00", "22 00"},
    {"uid holding 0", "Image", Versions::kBoth, "2a 00", "2a 00"},
    {"state wrapper holding SANDBOX_READY", "ListPodSandboxRequest", Versions::kBoth, "0a 02 12 00",
     "0a 02 12 00"},
    {"default scalars", "PodSandboxStatusRequest", Versions::kBoth, "0a 00 10 00", ""},
    // Map entries.
    {"entry without key or value", "PodSandbox", Versions::kBoth, "2a 00", "2a 04 0a 00 12 00"},
    {"entry with an extra field", "PodSandbox", Versions::kBoth, "2a 08 0a 01 6b 12 01 76 18 05",
     "2a 06 0a 01 6b 12 01 76"},
    // Repeated fields keep wire order, also when another field comes between.
    {"mounts around a label", "ContainerStatus", Versions::kBoth,
     "72 03 0a 01 61 62 06 0a 01 6b 12 01 76 72 03 0a 01 62 72 03 0a 01 63",
     "62 06 0a 01 6b 12 01 76 72 03 0a 01 61 72 03 0a 01 62 72 03 0a 01 63"},
    {"repo_tags", "Image", Versions::kBoth, "12 01 62 12 01 61", "12 01 62 12 01 61"},
    // Fields only runtime.v1 declares come back the same from runtime.v1alpha2,
    // as unknown fields.
    {"Image.spec and Image.pinned", "Image", Versions::kBoth, "3a 03 0a 01 78 40 01 0a 01 69",
     "0a 01 69 3a 03 0a 01 78 40 01"},
    {"ImageSpec.annotations inside Container.image", "Container", Versions::kBoth,
     "22 09 12 04 0a 00 12 00 0a 01 69", "22 09 0a 01 69 12 04 0a 00 12 00"},
    {"NamespaceOption.target_id", "NamespaceOption", Versions::kBoth, "22 01 74 08 01",
     "08 01 22 01 74"},
    {"unknown NamespaceOption field 4 is not checked as UTF-8", "NamespaceOption",
     Versions::kV1Alpha2Only, "22 01 ff", "22 01 ff"},
};

TEST(CriWireFormat, ParsedMessagesAreWrittenBackAsExpected) {
  for (const RoundTrip& c : kRoundTrips) {
    for (const std::string& package : PackagesOf(c.versions)) {
      const std::string type = package + "." + c.type;
      SCOPED_TRACE(type + ": " + c.what);
      std::unique_ptr<pb::Message> message = NewMessage(type);
      ASSERT_NE(message, nullptr);
      ASSERT_TRUE(message->ParseFromString(FromHex(c.in)));
      EXPECT_EQ(ToHex(message->SerializeAsString()), c.out);
      // The size is computed apart from the writing and has to agree with the bytes really
      // written, including unknown fields and sub-messages that are present but empty.
      EXPECT_EQ(message->ByteSizeLong(), FromHex(c.out).size());
    }
  }
}

// Presence is read through reflection, so one loop can cover message types that share no accessor.
// 12 00 is field 2 with length zero: it sets metadata although it holds nothing, whereas an input
// without the field leaves it unset.
TEST(CriWireFormat, SubMessagePresenceFollowsTheWire) {
  struct Case {
    const char* type;
    const char* wire;
    const char* field;
    bool present;
  };
  // The last three inputs hold a single info entry with empty key and value, six bytes in all:
  // field 2 with length 4. The response is thus not empty, yet its status or image must still read
  // as absent.
  const Case cases[] = {
      {"PodSandboxStatus", "12 00", "metadata", true},
      {"PodSandboxStatus", "", "metadata", false},
      {"Container", "22 00", "image", true},
      {"Container", "0a 01 63", "image", false},
      {"Image", "2a 00", "uid", true},
      {"Image", "0a 01 69", "uid", false},
      {"PodSandboxFilter", "12 00", "state", true},
      {"ListPodSandboxRequest", "0a 00", "filter", true},
      {"ImageStatusRequest", "0a 00", "image", true},
      {"PodSandboxStatusResponse", "12 04 0a 00 12 00", "status", false},
      {"ContainerStatusResponse", "12 04 0a 00 12 00", "status", false},
      {"ImageStatusResponse", "12 04 0a 00 12 00", "image", false},
  };
  for (const Case& c : cases) {
    for (const std::string& package : PackagesOf(Versions::kBoth)) {
      const std::string type = package + "." + c.type;
      SCOPED_TRACE(type + " [" + c.wire + "]." + c.field);
      std::unique_ptr<pb::Message> message = NewMessage(type);
      ASSERT_NE(message, nullptr);
      ASSERT_TRUE(message->ParseFromString(FromHex(c.wire)));
      const pb::FieldDescriptor* field = message->GetDescriptor()->FindFieldByName(c.field);
      ASSERT_NE(field, nullptr);
      EXPECT_EQ(message->GetReflection()->HasField(*message, field), c.present);
    }
  }
}

// Fails to parse as a whole; a UTF-8 failure is reported under the field's
// full name, and the same bytes with a valid character in its place parse.
struct BadWire {
  const char* what;
  const char* type;
  Versions versions;
  // ff marks the bad character, as this byte cannot occur in valid UTF-8. In entries with a
  // `reported` name it must not be used for anything else, because the test replaces each ff by v
  // for the second parse.
  const char* wire;
  const char* reported;  // field name within the package; nullptr: malformed
};

// Lengths nest, as in 0a 08 62 06 0a 01 6b 12 01 ff: a status of eight bytes holds field 12, a
// label entry of six bytes, whose value is the bad byte. The malformed ones break off instead: 80
// says that another varint byte follows, 0a 05 61 promises five bytes and has one, and 72 05
// claims more than its enclosing two bytes hold.
const BadWire kBadWires[] = {
    {"sandbox id", "PodSandboxStatus", Versions::kBoth, "0a 01 ff", "PodSandboxStatus.id"},
    {"label key", "PodSandbox", Versions::kBoth, "2a 06 0a 01 ff 12 01 76",
     "PodSandbox.LabelsEntry.key"},
    {"label value", "PodSandbox", Versions::kBoth, "2a 06 0a 01 6b 12 01 ff",
     "PodSandbox.LabelsEntry.value"},
    {"runtime_handler of a listed sandbox", "ListPodSandboxResponse", Versions::kBoth,
     "0a 03 3a 01 ff", "PodSandbox.runtime_handler"},
    {"image_ref of a listed container", "ListContainersResponse", Versions::kBoth, "0a 03 2a 01 ff",
     "Container.image_ref"},
    {"nested Mount.host_path", "ContainerStatusResponse", Versions::kBoth, "0a 05 72 03 12 01 ff",
     "Mount.host_path"},
    {"container label value", "ContainerStatusResponse", Versions::kBoth,
     "0a 08 62 06 0a 01 6b 12 01 ff", "ContainerStatus.LabelsEntry.value"},
    {"info key", "ContainerStatusResponse", Versions::kBoth, "12 06 0a 01 ff 12 01 76",
     "ContainerStatusResponse.InfoEntry.key"},
    {"second repo tag", "ImageStatusResponse", Versions::kBoth, "0a 06 12 01 61 12 01 ff",
     "Image.repo_tags"},
    {"runtime name", "VersionResponse", Versions::kBoth, "12 01 ff",
     "VersionResponse.runtime_name"},
    {"sandbox status label value", "PodSandboxStatusResponse", Versions::kBoth,
     "0a 08 3a 06 0a 01 6b 12 01 ff", "PodSandboxStatus.LabelsEntry.value"},
    {"additional pod IP, never read", "PodSandboxStatusResponse", Versions::kBoth,
     "0a 07 2a 05 12 03 0a 01 ff", "PodIP.ip"},
    {"namespace target_id, never read", "PodSandboxStatusResponse", Versions::kV1Only,
     "0a 09 32 07 0a 05 12 03 22 01 ff", "NamespaceOption.target_id"},
    {"truncated varint", "PodSandbox", Versions::kBoth, "20 80", nullptr},
    {"length past the end", "PodSandbox", Versions::kBoth, "0a 05 61", nullptr},
    {"truncated nested length", "ContainerStatusResponse", Versions::kBoth, "0a 02 72 05", nullptr},
};

TEST(CriWireFormat, InvalidRepliesFailToParseAsAWhole) {
  for (const BadWire& c : kBadWires) {
    for (const std::string& package : PackagesOf(c.versions)) {
      const std::string type = package + "." + c.type;
      SCOPED_TRACE(type + ": " + c.what);
      std::unique_ptr<pb::Message> message = NewMessage(type);
      ASSERT_NE(message, nullptr);
      const std::string wire = FromHex(c.wire);
      {
        LogCapture log;
        EXPECT_FALSE(message->ParseFromString(wire));
        if (c.reported != nullptr) {
          EXPECT_TRUE(LogCapture::ReportedUtf8(package + "." + c.reported, "parsing"))
              << LogCapture::All();
        }
      }
      if (c.reported != nullptr) {
        // Replacing one byte by one byte keeps all lengths right, so the repaired input differs in
        // nothing but the character. Its success shows that the first parse failed over UTF-8 and
        // not over broken framing. Malformed inputs have no such repair and are left out.
        std::string repaired = wire;
        for (char& b : repaired) {
          if (b == '\xff') b = 'v';
        }
        EXPECT_TRUE(message->ParseFromString(repaired));
      }
    }
  }
}

// The request of each CRI call the client makes, for one API version.
template <typename T>
std::string ContainerStatusRequestFor(const std::string& container_id) {
  typename T::ContainerStatusRequest request;
  request.set_container_id(container_id);
  request.set_verbose(true);
  return request.SerializeAsString();
}

// mutable_image() creates the sub-message, so the image field is sent as 0a 00 even for an empty
// name. Clearing first does not remove that presence, as it acts on the string inside.
template <typename T>
std::string ImageStatusRequestFor(const std::string& image) {
  typename T::ImageStatusRequest request;
  request.mutable_image()->clear_image();
  request.mutable_image()->set_image(image);
  return request.SerializeAsString();
}

// kSandboxReady has the number 0, which would vanish as a plain enum field. It sits in a wrapper
// message that mutable_state() makes present, so the filter holds 12 00 and the request becomes 0a
// 02 12 00. A filter for ready sandboxes thus differs on the wire from one without a state.
template <typename T>
std::string PodMapRequest() {
  typename T::ListPodSandboxRequest request;
  auto* filter = request.mutable_filter();
  filter->clear_state();
  filter->mutable_state()->set_state(T::kSandboxReady);
  return request.SerializeAsString();
}

template <typename T>
std::string LabelRequestFor(const std::string& sandbox_id) {
  typename T::ListPodSandboxRequest request;
  request.mutable_filter()->set_id(sandbox_id);
  return request.SerializeAsString();
}

// Differs from the label request in the field used: pod_sandbox_id is field 3 of the container
// filter, tag 1a, where the sandbox id is field 1, tag 0a. An empty id again leaves a present but
// empty filter.
template <typename T>
std::string PodImageRequestFor(const std::string& pod_sandbox_id) {
  typename T::ListContainersRequest request;
  auto* filter = request.mutable_filter();
  if (filter->has_state()) filter->clear_state();
  filter->set_pod_sandbox_id(pod_sandbox_id);
  return request.SerializeAsString();
}

// There is no sub-message here, so an empty id disappears completely and just the flag remains, 10
// 01. The layout equals that of the container status request: id in field 1, flag in field 2.
template <typename T>
std::string SandboxStatusRequestFor(const std::string& sandbox_id) {
  typename T::PodSandboxStatusRequest request;
  request.set_pod_sandbox_id(sandbox_id);
  request.set_verbose(true);
  return request.SerializeAsString();
}

template <typename T>
class CriVersionWireTest : public ::testing::Test {};

class VersionNames {
 public:
  template <typename T>
  static std::string GetName(int) {
    return T::kName;
  }
};

using CriVersions = ::testing::Types<V1, V1Alpha2>;
TYPED_TEST_SUITE(CriVersionWireTest, CriVersions, VersionNames);

TYPED_TEST(CriVersionWireTest, RequestsEncodeAsTheClientSendsThem) {
  using T = TypeParam;
  struct Case {
    const char* what;
    std::function<std::string()> encode;
    const char* wire;
  };
  // 0a 05 0a 03 61 62 63 is a filter of five bytes that holds a three-byte id, abc. Both versions
  // are compared with the same constants, so a changed field number in either schema fails here.
  // The probe has no fields set and encodes to nothing.
  const Case cases[] = {
      {"version probe", [] { return typename T::VersionRequest().SerializeAsString(); }, ""},
      {"pod map", [] { return PodMapRequest<T>(); }, "0a 02 12 00"},
      {"labels of abc", [] { return LabelRequestFor<T>("abc"); }, "0a 05 0a 03 61 62 63"},
      {"labels of an empty id", [] { return LabelRequestFor<T>(""); }, "0a 00"},
      {"pod images of abc", [] { return PodImageRequestFor<T>("abc"); }, "0a 05 1a 03 61 62 63"},
      {"pod images of an empty id", [] { return PodImageRequestFor<T>(""); }, "0a 00"},
      {"sandbox status of abc", [] { return SandboxStatusRequestFor<T>("abc"); },
       "0a 03 61 62 63 10 01"},
      {"sandbox status of an empty id", [] { return SandboxStatusRequestFor<T>(""); }, "10 01"},
      {"image status of an empty name", [] { return ImageStatusRequestFor<T>(""); }, "0a 00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToHex(c.encode()), c.wire) << c.what;
  }
}

// A varint carries seven bits a byte, and a negative number is sent as 64 bits, an int32 being
// sign-extended first. That needs nine full bytes and one more for the last bit. Code that wrote
// an int32 as 32 bits would give five bytes and fail here.
TYPED_TEST(CriVersionWireTest, NegativeIntegersTakeTenBytes) {
  using Status = typename TypeParam::ContainerStatus;
  struct Case {
    const char* what;
    void (*set)(Status*, int64_t);
    int64_t (*get)(const Status&);
    int64_t value;
    const char* wire;
  };
  // For INT32_MIN bits 31 to 63 are set. The first four bytes hold the zero bits 0 to 27 and are
  // 80. The fifth holds bits 28 to 34, of which the upper four are set, giving 78 and with the
  // continuation bit f8. INT64_MIN has just bit 63, so nine bytes of 80 are followed by 01.
  const Case cases[] = {
      {"exit_code -1", [](Status* s, int64_t v) { s->set_exit_code(static_cast<int32_t>(v)); },
       [](const Status& s) -> int64_t { return s.exit_code(); }, -1,
       "38 ff ff ff ff ff ff ff ff ff 01"},
      {"exit_code INT32_MIN",
       [](Status* s, int64_t v) { s->set_exit_code(static_cast<int32_t>(v)); },
       [](const Status& s) -> int64_t { return s.exit_code(); }, INT32_MIN,
       "38 80 80 80 80 f8 ff ff ff ff 01"},
      {"started_at -1", [](Status* s, int64_t v) { s->set_started_at(v); },
       [](const Status& s) -> int64_t { return s.started_at(); }, -1,
       "28 ff ff ff ff ff ff ff ff ff 01"},
      {"created_at INT64_MIN", [](Status* s, int64_t v) { s->set_created_at(v); },
       [](const Status& s) -> int64_t { return s.created_at(); }, INT64_MIN,
       "20 80 80 80 80 80 80 80 80 80 01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Status status;
    c.set(&status, c.value);
    const std::string wire = status.SerializeAsString();
    EXPECT_EQ(ToHex(wire), c.wire);
    Status parsed;
    ASSERT_TRUE(parsed.ParseFromString(wire));
    EXPECT_EQ(c.get(parsed), c.value);
  }
}

// The round-trip table shows that such numbers are written back; this test checks what the typed
// getter returns. proto3 keeps the raw number, so code that switches over one of these enums has
// to expect values without a name.
TYPED_TEST(CriVersionWireTest, OpenEnumsReadBackNumbersTheyDoNotName) {
  using T = TypeParam;
  typename T::PodSandbox sandbox;
  ASSERT_TRUE(sandbox.ParseFromString(FromHex("18 05")));
  EXPECT_EQ(static_cast<int>(sandbox.state()), 5);
  typename T::PodSandboxStatus status;
  ASSERT_TRUE(status.ParseFromString(FromHex("18 07")));
  EXPECT_EQ(static_cast<int>(status.state()), 7);
  typename T::NamespaceOption option;
  ASSERT_TRUE(option.ParseFromString(FromHex("08 03")));
  EXPECT_EQ(static_cast<int>(option.network()), 3);
}

TYPED_TEST(CriVersionWireTest, AbsentSubMessagesReadAsDefaults) {
  using T = TypeParam;
  typename T::PodSandboxStatusResponse sandbox;
  ASSERT_TRUE(sandbox.ParseFromString(FromHex("12 04 0a 00 12 00")));
  EXPECT_FALSE(sandbox.has_status());
  // A getter for an absent sub-message returns a shared default instance, so chains such as
  // status().metadata().name() read empty strings and need no null checks. The values alone cannot
  // tell an absent status from an empty one; that takes has_status().
  EXPECT_EQ(sandbox.status().id(), "");
  EXPECT_FALSE(sandbox.status().has_metadata());
  EXPECT_EQ(sandbox.status().metadata().name(), "");
  EXPECT_EQ(sandbox.status().network().ip(), "");
  EXPECT_EQ(sandbox.status().labels_size(), 0);

  typename T::ContainerStatusResponse container;
  ASSERT_TRUE(container.ParseFromString(FromHex("0a 03 0a 01 63")));
  EXPECT_TRUE(container.has_status());
  EXPECT_EQ(container.status().metadata().name(), "");
  EXPECT_EQ(container.status().image().image(), "");

  typename T::ListPodSandboxResponse listed;
  ASSERT_TRUE(listed.ParseFromString(""));
  EXPECT_EQ(listed.items_size(), 0);
}

TYPED_TEST(CriVersionWireTest, DeterministicOutputSortsMapKeys) {
  typename TypeParam::PodSandbox sandbox;
  (*sandbox.mutable_labels())["b"] = "2";
  (*sandbox.mutable_labels())["a"] = "1";
  (*sandbox.mutable_labels())["c"] = "3";
  std::string wire;
  {
    // The coded stream writes through a buffer and gives unused space back in its destructor. The
    // string is complete once the block has ended, so `wire` must not be read before that.
    pb::io::StringOutputStream stream(&wire);
    pb::io::CodedOutputStream out(&stream);
    // Map iteration order is unspecified in protobuf, so output of several entries can be compared
    // with fixed bytes just when this switch is on. The keys go in as b, a, c and come out as a,
    // b, c.
    out.SetSerializationDeterministic(true);
    ASSERT_TRUE(sandbox.SerializeToCodedStream(&out));
  }
  EXPECT_EQ(ToHex(wire), "2a 06 0a 01 61 12 01 31 2a 06 0a 01 62 12 01 32 2a 06 0a 01 63 12 01 33");
}

// Parsing and writing treat bad UTF-8 differently: a parse fails, while serializing logs the field
// and still returns the bytes with ff in them. A caller that sends a bad id therefore gets no
// error from the encoding step.
TYPED_TEST(CriVersionWireTest, InvalidUtf8IsLoggedAndSentUnchanged) {
  using T = TypeParam;
  const std::string package = T::kPackage;
  struct Case {
    const char* what;
    std::function<std::string()> encode;
    const char* wire;
    std::string reported;
  };
  const Case cases[] = {
      {"container id", [] { return ContainerStatusRequestFor<T>("\xff"); }, "0a 01 ff 10 01",
       package + ".ContainerStatusRequest.container_id"},
      {"label selector value",
       [] {
         typename T::PodSandboxFilter filter;
         (*filter.mutable_label_selector())["k"] = "\xff";
         return filter.SerializeAsString();
       },
       "1a 06 0a 01 6b 12 01 ff", package + ".PodSandboxFilter.LabelSelectorEntry.value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    EXPECT_EQ(ToHex(c.encode()), c.wire);
    EXPECT_TRUE(LogCapture::ReportedUtf8(c.reported, "serializing")) << LogCapture::All();
  }
}

TEST(CriWireFormat, ContainerStatusRequestIsIdThenVerbose) {
  // 127 is the largest length that fits in one varint byte; from 128 on the length takes two bytes
  // and the hand-built string would be wrong. Zero is included because the id field is then left
  // out.
  for (size_t n = 0; n <= 127; ++n) {
    const std::string id(n, static_cast<char>('a' + n % 26));
    const std::string expected =
        n == 0 ? std::string("\x10\x01", 2)
               : std::string("\x0a", 1) + static_cast<char>(n) + id + std::string("\x10\x01", 2);
    EXPECT_EQ(ToHex(ContainerStatusRequestFor<V1>(id)), ToHex(expected)) << "n = " << n;
    EXPECT_EQ(ToHex(ContainerStatusRequestFor<V1Alpha2>(id)), ToHex(expected)) << "n = " << n;
  }
}

TEST(CriWireFormat, ImageStatusRequestIsTheSameInBothVersions) {
  // The outer length also counts the inner tag and length byte, n + 2, so 125 is the last name
  // length for which it fits in one byte, as 127. The loop starts at 1 because an empty name drops
  // the inner field and gives 0a 00.
  for (size_t n = 1; n <= 125; ++n) {
    const std::string name(n, static_cast<char>('a' + n % 26));
    const std::string expected = std::string("\x0a", 1) + static_cast<char>(n + 2) +
                                 std::string("\x0a", 1) + static_cast<char>(n) + name;
    EXPECT_EQ(ToHex(ImageStatusRequestFor<V1>(name)), ToHex(expected)) << "n = " << n;
    EXPECT_EQ(ToHex(ImageStatusRequestFor<V1Alpha2>(name)), ToHex(expected)) << "n = " << n;
  }
}

TEST(CriWireFormat, EnumValidityEndsAtTheLastDeclaredNumber) {
  struct Case {
    const char* name;
    bool (*is_valid)(int);
    // The largest declared number, which differs between the versions for NamespaceMode: 3 in
    // runtime.v1 and 2 in runtime.v1alpha2. The test relies on the declared numbers running from 0
    // without gaps.
    int last;
  };
  const Case cases[] = {
      {"runtime.v1.MountPropagation", runtime::v1::MountPropagation_IsValid, 2},
      {"runtime.v1.NamespaceMode", runtime::v1::NamespaceMode_IsValid, 3},
      {"runtime.v1.PodSandboxState", runtime::v1::PodSandboxState_IsValid, 1},
      {"runtime.v1.ContainerState", runtime::v1::ContainerState_IsValid, 3},
      {"runtime.v1alpha2.MountPropagation", runtime::v1alpha2::MountPropagation_IsValid, 2},
      {"runtime.v1alpha2.NamespaceMode", runtime::v1alpha2::NamespaceMode_IsValid, 2},
      {"runtime.v1alpha2.PodSandboxState", runtime::v1alpha2::PodSandboxState_IsValid, 1},
      {"runtime.v1alpha2.ContainerState", runtime::v1alpha2::ContainerState_IsValid, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int value = -1; value <= c.last + 1; ++value) {
      EXPECT_EQ(c.is_valid(value), value >= 0 && value <= c.last) << value;
    }
    EXPECT_FALSE(c.is_valid(INT_MIN));
    EXPECT_FALSE(c.is_valid(INT_MAX));
  }
}

// Lists the unknown fields of this message alone, in stored order. Those inside a sub-message are
// kept in that sub-message and do not appear.
std::vector<int> UnknownFieldNumbers(const pb::Message& message) {
  std::vector<int> numbers;
  const pb::UnknownFieldSet& unknown = message.GetReflection()->GetUnknownFields(message);
  for (int i = 0; i < unknown.field_count(); ++i) numbers.push_back(unknown.field(i).number());
  return numbers;
}

TEST(CriCrossVersion, V1ImageReadByV1Alpha2KeepsSpecAndPinnedAsUnknownFields) {
  runtime::v1::ImageStatusResponse v1;
  runtime::v1::Image* image = v1.mutable_image();
  image->set_id("sha256:1");
  image->add_repo_tags("busybox:1");
  image->add_repo_tags("busybox:latest");
  image->add_repo_digests("busybox@sha256:2");
  image->set_size(42);
  image->mutable_uid()->set_value(0);
  image->set_username("root");
  image->mutable_spec()->set_image("busybox");
  image->set_pinned(true);
  const std::string wire = v1.SerializeAsString();

  runtime::v1alpha2::ImageStatusResponse v1alpha2;
  ASSERT_TRUE(v1alpha2.ParseFromString(wire));
  ASSERT_TRUE(v1alpha2.has_image());
  const runtime::v1alpha2::Image& read = v1alpha2.image();
  ASSERT_EQ(read.repo_tags_size(), 2);
  EXPECT_EQ(read.repo_tags(1), "busybox:latest");
  ASSERT_EQ(read.repo_digests_size(), 1);
  EXPECT_EQ(read.repo_digests(0), "busybox@sha256:2");
  EXPECT_TRUE(read.has_uid());
  EXPECT_EQ(UnknownFieldNumbers(read), (std::vector<int>{7, 8}));
  // Equal bytes depend on the field numbers: unknown fields are written after the known ones, and
  // 7 and 8 come last in runtime.v1 as well. An unknown field with a lower number would change its
  // place.
  EXPECT_EQ(ToHex(v1alpha2.SerializeAsString()), ToHex(wire));
  // A copy carries them too, as the client's copy of a listed item would.
  runtime::v1alpha2::Image copy(read);
  EXPECT_EQ(ToHex(copy.SerializeAsString()), ToHex(image->SerializeAsString()));
}

TEST(CriCrossVersion, ImageOfOnlyV1FieldsReadsEmptyInV1Alpha2) {
  // 3a is field 7, a message of three bytes, and 40 is field 8 as a varint. runtime.v1alpha2 knows
  // neither, so its getters read defaults while ByteSizeLong still counts the seven bytes. An
  // image that reads empty is therefore not the same as one that was sent empty.
  const std::string wire = FromHex("3a 03 0a 01 78 40 01");
  runtime::v1alpha2::Image image;
  ASSERT_TRUE(image.ParseFromString(wire));
  EXPECT_EQ(image.id(), "");
  EXPECT_EQ(image.repo_tags_size(), 0);
  EXPECT_EQ(image.repo_digests_size(), 0);
  EXPECT_EQ(image.size(), 0u);
  EXPECT_FALSE(image.has_uid());
  EXPECT_EQ(image.username(), "");
  EXPECT_EQ(image.ByteSizeLong(), wire.size());

  runtime::v1::Image v1;
  ASSERT_TRUE(v1.ParseFromString(FromHex("0a 01 69 12 01 74")));
  EXPECT_FALSE(v1.has_spec());
  EXPECT_FALSE(v1.pinned());
}

TEST(CriCrossVersion, V1Alpha2NamespaceOptionCarriesFieldFourAlong) {
  // Field 4 comes first in the input but is unknown to this version, so it moves behind fields 1
  // to 3 on output. MergeFrom carries it along and Clear drops it, while runtime.v1 reads the same
  // bytes as target_id t.
  const std::string wire = FromHex("22 01 74 08 01 10 02 18 01");
  runtime::v1alpha2::NamespaceOption option;
  ASSERT_TRUE(option.ParseFromString(wire));
  EXPECT_EQ(option.network(), runtime::v1alpha2::CONTAINER);
  EXPECT_EQ(option.pid(), runtime::v1alpha2::NODE);
  EXPECT_EQ(option.ipc(), runtime::v1alpha2::CONTAINER);
  EXPECT_EQ(UnknownFieldNumbers(option), std::vector<int>{4});
  EXPECT_EQ(ToHex(option.SerializeAsString()), "08 01 10 02 18 01 22 01 74");

  runtime::v1alpha2::NamespaceOption merged;
  merged.MergeFrom(option);
  EXPECT_EQ(ToHex(merged.SerializeAsString()), "08 01 10 02 18 01 22 01 74");
  merged.Clear();
  EXPECT_EQ(merged.ByteSizeLong(), 0u);

  runtime::v1::NamespaceOption v1;
  ASSERT_TRUE(v1.ParseFromString(wire));
  EXPECT_EQ(v1.target_id(), "t");
}

TEST(CriCrossVersion, V1Alpha2ImageSpecKeepsAnnotationsThroughACopy) {
  runtime::v1::ImageSpec v1;
  v1.set_image("busybox");
  (*v1.mutable_annotations())["k"] = "v";
  runtime::v1alpha2::ImageSpec spec;
  ASSERT_TRUE(spec.ParseFromString(v1.SerializeAsString()));
  EXPECT_EQ(spec.image(), "busybox");
  runtime::v1alpha2::ImageSpec copy(spec);
  EXPECT_EQ(UnknownFieldNumbers(copy), std::vector<int>{2});
  EXPECT_EQ(ToHex(copy.SerializeAsString()), ToHex(v1.SerializeAsString()));
}

// ---- containerd lite messages ---------------------------------------------

template <typename M>
bool ParsesAs(const std::string& wire) {
  M message;
  return message.ParseFromString(wire);
}

// Returns text that no hex string can equal when the parse fails, so a comparison with expected
// bytes fails with a readable reason. As plain functions, the instances for different message
// types fit one function pointer type in a table.
template <typename M>
std::string Reserialized(const std::string& wire) {
  M message;
  if (!message.ParseFromString(wire)) return "<parse failed>";
  return ToHex(message.SerializeAsString());
}

TEST(ContainerdWireFormat, SpecValueCarriesArbitraryBytes) {
  // The lengths are given because a C string would end at the first zero byte. The third value is
  // split before abc, as the hex escape \xff would otherwise take a, b and c as further digits; it
  // has six bytes. The value field holds bytes and not text, so no UTF-8 check applies to it.
  const std::string values[] = {std::string("\0\0\0", 3), "\xff\xfe",
                                std::string("\x00\xff"
                                            "abc\xc3",
                                            6),
                                std::string(300, '\0'), ""};
  for (const std::string& value : values) {
    SCOPED_TRACE(ToHex(value));
    cd::GetContainerResponse response;
    response.mutable_container()->set_id("c");
    response.mutable_container()->mutable_spec()->set_type_url("types.example/Spec");
    response.mutable_container()->mutable_spec()->set_value(value);
    cd::GetContainerResponse parsed;
    ASSERT_TRUE(parsed.ParseFromString(response.SerializeAsString()));
    EXPECT_EQ(parsed.container().spec().value(), value);
  }
  cd::GetContainerResponse parsed;
  // Read from the outside in: a container of nine bytes has id c and field 5, a spec of four
  // bytes, whose field 2 holds the two bytes 00 ff.
  ASSERT_TRUE(parsed.ParseFromString(FromHex("0a 09 0a 01 63 2a 04 12 02 00 ff")));
  EXPECT_EQ(parsed.container().spec().value(), std::string("\x00\xff", 2));
}

TEST(ContainerdWireFormat, TimestampsRoundTripNegativeValues) {
  struct Case {
    int64_t seconds;
    int32_t nanos;
    const char* wire;  // nullptr: round trip only
  };
  // With seconds 0 that field is left out and the wire starts at nanos, tag 10. The message puts
  // no range on nanos: INT32_MIN goes through just as -1 does, and both take ten bytes after the
  // tag.
  const Case cases[] = {
      {0, -1, "10 ff ff ff ff ff ff ff ff ff 01"},
      {0, INT32_MIN, "10 80 80 80 80 f8 ff ff ff ff 01"},
      {-1, -999999999, nullptr},
      {INT64_MAX, INT32_MAX, nullptr},
      {INT64_MIN, 0, "08 80 80 80 80 80 80 80 80 80 01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.seconds) + "s " + std::to_string(c.nanos) + "ns");
    cd::TimestampLite timestamp;
    timestamp.set_seconds(c.seconds);
    timestamp.set_nanos(c.nanos);
    const std::string wire = timestamp.SerializeAsString();
    if (c.wire != nullptr) {
      EXPECT_EQ(ToHex(wire), c.wire);
    }
    cd::TimestampLite parsed;
    ASSERT_TRUE(parsed.ParseFromString(wire));
    EXPECT_EQ(parsed.seconds(), c.seconds);
    EXPECT_EQ(parsed.nanos(), c.nanos);
  }
}

TEST(ContainerdWireFormat, UnknownFieldsAreKeptAfterKnownOnes) {
  struct Case {
    const char* what;
    std::string (*reserialize)(const std::string&);
    const char* in;
    const char* out;
  };
  // Field 20 needs a tag of two bytes: 20 times 8 is 160, which is a0 01 as a varint. In the last
  // case the unknown field lies inside the runtime message, and it moves to the end of that
  // sub-message, not to the end of the container.
  const Case cases[] = {
      {"Container field 20", Reserialized<cd::Container>, "a0 01 07 0a 01 63", "0a 01 63 a0 01 07"},
      {"GetContainerResponse field 2", Reserialized<cd::GetContainerResponse>,
       "12 01 78 0a 03 0a 01 63", "0a 03 0a 01 63 12 01 78"},
      {"TimestampLite field 3", Reserialized<cd::TimestampLite>, "18 01 08 05", "08 05 18 01"},
      {"Runtime field 9 inside Container", Reserialized<cd::Container>, "22 06 4a 01 78 0a 01 6e",
       "22 06 0a 01 6e 4a 01 78"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.reserialize(FromHex(c.in)), c.out) << c.what;
  }
}

constexpr char kContainerdPackage[] = "containerd.services.containers.v1.";

TEST(ContainerdWireFormat, InvalidUtf8InAStringFailsTheWholeReply) {
  struct Case {
    const char* what;
    bool (*parses)(const std::string&);
    const char* wire;
    // Field named in the parse report after the package; the lite code names
    // only map keys and values there.
    const char* reported;
  };
  const Case cases[] = {
      {"container id", ParsesAs<cd::GetContainerResponse>, "0a 03 0a 01 ff", nullptr},
      {"label key", ParsesAs<cd::GetContainerResponse>, "0a 08 12 06 0a 01 ff 12 01 76",
       "Container.LabelsEntry.key"},
      {"label value", ParsesAs<cd::GetContainerResponse>, "0a 08 12 06 0a 01 6b 12 01 ff",
       "Container.LabelsEntry.value"},
      {"image", ParsesAs<cd::GetContainerResponse>, "0a 03 1a 01 ff", nullptr},
      {"runtime name", ParsesAs<cd::GetContainerResponse>, "0a 05 22 03 0a 01 ff", nullptr},
      {"spec type_url", ParsesAs<cd::GetContainerResponse>, "0a 05 2a 03 0a 01 ff", nullptr},
      {"snapshotter", ParsesAs<cd::GetContainerResponse>, "0a 03 32 01 ff", nullptr},
      {"snapshot_key", ParsesAs<cd::GetContainerResponse>, "0a 03 3a 01 ff", nullptr},
      {"extension name", ParsesAs<cd::GetContainerResponse>, "0a 07 52 05 0a 01 ff 12 00",
       "Container.ExtensionsEntry.key"},
      {"request id", ParsesAs<cd::GetContainerRequest>, "0a 01 ff", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string wire = FromHex(c.wire);
    {
      LogCapture log;
      EXPECT_FALSE(c.parses(wire));
      // Where no name is given, the log is not checked. The failed parse and the success after the
      // repair below then have to show that the bad character was the cause.
      if (c.reported != nullptr) {
        EXPECT_TRUE(
            LogCapture::ReportedUtf8(std::string(kContainerdPackage) + c.reported, "parsing"))
            << LogCapture::All();
      }
    }
    for (char& b : wire) {
      if (b == '\xff') b = 'v';
    }
    EXPECT_TRUE(c.parses(wire));
  }
}

TEST(ContainerdWireFormat, InvalidUtf8IsLoggedUnderItsFieldAndSentUnchanged) {
  struct Case {
    const char* what;
    std::string (*encode)();
    const char* wire;
    const char* reported;  // after the package
  };
  // When written, plain string fields are named in the report too, as in GetContainerRequest.id,
  // and not just map keys and values. A nested message is named through its parent:
  // Container.Runtime.name.
  const Case cases[] = {
      {"request id",
       [] {
         cd::GetContainerRequest request;
         request.set_id("\xff");
         return request.SerializeAsString();
       },
       "0a 01 ff", "GetContainerRequest.id"},
      {"container id",
       [] {
         cd::Container container;
         container.set_id("\xff");
         return container.SerializeAsString();
       },
       "0a 01 ff", "Container.id"},
      {"image",
       [] {
         cd::Container container;
         container.set_image("\xff");
         return container.SerializeAsString();
       },
       "1a 01 ff", "Container.image"},
      {"label value",
       [] {
         cd::Container container;
         (*container.mutable_labels())["k"] = "\xff";
         return container.SerializeAsString();
       },
       "12 06 0a 01 6b 12 01 ff", "Container.LabelsEntry.value"},
      {"runtime name",
       [] {
         cd::Container container;
         container.mutable_runtime()->set_name("\xff");
         return container.SerializeAsString();
       },
       "22 03 0a 01 ff", "Container.Runtime.name"},
      {"spec type_url",
       [] {
         cd::AnyLite any;
         any.set_type_url("\xff");
         return any.SerializeAsString();
       },
       "0a 01 ff", "AnyLite.type_url"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    EXPECT_EQ(ToHex(c.encode()), c.wire);
    EXPECT_TRUE(
        LogCapture::ReportedUtf8(std::string(kContainerdPackage) + c.reported, "serializing"))
        << LogCapture::All();
  }
}

TEST(ContainerdWireFormat, AbsentSubMessagesReadAsDefaults) {
  cd::GetContainerResponse response;
  ASSERT_TRUE(response.ParseFromString(FromHex("0a 03 0a 01 63")));
  ASSERT_TRUE(response.has_container());
  // An unset created_at reads as 0 seconds, the same as a time that was sent as 0, so
  // has_created_at() is needed to tell them apart. The same goes for runtime and an empty name.
  const cd::Container& container = response.container();
  EXPECT_FALSE(container.has_created_at());
  EXPECT_EQ(container.created_at().seconds(), 0);
  EXPECT_EQ(container.created_at().nanos(), 0);
  EXPECT_FALSE(container.has_runtime());
  EXPECT_EQ(container.runtime().name(), "");
  EXPECT_FALSE(container.has_spec());
  EXPECT_EQ(container.GetTypeName(), "containerd.services.containers.v1.Container");

  cd::GetContainerResponse empty;
  ASSERT_TRUE(empty.ParseFromString(""));
  EXPECT_FALSE(empty.has_container());
}

}  // namespace
