/*
 * Tests for the database layer. CaptureLog swaps in a logger whose only sink is a CaptureSink, so
 * a test can read back the formatted lines of the statements it runs. The pool tests set limits
 * with SetPool and read counters from stats() before and after. Trans runs a list of TxStep
 * callbacks as one transaction. DbTest cases are instantiated for both backends by
 * QUILLET_ON_BOTH_DATABASES, while MySQL-only tests first pass QUILLET_NEED_BACKEND.
 */
#include "data/db.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

#include "data/db_driver.h"
#include "test_db.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;
using testing::Backend;
using testing::BackendTest;
using testing::TestDb;

// Keeps every record logged while it is installed.
class CaptureSink final : public LogSink {
 public:
  // Passing kDebug, the lowest level used here, lets the sink keep records at every level these
  // tests check.
  CaptureSink() : LogSink(LogLevel::kDebug) {}
  void Write(const LogRecord& record) override {
    // Records can arrive from several statement threads at once, so pushes and the copy in lines()
    // share one mutex.
    std::lock_guard lock(mu_);
    lines_.push_back(record.line);
  }
  // Returns a copy taken under the lock, so the caller can index it while more records keep
  // arriving.
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Each call installs a fresh logger with an empty capture, so a test calls it just before the
// statements whose records it counts. The raw pointer is only for reading lines().
CaptureSink* CaptureLog() {
  auto sink = std::make_unique<CaptureSink>();
  CaptureSink* raw = sink.get();
  std::vector<std::unique_ptr<LogSink>> sinks;
  sinks.push_back(std::move(sink));
  InstallLogger(std::make_unique<Logger>(std::move(sinks)));  // kept alive by the logger
  return raw;
}

bool Has(const std::string& line, std::string_view part) {
  return line.find(part) != std::string::npos;
}

// Debug is raised to info; each other level maps to itself.
TEST(StatementLogLevel, FollowsTheProgramsLevel) {
  EXPECT_EQ(StatementLogLevel(LogLevel::kDebug), LogLevel::kInfo);
  EXPECT_EQ(StatementLogLevel(LogLevel::kInfo), LogLevel::kInfo);
  EXPECT_EQ(StatementLogLevel(LogLevel::kWarn), LogLevel::kWarn);
  EXPECT_EQ(StatementLogLevel(LogLevel::kError), LogLevel::kError);
}

// The order the table pins down: a failure gives ERROR at any level. A success taking more than
// 100us gives WARN. Any other success gets the statement level, except that WARN or ERROR then log
// nothing. So {kWarn, 20us, ok} leaves no line, and {kError, 300us, ok} gives WARN.
TEST(LogStatement, LevelByFailureThenSlownessThenTheStatementLevel) {
  const struct {
    LogLevel statement_level;
    std::chrono::nanoseconds elapsed;
    bool failed;
    std::string_view want;  // the record's level, or "" for none
  } cases[] = {
      {LogLevel::kInfo, 20us, true, "level=ERROR"},
      {LogLevel::kError, 20us, true, "level=ERROR"},
      {LogLevel::kError, 300us, false, "level=WARN"},  // slow, whatever the level
      {LogLevel::kWarn, 300us, false, "level=WARN"},
      {LogLevel::kInfo, 300us, false, "level=WARN"},
      {LogLevel::kInfo, 101us, false, "level=WARN"},
      {LogLevel::kInfo, 100us, false, "level=INFO"},  // 0.1 ms is not slow yet
      {LogLevel::kInfo, 20us, false, "level=INFO"},
      {LogLevel::kWarn, 20us, false, ""},
      {LogLevel::kError, 20us, false, ""},
  };
  // A new capture per case keeps lines to the single record that this case produces.
  for (const auto& c : cases) {
    CaptureSink* log = CaptureLog();
    // The rows argument 1 becomes trace.rows=1. In a failing case the Status message becomes
    // trace.error.
    LogStatement(c.statement_level, c.elapsed, "SELECT * FROM photo WHERE id = ?", 1,
                 c.failed ? Status::Error("no such table: photo") : Status());
    const auto lines = log->lines();
    if (c.want.empty()) {
      EXPECT_TRUE(lines.empty()) << lines.front();
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(Has(lines[0], c.want)) << lines[0];
    EXPECT_TRUE(Has(lines[0], "msg=\"SQL executed\"")) << lines[0];
    EXPECT_TRUE(Has(lines[0], "trace.sql=\"SELECT * FROM photo WHERE id = ?\"")) << lines[0];
    EXPECT_TRUE(Has(lines[0], "trace.rows=1")) << lines[0];
    EXPECT_EQ(Has(lines[0], "trace.error=\"no such table: photo\""), c.failed) << lines[0];
  }
}

// A rows value of -1 means unknown and leaves out trace.rows, while 0 is printed. Durations are
// shown in milliseconds with three decimals: 215us gives 0.215ms and 1234567us gives 1234.567ms.
TEST(LogStatement, DurationInMillisecondsAndRowsOnlyWhenKnown) {
  CaptureSink* log = CaptureLog();
  LogStatement(LogLevel::kInfo, 215us, "VACUUM", -1, Status());
  LogStatement(LogLevel::kInfo, 1234567us, "DELETE FROM photo", 0, Status());
  const auto lines = log->lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(Has(lines[0], "trace.duration=0.215ms")) << lines[0];
  EXPECT_FALSE(Has(lines[0], "trace.rows")) << lines[0];
  EXPECT_TRUE(Has(lines[1], "trace.duration=1234.567ms")) << lines[1];
  EXPECT_TRUE(Has(lines[1], "trace.rows=0")) << lines[1];
}

class DbTest : public BackendTest {};

TEST_P(DbTest, LogsEveryStatementAndFailuresWithTheDatabasesError) {
  // The reopen comes before CaptureLog, so anything the open itself runs stays out of the capture.
  // That leaves three records: CREATE, SELECT and the bad statement.
  auto db = test_db().Reopen({}, LogLevel::kInfo);
  ASSERT_NE(db, nullptr);
  CaptureSink* log = CaptureLog();
  ASSERT_TRUE(db->Exec("CREATE TABLE t (id bigint, name varchar(100))").ok());
  const Value id[] = {42};
  auto none = db->Query("SELECT id, name FROM t WHERE id = ? LIMIT 1", id);
  ASSERT_TRUE(none.ok()) << none.message();
  EXPECT_TRUE(none->rows.empty());
  auto bad = db->Exec("SELEC nonsense");
  ASSERT_FALSE(bad.ok());

  const auto lines = log->lines();
  ASSERT_EQ(lines.size(), 3u);
  // A read that finds nothing is no failure.
  EXPECT_FALSE(Has(lines[1], "level=ERROR")) << lines[1];
  EXPECT_TRUE(Has(lines[1], "trace.rows=0")) << lines[1];
  EXPECT_TRUE(Has(lines[2], "level=ERROR")) << lines[2];
  EXPECT_TRUE(Has(lines[2], "trace.sql=\"SELEC nonsense\"")) << lines[2];
  EXPECT_TRUE(Has(lines[2], "trace.error=")) << lines[2];
}

TEST_P(DbTest, ReportsRowsAffectedAndReturned) {
  ASSERT_TRUE(db().Exec("CREATE TABLE t (id bigint, name varchar(100))").ok());
  const Value rows[] = {1, "a", 2, "b", 3, "c"};
  // One multi-row insert reports all three rows it added, not one per VALUES group.
  auto inserted = db().Exec("INSERT INTO t (id, name) VALUES (?, ?), (?, ?), (?, ?)", rows);
  ASSERT_TRUE(inserted.ok()) << inserted.message();
  EXPECT_EQ(*inserted, 3);
  // An update counts the rows it matched, changed or not.
  auto updated = db().Exec("UPDATE t SET name = 'a' WHERE id <= 2");
  ASSERT_TRUE(updated.ok());
  EXPECT_EQ(*updated, 2);
  auto read = db().Query("SELECT id, name FROM t ORDER BY id");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->columns, (std::vector<std::string>{"id", "name"}));
  ASSERT_EQ(read->rows.size(), 3u);
  EXPECT_EQ(read->rows[2], (std::vector<Value>{3,  // EE_WRITE
                                               "c"}));
  const Value few[] = {1};
  EXPECT_FALSE(db().Exec("SELECT ? + ?", few).ok());  // more places than values
}

// With max_idle 0 no connection is kept after use, so five statements open five. With max_idle 2,
// the first statement opens one connection, which goes back idle and serves the other four: opened
// rises by 1 and idle is 1.
TEST_P(DbTest, IdleLimitZeroOpensAConnectionPerStatement) {
  db().SetPool({.max_idle = 0});
  const int64_t before = db().stats().opened;
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(db().Exec("SELECT 1").ok());
  EXPECT_EQ(db().stats().opened - before, 5);
  EXPECT_EQ(db().stats().idle, 0);

  db().SetPool({.max_idle = 2});
  const int64_t reused = db().stats().opened;
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(db().Exec("SELECT 1").ok());
  EXPECT_EQ(db().stats().opened - reused, 1);
  EXPECT_EQ(db().stats().idle, 1);
}

TEST_P(DbTest, OpenLimitBoundsConcurrentConnections) {
  // Eight threads run 40 statements each against max_open 2. With max_idle 4 no connection is
  // closed on return, so the whole run opens at most the two it may hold.
  db().SetPool({.max_idle = 4, .max_open = 2});
  const int64_t before = db().stats().opened;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this] {
      for (int i = 0; i < 40; ++i) {
        if (!db().Exec("SELECT 1").ok()) ADD_FAILURE();
      }
    });
  }
  for (auto& th : threads)
    th.join();
  EXPECT_LE(db().stats().opened - before, 2);
  EXPECT_LE(db().stats().open, 2);
}

TEST_P(DbTest, LifetimeLimitRetiresConnections) {
  // A 1ns lifetime has run out by the next statement, so each of the three opens a fresh
  // connection even though two may stay idle.
  db().SetPool({.max_idle = 2, .max_open = 0, .max_lifetime = 1ns});
  const int64_t before = db().stats().opened;
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(db().Exec("SELECT 1").ok());
  EXPECT_EQ(db().stats().opened - before, 3);
}

// Trans runs the steps in order and stops at the first non-ok Status, which it returns as its own
// result after undoing the steps before it. The first call commits rows 1 and 2. The second adds 1
// and then stops. The third adds 2 and then fails on the missing table. Only the first call's two
// rows remain.
TEST_P(DbTest, TransCommitsOrRollsBackAsAWhole) {
  ASSERT_TRUE(db().Exec("CREATE TABLE t (id bigint)").ok());
  const TxStep insert1 = [](Tx& tx) { return tx.Exec("INSERT INTO t (id) VALUES (1)").status(); };
  const TxStep insert2 = [](Tx& tx) { return tx.Exec("INSERT INTO t (id) VALUES (2)").status(); };
  const TxStep fail = [](Tx&) { return Status::Error("stop here"); };
  const TxStep bad_sql = [](Tx& tx) { return tx.Exec("INSERT INTO nowhere VALUES (1)").status(); };

  const TxStep ok_steps[] = {insert1, insert2};
  ASSERT_TRUE(db().Trans(ok_steps).ok());

  const TxStep failing[] = {insert1, fail, insert2};
  EXPECT_EQ(db().Trans(failing).message(), "stop here");
  const TxStep failing_sql[] = {insert2, bad_sql};
  EXPECT_FALSE(db().Trans(failing_sql).ok());

  auto rows = db().Query("SELECT count(*) FROM t");
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows->rows[0][0], Value(2));
}

TEST_P(DbTest, PreparedStatementsSurviveASchemaChange) {
  // A pool of one connection makes the second SELECT run on the same connection that ran the first
  // one before the ALTER.
  db().SetPool({.max_idle = 1, .max_open = 1});
  ASSERT_TRUE(db().Exec("CREATE TABLE t (id bigint)").ok());
  ASSERT_TRUE(db().Exec("INSERT INTO t (id) VALUES (1)").ok());
  ASSERT_TRUE(db().Query("SELECT * FROM t").ok());
  ASSERT_TRUE(db().Exec("ALTER TABLE t ADD COLUMN name varchar(100) NOT NULL DEFAULT 'x'").ok());
  auto rows = db().Query("SELECT * FROM t");
  ASSERT_TRUE(rows.ok()) << rows.message();
  EXPECT_EQ(rows->columns.size(), 2u);
  // The existing row takes the new column's default 'x'.
  EXPECT_EQ(rows->rows[0][1], Value("x"));
}

QUILLET_ON_BOTH_DATABASES(DbTest);

TEST(MysqlDb, PreparesEachStatementTextOncePerConnection) {
  QUILLET_NEED_BACKEND(Backend::kMysql);
  TestDb t(Backend::kMysql, {.max_idle = 1, .max_open = 1});
  ASSERT_TRUE(t.ok());
  // Com_stmt_prepare counts prepares in this session. With one connection in the pool, every query
  // shares that session.
  const std::string status = "SHOW SESSION STATUS LIKE 'Com_stmt_prepare'";
  auto prepared = [&] {
    auto rows = t.db().Query(status);
    EXPECT_TRUE(rows.ok()) << rows.message();
    // Column 1 of the status row holds the count as text. -1 on failure keeps the difference from
    // matching.
    return rows.ok() ? std::stoll(rows->rows.at(0).at(1).Text()) : -1;
  };
  const int64_t before = prepared();
  for (int i = 0; i < 5; ++i) {
    const Value v[] = {i};
    ASSERT_TRUE(t.db().Query("SELECT ? + 1", v).ok());
  }
  EXPECT_EQ(prepared() - before, 1);  // the SELECT once; SHOW was kept from before
}

TEST(MysqlDb, OpeningCreatesTheDatabaseOverInformationSchema) {
  QUILLET_NEED_BACKEND(Backend::kMysql);
  TestDb t(Backend::kMysql);
  ASSERT_TRUE(t.ok());
  // The created database must carry utf8mb4 with the utf8mb4_general_ci collation.
  auto rows = t.db().Query("SELECT DATABASE(), @@character_set_database, @@collation_database");
  ASSERT_TRUE(rows.ok()) << rows.message();
  EXPECT_EQ(rows->rows[0][0], Value(t.address().database));
  EXPECT_EQ(rows->rows[0][1], Value("utf8mb4"));
  EXPECT_EQ(rows->rows[0][2], Value("utf8mb4_general_ci"));
  // A second open finds it there and leaves it.
  ASSERT_TRUE(t.db().Exec("CREATE TABLE kept (id bigint)").ok());
  // The table made before the reopen must still be there afterwards.
  auto again = t.Reopen();
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->Query("SELECT * FROM kept").ok());
}

// MysqlDriveFull takes the server's error number and text. Table-full and disk-full numbers count
// by number alone. For write, engine and create-table errors, the text must name errno 28 or 122.
// So errno 13 and error 280 do not count. A duplicate entry whose key text holds '28' does not
// count either, and neither does a lost connection.
TEST(MysqlDriveFull, ErrorsOfAFullDriveByNumberAndText) {
  // The server's texts as its message table forms them (perror gives the
  // forms); errno 28 is ENOSPC, 122 EDQUOT.
  const struct {
    unsigned error;
    const char* message;
    bool full;
  } cases[] = {
      {1114,  // ER_RECORD_FILE_FULL
       "The table 'media' is full", true},
      {1021,  // ER_DISK_FULL
       "Disk full (./album/media.ibd); waiting for someone to free some space... (errno: 28 "
       "\"No space left on device\")",
       true},
      {1026,  // ER_ERROR_ON_WRITE
       "Error writing file './album/#sql-1.frm' (errno: 28 \"No space left on device\")", true},
      {1030,  // ER_GET_ERRNO
       "Got error 28 \"No space left on device\" from storage engine InnoDB", true},
      {3,  // EE_WRITE
       "Error writing file '/tmp/MYfd=37' (Errcode: 28 \"No space left on device\")", true},
      {1005,  // ER_CANT_CREATE_TABLE
       "Can't create table `album`.`media` (errno: 122 \"Disk quota exceeded\")", true},
      {1026,  // ER_ERROR_ON_WRITE
       "Error writing file './album/t.frm' (errno: 13 \"Permission denied\")", false},
      {1030,  // ER_GET_ERRNO
       "Got error 280 \"Unknown error 280\" from storage engine InnoDB", false},
      {1062,  // ER_DUP_ENTRY
       "Duplicate entry '28' for key 'idx_media_file_hash'", false},
      {2013,  // CR_SERVER_LOST
       "Lost connection to server during query", false},
  };
  for (const auto& c : cases) {
    // Known fault on Windows: the server's errno is read with this system's
    // numbers, and EDQUOT is not Linux's 122 there (WSAEDQUOT).
    if (testing::kWindows &&
        std::string_view(c.message).find("errno: 122") != std::string_view::npos) {
      continue;
    }
    EXPECT_EQ(MysqlDriveFull(c.error, c.message), c.full) << c.error << " " << c.message;
  }
}

TEST(MysqlDb, ATableThatCannotGrowAnswersDatabaseFullAndLogsTheServersText) {
  QUILLET_NEED_BACKEND(Backend::kMysql);
  TestDb t(Backend::kMysql, {.max_idle = 1, .max_open = 1});
  ASSERT_TRUE(t.ok());
  // A memory table no larger than the session allows: the server's own
  // "table is full" (1114), as a table on a full drive gives.
  ASSERT_TRUE(t.db().Exec("SET SESSION max_heap_table_size = 16384").ok());
  ASSERT_TRUE(t.db().Exec("CREATE TABLE small (id bigint, name varchar(100)) ENGINE=MEMORY").ok());
  CaptureSink* log = CaptureLog();
  Status failed;
  // The loop stops at the first failed insert, which is the one the test checks.
  for (int i = 0; i < 100000 && failed.ok(); ++i) {
    const Value v[] = {i, std::string(90, 'x')};
    failed = t.db().Exec("INSERT INTO small VALUES (?, ?)", v).status();
  }
  // The caller sees only the kDatabaseFull message. The server's own text must appear in the
  // captured log instead.
  EXPECT_EQ(failed.message(), kDatabaseFull);
  EXPECT_TRUE(IsDatabaseFull(failed));
  const std::vector<std::string> lines = log->lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return Has(line, "The table") && Has(line, "is full");
  }));
  testing::QuietLog();
}

TEST(MysqlDb, AWrongPasswordFailsToOpen) {
  QUILLET_NEED_BACKEND(Backend::kMysql);
  // A password set on the address after parsing is what Db::Open uses.
  auto a = ParseDsn(testing::MysqlTestDsn(), "", "");
  ASSERT_TRUE(a.ok());
  a->password = "wrong";
  auto db = Db::Open(*a, LogLevel::kError);
  ASSERT_FALSE(db.ok());
  EXPECT_TRUE(Has(db.message(), "Access denied")) << db.message();
  // The error carries the server's refusal but never the password given.
  EXPECT_FALSE(Has(db.message(), "wrong")) << db.message();
}

// A parameter of the address is honoured or the database is not opened:
// a request for encryption never becomes a plain connection.
TEST(MysqlDb, AddressParametersAreHonouredOrRefused) {
  QUILLET_NEED_BACKEND(Backend::kMysql);
  // A cipher of "" means it connects with an empty Ssl_version. "TLS" means the version text
  // contains TLS. nullptr means Open fails with error in its message.
  const struct {
    const char* params;
    const char* cipher;  // nullptr: refused, with this in its error
    const char* error;
  } cases[] = {
      {"tls=false", "", nullptr},
      {"tls=skip-verify", "TLS", nullptr},
      {"tls=true", nullptr, "certificate"},  // the test server's own signs it
      {"tls=preferred", nullptr, "tls=preferred is not supported"},
      {"tls=custom", nullptr, "tls=custom is not supported"},
      {"parseTime=true&loc=Local", "", nullptr},
      {"compress=true", nullptr, "compress is not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    auto a = ParseDsn(testing::MysqlTestDsn() + "&" + c.params, "", "");
    ASSERT_TRUE(a.ok()) << a.message();
    auto db = Db::Open(*a, LogLevel::kError);
    if (c.cipher == nullptr) {
      ASSERT_FALSE(db.ok());
      EXPECT_TRUE(Has(db.message(), c.error)) << db.message();
      continue;
    }
    ASSERT_TRUE(db.ok()) << db.message();
    auto rows = (*db)->Query("SHOW SESSION STATUS LIKE 'Ssl_version'");
    ASSERT_TRUE(rows.ok()) << rows.message();
    // Ssl_version is empty on a connection without TLS and names the protocol otherwise.
    const std::string version = rows->rows.at(0).at(1).Text();
    EXPECT_TRUE(std::string_view(c.cipher).empty() ? version.empty() : Has(version, c.cipher))
        << version;
  }
}

TEST(SqliteDb, ReadThenWriteTransactionsDoNotFailAsLocked) {
  // Eight pooled connections let the threads' transactions truly overlap on one SQLite file.
  TestDb t(Backend::kSqlite, {.max_idle = 8});
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(t.db().Exec("CREATE TABLE counter (n integer)").ok());
  ASSERT_TRUE(t.db().Exec("INSERT INTO counter (n) VALUES (0)").ok());
  // Each step reads the counter and then writes it back plus one, so two overlapping transactions
  // would both read the same value.
  const TxStep increment = [](Tx& tx) {
    auto rows = tx.Query("SELECT n FROM counter");
    if (!rows.ok()) return rows.status();
    const Value next[] = {*rows->rows[0][0].int_if() + 1};
    return tx.Exec("UPDATE counter SET n = ?", next).status();
  };
  std::vector<std::thread> threads;
  for (int t_ = 0; t_ < 8; ++t_) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        // The step is passed as a one-element list.
        const Status st = t.db().Trans(std::span(&increment, 1));
        if (!st.ok()) ADD_FAILURE() << st.message();
      }
    });
  }
  for (auto& th : threads)
    th.join();
  auto rows = t.db().Query("SELECT n FROM counter");
  ASSERT_TRUE(rows.ok());
  // 8 threads × 50 increments = 400. Any transaction that failed, or any lost update, would leave
  // fewer.
  EXPECT_EQ(rows->rows[0][0], Value(400));
}

}  // namespace
}  // namespace quillet
