// The short name of an image as the runtime reports it: the last part of its
// last tag ("host/team/app:1.0" -> "app:1.0"), else the repository of its first
// digest ("host/team/app@sha256:..." -> "app").
#ifndef CRI_CLIENT_IMAGE_SHORT_NAME_H_
#define CRI_CLIENT_IMAGE_SHORT_NAME_H_

#include <google/protobuf/repeated_ptr_field.h>

#include <optional>
#include <string>

namespace cri::client {

// Empty when the image has neither, or when its tag or digest has no part
// besides "/" (or "@") separators.
std::optional<std::string> ImageShortName(
    const google::protobuf::RepeatedPtrField<std::string>& repo_tags,
    const google::protobuf::RepeatedPtrField<std::string>& repo_digests);

}  // namespace cri::client

#endif  // CRI_CLIENT_IMAGE_SHORT_NAME_H_
