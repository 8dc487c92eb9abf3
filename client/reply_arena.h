// The two ways a call holds its reply message. On the heap every sub-message,
// map entry and string of a reply is an allocation of its own; on an arena of
// the call's own they share a few blocks, freed at once when the call ends.
// Strings longer than the small-string buffer keep their characters on the
// heap either way, so moving them out of the reply stays cheap.
#ifndef CRI_CLIENT_REPLY_ARENA_H_
#define CRI_CLIENT_REPLY_ARENA_H_

#include <google/protobuf/arena.h>

#include <algorithm>
#include <cstddef>

namespace cri::client {

// A `Message` on the heap, as a generated stub's caller holds it by default.
template <typename Message>
class HeapReply {
 public:
  HeapReply() = default;
  HeapReply(const HeapReply&) = delete;
  HeapReply& operator=(const HeapReply&) = delete;

  Message* get() { return &message_; }
  Message& operator*() { return message_; }
  Message* operator->() { return &message_; }

 private:
  Message message_;
};

// Blocks of an arena after the first double in size up to this.
inline constexpr size_t kMaxArenaBlock = 64 * 1024;

#if defined(__SANITIZE_THREAD__) || defined(THREAD_SANITIZER)
// Under ThreadSanitizer protobuf's map_field.h gives every map field two more
// members, while Debian's libprotobuf is built without them; an arena's
// cleanup of a map runs the library's code on the module's layout and
// crashes. ThreadSanitizer builds therefore parse replies on the heap.
template <typename Message, size_t kFirstBlockBytes>
using ArenaReply = HeapReply<Message>;
#else
// A `Message` on a new arena whose first block holds `kFirstBlockBytes`: size
// it so that the reply of an ordinary node fits. Every block comes from the
// heap, so the caller's stack holds only the arena's bookkeeping.
template <typename Message, size_t kFirstBlockBytes>
class ArenaReply {
 public:
  ArenaReply() : arena_(Options()), message_(NewMessage(arena_)) {}
  ArenaReply(const ArenaReply&) = delete;
  ArenaReply& operator=(const ArenaReply&) = delete;

  Message* get() const { return message_; }
  Message& operator*() const { return *message_; }
  Message* operator->() const { return message_; }

 private:
  static google::protobuf::ArenaOptions Options() {
    google::protobuf::ArenaOptions options;
    options.start_block_size = kFirstBlockBytes;
    options.max_block_size = std::max(kFirstBlockBytes, kMaxArenaBlock);
    return options;
  }

  static Message* NewMessage(google::protobuf::Arena& arena) {
    return google::protobuf::Arena::CreateMessage<Message>(&arena);
  }

  google::protobuf::Arena arena_;
  Message* message_;
};
#endif

}  // namespace cri::client

#endif  // CRI_CLIENT_REPLY_ARENA_H_
