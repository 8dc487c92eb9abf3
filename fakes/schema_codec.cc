/*
 * Converts protobuf messages between text format and wire bytes for types named at run time, with
 * no generated classes. A single process-wide schema object compiles the .proto files from disk
 * and hands out empty dynamic messages, which the encoding and parsing functions fill. The field
 * readers then work on such messages by reflection, checking the field's name and kind first, so
 * that a wrong name becomes an exception instead of an aborted process. Unknown types throw, too.
 */
#include "fakes/schema_codec.h"

#include <google/protobuf/compiler/importer.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/text_format.h>

#include <memory>
#include <mutex>
#include <stdexcept>

namespace cri_support::fakes {
namespace {

using google::protobuf::FieldDescriptor;

class ErrorCollector : public google::protobuf::compiler::MultiFileErrorCollector {
 public:
  void AddError(const std::string& file, int line, int column,
                const std::string& message) override {
    errors += file + ":" + std::to_string(line + 1) + ":" + std::to_string(column + 1) + ": " +
              message + "\n";
  }
  std::string errors;
};

class TextErrors : public google::protobuf::io::ErrorCollector {
 public:
  void AddError(int line, int column, const std::string& message) override {
    errors += std::to_string(line + 1) + ":" + std::to_string(column + 1) + ": " + message + "\n";
  }
  std::string errors;
};

// The four schema files, compiled once per process.
class Schemas {
 public:
  static Schemas& Get() {
    // If the constructor throws, the static stays unset and the next call tries again. The object
    // is never deleted, so descriptors and prototypes stay valid until the process ends.
    static Schemas* schemas = new Schemas();
    return *schemas;
  }

  const google::protobuf::Descriptor& Find(const std::string& type) {
    std::lock_guard<std::mutex> lock(mu_);
    const google::protobuf::Descriptor* d = importer_.pool()->FindMessageTypeByName(type);
    if (d == nullptr) throw std::runtime_error("schema: unknown message type " + type);
    return *d;
  }

  std::unique_ptr<google::protobuf::Message> New(const std::string& type) {
    const google::protobuf::Descriptor& d = Find(type);
    // Taken only after Find() has released it: the mutex is not recursive, so locking earlier
    // would deadlock.
    std::lock_guard<std::mutex> lock(mu_);
    // The factory keeps the prototype; New() makes a separate message that the caller owns.
    return std::unique_ptr<google::protobuf::Message>(factory_.GetPrototype(&d)->New());
  }

 private:
  Schemas() : importer_(&tree_, &errors_) {
    tree_.MapPath("", CRI_PROTO_DIR);
    // Mappings are searched in order, so an import of google/protobuf/... is looked for under
    // CRI_PROTO_DIR first and here second.
    tree_.MapPath("google/protobuf", CRI_PROTOBUF_INCLUDE_DIR "/google/protobuf");
    for (const char* file :
         {"api-v1-lite.proto", "api-lite.proto", "containerd-containers-lite.proto"}) {
      if (importer_.Import(file) == nullptr) {
        throw std::runtime_error("schema: cannot load " + std::string(file) + "\n" +
                                 errors_.errors);
      }
    }
  }

  std::mutex mu_;
  google::protobuf::compiler::DiskSourceTree tree_;
  ErrorCollector errors_;
  // Holds pointers to the tree and the error collector, so it must stay declared after both.
  google::protobuf::compiler::Importer importer_;
  google::protobuf::DynamicMessageFactory factory_;
};

// The singular field `name` of `message`.
const FieldDescriptor& Singular(const google::protobuf::Message& message, const std::string& name) {
  const FieldDescriptor* f = message.GetDescriptor()->FindFieldByName(name);
  // Map fields count as repeated and are refused here as well.
  if (f == nullptr || f->is_repeated()) {
    throw std::runtime_error(message.GetTypeName() + " has no singular field " + name);
  }
  return *f;
}

// The singular field `name` of `message`, which holds a `type`.
const FieldDescriptor& Singular(const google::protobuf::Message& message, const std::string& name,
                                FieldDescriptor::CppType type) {
  const FieldDescriptor& f = Singular(message, name);
  // A bytes field also has the C++ type string, so it passes a check for CPPTYPE_STRING.
  if (f.cpp_type() != type) {
    throw std::runtime_error(message.GetTypeName() + "." + name + " is a " + f.cpp_type_name());
  }
  return f;
}

}  // namespace

std::string Encode(const std::string& type, const std::string& text) {
  std::unique_ptr<google::protobuf::Message> message = Schemas::Get().New(type);
  google::protobuf::TextFormat::Parser parser;
  TextErrors errors;
  parser.RecordErrorsTo(&errors);
  if (!parser.ParseFromString(text, message.get())) {
    throw std::runtime_error("text of " + type + " does not parse:\n" + errors.errors);
  }
  std::string bytes;
  google::protobuf::io::StringOutputStream out(&bytes);
  google::protobuf::io::CodedOutputStream coded(&out);
  // Writes map entries in key order, so equal messages give equal bytes within one build.
  coded.SetSerializationDeterministic(true);
  message->SerializeToCodedStream(&coded);
  // The stream writes into space the string has grown ahead of need. Trim() cuts the unused tail
  // before the return value is made.
  coded.Trim();
  return bytes;
}

const google::protobuf::Descriptor& DescriptorOf(const std::string& type) {
  return Schemas::Get().Find(type);
}

std::unique_ptr<google::protobuf::Message> Parse(const std::string& type,
                                                 const std::string& bytes) {
  std::unique_ptr<google::protobuf::Message> message = Schemas::Get().New(type);
  // Empty input is valid and gives a message with every field at its default, not null.
  if (!message->ParseFromString(bytes)) return nullptr;
  return message;
}

std::string Decode(const std::string& type, const std::string& bytes) {
  std::unique_ptr<google::protobuf::Message> message = Parse(type, bytes);
  if (message == nullptr) throw std::runtime_error(type + " does not parse");
  std::string text;
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(true);
  printer.PrintToString(*message, &text);
  // Single-line mode leaves a space after the last field. An empty message prints as empty text,
  // on which back() must not be called.
  if (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string StringField(const std::string& type, const std::string& bytes,
                        const std::string& field) {
  std::unique_ptr<google::protobuf::Message> message = Parse(type, bytes);
  if (message == nullptr) throw std::runtime_error(type + " does not parse");
  return StringOf(*message, field);
}

bool Parses(const std::string& type, const std::string& bytes) {
  return Parse(type, bytes) != nullptr;
}

bool Has(const google::protobuf::Message& message, const std::string& field) {
  // A plain proto3 scalar counts as present only when it differs from its default, while a
  // submessage counts once set, even if empty.
  return message.GetReflection()->HasField(message, &Singular(message, field));
}

std::string StringOf(const google::protobuf::Message& message, const std::string& field) {
  return message.GetReflection()->GetString(
      message, &Singular(message, field, FieldDescriptor::CPPTYPE_STRING));
}

int EnumOf(const google::protobuf::Message& message, const std::string& field) {
  // Gives the number itself, so a value the schema does not name is still returned.
  return message.GetReflection()->GetEnumValue(
      message, &Singular(message, field, FieldDescriptor::CPPTYPE_ENUM));
}

const google::protobuf::Message& MessageOf(const google::protobuf::Message& message,
                                           const std::string& field) {
  // An unset field yields the type's default instance. A set one lives inside `message`, so the
  // reference must not outlive it.
  return message.GetReflection()->GetMessage(
      message, &Singular(message, field, FieldDescriptor::CPPTYPE_MESSAGE));
}

std::map<std::string, std::string> StringMapOf(const google::protobuf::Message& message,
                                               const std::string& field) {
  const FieldDescriptor* f = message.GetDescriptor()->FindFieldByName(field);
  // is_map() comes first because message_type() is null for a scalar field.
  if (f == nullptr || !f->is_map() ||
      f->message_type()->map_key()->cpp_type() != FieldDescriptor::CPPTYPE_STRING ||
      f->message_type()->map_value()->cpp_type() != FieldDescriptor::CPPTYPE_STRING) {
    throw std::runtime_error(message.GetTypeName() + " has no map<string, string> " + field);
  }
  const google::protobuf::Reflection* reflection = message.GetReflection();
  std::map<std::string, std::string> out;
  for (int i = 0; i < reflection->FieldSize(message, f); ++i) {
    const google::protobuf::Message& entry = reflection->GetRepeatedMessage(message, f, i);
    // Reflection shows a map as repeated key/value entries; should a key occur twice, the later
    // entry wins.
    out.insert_or_assign(StringOf(entry, "key"), StringOf(entry, "value"));
  }
  return out;
}

}  // namespace cri_support::fakes
