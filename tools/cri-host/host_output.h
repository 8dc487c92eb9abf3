// How cri-host prints what an operation returned: a header line naming the
// operation and its arguments, then "key = value" lines, maps in key order.
#ifndef CRI_TOOLS_CRI_HOST_HOST_OUTPUT_H_
#define CRI_TOOLS_CRI_HOST_HOST_OUTPUT_H_

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace cri_support::host {

// `value` fit for one line: backslash, control bytes and DEL become \\, \n,
// \r, \t or \xNN. With `escape_high`, bytes from 0x80 up become \xNN too
// (for raw bytes, which need not be UTF-8).
std::string Escape(const std::string& value, bool escape_high = false);

class Output {
 public:
  explicit Output(std::ostream& out) : out_(out) {}

  // "[Operation arg1 arg2]" (an empty argument shown as ""), after a blank line
  // unless it is the first block.
  void Begin(const std::string& operation, const std::vector<std::string>& args = {});
  void Entry(const std::string& key, const std::string& value);
  // Like Entry for raw bytes: bytes from 0x80 up are escaped too.
  void Bytes(const std::string& key, const std::string& value);
  // "key = true" or "key = false".
  void Flag(const std::string& key, bool value) { Entry(key, value ? "true" : "false"); }
  // "prefix.key = value" for each entry.
  void Map(const std::string& prefix, const std::map<std::string, std::string>& map);
  // "key = element" for each element.
  void Set(const std::string& key, const std::set<std::string>& set);

 private:
  std::ostream& out_;
  bool first_ = true;
};

}  // namespace cri_support::host

#endif  // CRI_TOOLS_CRI_HOST_HOST_OUTPUT_H_
