// Replies a hostile runtime may send, made from a message type's descriptor
// and written as raw wire bytes (bench/wire_writer.h), each filling a byte
// limit with one shape: many empty elements of one repeated field, elements
// that each hold empty elements of their own, map entries without a key, with
// one key many times, with the value first, with distinct short keys, empty
// strings, unknown fields, one big string. Every string written is valid
// UTF-8, so each reply parses.
#ifndef CRI_BENCH_HOSTILE_REPLIES_H_
#define CRI_BENCH_HOSTILE_REPLIES_H_

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace cri_support::bench {

struct HostileReply {
  // The field path and the kind of filling: "status.labels:same-key".
  std::string shape;
  // At most the limit, and within one element of it.
  std::string bytes;
  // What a parse of `bytes` holds, so that a shape the parser reads otherwise
  // than meant (as unknown fields, say) shows: the path to the filled field
  // (each step but the last is a message, or the one element of a repeated
  // message field), the elements it holds (the characters of a string), and
  // the unknown fields anywhere in the message.
  std::vector<const google::protobuf::FieldDescriptor*> target;
  size_t target_size = 0;
  size_t unknown_fields = 0;
};

// Calls `visit` with each hostile reply of `root` of at most `limit` bytes,
// one at a time. Throws std::runtime_error when the limit holds no element of
// a shape, or a map's key is not a string.
void ForEachHostileReply(const google::protobuf::Descriptor& root, size_t limit,
                         const std::function<void(const HostileReply&)>& visit);

// "" when `parsed`, a message of the reply's type parsed from its bytes,
// holds what the reply says; otherwise what differs.
std::string CheckParsed(const google::protobuf::Message& parsed, const HostileReply& reply);

}  // namespace cri_support::bench

#endif  // CRI_BENCH_HOSTILE_REPLIES_H_
