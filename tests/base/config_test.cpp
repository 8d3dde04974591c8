/*
 * Tests Config, which parses YAML text or a file into one store keyed by dotted, lower-cased
 * paths, and ParseDuration for Go-style duration text. Nested maps and keys that already contain
 * dots share one key space, so "dsn" and "dsn.maxIdleConns" sit side by side. Typed getters give
 * zero values for absent or unparseable entries; only Parse and Load report failure.
 */
#include "base/config.h"

#include <gtest/gtest.h>

#include "support/test_util.h"

namespace quillet {
namespace {

using std::chrono::nanoseconds;
using namespace std::chrono_literals;

TEST(Config, NestedAndLiteralDottedKeysMeetInOneStore) {
  auto conf = Config::Parse(R"(
Log:
  Level: DEBUG
  count: 3
dsn: mysql://u:p@tcp(127.0.0.1:3306)/lib
dsn.maxIdleConns: 4
dsn.maxLifetime: 1h30m
htp: {ip: 10.0.0.2, port: 8080, timeout: 250ms}
)");
  ASSERT_TRUE(conf.ok()) << conf.message();
  EXPECT_EQ(conf->String("log.level"), "DEBUG");  // keys lower-cased, values kept
  EXPECT_EQ(conf->String("LOG.LEVEL"), "DEBUG");
  EXPECT_EQ(conf->Uint("log.count"), 3u);
  EXPECT_EQ(conf->String("dsn"), "mysql://u:p@tcp(127.0.0.1:3306)/lib");
  EXPECT_EQ(conf->Int("dsn.maxidleconns"), 4);
  // "1h30m" is 60 + 30 = 90 minutes.
  EXPECT_EQ(conf->Duration("dsn.maxLifetime"), 90min);
  EXPECT_EQ(conf->String("htp.ip"), "10.0.0.2");
  EXPECT_EQ(conf->Uint("htp.port"), 8080u);
  // The entries of a flow map become htp.* keys just like a nested block.
  EXPECT_EQ(conf->Duration("htp.timeout"), 250ms);
}

TEST(Config, AbsentAndBadValuesReadAsZero) {
  auto conf = Config::Parse("a: -3\nb: many\nc: 2.9\nd: 15x\n");
  ASSERT_TRUE(conf.ok());
  EXPECT_FALSE(conf->Has("missing"));
  EXPECT_EQ(conf->String("missing"), "");
  EXPECT_EQ(conf->Uint("missing"), 0u);
  EXPECT_EQ(conf->Duration("missing"), 0ns);
  EXPECT_EQ(conf->Int("a"), -3);
  EXPECT_EQ(conf->Uint("a"), 0u);  // negative
  EXPECT_EQ(conf->Uint("b"), 0u);
  // "2.9" reads as 2: the fraction is dropped, not rounded.
  EXPECT_EQ(conf->Uint("c"), 2u);
  // "x" is no duration unit, so the value reads as zero.
  EXPECT_EQ(conf->Duration("d"), 0ns);
}

TEST(Config, RejectsWhatIsNotAMap) {
  // Unclosed YAML fails to parse; a list and a bare string parse but are no map, while empty or
  // comment-only text gives an empty config.
  EXPECT_FALSE(Config::Parse("log: [unclosed").ok());
  EXPECT_FALSE(Config::Parse("- a\n- b\n").ok());
  EXPECT_FALSE(Config::Parse("just text").ok());
  EXPECT_TRUE(Config::Parse("").ok());
  EXPECT_TRUE(Config::Parse("# only a comment\n").ok());
}

TEST(Config, LoadReportsUnreadableFiles) {
  testing::TempDir dir;
  EXPECT_FALSE(Config::Load(dir / "absent.yaml").ok());
  EXPECT_FALSE(Config::Load(dir.path()).ok());  // a folder
  testing::WriteFile(dir / "conf.yaml", "log:\n  count: 2\n");
  auto conf = Config::Load(dir / "conf.yaml");
  ASSERT_TRUE(conf.ok()) << conf.message();
  EXPECT_EQ(conf->Uint("log.count"), 2u);
}

TEST(ParseDuration, GoForms) {
  // A fraction scales its unit ("1.5h" is 90 min), a bare number counts nanoseconds ("15000000000"
  // is 15 s), and "1h0m0.5s" is 3600 s + 500 ms = 3600500 ms. Among the bad ones, "1h30" ends in a
  // number with no unit.
  const struct {
    std::string_view text;
    nanoseconds want;
  } good[] = {
      {"15s", 15s},    {"2m", 2min},         {"1h30m", 90min}, {"250ms", 250ms},
      {"1.5h", 90min}, {"300us", 300us},     {"300µs", 300us}, {"7ns", 7ns},
      {"0", 0ns},      {"15000000000", 15s}, {"-2s", -2s},     {"1h0m0.5s", 3600500ms},
  };
  for (const auto& c : good) {
    auto d = ParseDuration(c.text);
    ASSERT_TRUE(d.ok()) << c.text << ": " << d.message();
    EXPECT_EQ(*d, c.want) << c.text;
  }
  for (std::string_view bad : {"", "s", "15x", "1h30", "abc", ".s", "1..5s"}) {
    EXPECT_FALSE(ParseDuration(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace quillet
