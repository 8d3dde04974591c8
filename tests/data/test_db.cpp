/*
 * Builds the Photo column table and the shared helpers behind TestDb. Each TestDb first quiets the
 * log, then picks an address: a SQLite file in its own temporary folder, or a MariaDB database
 * whose name comes from the process id and a counter. It then opens that address and applies the
 * pool settings. The destructor drops the MariaDB database, and Reopen opens a second handle on
 * the same address. Every failure goes through ADD_FAILURE and leaves the handle null, which ok()
 * and BackendTest's ASSERT turn into a stopped test.
 */
#include "test_db.h"

#include <atomic>
#include <cstdlib>

#include "base/fd.h"
#include "base/system.h"

namespace quillet::testing {

const FieldTable<Photo>& Photo::Table() {
  // The function-local static is built once, on the first call. Id is the primary key, FileHash is
  // unique, and Attrs alone is given Column::kNone explicitly.
  static const FieldTable<Photo> table("Photo", {
                                                    {"Id", &Photo::Id, Column::kPrimaryKey},
                                                    {"Dir", &Photo::Dir},
                                                    {"Name", &Photo::Name},
                                                    {"Type", &Photo::Type},
                                                    {"Size", &Photo::Size},
                                                    {"DatetimeOriginal", &Photo::DatetimeOriginal},
                                                    {"ImageHash", &Photo::ImageHash},
                                                    {"FileHash", &Photo::FileHash, Column::kUnique},
                                                    {"Attrs", &Photo::Attrs, Column::kNone},
                                                });
  return table;
}

std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  // Any value other than kSqlite is named "mysql".
  return info.param == Backend::kSqlite ? "sqlite" : "mysql";
}

std::string MysqlTestDsn() {
  const char* dsn = std::getenv("QUILLET_TEST_MYSQL_DSN");
  // An unset variable gives "", which QUILLET_NEED_BACKEND reads as no server.
  return dsn != nullptr ? dsn : "";
}

void QuietLog() {
  std::vector<std::unique_ptr<LogSink>> sinks;
  // A single sink, at kError, on standard error.
  sinks.push_back(std::make_unique<StreamSink>(LogLevel::kError, kStandardError));
  InstallLogger(std::make_unique<Logger>(std::move(sinks)));
}

TestDb::TestDb(Backend backend, const PoolSettings& pool, const std::string& sqlite_file)
    : backend_(backend) {
  QuietLog();
  if (backend == Backend::kSqlite) {
    address_.kind = DbAddress::Kind::kSqlite;
    // An empty sqlite_file means test.db inside dir_, the TempDir owned by this object.
    address_.sqlite_file = sqlite_file.empty() ? dir_ / "test.db" : sqlite_file;
  } else {
    auto parsed = ParseDsn(MysqlTestDsn(), "", "");
    if (!parsed.ok()) {
      ADD_FAILURE() << parsed.message();
      // db_ stays null here, so ok() answers false.
      return;
    }
    address_ = std::move(parsed).value();
    // The counter is shared by every TestDb in the process and is atomic, so concurrent
    // constructions get distinct names. For example, the second MariaDB TestDb in process 4242
    // gets qt_4242_1.
    static std::atomic<int> counter{0};
    address_.database =
        "qt_" + std::to_string(CurrentProcessId()) + "_" + std::to_string(counter++);
  }
  auto db = Db::Open(address_, LogLevel::kError);
  if (!db.ok()) {
    ADD_FAILURE() << db.message();
    return;
  }
  db_ = std::move(db).value();
  if (backend == Backend::kSqlite) {
    EXPECT_TRUE(db_->Exec("PRAGMA journal_mode=WAL").ok());
  }
  db_->SetPool(pool);
}

TestDb::~TestDb() {
  // Runs only when the open succeeded and the backend is MariaDB. The result of the drop is
  // ignored.
  if (db_ && backend_ == Backend::kMysql) {
    (void)db_->Exec("DROP DATABASE IF EXISTS " + Quote(address_.database));
  }
}

// This uses the same address_, so for MariaDB it opens the same generated database name. On
// failure it reports and returns null. The pool is set before the handle is handed over.
std::unique_ptr<Db> TestDb::Reopen(const PoolSettings& pool, LogLevel statement_level) const {
  auto db = Db::Open(address_, statement_level);
  if (!db.ok()) {
    ADD_FAILURE() << db.message();
    return nullptr;
  }
  (*db)->SetPool(pool);
  return std::move(db).value();
}

}  // namespace quillet::testing
