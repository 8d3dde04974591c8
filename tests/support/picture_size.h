// The type and size of an encoded picture, read from its own header (the
// PNG header chunk or the JPEG frame header), independently of the code
// that made it: for the tests and the fuzzer that check made pictures.
#pragma once

#include <cstddef>
#include <string>

namespace quillet::testing {

struct PictureSize {
  std::string type;  // "jpeg", "png" or "" for neither
  int width = 0;
  int height = 0;
};

inline int Be16At(const std::string& b, size_t at) {
  return (static_cast<unsigned char>(b[at]) << 8) | static_cast<unsigned char>(b[at + 1]);
}

inline PictureSize SizeOf(const std::string& b) {
  if (b.size() >= 24 && b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) {
    return {"png", Be16At(b, 16) << 16 | Be16At(b, 18), Be16At(b, 20) << 16 | Be16At(b, 22)};
  }
  if (b.size() < 4 || b.compare(0, 2, "\xff\xd8") != 0) return {};
  for (size_t at = 2; at + 9 < b.size();) {
    if (static_cast<unsigned char>(b[at]) != 0xff) return {};
    const int marker = static_cast<unsigned char>(b[at + 1]);
    const bool frame =
        marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
    if (frame) return {"jpeg", Be16At(b, at + 7), Be16At(b, at + 5)};
    at += 2 + static_cast<size_t>(Be16At(b, at + 2));
  }
  return {};
}

}  // namespace quillet::testing
