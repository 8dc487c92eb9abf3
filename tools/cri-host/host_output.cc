/*
 * Writes results as text blocks: Begin opens a block with its header, and the other methods add
 * lines below it. Map and Set go through Entry, and Entry and Bytes pass both key and value
 * through Escape, so a newline inside the data cannot start a new output line.
 */
#include "tools/cri-host/host_output.h"

#include <cstdio>

namespace cri_support::host {

std::string Escape(const std::string& value, bool escape_high) {
  std::string out;
  // Unsigned, so that bytes from 0x80 up do not turn negative and pass the `c < 0x20` test even
  // without `escape_high`.
  for (unsigned char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f || (escape_high && c >= 0x80)) {
          // Four characters and the terminating null: byte 0x1b becomes \x1b.
          char hex[5];
          std::snprintf(hex, sizeof(hex), "\\x%02x", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

void Output::Begin(const std::string& operation, const std::vector<std::string>& args) {
  if (!first_) out_ << "\n";
  first_ = false;
  out_ << "[" << operation;
  for (const std::string& arg : args) out_ << " " << (arg.empty() ? "\"\"" : Escape(arg));
  out_ << "]\n";
}

void Output::Entry(const std::string& key, const std::string& value) {
  out_ << Escape(key) << " = " << Escape(value) << "\n";
}

void Output::Bytes(const std::string& key, const std::string& value) {
  out_ << Escape(key) << " = " << Escape(value, /*escape_high=*/true) << "\n";
}

void Output::Map(const std::string& prefix, const std::map<std::string, std::string>& map) {
  // With prefix "labels", the key "app" prints as "labels.app".
  for (const auto& [key, value] : map) Entry(prefix + "." + key, value);
}

void Output::Set(const std::string& key, const std::set<std::string>& set) {
  for (const std::string& element : set) Entry(key, element);
}

}  // namespace cri_support::host
