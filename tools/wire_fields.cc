/*
 * Splits a serialized message into maps keyed by field number, one per kind of wire type, which
 * the accessors then query. Embedded messages stay as raw bytes, to be parsed by another
 * WireFields.
 */
#include "tools/wire_fields.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

namespace crinode {

using google::protobuf::internal::WireFormatLite;

bool WireFields::Parse(const std::string& bytes) {
  // Drops what an earlier Parse left, so an object can be reused.
  lengths_.clear();
  varints_.clear();
  others_.clear();
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(bytes.data()),
                                            static_cast<int>(bytes.size()));
  while (uint32_t tag = in.ReadTag()) {
    const int number = WireFormatLite::GetTagFieldNumber(tag);
    switch (WireFormatLite::GetTagWireType(tag)) {
      case WireFormatLite::WIRETYPE_VARINT: {
        uint64_t value;
        if (!in.ReadVarint64(&value)) return false;
        varints_[number] = value;
        break;
      }
      case WireFormatLite::WIRETYPE_LENGTH_DELIMITED: {
        uint32_t size;
        std::string value;
        if (!in.ReadVarint32(&size) || !in.ReadString(&value, static_cast<int>(size))) {
          return false;
        }
        // A multimap keeps equal keys in insertion order; Bytes and AllBytes rely on that for wire
        // order.
        lengths_.emplace(number, std::move(value));
        break;
      }
      default:
        if (!WireFormatLite::SkipField(&in, tag)) return false;
        ++others_[number];
    }
  }
  // ReadTag returns 0 both at the end and on a bad tag; this call tells the two apart.
  return in.ConsumedEntireMessage();
}

bool WireFields::Has(int number) const {
  return lengths_.count(number) > 0 || varints_.count(number) > 0 || others_.count(number) > 0;
}

std::string WireFields::Bytes(int number) const {
  auto range = lengths_.equal_range(number);
  // The range's end is one past the last match, so stepping back is valid only when the range is
  // not empty.
  return range.first == range.second ? std::string() : std::prev(range.second)->second;
}

std::vector<std::string> WireFields::AllBytes(int number) const {
  std::vector<std::string> out;
  auto range = lengths_.equal_range(number);
  for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
  return out;
}

uint64_t WireFields::Varint(int number) const {
  auto it = varints_.find(number);
  return it == varints_.end() ? 0 : it->second;
}

}  // namespace crinode
