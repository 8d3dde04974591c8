/*
 * Checks that ParseDsn turns a connection address into a DbAddress, either a SQLite file placed
 * below the folder given as second argument or a MySQL server address, and that it rejects other
 * schemes and malformed text. ParseUrl, which splits a URL into its raw parts, is checked on its
 * own.
 */
#include "data/dsn.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(ParseDsn, SqliteFileBelowTheApplicationFolder) {
  // An empty address gives a file named after the third argument plus .db. The scheme matches in
  // any letter case, a leading slash after the scheme still stays below the folder, and %20
  // decodes to a space.
  const struct {
    std::string_view dsn, file;
  } cases[] = {
      {"", "/opt/F/album.db"},
      {"sqlite://album.db", "/opt/F/album.db"},
      {"SQLite://x.db", "/opt/F/x.db"},
      {"SQLITE://x.db", "/opt/F/x.db"},
      {"sqlite://data/album.db", "/opt/F/data/album.db"},
      {"sqlite:///lib.db", "/opt/F/lib.db"},
      {"sqlite://my%20lib/a.db", "/opt/F/my lib/a.db"},
  };
  for (const auto& c : cases) {
    auto a = ParseDsn(c.dsn, "/opt/F", "album");
    ASSERT_TRUE(a.ok()) << c.dsn << ": " << a.message();
    EXPECT_EQ(a->kind, DbAddress::Kind::kSqlite) << c.dsn;
    EXPECT_EQ(a->sqlite_file, c.file) << c.dsn;
  }
}

TEST(ParseDsn, MysqlServerUserAndParameters) {
  // The percent-encoded password is decoded, and the single query parameter is kept as a
  // name/value pair.
  auto a = ParseDsn("mysql://u:s3cr%40t@db:3306/album?charset=utf8mb4", "/opt/F", "album");
  ASSERT_TRUE(a.ok()) << a.message();
  EXPECT_EQ(a->kind, DbAddress::Kind::kMysql);
  EXPECT_EQ(a->user, "u");
  EXPECT_EQ(a->password, "s3cr@t");
  EXPECT_EQ(a->host, "db");
  EXPECT_EQ(a->port, 3306u);
  EXPECT_EQ(a->database, "album");
  ASSERT_EQ(a->params.size(), 1u);
  EXPECT_EQ(a->params[0], (std::pair<std::string, std::string>("charset", "utf8mb4")));
  // The administrative connection and the pool, in the client's own form.
  EXPECT_EQ(a->ClientAddress("information_schema", true),
            "u:s3cr@t@(db:3306)/information_schema?charset=utf8mb4");
  EXPECT_EQ(a->ClientAddress(a->database, true), "u:s3cr@t@(db:3306)/album?charset=utf8mb4");
  // The second argument true writes the password as is; the default masks it as ***.
  EXPECT_EQ(a->ClientAddress(a->database), "u:***@(db:3306)/album?charset=utf8mb4");

  // Without a port, the MySQL default 3306 is filled in.
  auto upper = ParseDsn("MySQL://root@127.0.0.1/lib", "", "");
  ASSERT_TRUE(upper.ok()) << upper.message();
  EXPECT_EQ(upper->port, 3306u);
  EXPECT_EQ(upper->database, "lib");
}

TEST(ParseDsn, OtherSchemesAndBrokenAddressesFail) {
  // Each of these fails: an unsupported or missing scheme, a port with a letter or above 65535, a
  // broken percent escape, or a control character.
  const std::string_view bad[] = {
      "postgres://u@db/album",
      "album.db",
      "://x",
      "mysql://u@db:33x6/album",
      "mysql://u@db:99999/album",
      "sqlite://%zz.db",
      "sqlite://a\n.db",
      "http://example/x",
  };
  for (const auto dsn : bad)
    EXPECT_FALSE(ParseDsn(dsn, "/opt/F", "album").ok()) << dsn;
}

TEST(ParseUrl, SplitsTheParts) {
  // The brackets around an IPv6 host are stripped and the port stays text. %2F in the path decodes
  // to a slash, and the fragment is kept out of the query.
  auto u = ParseUrl("mysql://user:pw@[::1]:3307/db%2Fname?a=1&b=2#frag");
  ASSERT_TRUE(u.ok()) << u.message();
  EXPECT_EQ(u->scheme, "mysql");
  EXPECT_EQ(u->user, "user");
  EXPECT_TRUE(u->has_password);
  EXPECT_EQ(u->host, "::1");
  EXPECT_EQ(u->port, "3307");
  EXPECT_EQ(u->path, "/db/name");
  EXPECT_EQ(u->query, "a=1&b=2");
}

}  // namespace
}  // namespace quillet
