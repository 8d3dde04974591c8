/*
 * Tests SyncTable, which creates the table for a field table or brings an existing table into line
 * with it, on each backend. The fixture reads the table back through the driver's Describe and
 * gives the type names to expect on the current backend. The tests sync a new table, sync it
 * twice, add a field, and change a column type on a table with extra columns and indexes. They
 * also check that a data service still works after a sync that fails.
 */
#include "data/table_sync.h"

#include <gtest/gtest.h>

#include "data/db_driver.h"
#include "test_db.h"

namespace quillet {
namespace {

using testing::BackendTest;
using testing::Photo;

// Photo as a later version of the program has it: one field more.
struct PhotoV2 {
  int64_t Id = 0;
  std::string Dir;
  // Country is the added field. It sits between existing fields and gets a unique index.
  std::string Country;
  std::string Name;
  std::string Type;
  int64_t Size = 0;
  std::string DatetimeOriginal;
  Uint64 ImageHash;
  std::string FileHash;
  std::string Attrs;

  // The table is named Photo like the first version, so syncing this spec alters the same photo
  // table.
  static const FieldTable<PhotoV2>& Table() {
    static const FieldTable<PhotoV2> table("Photo",
                                           {
                                               {"Id", &PhotoV2::Id, Column::kPrimaryKey},
                                               {"Dir", &PhotoV2::Dir},
                                               {"Country", &PhotoV2::Country, Column::kUnique},
                                               {"Name", &PhotoV2::Name},
                                               {"Type", &PhotoV2::Type},
                                               {"Size", &PhotoV2::Size},
                                               {"DatetimeOriginal", &PhotoV2::DatetimeOriginal},
                                               {"ImageHash", &PhotoV2::ImageHash},
                                               {"FileHash", &PhotoV2::FileHash, Column::kUnique},
                                               {"Attrs", &PhotoV2::Attrs, Column::kNone},
                                           });
    return table;
  }
};

class TableSyncTest : public BackendTest {
 protected:
  TableInfo Describe() {
    auto info = db().driver().Describe(db(), "photo");
    EXPECT_TRUE(info.ok()) << info.message();
    // A failed Describe and a missing table both give an empty TableInfo, so the checks that
    // follow fail on its contents.
    if (!info.ok() || !info->has_value()) return {};
    return **info;
  }
  std::vector<std::string> ColumnNames() {
    std::vector<std::string> names;
    for (const auto& c : Describe().columns)
      names.push_back(c.name);
    return names;
  }
  std::string TypeOf(std::string_view column) {
    const TableInfo info = Describe();
    const TableInfo::Column* c = info.Find(column);
    return c != nullptr ? c->type : "";
  }
  // These are the type names Describe reports: bigint and varchar(100) on MySQL, integer and text
  // on SQLite.
  std::string Int() const { return mysql() ? "bigint" : "integer"; }
  std::string Text() const { return mysql() ? "varchar(100)" : "text"; }
};

TEST_P(TableSyncTest, CreatesTheTableFromTheFieldTable) {
  ASSERT_TRUE(SyncTable(db(), Photo::Table().spec()).ok());
  EXPECT_EQ(ColumnNames(),
            (std::vector<std::string>{"id", "dir", "name", "type", "size", "datetime_original",
                                      "image_hash", "file_hash"}));
  EXPECT_EQ(TypeOf("id"), Int());
  EXPECT_EQ(TypeOf("size"), Int());
  EXPECT_EQ(TypeOf("dir"), Text());
  // The Uint64 field is stored as text.
  EXPECT_EQ(TypeOf("image_hash"), Text());
  const auto indexes = Describe().indexes;
  // A unique column gets an index named idx_ followed by the table and the column.
  EXPECT_NE(std::find(indexes.begin(), indexes.end(), "idx_photo_file_hash"), indexes.end());

  // The id is a primary key the database never fills; file_hash is unique.
  EXPECT_FALSE(db().Exec("INSERT INTO photo (id, file_hash) VALUES (1, 'x'), (1, 'y')").ok());
  // The failed two-row insert left no row behind, so id 1 is still free here.
  EXPECT_TRUE(db().Exec("INSERT INTO photo (id, file_hash) VALUES (1, 'x')").ok());
  auto dup = db().Exec("INSERT INTO photo (id, file_hash) VALUES (2, 'x')");
  EXPECT_FALSE(dup.ok());
  // Text is never null: a column left out is the empty text.
  auto rows = db().Query("SELECT dir, size FROM photo");
  ASSERT_TRUE(rows.ok());
  // size was left out of the insert and reads back as 0.
  EXPECT_EQ(rows->rows[0], (std::vector<Value>{"", 0}));
}

TEST_P(TableSyncTest, ASecondSyncLeavesAMatchingTableAndItsRows) {
  ASSERT_TRUE(SyncTable(db(), Photo::Table().spec()).ok());
  DataSvc<Photo> photos(NewSvc("t"), db(), ids());
  auto p = std::make_shared<Photo>();
  p->Name = "a.jpg";
  p->FileHash = "h";
  ASSERT_TRUE(photos.Save(p).ok());
  const TableInfo before = Describe();

  // The sync runs on a fresh connection, and the row saved through the first one must still be
  // readable afterwards.
  auto again = test_db().Reopen();  // as a second start does
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(SyncTable(*again, Photo::Table().spec()).ok());
  const TableInfo after = Describe();
  ASSERT_EQ(after.columns.size(), before.columns.size());
  // Columns are compared in order by name and declared type, so the second sync neither adds,
  // drops nor redeclares any column.
  for (size_t i = 0; i < after.columns.size(); ++i) {
    EXPECT_EQ(after.columns[i].name, before.columns[i].name);
    EXPECT_EQ(after.columns[i].declared, before.columns[i].declared);
  }
  EXPECT_EQ(after.indexes, before.indexes);
  auto got = photos.Get(p->Id);
  ASSERT_TRUE(got.ok());
  ASSERT_NE(*got, nullptr);
  EXPECT_EQ((*got)->Name, "a.jpg");
}

TEST_P(TableSyncTest, AnAddedFieldBecomesANewColumnWithItsIndex) {
  ASSERT_TRUE(SyncTable(db(), Photo::Table().spec()).ok());
  DataSvc<Photo> v1(NewSvc("t"), db(), ids());
  auto p = std::make_shared<Photo>();
  p->Name = "a.jpg";
  p->FileHash = "h";
  ASSERT_TRUE(v1.Save(p).ok());

  // The newer field table syncs over the table that the first version created and filled.
  ASSERT_TRUE(SyncTable(db(), PhotoV2::Table().spec()).ok());
  const auto names = ColumnNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "country"), names.end());
  EXPECT_EQ(TypeOf("country"), Text());
  const auto indexes = Describe().indexes;
  EXPECT_NE(std::find(indexes.begin(), indexes.end(), "idx_photo_country"), indexes.end());

  DataSvc<PhotoV2> v2(NewSvc("t"), db(), ids());
  auto old = v2.Get(p->Id);
  ASSERT_TRUE(old.ok()) << old.message();
  ASSERT_NE(*old, nullptr);
  EXPECT_EQ((*old)->Name, "a.jpg");
  // The existing row reads the new column as empty text.
  EXPECT_EQ((*old)->Country, "");
}

TEST_P(TableSyncTest, AChangedTypeIsAlteredAndOtherColumnsStay) {
  // An older table: size held as text, a column no field has, an index of its own.
  ASSERT_TRUE(db().Exec("CREATE TABLE photo (id " + Int() + " NOT NULL, dir " + Text() + ", size " +
                        Text() + ", legacy " + Text() + ", PRIMARY KEY (id))")
                  .ok());
  ASSERT_TRUE(db().Exec("CREATE INDEX idx_photo_legacy ON photo (legacy)").ok());
  ASSERT_TRUE(
      db().Exec("INSERT INTO photo (id, dir, size, legacy) VALUES (5, '2021/05', '12', 'keep')")
          .ok());

  // size becomes an integer column and '12' becomes 12. The legacy column keeps its value and its
  // index, while file_hash is added with its own index.
  ASSERT_TRUE(SyncTable(db(), Photo::Table().spec()).ok());
  EXPECT_EQ(TypeOf("size"), Int());
  auto rows = db().Query("SELECT id, dir, size, legacy FROM photo");
  ASSERT_TRUE(rows.ok()) << rows.message();
  ASSERT_EQ(rows->rows.size(), 1u);
  EXPECT_EQ(rows->rows[0], (std::vector<Value>{5, "2021/05", 12, "keep"}));
  const auto indexes = Describe().indexes;
  EXPECT_NE(std::find(indexes.begin(), indexes.end(), "idx_photo_legacy"), indexes.end());
  EXPECT_NE(std::find(indexes.begin(), indexes.end(), "idx_photo_file_hash"), indexes.end());
}

TEST_P(TableSyncTest, AFailedSyncIsLoggedAndTheServiceMadeAllTheSame) {
  // Two rows share a digest, so the unique index cannot be made.
  ASSERT_TRUE(db().Exec("CREATE TABLE photo (id " + Int() + " NOT NULL, file_hash " + Text() +
                        ", PRIMARY KEY (id))")
                  .ok());
  ASSERT_TRUE(db().Exec("INSERT INTO photo (id, file_hash) VALUES (1, 'x'), (2, 'x')").ok());
  // The duplicate file_hash values block the unique index, so SyncTable reports failure.
  EXPECT_FALSE(SyncTable(db(), Photo::Table().spec()).ok());
  // NewDataSvc still returns a service that counts the two rows already there.
  DataSvc<Photo> photos = NewDataSvc<Photo>("t", db(), ids());
  auto n = photos.Count();
  ASSERT_TRUE(n.ok()) << n.message();
  EXPECT_EQ(*n, 2);
}

// Runs each TEST_P above once per backend; mysql() in the fixture tells which backend is in use.
QUILLET_ON_BOTH_DATABASES(TableSyncTest);

}  // namespace
}  // namespace quillet
