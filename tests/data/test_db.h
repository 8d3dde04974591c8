// What the data tests share: a record type like the library's own, and a
// database to run on, either a SQLite file in a temporary folder or a fresh
// database on the MariaDB server named by QUILLET_TEST_MYSQL_DSN (which
// scripts/test.sh starts). Used from the test's own threads.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "data/data_svc.h"
#include "data/db.h"
#include "data/ids.h"
#include "support/test_util.h"

namespace quillet::testing {

/// A record with every kind of field, a unique column, a column that is
/// not stored and an after-read hook.
struct Photo {
  int64_t Id = 0;
  std::string Dir;
  std::string Name;
  std::string Type;
  int64_t Size = 0;
  std::string DatetimeOriginal;
  Uint64 ImageHash;
  std::string FileHash;
  std::string Attrs;  // computed after each read

  void AfterFind() { Attrs = DatetimeOriginal + ", " + std::to_string(Size) + "B"; }
  static const FieldTable<Photo>& Table();
};

using quillet::to_json;  // lets nlohmann::json take the records above

enum class Backend { kSqlite, kMysql };

/// "sqlite" or "mysql", for test names.
std::string BackendName(const ::testing::TestParamInfo<Backend>& info);

/// The MariaDB address for the tests, or "" when none is given.
std::string MysqlTestDsn();

/// A database of its own for one test. For MariaDB the database gets a
/// name no other test uses and is dropped at the end.
class TestDb {
 public:
  /// Opens the database; fails the test (and answers null from db()) when
  /// it cannot. A SQLite database is the file `sqlite_file` when given.
  TestDb(Backend backend, const PoolSettings& pool = {}, const std::string& sqlite_file = "");
  ~TestDb();
  TestDb(const TestDb&) = delete;
  TestDb& operator=(const TestDb&) = delete;

  bool ok() const { return db_ != nullptr; }
  Db& db() { return *db_; }
  /// The generator of the identifiers of the test's records.
  IdGenerator& ids() { return ids_; }
  const DbAddress& address() const { return address_; }
  /// Opens the same database again, as a second start of the program would.
  std::unique_ptr<Db> Reopen(const PoolSettings& pool = {},
                             LogLevel statement_level = LogLevel::kError) const;

 private:
  Backend backend_;
  TempDir dir_;
  DbAddress address_;
  std::unique_ptr<Db> db_;
  IdGenerator ids_{1};
};

/// Skips the test when it needs MariaDB and no server is given.
#define QUILLET_NEED_BACKEND(backend)                                                 \
  do {                                                                                \
    if ((backend) == ::quillet::testing::Backend::kMysql &&                           \
        ::quillet::testing::MysqlTestDsn().empty()) {                                 \
      GTEST_SKIP() << "QUILLET_TEST_MYSQL_DSN is not set: no MariaDB server to test " \
                      "on (scripts/test.sh starts one)";                              \
    }                                                                                 \
  } while (0)

/// Keeps the statement log quiet: failures only, on standard error.
void QuietLog();

/// A test run once per database.
class BackendTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    QUILLET_NEED_BACKEND(GetParam());
    test_db_ = std::make_unique<TestDb>(GetParam(), Pool());
    ASSERT_TRUE(test_db_->ok());
  }
  /// The pool settings of the test's database.
  virtual PoolSettings Pool() const { return {}; }

  Db& db() { return test_db_->db(); }
  IdGenerator& ids() { return test_db_->ids(); }
  TestDb& test_db() { return *test_db_; }
  bool mysql() const { return GetParam() == Backend::kMysql; }

 private:
  std::unique_ptr<TestDb> test_db_;
};

#define QUILLET_ON_BOTH_DATABASES(Suite)                                           \
  INSTANTIATE_TEST_SUITE_P(Databases, Suite,                                       \
                           ::testing::Values(::quillet::testing::Backend::kSqlite, \
                                             ::quillet::testing::Backend::kMysql), \
                           ::quillet::testing::BackendName)

}  // namespace quillet::testing
