// Builds and reads messages of the project's schema files by full type name,
// from and to protobuf text format, and reads parsed messages by field name.
// It compiles proto/ at run time into a private descriptor pool, so it can
// live in a process that also loads the module (whose generated code owns the
// files in protobuf's generated pool).
#ifndef CRI_FAKES_SCHEMA_CODEC_H_
#define CRI_FAKES_SCHEMA_CODEC_H_

#include <google/protobuf/message.h>

#include <map>
#include <memory>
#include <string>

namespace cri_support::fakes {

// Serializes the message `type` ("runtime.v1.VersionResponse") written in text
// format. Throws std::runtime_error on an unknown type or bad text.
std::string Encode(const std::string& type, const std::string& text);

// The descriptor of `type` in the private pool, valid for the rest of the
// process. Throws std::runtime_error on an unknown type.
const google::protobuf::Descriptor& DescriptorOf(const std::string& type);

// Parses `bytes` as `type` into a dynamic message of the private pool, which
// stays valid for the rest of the process. nullptr when the bytes do not
// parse; throws std::runtime_error on an unknown type.
std::unique_ptr<google::protobuf::Message> Parse(const std::string& type, const std::string& bytes);

// Parses `bytes` as `type` and returns the text format (fields in number
// order, maps sorted by key). Throws std::runtime_error when it does not parse.
std::string Decode(const std::string& type, const std::string& bytes);

// The string field `field` of `bytes` parsed as `type` ("" when unset).
std::string StringField(const std::string& type, const std::string& bytes,
                        const std::string& field);

// True when `bytes` parse as `type`.
bool Parses(const std::string& type, const std::string& bytes);

// Reading a message by field name. Each throws std::runtime_error when the
// message has no field of that name and kind.

// True when the singular field `field` is present: a message field once sent,
// also empty; a scalar without presence when it is not its default.
bool Has(const google::protobuf::Message& message, const std::string& field);
// The string field `field` ("" when unset).
std::string StringOf(const google::protobuf::Message& message, const std::string& field);
// The number of the enum field `field`, also one the schema does not name.
int EnumOf(const google::protobuf::Message& message, const std::string& field);
// The message field `field`; its empty default when unset.
const google::protobuf::Message& MessageOf(const google::protobuf::Message& message,
                                           const std::string& field);
// The map<string, string> field `field`.
std::map<std::string, std::string> StringMapOf(const google::protobuf::Message& message,
                                               const std::string& field);

}  // namespace cri_support::fakes

#endif  // CRI_FAKES_SCHEMA_CODEC_H_
