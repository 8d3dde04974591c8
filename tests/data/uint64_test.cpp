/*
 * Checks how Uint64 moves between the database and JSON. It writes decimal text and reads many
 * stored forms, including null, empty, fractional, signed and prefixed text. Bad input is refused
 * with an error naming the type, and the prior value is left untouched. JSON round-trips as a bare
 * number.
 */
#include "data/uint64.h"

#include <gtest/gtest.h>

#include <limits>

namespace quillet {
namespace {

TEST(Uint64, StoresTheDecimalText) {
  EXPECT_EQ(Uint64{0}.ToDb(), "0");
  EXPECT_EQ(Uint64{42}.ToDb(), "42");
  EXPECT_EQ(Uint64{std::numeric_limits<uint64_t>::max()}.ToDb(), "18446744073709551615");
}

// Empty text and a null Value both read as 0. A fraction is cut off, so "12.5" reads as 12. The
// prefixes 0x, 0o and 0b, and a lone leading 0, select hex, octal, binary and octal, so "017"
// reads as 15.
TEST(Uint64, ReadsStoredForms) {
  const struct {
    Value stored;
    uint64_t want;
  } cases[] = {
      {Value("18446744073709551615"), 18446744073709551615ull},
      {Value("0"), 0},
      {Value(""), 0},
      {Value(), 0},
      {Value("12.00"), 12},
      {Value("12.5"), 12},
      {Value(".5"), 0},
      {Value("+7"), 7},
      {Value("0x1F"), 31},
      {Value("0o17"), 15},
      {Value("0b101"), 5},
      {Value("017"), 15},
      {Value(int64_t{9}), 9},
      {Value(int64_t{0}), 0},
  };
  for (const auto& c : cases) {
    // Starting at 99 shows that a case expecting 0 really wrote the value.
    Uint64 v{99};
    ASSERT_TRUE(v.FromDb(c.stored).ok()) << c.stored.Text();
    EXPECT_EQ(v.value, c.want) << c.stored.Text();
  }
}

TEST(Uint64, RejectsNegativesAndJunkAndKeepsItsValue) {
  // "08" fails because 8 is no octal digit, and one past the maximum overflows. A double Value is
  // refused even though it is a number.
  const Value bad[] = {
      Value("-1"),    Value(int64_t{-1}), Value("abc"), Value("12a"),
      Value("1.2.3"), Value("0x"),        Value("08"),  Value("18446744073709551616"),
      Value(1.5)};
  for (const Value& stored : bad) {
    Uint64 v{99};
    const Status st = v.FromDb(stored);
    EXPECT_FALSE(st.ok()) << stored.Text();
    EXPECT_NE(st.message().find("Uint64"), std::string::npos) << st.message();
    EXPECT_EQ(v.value, 99u) << stored.Text();
  }
  Uint64 v;
  // The message also quotes the text that could not be read.
  EXPECT_NE(v.FromDb(Value("abc")).message().find("abc"), std::string::npos);
}

TEST(Uint64, JsonIsAPlainNumberWithAllDigits) {
  const nlohmann::json j = Uint64{18446744073709551615ull};
  EXPECT_EQ(j.dump(), "18446744073709551615");
  EXPECT_EQ(nlohmann::json::parse("18446744073709551615").get<Uint64>().value,
            18446744073709551615ull);
  EXPECT_EQ(nlohmann::json::parse("7").get<Uint64>().value, 7u);
  EXPECT_THROW((void)nlohmann::json::parse("-1").get<Uint64>(), nlohmann::json::exception);
  // A quoted "7" is a JSON string, not a number, so it is refused.
  EXPECT_THROW((void)nlohmann::json::parse("\"7\"").get<Uint64>(), nlohmann::json::exception);
}

}  // namespace
}  // namespace quillet
