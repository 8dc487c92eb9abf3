// A reply message parsed on an arena of the call's own. Parsing on the heap
// makes every sub-message, map entry and string of a reply an allocation of
// its own; on an arena they share a few blocks, freed at once when the call
// ends. Strings longer than the small-string buffer still keep their
// characters on the heap, so moving them out of the reply stays cheap.
#ifndef CRI_CLIENT_REPLY_ARENA_H_
#define CRI_CLIENT_REPLY_ARENA_H_

#include <google/protobuf/arena.h>

#include <algorithm>
#include <cstddef>

namespace cri_internal {

// First blocks up to this size live inside the ArenaReply itself (on the
// caller's stack); larger ones come from the heap when the parse starts.
inline constexpr size_t kMaxInlineFirstBlock = 16 * 1024;
// Blocks after the first double in size up to this.
inline constexpr size_t kMaxArenaBlock = 64 * 1024;

// Under ThreadSanitizer, protobuf's headers give map fields two more members
// than Debian's uninstrumented libprotobuf was built with, so the library
// would tear down a map on an arena at the wrong offsets. Such builds parse
// replies on the heap, as generated code does by default.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kRepliesOnArena = false;
#else
inline constexpr bool kRepliesOnArena = true;
#endif

// A `Message` on a new arena whose first block holds `kFirstBlockBytes`:
// size it so that the reply of an ordinary node fits.
template <typename Message, size_t kFirstBlockBytes>
class ArenaReply {
 public:
  ArenaReply() : arena_(Options(first_block_)), message_(NewMessage(arena_)) {}
  ~ArenaReply() {
    if (!kRepliesOnArena) delete message_;
  }
  ArenaReply(const ArenaReply&) = delete;
  ArenaReply& operator=(const ArenaReply&) = delete;

  Message* get() const { return message_; }
  Message& operator*() const { return *message_; }
  Message* operator->() const { return message_; }

 private:
  static constexpr bool kInline = kFirstBlockBytes <= kMaxInlineFirstBlock;

  static google::protobuf::ArenaOptions Options(char* inline_block) {
    google::protobuf::ArenaOptions options;
    if (kInline) {
      options.initial_block = inline_block;
      options.initial_block_size = kFirstBlockBytes;
    } else {
      options.start_block_size = kFirstBlockBytes;
    }
    options.max_block_size = std::max(kFirstBlockBytes, kMaxArenaBlock);
    return options;
  }

  static Message* NewMessage(google::protobuf::Arena& arena) {
    return google::protobuf::Arena::CreateMessage<Message>(kRepliesOnArena ? &arena : nullptr);
  }

  alignas(std::max_align_t) char first_block_[kInline ? kFirstBlockBytes : 1];
  google::protobuf::Arena arena_;
  Message* message_;
};

}  // namespace cri_internal

#endif  // CRI_CLIENT_REPLY_ARENA_H_
