/*
 * Converts between protobuf text and wire bytes for message types that are looked up by full name
 * at run time, without generated classes. Each call takes an empty dynamic message from the
 * process-wide Schemas object, which compiles the schema files on first use, and then parses into
 * that message and prints or serializes it. Failures to load, find or convert are thrown as
 * std::runtime_error with the collected parser messages where there are some.
 */
#include "tests/fakes/schema_codec.h"

#include <google/protobuf/compiler/importer.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/text_format.h>

#include <memory>
#include <mutex>
#include <stdexcept>

namespace crifake {
namespace {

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
    // Never deleted, so the descriptors and prototypes behind the messages stay valid until the
    // process ends. If the constructor throws, the next call tries again.
    static Schemas* schemas = new Schemas();
    return *schemas;
  }

  std::unique_ptr<google::protobuf::Message> New(const std::string& type) {
    // Held for lookup and creation only; the new message belongs to the caller, who uses it
    // without the lock.
    std::lock_guard<std::mutex> lock(mu_);
    const google::protobuf::Descriptor* d = importer_.pool()->FindMessageTypeByName(type);
    if (d == nullptr) throw std::runtime_error("schema: unknown message type " + type);
    return std::unique_ptr<google::protobuf::Message>(factory_.GetPrototype(d)->New());
  }

 private:
  Schemas() : importer_(&tree_, &errors_) {
    tree_.MapPath("", CRI_PROTO_DIR);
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
  // importer_ is constructed with pointers to tree_ and errors_, so both must be declared before
  // it.
  google::protobuf::compiler::DiskSourceTree tree_;
  ErrorCollector errors_;
  google::protobuf::compiler::Importer importer_;
  google::protobuf::DynamicMessageFactory factory_;
};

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
  // Map entries have no fixed order on the wire otherwise; this makes equal messages give equal
  // bytes.
  coded.SetSerializationDeterministic(true);
  message->SerializeToCodedStream(&coded);
  // The stream grows the string ahead of what is written. Trim cuts the unused tail, and must run
  // before bytes is returned.
  coded.Trim();
  return bytes;
}

std::string Decode(const std::string& type, const std::string& bytes) {
  std::unique_ptr<google::protobuf::Message> message = Schemas::Get().New(type);
  if (!message->ParseFromString(bytes)) throw std::runtime_error(type + " does not parse");
  std::string text;
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(true);
  printer.PrintToString(*message, &text);
  // Single-line mode leaves a space after the last field.
  if (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string StringField(const std::string& type, const std::string& bytes,
                        const std::string& field) {
  std::unique_ptr<google::protobuf::Message> message = Schemas::Get().New(type);
  if (!message->ParseFromString(bytes)) throw std::runtime_error(type + " does not parse");
  const google::protobuf::FieldDescriptor* f = message->GetDescriptor()->FindFieldByName(field);
  if (f == nullptr) throw std::runtime_error(type + " has no field " + field);
  // The field must be a singular string: reflection treats another kind as a fatal usage error,
  // not an exception.
  return message->GetReflection()->GetString(*message, f);
}

bool Parses(const std::string& type, const std::string& bytes) {
  // Only bad bytes give false; an unknown type still throws from New.
  return Schemas::Get().New(type)->ParseFromString(bytes);
}

}  // namespace crifake
