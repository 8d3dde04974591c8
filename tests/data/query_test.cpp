/*
 * Tests MakeQuery, which turns Args (raw WHERE text with bound values, a condition map, and an
 * ordering) into a QuerySpec for the Photo test table. CheckOrdering and QuerySpec::WhereSql are
 * also tested on their own. Write renders a query the way a caller would run it, so each test
 * compares one SQL string and one list of bound values. Map keys other than page, size and order
 * become LIKE conditions on stored columns; page and size become LIMIT and OFFSET.
 */
#include "data/query.h"

#include <gtest/gtest.h>

#include <limits>

#include "test_db.h"

namespace quillet {
namespace {

using testing::Photo;

const TableSpec& Table() {
  return Photo::Table().spec();
}

// The query written out: WHERE, then ORDER BY / LIMIT / OFFSET, and every
// bound value in order.
struct Written {
  std::string sql;
  std::vector<Value> values;
};

Written Write(const Args& args) {
  auto q = MakeQuery(Table(), args);
  EXPECT_TRUE(q.ok()) << q.message();
  // On failure an empty Written is returned, so the comparisons that follow fail after the error
  // message has been shown.
  if (!q.ok()) return {};
  // The WHERE values are copied first because TailSql appends the limit and offset values after
  // them, matching the order of the placeholders.
  Written w{q->WhereSql(), q->values};
  w.sql += q->TailSql(w.values);
  return w;
}

TEST(MakeQuery, TheRealUsesGiveTheirStatements) {
  EXPECT_EQ(Write(Args()).sql, "");

  Written images = Write(Args().Where("type = 'Image'").OrderBy("datetime_original desc"));
  EXPECT_EQ(images.sql, " WHERE type = 'Image' ORDER BY datetime_original desc");
  EXPECT_TRUE(images.values.empty());

  Written locate = Write(Args()
                             .Where("type = 'Image' and lat != '' and lon != '' and locale != ? "
                                    "and addr = ''",
                                    "en-US")
                             .OrderBy("datetime_original desc"));
  EXPECT_EQ(locate.sql,
            " WHERE type = 'Image' and lat != '' and lon != '' and locale != ? and addr = '' "
            "ORDER BY datetime_original desc");
  EXPECT_EQ(locate.values, std::vector<Value>{"en-US"});

  nlohmann::json conds = {{"page", 2},
                          {"size", 30},
                          {"order", "datetime_original desc"},
                          {"dir", "2023/05"},
                          {"type", "Image"}};
  const std::string p = "%order by name%";
  // The map conditions form one parenthesised clause ahead of the Where text, and each map value
  // is wrapped in % for LIKE. Page 2 with size 30 gives LIMIT 30 and OFFSET (2 - 1) * 30 = 30.
  Written page = Write(Args().Map(conds).Where(
      "name like ? or make like ? or model like ? or addr like ?", p, p, p, p));
  EXPECT_EQ(page.sql,
            " WHERE (`dir` like ? and `type` like ?) AND (name like ? or make like ? or model like "
            "? or addr like ?) ORDER BY `datetime_original` desc LIMIT ? OFFSET ?");
  EXPECT_EQ(page.values, (std::vector<Value>{"%2023/05%", "%Image%", p, p, p, p, 30, 30}));
}

TEST(MakeQuery, PagingFromTheConditionMap) {
  // Size sets the limit, and page only sets an offset of (page - 1) * size when page is above 1;
  // size 10 and page 3 give OFFSET 20. Digit texts are read and fractions are cut, so 10.9 and 2.5
  // give a limit of 10 and an offset of 10. Other values count as 0, and a value too large for
  // int64_t is clamped to its maximum.
  const struct {
    nlohmann::json map;
    std::string sql;
    std::vector<Value> values;
  } cases[] = {
      {{{"page", 3}}, "", {}},                          // no size: no limit, no offset
      {{{"size", 0}}, " LIMIT ?", {0}},                 // no rows
      {{{"size", -1}, {"page", 3}}, "", {}},            // negative: no limit
      {{{"size", 10}, {"page", 1}}, " LIMIT ?", {10}},  // first page: no offset
      {{{"size", 10}, {"page", 0}}, " LIMIT ?", {10}},
      {{{"size", 10}, {"page", 3}}, " LIMIT ? OFFSET ?", {10, 20}},
      {{{"size", "10"}, {"page", "+3"}}, " LIMIT ? OFFSET ?", {10, 20}},  // digit texts
      {{{"size", 10.9}, {"page", 2.5}}, " LIMIT ? OFFSET ?", {10, 10}},   // cut toward zero
      {{{"size", "ten"}, {"page", 2}}, " LIMIT ?", {0}},                  // anything else is 0
      {{{"size", nullptr}}, " LIMIT ?", {0}},
      // beyond int64_t: as large as it goes, not wrapped round to negative
      {{{"size", 18446744073709551615u}}, " LIMIT ?", {std::numeric_limits<int64_t>::max()}},
      {{{"dir", ""}}, " WHERE `dir` like ?", {"%%"}},  // matches every row
      {{{"size", 5}, {"dir", 2023}}, " WHERE `dir` like ? LIMIT ?", {"%2023%", 5}},
  };
  for (const auto& c : cases) {
    nlohmann::json map = c.map;
    const Written w = Write(Args().Map(map));
    EXPECT_EQ(w.sql, c.sql) << c.map.dump();
    EXPECT_EQ(w.values, c.values) << c.map.dump();
  }
}

TEST(MakeQuery, TakesEveryKeyOutOfTheCallersMap) {
  nlohmann::json map = {{"page", 2}, {"size", 30}, {"order", "name"}, {"dir", "2021"}};
  ASSERT_TRUE(MakeQuery(Table(), Args().Map(map)).ok());
  // On success, every key used is removed from the caller's map.
  EXPECT_TRUE(map.empty()) << map.dump();
}

TEST(MakeQuery, AcceptsOnlyStoredColumnsAsKeys) {
  // Keys must name a stored column exactly. The JSON spelling, a field without a column, SQL text,
  // another letter case and the empty key all fail, and the map is left untouched.
  const char* bad_keys[] = {"datetimeOriginal", "attrs", "id; drop table photo",
                            "1=1 or dir",       "Dir",   ""};
  for (const char* key : bad_keys) {
    nlohmann::json map = {{key, "x"}, {"size", 5}};
    const nlohmann::json before = map;
    auto q = MakeQuery(Table(), Args().Map(map));
    ASSERT_FALSE(q.ok()) << key;
    EXPECT_EQ(q.message(), "unknown column \"" + std::string(key) + "\"");
    EXPECT_EQ(map, before) << "the map is left as it was";
  }
}

// An ordering is a list of comma-separated stored columns, each with an optional asc or desc that
// is written in lower case. Spacing is normalised and names are quoted; a trailing comma, a
// doubled or unknown direction, a function, a comment or a column that is not stored fails.
TEST(CheckOrdering, ColumnsWithAnOptionalDirectionOnly) {
  const struct {
    std::string_view in;
    bool ok;
    std::string_view out;
  } cases[] = {
      {"datetime_original desc", true, "`datetime_original` desc"},
      {"datetime_original DESC, name", true, "`datetime_original` desc, `name`"},
      {"  size   asc ,dir", true, "`size` asc, `dir`"},
      {"", true, ""},
      {"id; drop table photo", false, ""},
      {"name desc desc", false, ""},
      {"name,", false, ""},
      {"name sideways", false, ""},
      {"attrs", false, ""},
      {"(select 1)", false, ""},
      {"name desc -- comment", false, ""},
      {"random()", false, ""},
  };
  for (const auto& c : cases) {
    auto r = CheckOrdering(Table(), c.in);
    EXPECT_EQ(r.ok(), c.ok) << c.in;
    if (r.ok()) {
      EXPECT_EQ(*r, c.out) << c.in;
    } else {
      EXPECT_EQ(r.message(), "invalid order \"" + std::string(c.in) + "\"");
    }
  }
}

TEST(QuerySpec, ParenthesisesOnlyConditionsWithAndOrWhenThereAreSeveral) {
  QuerySpec q;
  q.conds = {"a = 1 OR b = 2"};
  EXPECT_EQ(q.WhereSql(), " WHERE a = 1 OR b = 2");
  // A condition is wrapped only when there are several and it has and or or as a whole word in any
  // case. brand = 'x' contains the letters "and" but stays bare.
  q.conds = {"a = 1 OR b = 2", "c = 3", "d = 4 And e = 5", "brand = 'x'"};
  EXPECT_EQ(q.WhereSql(),
            " WHERE (a = 1 OR b = 2) AND c = 3 AND (d = 4 And e = 5) AND brand = 'x'");
}

}  // namespace
}  // namespace quillet
