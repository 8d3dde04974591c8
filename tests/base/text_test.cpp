/*
 * Tests the text helpers: the extension lists, the suffix, prefix and substring matches that take
 * them, Split, locale-independent number text, and byte-to-UTF-8 conversion. The prefix and suffix
 * matches compare case-sensitively, but each pattern is also tried upper-cased. So a lower-case
 * pattern covers both all-lower and all-capital spellings, and mixed case never matches.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/test_util.h"

namespace quillet {
namespace {

// Within each group the capitals come before lower case; this test fixes that order.
TEST(ExtensionLists, KeepTheirOrder) {
  const std::vector<std::string_view> media(kMediaExts.begin(), kMediaExts.end());
  EXPECT_EQ(media,
            (std::vector<std::string_view>{".JPG", ".JPEG", ".PNG", ".jpg", ".jpeg", ".png",
                                           ".HEIC", ".HEIF", ".AVIF", ".heic", ".heif", ".avif",
                                           ".WEBP", ".webp", ".MOV", ".MP4", ".mov", ".mp4"}));
}

// Each suffix is tried as written and upper-cased against the unchanged text. So ".jpg" matches
// "a.JPG" and "a.jpg" but not "a.Jpg", while ".JPG" matches only capitals. An empty suffix matches
// anything.
TEST(HasSuffix, MatchesAsWrittenOrUpperCased) {
  const struct {
    std::string_view text, suffix;
    bool want;
  } cases[] = {
      {"a.JPG", ".jpg", true},   // the suffix in capitals matches
      {"a.jpg", ".JPG", false},  // upper-casing ".JPG" changes nothing
      {"a.Jpg", ".jpg", false},  // the text is never converted
      {"a.jpg", ".jpg", true},   //
      {"jpg", ".jpg", false},    //
      {"", "", true},            //
      {"a.mp4.txt", ".mp4", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HasSuffix(c.text, {c.suffix}), c.want) << c.text << " / " << c.suffix;
  }
}

TEST(HasSuffix, TakesTheExtensionLists) {
  EXPECT_TRUE(HasSuffix("/x/IMG_1.JPG", kImageExts));
  EXPECT_TRUE(HasSuffix("/x/clip.MOV", kVideoExts));
  EXPECT_TRUE(HasSuffix("/x/clip.mp4", kMediaExts));
  EXPECT_FALSE(HasSuffix("/x/IMG_1.Jpg", kMediaExts));
  EXPECT_FALSE(HasSuffix("/x/clip.mov", kImageExts));
}

// JPEG photos go by ".jpg" and ".jpeg", as written or in capitals, in
// every list that takes photos; other spellings of the case are not taken,
// as ".Jpg" is not.
TEST(HasSuffix, JpegNames) {
  const struct {
    const char* name;
    bool jpeg;
  } cases[] = {
      {"a.jpg", true},
      {"a.JPG", true},
      {"a.jpeg", true},
      {"a.JPEG", true},
      {"/x/y.z/IMG_1.jpeg", true},
      {"a.Jpeg", false},
      {"a.jPEG", false},
      {"a.jpe", false},
      {"a.jpeg.bak", false},
      {"jpeg", false},
      {"a.jfif", false},
      {"a.jpegx", false},
  };
  // Every name must get the same answer from the JPEG, image and media lists, and never match the
  // video list.
  for (const auto& c : cases) {
    EXPECT_EQ(HasSuffix(c.name, kJpegExts), c.jpeg) << c.name;
    EXPECT_EQ(HasSuffix(c.name, kImageExts), c.jpeg) << c.name;
    EXPECT_EQ(HasSuffix(c.name, kMediaExts), c.jpeg) << c.name;
    EXPECT_FALSE(HasSuffix(c.name, kVideoExts)) << c.name;
  }
}

// Prefixes follow the suffix rule, and an empty list matches nothing.
TEST(HasPrefix, MatchesAsWrittenOrUpperCased) {
  EXPECT_TRUE(HasPrefix("IMG_1", {"img"}));
  EXPECT_TRUE(HasPrefix("img_1", {"img"}));
  EXPECT_FALSE(HasPrefix("Img_1", {"img"}));
  EXPECT_FALSE(HasPrefix("img_1", {"IMG"}));
  EXPECT_TRUE(HasPrefix("b", {"a", "b"}));
  EXPECT_FALSE(HasPrefix("b", {}));
}

// Contains is a case-sensitive substring test for any listed part; an empty list gives false.
TEST(Contains, AnyPart) {
  EXPECT_TRUE(Contains("/lib/recyclebin/a.jpg", {"thumbnails", "recyclebin"}));
  EXPECT_FALSE(Contains("/lib/Recyclebin/a.jpg", {"recyclebin"}));
  EXPECT_FALSE(Contains("abc", {}));
}

// Each character of seps splits the text, including multi-byte ones such as "，". Runs of
// separators produce no empty items, and an empty seps leaves the text whole.
TEST(Split, DropsEmptyItems) {
  const struct {
    std::string_view text, seps;
    std::vector<std::string> want;
  } cases[] = {
      {"  a  b ", " ", {"a", "b"}},
      {"", " ", {}},
      {"   ", " ", {}},
      {"a", " ", {"a"}},
      {"a,b;;c", ",;", {"a", "b", "c"}},
      {"a b", "", {"a b"}},
      {"深圳，中国", "，", {"深圳", "中国"}},  // a multi-byte separator
      {"中,文", ",", {"中", "文"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Split(c.text, c.seps), c.want) << "[" << c.text << "]";
}

// Ties round to even as printf does: 0.125 gives "0.12" and 0.375 gives "0.38". 1.005 gives "1.00"
// because its stored value is slightly below 1.005. -0.5 at zero decimals keeps its sign as "-0".
TEST(FixedText, AsPrintfInTheCLocaleWhateverTheLocale) {
  const struct {
    double v;
    int decimals;
    const char* want;
  } cases[] = {
      {2.8, 1, "2.8"},
      {50, 1, "50.0"},
      {22.543097, 6, "22.543097"},
      {-0.5, 0, "-0"},
      {0.125, 2, "0.12"},
      {0.375, 2, "0.38"},
      {1.005, 2, "1.00"},
      {1234567.891, 2, "1234567.89"},
      {-113.9345214, 6, "-113.934521"},
      {1e21, 1, "1000000000000000000000.0"},
  };
  // Under the German locale printf writes a comma, so passing cases prove FixedText ignores the
  // locale.
  testing::CommaLocale comma;
  ASSERT_TRUE(comma.ok()) << "no de_DE.UTF-8 locale: the test command generates it";
  char printf_text[64];
  std::snprintf(printf_text, sizeof printf_text, "%.1f", 2.8);
  ASSERT_STREQ(printf_text, "2,8") << "the locale writes a comma";
  for (const auto& c : cases)
    EXPECT_EQ(FixedText(c.v, c.decimals), c.want) << c.v;
}

// Valid UTF-8 is kept unchanged. Otherwise every byte becomes the code point of the same value,
// valid parts included: "\xc3\xa9\xe9" becomes three characters, not é followed by a stray byte.
TEST(Utf8FromBytes, KeepsUtf8AndReadsAnythingElseAsLatin1) {
  using std::string_literals::operator""s;
  const struct {
    std::string bytes;
    std::string want;
  } cases[] = {
      {"", ""},
      {"Canon", "Canon"},
      {"深圳市 😀", "深圳市 😀"},
      {"caf\xe9", "caf\u00e9"},                          // Windows-1252 and Latin-1
      {"\xff\xfe\xc3(", "\u00ff\u00fe\u00c3("},          // a lead byte without its tail
      {"\xc3\xa9\xe9", "\u00c3\u00a9\u00e9"},            // valid UTF-8 then a stray byte
      {"\xc0\xaf", "\u00c0\u00af"},                      // an overlong "/"
      {"\xed\xa0\x80", "\u00ed\u00a0\u0080"},            // a surrogate
      {"\xf4\x90\x80\x80", "\u00f4\u0090\u0080\u0080"},  // beyond U+10FFFF
      {"\xe6\xb7", "\u00e6\u00b7"},                      // cut inside a character
      {"a\0b"s, "a\0b"s},                                // NUL is ASCII
  };
  for (const auto& c : cases) {
    const std::string got = Utf8FromBytes(c.bytes);
    EXPECT_EQ(got, c.want) << c.bytes;
    EXPECT_TRUE(IsUtf8(got)) << c.bytes;
    // IsUtf8 of the input must be true exactly when conversion left it unchanged.
    EXPECT_EQ(IsUtf8(c.bytes), got == c.bytes) << c.bytes;
  }
}

}  // namespace
}  // namespace quillet
