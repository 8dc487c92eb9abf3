#include "bench/hostile_replies.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "bench/wire_writer.h"

namespace cri_support::bench {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;
using Path = std::vector<const FieldDescriptor*>;

// Appends the i-th element of a filling, its tag included.
using Element = std::function<void(size_t i, std::string& out)>;

// What the filled field holds after the parse.
enum class Holds {
  kEveryElement,  // one element per element written
  kOneKey,        // one map entry: every entry written has the same key
};

// One shape of one field: the messages wrapping it (`parents`), the field and
// its elements.
struct Filling {
  std::string shape;
  Path parents;
  const FieldDescriptor* field;  // nullptr: the elements are unknown fields of the root
  Element element;
  Holds holds;
  bool unknown_each = false;  // each element holds, or is, one unknown field
};

std::string Dotted(const Path& path) {
  std::string name;
  for (const FieldDescriptor* f : path) name += (name.empty() ? "" : ".") + f->name();
  return name;
}

// The zero value of `f`, written explicitly: an empty string or sub-message,
// a zero number.
void AppendZero(const FieldDescriptor& f, std::string& out) {
  switch (f.type()) {
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES:
    case FieldDescriptor::TYPE_MESSAGE:
      wire::AppendTag(f.number(), wire::kLengthDelimited, out);
      out.push_back(0);
      return;
    case FieldDescriptor::TYPE_FIXED32:
    case FieldDescriptor::TYPE_SFIXED32:
    case FieldDescriptor::TYPE_FLOAT:
      wire::AppendTag(f.number(), wire::kFixed32, out);
      out.append(4, '\0');
      return;
    case FieldDescriptor::TYPE_FIXED64:
    case FieldDescriptor::TYPE_SFIXED64:
    case FieldDescriptor::TYPE_DOUBLE:
      wire::AppendTag(f.number(), wire::kFixed64, out);
      out.append(8, '\0');
      return;
    case FieldDescriptor::TYPE_GROUP:
      throw std::runtime_error("hostile replies: group field " + f.full_name());
    default:  // the varint types
      wire::AppendTag(f.number(), wire::kVarint, out);
      out.push_back(0);
      return;
  }
}

// The i-th of all keys of printable ASCII, shortest first: 95 of one
// character, then 95^2 of two, and so on.
std::string ShortKey(size_t i) {
  constexpr size_t kSymbols = 95;
  size_t length = 1;
  size_t of_length = kSymbols;
  while (i >= of_length) {
    i -= of_length;
    ++length;
    of_length *= kSymbols;
  }
  std::string key(length, ' ');
  for (size_t k = length; k-- > 0; i /= kSymbols) key[k] = static_cast<char>(' ' + i % kSymbols);
  return key;
}

void AppendKey(const FieldDescriptor& key, const std::string& value, std::string& out) {
  wire::AppendLengthDelimited(key.number(), value, out);
}

// A field number that `d` does not use.
int UnusedNumber(const Descriptor& d) {
  int highest = 0;
  for (int i = 0; i < d.field_count(); ++i) highest = std::max(highest, d.field(i)->number());
  return highest + 1;
}

// Appends elements while they fit in `budget`; returns how many.
size_t AppendWhileFits(size_t budget, const Element& element, std::string& body) {
  body.reserve(budget);
  std::string one;
  for (size_t count = 0;; ++count) {
    one.clear();
    element(count, one);
    if (body.size() + one.size() > budget) return count;
    body += one;
  }
}

// What wrapping a body of at most `body` bytes in `parents` adds.
size_t WrappingSize(const Path& parents, size_t body) {
  size_t added = 0;
  for (auto it = parents.rbegin(); it != parents.rend(); ++it) {
    added += wire::LengthDelimitedHeaderSize((*it)->number(), body + added);
  }
  return added;
}

std::string Wrap(const Path& parents, std::string body) {
  for (auto it = parents.rbegin(); it != parents.rend(); ++it) {
    std::string outer;
    outer.reserve(body.size() + 16);
    wire::AppendLengthDelimited((*it)->number(), body, outer);
    body.swap(outer);
  }
  return body;
}

// The largest body that, wrapped in `parents`, stays within `limit`.
size_t BodyBudget(const Path& parents, size_t limit) {
  const size_t added = WrappingSize(parents, limit);
  if (added >= limit) throw std::runtime_error("hostile replies: limit too small");
  return limit - added;
}

HostileReply Fill(const Filling& filling, size_t limit) {
  std::string body;
  const size_t count = AppendWhileFits(BodyBudget(filling.parents, limit), filling.element, body);
  if (count == 0) {
    throw std::runtime_error("hostile replies: " + filling.shape + " fits no element in " +
                             std::to_string(limit) + " bytes");
  }
  HostileReply reply;
  reply.shape = filling.shape;
  reply.bytes = Wrap(filling.parents, std::move(body));
  if (filling.field != nullptr) {
    reply.target = filling.parents;
    reply.target.push_back(filling.field);
  }
  reply.target_size = filling.holds == Holds::kOneKey ? 1 : count;
  if (filling.unknown_each) reply.unknown_fields = count;
  return reply;
}

// One string field at `path` filling the limit: what a reply costs at best,
// its characters in one block.
HostileReply BigString(const Path& path, size_t limit) {
  Path parents(path.begin(), path.end() - 1);
  const size_t budget = BodyBudget(parents, limit);
  const FieldDescriptor& field = *path.back();
  const size_t length = budget - wire::LengthDelimitedHeaderSize(field.number(), budget);
  std::string body;
  wire::AppendLengthDelimited(field.number(), std::string(length, 'x'), body);
  HostileReply reply;
  reply.shape = Dotted(path) + ":big-string";
  reply.bytes = Wrap(parents, std::move(body));
  reply.target = path;
  reply.target_size = length;
  return reply;
}

// Elements of `field` that each hold `inner`.
Element Holding(const FieldDescriptor& field, std::string inner) {
  return [number = field.number(), inner = std::move(inner)](size_t, std::string& out) {
    wire::AppendLengthDelimited(number, inner, out);
  };
}

// Map entries whose payload `entry(i)` gives.
Element Entries(const FieldDescriptor& field, std::function<std::string(size_t)> entry) {
  return [number = field.number(), entry = std::move(entry)](size_t i, std::string& out) {
    wire::AppendLengthDelimited(number, entry(i), out);
  };
}

void AddMapFillings(const Path& parents, const FieldDescriptor& field, const std::string& name,
                    std::vector<Filling>& out) {
  const FieldDescriptor& key = *field.message_type()->map_key();
  const FieldDescriptor& value = *field.message_type()->map_value();
  if (key.type() != FieldDescriptor::TYPE_STRING) {
    throw std::runtime_error("hostile replies: map " + field.full_name() + " has no string key");
  }
  std::string zero_value;
  AppendZero(value, zero_value);
  std::string same_key;
  AppendKey(key, "k", same_key);
  auto entries = [&](const char* kind, std::function<std::string(size_t)> entry, Holds holds) {
    out.push_back({name + ":" + kind, parents, &field, Entries(field, std::move(entry)), holds});
  };
  entries(
      "value-only", [zero_value](size_t) { return zero_value; }, Holds::kOneKey);
  entries(
      "same-key", [same_key, zero_value](size_t) { return same_key + zero_value; }, Holds::kOneKey);
  entries(
      "value-first", [same_key, zero_value](size_t) { return zero_value + same_key; },
      Holds::kOneKey);
  const FieldDescriptor* key_field = &key;
  entries(
      "distinct",
      [key_field, zero_value](size_t i) {
        std::string entry;
        AppendKey(*key_field, ShortKey(i), entry);
        return entry + zero_value;
      },
      Holds::kEveryElement);
  entries(
      "key-only",
      [key_field](size_t i) {
        std::string entry;
        AppendKey(*key_field, ShortKey(i), entry);
        return entry;
      },
      Holds::kEveryElement);
  entries(
      "value-first-distinct",
      [key_field, zero_value](size_t i) {
        std::string entry = zero_value;
        AppendKey(*key_field, ShortKey(i), entry);
        return entry;
      },
      Holds::kEveryElement);
}

// Sub-message elements that each hold an empty element of every repeated
// field of their type; every field but the numbers present and empty; one
// empty unknown field.
void AddNestedFillings(const Path& parents, const FieldDescriptor& field, const std::string& name,
                       std::vector<Filling>& out) {
  const Descriptor& element = *field.message_type();
  std::string repeated;
  std::string all;
  for (int i = 0; i < element.field_count(); ++i) {
    const FieldDescriptor& inner = *element.field(i);
    const bool text_or_message = inner.cpp_type() == FieldDescriptor::CPPTYPE_STRING ||
                                 inner.cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE;
    if (inner.is_repeated()) AppendZero(inner, repeated);
    if (inner.is_repeated() || text_or_message) AppendZero(inner, all);
  }
  if (!repeated.empty()) {
    out.push_back(
        {name + ":nested", parents, &field, Holding(field, repeated), Holds::kEveryElement});
  }
  if (!all.empty() && all != repeated) {
    out.push_back(
        {name + ":nested-all", parents, &field, Holding(field, all), Holds::kEveryElement});
  }
  std::string unknown;
  wire::AppendTag(UnusedNumber(element), wire::kLengthDelimited, unknown);
  unknown.push_back(0);
  out.push_back({name + ":nested-unknown", parents, &field, Holding(field, unknown),
                 Holds::kEveryElement, true});
}

void AddFieldFillings(const Path& parents, const FieldDescriptor& field,
                      std::vector<Filling>& out) {
  Path path = parents;
  path.push_back(&field);
  const std::string name = Dotted(path);
  const FieldDescriptor* f = &field;
  out.push_back({name + ":empty", parents, &field,
                 [f](size_t, std::string& element) { AppendZero(*f, element); },
                 field.is_map() ? Holds::kOneKey : Holds::kEveryElement});
  if (field.is_map()) {
    AddMapFillings(parents, field, name, out);
  } else if (field.cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
    AddNestedFillings(parents, field, name, out);
  }
}

// Every filling of the repeated fields reachable from `d`, which `parents`
// wrap; a message type already on the path is not entered again.
void AddFillings(const Descriptor& d, Path& parents, std::set<const Descriptor*>& entered,
                 std::vector<Filling>& out) {
  entered.insert(&d);
  for (int i = 0; i < d.field_count(); ++i) {
    const FieldDescriptor& field = *d.field(i);
    const bool message = field.cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE;
    if (field.is_repeated() && (message || field.cpp_type() == FieldDescriptor::CPPTYPE_STRING)) {
      AddFieldFillings(parents, field, out);
    }
    if (message && entered.count(field.message_type()) == 0) {
      parents.push_back(&field);
      AddFillings(*field.message_type(), parents, entered, out);
      parents.pop_back();
    }
  }
  entered.erase(&d);
}

// The first singular string field reachable from `d`, depth first.
bool FindSingularString(const Descriptor& d, Path& path, std::set<const Descriptor*>& entered) {
  entered.insert(&d);
  for (int i = 0; i < d.field_count(); ++i) {
    const FieldDescriptor& field = *d.field(i);
    path.push_back(&field);
    if (!field.is_repeated() && field.type() == FieldDescriptor::TYPE_STRING) return true;
    if (field.cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE &&
        entered.count(field.message_type()) == 0 &&
        FindSingularString(*field.message_type(), path, entered)) {
      return true;
    }
    path.pop_back();
  }
  entered.erase(&d);
  return false;
}

size_t UnknownFieldsIn(const Message& message) {
  const Reflection& reflection = *message.GetReflection();
  size_t count = static_cast<size_t>(reflection.GetUnknownFields(message).field_count());
  const Descriptor& d = *message.GetDescriptor();
  for (int k = 0; k < d.field_count(); ++k) {
    const FieldDescriptor* f = d.field(k);
    // A map entry keeps no unknown field, and reading a map as entries would
    // copy it whole.
    if (f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE || f->is_map()) continue;
    if (!f->is_repeated() && !reflection.HasField(message, f)) continue;
    if (!f->is_repeated()) {
      count += UnknownFieldsIn(reflection.GetMessage(message, f));
      continue;
    }
    for (int i = 0; i < reflection.FieldSize(message, f); ++i) {
      count += UnknownFieldsIn(reflection.GetRepeatedMessage(message, f, i));
    }
  }
  return count;
}

// The keys of a map with string keys. Read as entries, a generated message's
// map holds each key once; a dynamic message's lists every entry parsed.
size_t DistinctKeys(const Message& message, const FieldDescriptor& map) {
  const Reflection& reflection = *message.GetReflection();
  const FieldDescriptor* key = map.message_type()->map_key();
  std::unordered_set<std::string> keys;
  keys.reserve(static_cast<size_t>(reflection.FieldSize(message, &map)));
  for (int i = 0; i < reflection.FieldSize(message, &map); ++i) {
    const Message& entry = reflection.GetRepeatedMessage(message, &map, i);
    keys.insert(entry.GetReflection()->GetString(entry, key));
  }
  return keys.size();
}

}  // namespace

void ForEachHostileReply(const Descriptor& root, size_t limit,
                         const std::function<void(const HostileReply&)>& visit) {
  std::vector<Filling> fillings;
  Path parents;
  std::set<const Descriptor*> entered;
  AddFillings(root, parents, entered, fillings);
  std::string unknown;
  wire::AppendTag(UnusedNumber(root), wire::kLengthDelimited, unknown);
  unknown.push_back(0);
  fillings.push_back({"(unknown):empty",
                      {},
                      nullptr,
                      [unknown](size_t, std::string& out) { out += unknown; },
                      Holds::kEveryElement,
                      true});
  for (const Filling& filling : fillings) visit(Fill(filling, limit));

  Path string_path;
  entered.clear();
  if (FindSingularString(root, string_path, entered)) visit(BigString(string_path, limit));
}

std::string CheckParsed(const Message& parsed, const HostileReply& reply) {
  const Message* message = &parsed;
  for (size_t k = 0; k + 1 < reply.target.size(); ++k) {
    const FieldDescriptor* f = reply.target[k];
    const Reflection& reflection = *message->GetReflection();
    if (f->is_repeated()) {
      if (reflection.FieldSize(*message, f) != 1) return f->full_name() + " holds no one element";
      message = &reflection.GetRepeatedMessage(*message, f, 0);
    } else {
      if (!reflection.HasField(*message, f)) return f->full_name() + " is missing";
      message = &reflection.GetMessage(*message, f);
    }
  }
  if (!reply.target.empty()) {
    const FieldDescriptor* f = reply.target.back();
    const Reflection& reflection = *message->GetReflection();
    const size_t size = f->is_map()        ? DistinctKeys(*message, *f)
                        : f->is_repeated() ? static_cast<size_t>(reflection.FieldSize(*message, f))
                                           : reflection.GetString(*message, f).size();
    if (size != reply.target_size) {
      return f->full_name() + " holds " + std::to_string(size) + ", not " +
             std::to_string(reply.target_size);
    }
  }
  const size_t unknown = UnknownFieldsIn(parsed);
  if (unknown != reply.unknown_fields) {
    return std::to_string(unknown) + " unknown fields, not " + std::to_string(reply.unknown_fields);
  }
  return "";
}

}  // namespace cri_support::bench
