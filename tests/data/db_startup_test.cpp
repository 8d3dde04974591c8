// Start-up against a database, as a whole program: the probe is copied
// into a folder of its own under a name of the test's choosing and run
// there, with or without a conf.yaml beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "base/files.h"
#include "base/system.h"
#include "data/db.h"
#include "test_db.h"

namespace quillet {
namespace {

using testing::Backend;
using testing::ReadFile;
using testing::RunProgram;
using testing::RunResult;
using testing::TempDir;
using testing::WriteFile;

// The probe installed as `folder`/`name`.
std::string Install(const std::string& folder, const std::string& name) {
  const std::string path = folder + "/" + name;
  std::filesystem::create_directories(testing::FsPath(folder));
  std::filesystem::copy_file(testing::FsPath(DATA_PROBE), testing::FsPath(path),
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(testing::FsPath(path), std::filesystem::perms(0755));
  return path;
}

// The value of "probe: key=value" in the output, or "".
std::string Probe(const RunResult& r, const std::string& key) {
  std::istringstream in(r.output);
  for (std::string line; std::getline(in, line);) {
    if (line.ends_with('\r')) line.pop_back();  // a Windows program's line end
    const std::string prefix = "probe: " + key + "=";
    if (line.starts_with(prefix)) return line.substr(prefix.size());
  }
  return "";
}

// The sqlite3 program's answer to one statement on `file`.
std::string Sqlite3(const std::string& file, const std::string& sql) {
  RunResult r = testing::RunTool({"sqlite3", file, sql});
  EXPECT_EQ(r.status, 0) << r.output;
  while (!r.output.empty() && r.output.back() == '\n')
    r.output.pop_back();
  return r.output;
}

TEST(Startup, DefaultDatabaseIsTheProgramsNameInItsFolderInWalMode) {
  TempDir dir;
  const std::string program = Install(dir / "F", "album.exe");
  const RunResult r = RunProgram({program}, dir.path());
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(Probe(r, "file"), dir / "F/album.db");
  EXPECT_EQ(Probe(r, "journal"), "wal");
  EXPECT_EQ(Probe(r, "rows"), "0");
  EXPECT_EQ(Sqlite3(dir / "F/album.db", "PRAGMA journal_mode;"), "wal");
}

// A start compacts the file only when a fifth of it or more is free pages:
// rewriting a large library at every start costs seconds and twice its size.
TEST(Startup, AStartCompactsTheSqliteFileWhenAFifthOfItIsFree) {
  struct Case {
    int kept;  // rows of 2000 left after the deletion
    bool compacted;
  };
  for (const Case c : {Case{0, true}, Case{1400, true}, Case{1800, false}}) {
    SCOPED_TRACE(c.kept);
    TempDir dir;
    const std::string program = Install(dir.path(), testing::ProgramName("album"));
    const std::string db = dir / "album.db";
    Sqlite3(db,
            "CREATE TABLE junk (i integer, x text);"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
            "INSERT INTO junk SELECT i, hex(randomblob(500)) FROM n;"
            "DELETE FROM junk WHERE i > " +
                std::to_string(c.kept) + ";");
    const std::string free_before = Sqlite3(db, "PRAGMA freelist_count;");
    ASSERT_GT(std::stoi(free_before), 40);
    const RunResult r = RunProgram({program});
    ASSERT_EQ(r.status, 0) << r.output;
    // The start's own tables take a few of the free pages.
    const int free_after = std::stoi(Sqlite3(db, "PRAGMA freelist_count;"));
    if (c.compacted) {
      EXPECT_EQ(free_after, 0);
    } else {
      EXPECT_GT(free_after, std::stoi(free_before) - 10);
    }
    EXPECT_EQ(Sqlite3(db, "SELECT count(*) FROM junk;"), std::to_string(c.kept));
  }
}

TEST(Startup, SchemeInAnyCaseAndAFolderBelowTheProgram) {
  TempDir dir;
  const std::string program = Install(dir.path(), testing::ProgramName("quillet"));
  WriteFile(dir / "conf.yaml", "dsn: SQLite://data/lib.db\n");
  const RunResult r = RunProgram({program});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(Probe(r, "file"), dir / "data/lib.db");
  EXPECT_TRUE(Exist(dir / "data/lib.db"));
}

TEST(Startup, AnUnknownSchemeOrABrokenAddressEndsWithStatus1) {
  const char* bad[] = {"postgres://u:p@db:5432/album", "sqlite://%zz.db", "album.db"};
  for (const char* dsn : bad) {
    TempDir dir;
    const std::string program = Install(dir.path(), testing::ProgramName("album"));
    WriteFile(dir / "conf.yaml", std::string("dsn: \"") + dsn + "\"\n");
    const RunResult r = RunProgram({program});
    EXPECT_EQ(r.status, 1) << dsn << "\n" << r.output;
    EXPECT_NE(r.output.find("level=ERROR"), std::string::npos) << r.output;
    EXPECT_EQ(Probe(r, "rows"), "") << r.output;
    EXPECT_FALSE(Exist(dir / "album.db"));
    // The error record also reaches the daily log file.
    const auto logs = testing::ListDir(dir / "logs");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(ReadFile(dir / "logs/" + logs[0]).find("level=ERROR"), std::string::npos);
  }
}

TEST(Startup, ASecondStartLeavesTablesAndRowsAndAnAddedFieldBecomesAColumn) {
  TempDir dir;
  const std::string program = Install(dir.path(), testing::ProgramName("album"));
  const std::string db = dir / "album.db";

  RunResult r = RunProgram({program, "insert", "3"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(Probe(r, "rows"), "3");
  const std::string schema = Sqlite3(db, "SELECT sql FROM sqlite_master ORDER BY name;");
  const std::string rows = Sqlite3(db, "SELECT * FROM photo ORDER BY id;");

  r = RunProgram({program});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(Probe(r, "rows"), "3");
  EXPECT_EQ(Sqlite3(db, "SELECT sql FROM sqlite_master ORDER BY name;"), schema);
  EXPECT_EQ(Sqlite3(db, "SELECT * FROM photo ORDER BY id;"), rows);

  r = RunProgram({program, "v2", "insert", "1"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(Probe(r, "rows"), "4");
  EXPECT_NE(Probe(r, "columns").find("country"), std::string::npos) << r.output;
  EXPECT_EQ(Sqlite3(db, "SELECT count(*) FROM photo WHERE country = '';"), "4");
}

TEST(Startup, MysqlDatabaseIsCreatedWhenMissing) {
  QUILLET_NEED_BACKEND(Backend::kMysql);
  auto address = ParseDsn(testing::MysqlTestDsn(), "", "");
  ASSERT_TRUE(address.ok());
  const std::string name = "qt_start_" + std::to_string(CurrentProcessId());
  std::string dsn = testing::MysqlTestDsn();
  dsn.replace(dsn.find("/" + address->database), address->database.size() + 1, "/" + name);

  TempDir dir;
  const std::string program = Install(dir.path(), testing::ProgramName("album"));
  WriteFile(dir / "conf.yaml", "dsn: \"" + dsn + "\"\ndsn.maxIdleConns: 2\n");
  RunResult r = RunProgram({program, "insert", "2"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(Probe(r, "database"), name);
  EXPECT_EQ(Probe(r, "rows"), "2");
  r = RunProgram({program});  // a second start finds the database and its rows
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(Probe(r, "rows"), "2");

  address->database = name;
  auto db = Db::Open(*address, LogLevel::kError);
  ASSERT_TRUE(db.ok()) << db.message();
  EXPECT_TRUE((*db)->Exec("DROP DATABASE " + Quote(name)).ok());
}

}  // namespace
}  // namespace quillet
