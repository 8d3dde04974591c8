// Writes and reads records through DataSvc on a SQLite file, and does the
// same work with the sqlite3 program on a file of the same shape, in the
// same run: single-row inserts each in its own transaction (one writer,
// then twenty writers at once for DataSvc), and a page of a filtered,
// ordered list with its total count.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "data/data_svc.h"

namespace {

using quillet::Args;
using quillet::Column;
using quillet::FieldTable;

// Each field maps to a column through Table(). The sqlite3 script below writes to columns named
// id, dir, name, type, size, datetime_original and file_hash, so renaming a field here means
// changing that script as well.
struct Item {
  int64_t Id = 0;
  std::string Dir;
  std::string Name;
  std::string Type;
  int64_t Size = 0;
  std::string DatetimeOriginal;
  std::string FileHash;

  // The function-local static is built on the first call only, and C++ guarantees that this
  // happens once even when several threads make that first call together.
  static const FieldTable<Item>& Table() {
    static const FieldTable<Item> table("Item", {
                                                    {"Id", &Item::Id, Column::kPrimaryKey},
                                                    {"Dir", &Item::Dir},
                                                    {"Name", &Item::Name},
                                                    {"Type", &Item::Type},
                                                    {"Size", &Item::Size},
                                                    {"DatetimeOriginal", &Item::DatetimeOriginal},
                                                    {"FileHash", &Item::FileHash, Column::kUnique},
                                                });
    return table;
  }
};

// For i = 17 this gives Dir "2021/6", Name "item17.jpg", Type "Image" (17 % 5 is 2),
// DatetimeOriginal "2021-05-01 10:00:27" and FileHash "h17". FileHash is distinct for each i, so
// the unique column never clashes while each i is saved once.
std::shared_ptr<Item> NewItem(int i) {
  auto it = std::make_shared<Item>();
  it->Dir = "2021/" + std::to_string(1 + i % 12);
  it->Name = "item" + std::to_string(i) + ".jpg";
  it->Type = i % 5 == 0 ? "Video" : "Image";
  it->Size = i;
  it->DatetimeOriginal = "2021-05-01 10:00:" + std::to_string(10 + i % 50);
  it->FileHash = "h" + std::to_string(i);
  return it;
}

double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The time covers the whole sqlite3 process, start-up included. A failure is only printed, and its
// time is still returned.
double Sqlite3(const std::string& db, const std::string& script) {
  const auto start = std::chrono::steady_clock::now();
  const std::string cmd = "sqlite3 '" + db + "' < '" + script + "' > /dev/null";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "sqlite3 failed\n");
  return Seconds(start);
}

// The rate is count / seconds; a time of zero would print an infinite rate.
void Row(const char* what, double seconds, int count) {
  std::printf("%-44s %10.3f %12.0f\n", what, seconds, count / seconds);
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument gives 0 through atoi, which means no rows or no pages.
  const int n = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int pages = argc > 2 ? std::atoi(argv[2]) : 500;
  char tmpl[] = "/tmp/quillet-bench-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  {
    std::vector<std::unique_ptr<quillet::LogSink>> sinks;
    sinks.push_back(std::make_unique<quillet::StreamSink>(quillet::LogLevel::kError, 2));
    quillet::InstallLogger(std::make_unique<quillet::Logger>(std::move(sinks)));
  }

  // Each run gets its own database file in WAL mode, and the pool keeps up to 20 idle connections,
  // one for each writer thread below. A failed open ends the program.
  auto open = [&](const std::string& name) {
    quillet::DbAddress a;
    a.sqlite_file = dir + "/" + name;
    auto db = quillet::Db::Open(a, quillet::LogLevel::kError);
    if (!db.ok()) {
      std::fprintf(stderr, "%s\n", db.message().c_str());
      std::exit(1);
    }
    (void)(*db)->Exec("PRAGMA journal_mode=WAL");
    (*db)->SetPool({.max_idle = 20});
    return std::move(db).value();
  };

  // DataSvc: one writer, then twenty.
  auto db1 = open("one.db");
  auto items1 = quillet::NewDataSvc<Item>("bench:items", *db1, quillet::Ids());
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    if (!items1.Save(NewItem(i)).ok()) return 1;
  }
  const double one_writer = Seconds(start);

  auto db20 = open("twenty.db");
  auto items20 = quillet::NewDataSvc<Item>("bench:items", *db20, quillet::Ids());
  start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < 20; ++t) {
    // Thread t saves i = t, t+20, t+40 and so on, so t = 3 takes 3, 23, 43 and so on. The twenty
    // threads together cover 0 to n-1 once each, the same rows as the single writer.
    threads.emplace_back([&, t] {
      for (int i = t; i < n; i += 20) {
        if (!items20.Save(NewItem(i)).ok()) std::fprintf(stderr, "insert failed\n");
      }
    });
  }
  for (auto& th : threads)
    th.join();
  const double twenty_writers = Seconds(start);

  // The same inserts by the sqlite3 program, on a table made by DataSvc.
  auto db_ref = open("reference.db");
  (void)quillet::NewDataSvc<Item>("bench:items", *db_ref, quillet::Ids());
  // The table now exists, and this process holds no connection to the file while the sqlite3
  // program writes to it.
  db_ref.reset();
  const std::string inserts = dir + "/inserts.sql";
  {
    std::ofstream out(inserts);
    out << "PRAGMA synchronous=NORMAL;\n";
    for (int i = 0; i < n; ++i) {
      const auto it = NewItem(i);
      // Outside an explicit transaction, each INSERT commits on its own, matching DataSvc's
      // single-row saves. Ids run from 1 to n.
      out << "INSERT INTO item (id, dir, name, type, size, datetime_original, file_hash) VALUES ("
          << i + 1 << ", '" << it->Dir << "', '" << it->Name << "', '" << it->Type << "', "
          << it->Size << ", '" << it->DatetimeOriginal << "', '" << it->FileHash << "');\n";
    }
  }
  const double reference_inserts = Sqlite3(dir + "/reference.db", inserts);

  // A page of images of one month, newest first, and the total.
  start = std::chrono::steady_clock::now();
  for (int p = 0; p < pages; ++p) {
    // Pages cycle through 1 to 10. They are read from one.db, which holds the n rows saved by the
    // single writer.
    nlohmann::json conds = {{"page", 1 + p % 10},
                            {"size", 30},
                            {"order", "datetime_original desc"},
                            {"dir", "2021/5"},
                            {"type", "Image"}};
    if (!items1.List(Args().Map(conds)).ok()) return 1;
  }
  const double lists = Seconds(start);

  const std::string queries = dir + "/queries.sql";
  {
    std::ofstream out(queries);
    for (int p = 0; p < pages; ++p) {
      // OFFSET 30 * (p % 10) matches page 1 + p % 10 at 30 rows per page; for example, p = 13
      // gives page 4 and offset 90. The count is a second statement, as the list also returns a
      // total.
      out << "SELECT * FROM item WHERE dir LIKE '%2021/5%' AND type LIKE '%Image%' "
             "ORDER BY datetime_original DESC LIMIT 30 OFFSET "
          << 30 * (p % 10) << ";\n"
          << "SELECT count(*) FROM item WHERE dir LIKE '%2021/5%' AND type LIKE '%Image%';\n";
    }
  }
  const double reference_lists = Sqlite3(dir + "/reference.db", queries);

  std::printf("%d single-row inserts, %d pages of 30 with their count (SQLite, WAL)\n", n, pages);
  std::printf("%-44s %10s %12s\n", "", "seconds", "per second");
  Row("DataSvc Save, 1 writer", one_writer, n);
  Row("DataSvc Save, 20 writers", twenty_writers, n);
  Row("sqlite3 INSERT, 1 writer (reference)", reference_inserts, n);
  Row("DataSvc List (page + count)", lists, pages);
  Row("sqlite3 SELECT + count (reference)", reference_lists, pages);
  // Passing an error_code means a failed removal does not throw at the end of the run.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
