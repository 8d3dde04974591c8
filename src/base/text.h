// Text functions and the media extension lists. Comparisons are by bytes and
// case-sensitive unless a function says otherwise. Pure; any thread.
#pragma once

#include <array>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

/// Photos that phones, messengers and the web save besides JPEG and PNG:
/// the HEIF family (HEIC, HEIF, AVIF) and WebP.
inline constexpr std::array<std::string_view, 6> kHeifExts{".HEIC", ".HEIF", ".AVIF",
                                                           ".heic", ".heif", ".avif"};
inline constexpr std::array<std::string_view, 2> kWebpExts{".WEBP", ".webp"};
/// JPEG photos: cameras write ".JPG", browsers and messengers ".jpeg".
inline constexpr std::array<std::string_view, 4> kJpegExts{".JPG", ".JPEG", ".jpg", ".jpeg"};
/// Every photo extension, as written and in capitals: the folder search's
/// patterns are case-sensitive, and phones write ".HEIC".
inline constexpr std::array<std::string_view, 14> kImageExts{
    kJpegExts[0], kJpegExts[1], ".PNG",       kJpegExts[2], kJpegExts[3],
    ".png",       kHeifExts[0], kHeifExts[1], kHeifExts[2], kHeifExts[3],
    kHeifExts[4], kHeifExts[5], kWebpExts[0], kWebpExts[1]};
inline constexpr std::array<std::string_view, 4> kVideoExts{".MOV", ".MP4", ".mov", ".mp4"};
/// The image extensions followed by the video extensions.
inline constexpr auto kMediaExts = [] {
  std::array<std::string_view, kImageExts.size() + kVideoExts.size()> all{};
  size_t i = 0;
  for (std::string_view e : kImageExts)
    all[i++] = e;
  for (std::string_view e : kVideoExts)
    all[i++] = e;
  return all;
}();

/// True when `text` contains any of `parts`.
bool Contains(std::string_view text, std::span<const std::string_view> parts);
/// True when `text` begins with any prefix as written or with the prefix in
/// upper case; `text` itself is not converted.
bool HasPrefix(std::string_view text, std::span<const std::string_view> prefixes);
/// True when `text` ends with any suffix as written or with the suffix in
/// upper case: "a.JPG" has the suffix ".jpg", "a.jpg" has not ".JPG".
bool HasSuffix(std::string_view text, std::span<const std::string_view> suffixes);

inline bool Contains(std::string_view text, std::initializer_list<std::string_view> parts) {
  return Contains(text, std::span(parts.begin(), parts.size()));
}
inline bool HasPrefix(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  return HasPrefix(text, std::span(prefixes.begin(), prefixes.size()));
}
inline bool HasSuffix(std::string_view text, std::initializer_list<std::string_view> suffixes) {
  return HasSuffix(text, std::span(suffixes.begin(), suffixes.size()));
}

/// Splits `text` at every character (UTF-8 code point) of `separators`;
/// runs of separators and separators at either end give no empty items.
std::vector<std::string> Split(std::string_view text, std::string_view separators);

/// Each byte as two lower-case hexadecimal digits.
std::string HexText(std::span<const unsigned char> bytes);

/// `v` with `decimals` digits after a ".", as printf's "%.<decimals>f" in
/// the C locale, whatever the process's locale (a window's toolkit sets
/// the desktop's, whose decimal sign may be a comma).
std::string FixedText(double v, int decimals);

/// Whether `text` is well-formed UTF-8: no stray continuation bytes, no
/// overlong forms, no surrogates, nothing beyond U+10FFFF.
bool IsUtf8(std::string_view text);
/// Text read from a file as UTF-8: as it is when it is valid UTF-8, else
/// each byte as the character of that number (Latin-1), which is what
/// cameras writing a legacy code page mostly mean and never fails.
std::string Utf8FromBytes(std::string_view bytes);

/// ASCII upper and lower case; other bytes are left as they are.
std::string ToUpper(std::string_view text);
std::string ToLower(std::string_view text);

}  // namespace quillet
