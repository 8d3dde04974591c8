/*
 * Byte-level string helpers: ASCII case mapping, hex encoding, matching a text against lists of
 * parts, splitting at UTF-8 separator characters, fixed-point formatting that ignores the locale,
 * and UTF-8 validation with a Latin-1 fallback. RuneLength is the one shared piece. Split steps
 * through both its separators and its text with it, so a multi-byte separator matches only a whole
 * character.
 */
#include "base/text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace quillet {

namespace {

// Length of the UTF-8 sequence that starts at text[i]; 1 for a stray byte,
// so that invalid input still advances.
size_t RuneLength(std::string_view text, size_t i) {
  // The lead byte picks the length: 0xF0–0xF4 gives four, 0xC2–0xDF gives two, and 0x80–0xC1 (a
  // continuation byte or an overlong lead) gives one. A sequence cut short by the end, or missing
  // a continuation byte, counts as a single byte.
  const auto c = static_cast<unsigned char>(text[i]);
  size_t n = 1;
  if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
  } else if (c >= 0xE0) {
    n = 3;
  } else if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  }
  if (i + n > text.size()) return 1;
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

}  // namespace

std::string ToUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string HexText(std::span<const unsigned char> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char b : bytes)
    hex += {kHex[b >> 4], kHex[b & 15]};
  return hex;
}

std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool Contains(std::string_view text, std::span<const std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(),
                     [&](std::string_view p) { return text.find(p) != std::string_view::npos; });
}

bool HasPrefix(std::string_view text, std::span<const std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) {
    return text.starts_with(p) || text.starts_with(ToUpper(p));
  });
}

bool HasSuffix(std::string_view text, std::span<const std::string_view> suffixes) {
  return std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view s) {
    return text.ends_with(s) || text.ends_with(ToUpper(s));
  });
}

std::vector<std::string> Split(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> seps;
  // Each separator character becomes its own entry, so ", " splits at either a comma or a space.
  // In Split("a, b", ", "), the "," at 1 ends item "a" and sets start to 2. The " " at 2 has
  // nothing pending and sets start to 3. The tail then gives "b".
  for (size_t i = 0; i < separators.size();) {
    const size_t n = RuneLength(separators, i);
    seps.push_back(separators.substr(i, n));
    i += n;
  }
  std::vector<std::string> items;
  size_t start = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t n = RuneLength(text, i);
    const std::string_view rune = text.substr(i, n);
    if (std::find(seps.begin(), seps.end(), rune) != seps.end()) {
      if (i > start) items.emplace_back(text.substr(start, i - start));
      start = i + n;
    }
    i += n;
  }
  if (text.size() > start) items.emplace_back(text.substr(start));
  return items;
}

std::string FixedText(double v, int decimals) {
  char buf[400];  // the longest double in fixed form has 309 digits before the point
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  // A value that to_chars cannot write into the buffer gives "".
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string();
}

bool IsUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int more = 0;
    uint32_t cp = 0;
    if (c >= 0xc2 && c <= 0xdf) {
      more = 1;
      cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
      more = 2;
      cp = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      more = 3;
      cp = c & 0x07;
    } else {
      return false;  // a continuation byte, an overlong lead or beyond U+10FFFF
    }
    // The lead needs `more` bytes after it. A lone "\xC3" at the end has end - p == 1 == more, so
    // it fails.
    if (end - p <= more) return false;
    for (int i = 1; i <= more; ++i) {
      if ((p[i] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3f);
    }
    // The lead ranges alone cannot rule these out: E0 80 80 decodes to 0 (overlong), F4 90 80 80
    // decodes beyond 0x10FFFF, and ED A0 80 decodes to the surrogate 0xD800.
    if ((more == 2 && cp < 0x800) || (more == 3 && (cp < 0x10000 || cp > 0x10ffff)) ||
        (cp >= 0xd800 && cp <= 0xdfff)) {
      return false;
    }
    p += more + 1;
  }
  return true;
}

std::string Utf8FromBytes(std::string_view bytes) {
  if (IsUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() * 2);
  // Each byte 0x80–0xFF becomes two bytes, hence the reserve of twice the size. For example, 0xE9
  // gives 0xC3 0xA9, which is U+00E9.
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

}  // namespace quillet
