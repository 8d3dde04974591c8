// The database address: the `dsn` URL of the configuration, parsed into the
// SQLite file or the MariaDB/MySQL server it names. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"

namespace quillet {

/// The parts of a URL: scheme://user:password@host:port/path?query.
struct Url {
  std::string scheme;  // as written
  std::string user;
  std::string password;
  bool has_password = false;
  std::string host;   // host name, without the port
  std::string port;   // digits, or ""
  std::string path;   // decoded, with its leading "/"
  std::string query;  // as written, without "?"
};

/// Parses an absolute or relative URL; fails on a bad escape, a bad port or
/// a control character.
Result<Url> ParseUrl(std::string_view text);

/// What a `dsn` names.
struct DbAddress {
  enum class Kind { kSqlite, kMysql };
  Kind kind = Kind::kSqlite;

  std::string sqlite_file;  // kSqlite: the file

  // kMysql: the server and database.
  std::string user;
  std::string password;
  std::string host;
  unsigned port = 3306;
  std::string database;
  std::vector<std::pair<std::string, std::string>> params;  // client parameters, decoded
  std::string query;                                        // the parameters as written

  /// The client's own form of a MySQL address: user:password@(host:port)/
  /// database?query, with `database` in place of the path. The password is
  /// written as "***" unless `with_password`.
  std::string ClientAddress(std::string_view db, bool with_password = false) const;
};

/// The address for `dsn` ("" means "sqlite://<app_name>.db"): the scheme is
/// compared in lower case; "sqlite" names the file app_dir + host + path,
/// "mysql" a server database. Any other scheme, or an address that does
/// not parse, is an error.
Result<DbAddress> ParseDsn(std::string_view dsn, std::string_view app_dir,
                           std::string_view app_name);

}  // namespace quillet
