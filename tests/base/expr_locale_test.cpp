/*
 * Tests Eval, which reads a number or one quotient of two numbers as a double. It also tests the
 * mapping of POSIX locale names, and of the usual locale environment variables, to hyphenated
 * language tags.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/expr.h"
#include "base/locale.h"
#include "support/test_util.h"

namespace quillet {
namespace {

TEST(Eval, QuotientsOfNumbers) {
  const struct {
    std::string_view text;
    double want;
  } good[] = {{"50/1", 50}, {"28/10", 2.8},       {"10/2000", 0.005}, {"2000/10", 200},
              {"4", 4},     {" 1 / 3 ", 1.0 / 3}, {"-1/3", -1.0 / 3}, {"2.5/2", 1.25}};
  for (const auto& c : good) {
    auto v = Eval(c.text);
    ASSERT_TRUE(v.ok()) << c.text << ": " << v.message();
    EXPECT_DOUBLE_EQ(*v, c.want) << c.text;
  }
  // Rejected: empty or blank text, a missing side, a zero divisor, more than one slash, other
  // operators, trailing text, and the words inf and nan.
  for (std::string_view bad :
       {"", " ", "/", "1/", "/2", "a/b", "1/0", "0/0", "1/2/3", "1*2", "1/2x", "inf", "nan"}) {
    EXPECT_FALSE(Eval(bad).ok()) << bad;
  }
}

TEST(LanguageTag, FromPosixLocaleNames) {
  // The codeset after "." and the modifier after "@" are dropped and the region comes out
  // upper-cased; "C", "POSIX", their codeset forms, empty text and digits give "".
  const struct {
    std::string_view posix, tag;
  } cases[] = {{"zh_CN.UTF-8", "zh-CN"},
               {"en_US", "en-US"},
               {"de", "de"},
               {"en_us.utf8", "en-US"},
               {"sr_RS@latin", "sr-RS"},
               {"zh_Hant_TW", "zh-Hant-TW"},
               {"es_419", "es-419"},
               {"C", ""},
               {"POSIX", ""},
               {"C.UTF-8", ""},
               {"", ""},
               {"1234", ""}};
  for (const auto& c : cases)
    EXPECT_EQ(LanguageTagFromPosix(c.posix), c.tag) << c.posix;
}

TEST(LanguageTag, FirstPreferredOrUndetermined) {
  // LANGUAGE is read first and gives the first entry of its colon list. An empty, "C" or "POSIX"
  // value passes on to LC_ALL, LC_MESSAGES and LANG in turn, and "und" stands for none.
  const struct {
    const char *language, *lc_all, *lc_messages, *lang;
    std::string_view want;
  } cases[] = {
      {"zh_CN:en_US", "de_DE.UTF-8", nullptr, "fr_FR", "zh-CN"},
      {nullptr, nullptr, "ja_JP.UTF-8", "fr_FR.UTF-8", "ja-JP"},
      {"", "C", nullptr, "en_GB.UTF-8", "en-GB"},
      {nullptr, nullptr, nullptr, nullptr, "und"},
      {"C", "POSIX", "C.UTF-8", "C", "und"},
  };
  const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  for (const auto& c : cases) {
    const char* values[] = {c.language, c.lc_all, c.lc_messages, c.lang};
    for (int i = 0; i < 4; ++i) {
      // nullptr unsets the variable, so no value from an earlier case carries over.
      testing::SetEnv(names[i], values[i] ? std::optional<std::string>(values[i]) : std::nullopt);
    }
    EXPECT_EQ(SystemLanguageTag(), c.want);
  }
}

}  // namespace
}  // namespace quillet
