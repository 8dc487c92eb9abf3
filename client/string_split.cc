/*
 * Scans left to right, cutting a part at each delimiter and then the remainder.
 */
#include "client/string_split.h"

namespace cri::client {

std::vector<std::string> stringSplit(const std::string& text, const std::string& delimiter,
                                     bool keep_empty) {
  std::vector<std::string> parts;
  // An empty delimiter would match at start every time, so the loop would never end.
  if (text.empty() || delimiter.empty()) return parts;
  std::string::size_type start = 0;
  for (;;) {
    std::string::size_type end = text.find(delimiter, start);
    std::string part =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (keep_empty || !part.empty()) parts.push_back(std::move(part));
    if (end == std::string::npos) break;
    // May equal text.size(), which substr accepts: "a/" ends with an empty part.
    start = end + delimiter.size();
  }
  return parts;
}

}  // namespace cri::client
