// Wire bytes written and shown as lowercase hex pairs ("0a 02 12 00"), so a
// failed comparison prints bytes a reader can match against the encoding.
#ifndef CRI_TESTS_HEX_BYTES_H_
#define CRI_TESTS_HEX_BYTES_H_

#include <cctype>
#include <stdexcept>
#include <string>

namespace cri_support::test {

// "0a 02 12 00" -> the four bytes; spaces are optional between pairs.
inline std::string FromHex(const std::string& hex) {
  std::string bytes;
  int high = -1;
  for (char c : hex) {
    if (c == ' ') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) throw std::invalid_argument("hex: " + hex);
    int nibble = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    if (high < 0) {
      high = nibble;
    } else {
      bytes.push_back(static_cast<char>(high << 4 | nibble));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd hex: " + hex);
  return bytes;
}

// The bytes as "0a 02 12 00" ("" for no bytes).
inline std::string ToHex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    if (!hex.empty()) hex.push_back(' ');
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 0xf]);
  }
  return hex;
}

}  // namespace cri_support::test

#endif  // CRI_TESTS_HEX_BYTES_H_
