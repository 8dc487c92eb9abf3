// Builds and reads messages of the project's schema files by full type name,
// from and to protobuf text format. It compiles proto/ at run time into a
// private descriptor pool, so it can live in a process that also loads the
// module (whose generated code owns the files in protobuf's generated pool).
#ifndef CRI_TESTS_FAKES_SCHEMA_CODEC_H_
#define CRI_TESTS_FAKES_SCHEMA_CODEC_H_

#include <string>

namespace crifake {

// Serializes the message `type` ("runtime.v1.VersionResponse") written in text
// format. Throws std::runtime_error on an unknown type or bad text.
std::string Encode(const std::string& type, const std::string& text);

// Parses `bytes` as `type` and returns the text format (fields in number
// order, maps sorted by key). Throws std::runtime_error when it does not parse.
std::string Decode(const std::string& type, const std::string& bytes);

// The string field `field` of `bytes` parsed as `type` ("" when unset).
std::string StringField(const std::string& type, const std::string& bytes,
                        const std::string& field);

// True when `bytes` parse as `type`.
bool Parses(const std::string& type, const std::string& bytes);

}  // namespace crifake

#endif  // CRI_TESTS_FAKES_SCHEMA_CODEC_H_
