// Splitting a string at a delimiter, for the image short-name rule.
#ifndef CRI_CLIENT_STRING_SPLIT_H_
#define CRI_CLIENT_STRING_SPLIT_H_

#include <string>
#include <vector>

namespace cri::client {

// Splits `text` at every `delimiter`, dropping empty parts unless `keep_empty`.
// An empty `text` or `delimiter` gives no parts.
std::vector<std::string> stringSplit(const std::string& text, const std::string& delimiter,
                                     bool keep_empty);

}  // namespace cri::client

#endif  // CRI_CLIENT_STRING_SPLIT_H_
