// Reads the top-level fields of a serialized protobuf message without its
// schema, enough to see which filter a request carries.
#ifndef CRI_TOOLS_WIRE_FIELDS_H_
#define CRI_TOOLS_WIRE_FIELDS_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace crinode {

class WireFields {
 public:
  // False when `bytes` is not a well-formed message. An empty message parses.
  bool Parse(const std::string& bytes);

  // True when field `number` occurs at least once.
  bool Has(int number) const;
  // The last length-delimited value of field `number` ("" when absent): a
  // string, bytes or an embedded message.
  std::string Bytes(int number) const;
  // Every length-delimited value of field `number`, in wire order.
  std::vector<std::string> AllBytes(int number) const;
  // The last varint of field `number` (0 when absent).
  uint64_t Varint(int number) const;

 private:
  std::multimap<int, std::string> lengths_;
  std::map<int, uint64_t> varints_;
  std::map<int, int> others_;  // occurrences of fields of other wire types
};

}  // namespace crinode

#endif  // CRI_TOOLS_WIRE_FIELDS_H_
