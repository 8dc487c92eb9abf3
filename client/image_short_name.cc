/*
 * Cuts the short name out of the tag or digest by splitting at separators; tags take precedence
 * over digests.
 */
#include "client/image_short_name.h"

#include <vector>

#include "client/string_split.h"

namespace cri::client {

std::optional<std::string> ImageShortName(
    const google::protobuf::RepeatedPtrField<std::string>& repo_tags,
    const google::protobuf::RepeatedPtrField<std::string>& repo_digests) {
  if (!repo_tags.empty()) {
    std::vector<std::string> parts = stringSplit(*repo_tags.rbegin(), "/", false);
    // A tag of slashes alone ends the search without trying the digests; back() needs a non-empty
    // vector.
    if (parts.empty()) return std::nullopt;
    return std::move(parts.back());
  }
  if (!repo_digests.empty()) {
    std::vector<std::string> parts = stringSplit(*repo_digests.begin(), "/", false);
    if (parts.empty()) return std::nullopt;
    // "app@sha256:ab" splits into "app" and "sha256:ab"; the front is kept.
    std::vector<std::string> repository = stringSplit(parts.back(), "@", false);
    if (repository.empty()) return std::nullopt;
    return std::move(repository.front());
  }
  return std::nullopt;
}

}  // namespace cri::client
