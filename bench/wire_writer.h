// Writes protobuf wire bytes by hand: a tag, a varint, a length-delimited
// field. A serializer writes only canonical messages; by hand a benchmark can
// also write what a hostile peer may send (map entries without a key, the
// value before the key, one key many times).
#ifndef CRI_BENCH_WIRE_WRITER_H_
#define CRI_BENCH_WIRE_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace cri_support::bench::wire {

enum WireType : uint32_t { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2, kFixed32 = 5 };

inline size_t VarintSize(uint64_t value) {
  size_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

inline void AppendVarint(uint64_t value, std::string& out) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

inline size_t TagSize(int number) { return VarintSize(static_cast<uint64_t>(number) << 3); }

inline void AppendTag(int number, WireType type, std::string& out) {
  AppendVarint((static_cast<uint64_t>(number) << 3) | type, out);
}

// Field `number` holding `payload` (a string, bytes or a sub-message).
inline void AppendLengthDelimited(int number, const std::string& payload, std::string& out) {
  AppendTag(number, kLengthDelimited, out);
  AppendVarint(payload.size(), out);
  out += payload;
}

// The bytes that wrapping a payload of `payload_size` bytes in field `number`
// adds in front of it.
inline size_t LengthDelimitedHeaderSize(int number, size_t payload_size) {
  return TagSize(number) + VarintSize(payload_size);
}

}  // namespace cri_support::bench::wire

#endif  // CRI_BENCH_WIRE_WRITER_H_
