// Starts as Quillet does (Boot, then the database) and reports on standard
// output, on lines beginning "probe:", what it found. Arguments:
//   [v2] [insert N]   use the later Photo with one more field; save N new photos
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "base/startup.h"
#include "base/system.h"
#include "data/data_svc.h"
#include "test_db.h"

namespace {

using quillet::testing::Photo;

// Photo as a later version has it: one field more.
struct PhotoV2 {
  int64_t Id = 0;
  std::string Dir;
  std::string Name;
  std::string Country;
  std::string FileHash;
  static const quillet::FieldTable<PhotoV2>& Table() {
    using quillet::Column;
    static const quillet::FieldTable<PhotoV2> table(
        "Photo", {
                     {"Id", &PhotoV2::Id, Column::kPrimaryKey},
                     {"Dir", &PhotoV2::Dir},
                     {"Name", &PhotoV2::Name},
                     {"Country", &PhotoV2::Country},
                     {"FileHash", &PhotoV2::FileHash, Column::kUnique},
                 });
    return table;
  }
};

template <class T>
int Run(int inserts) {
  auto opened = quillet::OpenDatabase(quillet::Context());
  if (!opened.ok()) quillet::Fatal(opened.message());
  quillet::Db& db = **opened;
  if (db.address().kind == quillet::DbAddress::Kind::kSqlite) {
    auto mode = db.Query("PRAGMA journal_mode");
    std::cout << "probe: file=" << db.address().sqlite_file << "\n";
    std::cout << "probe: journal=" << (mode.ok() ? mode->rows.at(0).at(0).Text() : mode.message())
              << "\n";
  } else {
    std::cout << "probe: database=" << db.address().database << "\n";
  }
  quillet::DataSvc<T> photos = quillet::NewDataSvc<T>("probe:photos", db, quillet::Ids());
  for (int i = 0; i < inserts; ++i) {
    auto p = std::make_shared<T>();
    p->Name = "p" + std::to_string(i) + ".jpg";
    p->FileHash = std::to_string(quillet::NextId());
    if (quillet::Status st = photos.Save(p); !st.ok()) {
      std::cout << "probe: error=" << st.message() << "\n";
      return 2;
    }
  }
  auto n = photos.Count();
  std::cout << "probe: rows=" << (n.ok() ? std::to_string(*n) : n.message()) << "\n";
  auto cols = db.Query("SELECT * FROM photo LIMIT 1");
  if (cols.ok()) {
    std::cout << "probe: columns=";
    for (const auto& c : cols->columns)
      std::cout << c << ",";
    std::cout << "\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // As main.cpp: on Windows the module's own path, whatever argv[0] holds.
  quillet::Boot(quillet::ProgramPath(argv[0]));
  bool v2 = false;
  int inserts = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "v2") == 0) v2 = true;
    if (std::strcmp(argv[i], "insert") == 0 && i + 1 < argc) inserts = std::atoi(argv[++i]);
  }
  return v2 ? Run<PhotoV2>(inserts) : Run<Photo>(inserts);
}
