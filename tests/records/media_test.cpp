/*
 * Checks the media record three ways: the one-line summary MediaSummary builds from a record's
 * date, place, camera, dimensions and size; the table's column order and the record's JSON keys
 * and value types; and, through a data service on the test's database, that a saved record comes
 * back with its summary filled in and that a second record with an equal file digest is refused.
 * Each summary case starts from Sample and changes one thing.
 */
#include "records/media.h"

#include <gtest/gtest.h>

#include "data/data_svc.h"
#include "data/test_db.h"

namespace quillet {
namespace {

using testing::BackendTest;

// Every field the summary reads is set, so each case below only removes or alters one; 2621440
// bytes is 2.5 × 1048576, shown as "2.50M".
Media Sample() {
  Media m;
  m.DatetimeOriginal = "2021-05-01 12:34:56";
  m.ModificationTime = "2024-01-02 03:04:05";
  m.Province = "P";
  m.City = "C";
  m.District = "D";
  m.Model = "X100";
  m.Width = "4032";
  m.Height = "3024";
  m.Size = 2621440;
  return m;
}

// The changes are capture-free lambdas, so they convert to the plain function pointer in the
// table; 1048575 bytes is 0.99999905 MiB, which two decimals round to "1.00M".
TEST(MediaSummary, DatePlaceModelSizeAndMebibytes) {
  const struct {
    const char* what;
    void (*change)(Media&);
    std::string want;
  } cases[] = {
      {"everything", [](Media&) {}, "2021-05-01 12:34:56, PCD, X100, 4032*3024, 2.50M"},
      {"no date taken", [](Media& m) { m.DatetimeOriginal.clear(); },
       "2024-01-02 03:04:05, PCD, X100, 4032*3024, 2.50M"},
      {"province equals city", [](Media& m) { m.Province = "C"; },
       "2021-05-01 12:34:56, CD, X100, 4032*3024, 2.50M"},
      {"only a city", [](Media& m) { m.Province.clear(), m.District.clear(); },
       "2021-05-01 12:34:56, C, X100, 4032*3024, 2.50M"},
      {"address equal to country",
       [](Media& m) {
         // With no province, city or district, an address equal to the country is shown once, as
         // "K".
         m.Province.clear(), m.City.clear(), m.District.clear(), m.Addr = m.Country = "K";
       },
       "2021-05-01 12:34:56, K, X100, 4032*3024, 2.50M"},
      {"address after its country",
       [](Media& m) {
         // The country is cut from the front of the address but the blank after it stays, hence
         // two blanks after the comma in the expected text.
         m.Province.clear(), m.City.clear(), m.District.clear();
         m.Country = "China", m.Addr = "China Guangdong Shenzhen";
       },
       "2021-05-01 12:34:56,  Guangdong Shenzhen, X100, 4032*3024, 2.50M"},
      {"address of another country",
       [](Media& m) {
         m.Province.clear(), m.City.clear(), m.District.clear();
         // An address that does not begin with the country is kept whole, its own comma included.
         m.Country = "France", m.Addr = "Rue X, Paris";
       },
       "2021-05-01 12:34:56, Rue X, Paris, X100, 4032*3024, 2.50M"},
      {"width without height", [](Media& m) { m.Height.clear(); },
       "2021-05-01 12:34:56, PCD, X100, 2.50M"},
      {"no model", [](Media& m) { m.Model.clear(); }, "2021-05-01 12:34:56, PCD, 4032*3024, 2.50M"},
      {"size 0", [](Media& m) { m.Size = 0; }, "2021-05-01 12:34:56, PCD, X100, 4032*3024, 0.00M"},
      {"just under a mebibyte", [](Media& m) { m.Size = 1048575; },
       "2021-05-01 12:34:56, PCD, X100, 4032*3024, 1.00M"},
  };
  for (const auto& c : cases) {
    Media m = Sample();
    c.change(m);
    EXPECT_EQ(MediaSummary(m), c.want) << c.what;
  }

  // A record with only a date and a size gives just those two parts, with nothing shown for the
  // others; 10485760 bytes is exactly 10 MiB.
  Media video;
  video.DatetimeOriginal = "2020-01-01 08:00:00";
  video.Size = 10485760;
  EXPECT_EQ(MediaSummary(video), "2020-01-01 08:00:00, 10.00M");
}

TEST(MediaRecord, ColumnsAndJsonKeys) {
  const auto& spec = Media::Table().spec();
  EXPECT_EQ(spec.name, "media");
  std::vector<std::string> columns;
  for (const auto& c : spec.columns)
    columns.push_back(c.name);
  // There are 27 columns, and the order must match as well as the names.
  EXPECT_EQ(columns, (std::vector<std::string>{"id",
                                               "dir",
                                               "name",
                                               "type",
                                               "size",
                                               "modification_time",
                                               "make",
                                               "model",
                                               "width",
                                               "height",
                                               "orientation",
                                               "datetime_original",
                                               "iso_speed_ratings",
                                               "focal_length",
                                               "f_number",
                                               "exposure_time",
                                               "lat",
                                               "lon",
                                               "locale",
                                               "addr",
                                               "country",
                                               "province",
                                               "city",
                                               "district",
                                               "street",
                                               "image_hash",
                                               "file_hash"}));
  // The uniqueness of file_hash is what the storage test below relies on to refuse a duplicate.
  const ColumnSpec* file_hash = spec.Find("file_hash");
  ASSERT_NE(file_hash, nullptr);
  const bool unique = file_hash->unique;
  EXPECT_TRUE(unique);

  Media m = Sample();
  m.Id = 7;
  // The largest unsigned 64-bit value cannot be held exactly by a double; the check on the dumped
  // text below sees that all 20 digits are kept.
  m.ImageHash.value = 18446744073709551615ull;
  const nlohmann::json j = ToJson(m);
  // One key per column plus "attrs", in camel case such as "datetimeOriginal"; only id, size and
  // imageHash are numbers.
  EXPECT_EQ(j.size(), 28u);
  for (const auto& [key, value] : j.items()) {
    if (key == "id" || key == "size" || key == "imageHash") {
      EXPECT_TRUE(value.is_number()) << key;
    } else {
      EXPECT_TRUE(value.is_string()) << key;
    }
  }
  EXPECT_NE(j.dump().find("\"imageHash\":18446744073709551615"), std::string::npos);
  for (const char* key : {"datetimeOriginal", "isoSpeedRatings", "fNumber", "focalLength",
                          "exposureTime", "modificationTime", "fileHash", "attrs"}) {
    EXPECT_TRUE(j.contains(key)) << key;
  }
}

// An empty subclass gives the parameterized suite its own name to instantiate.
class MediaTableTest : public BackendTest {};

TEST_P(MediaTableTest, StoresReadsWithSummaryAndKeepsDigestsUnique) {
  const DataSvc<Media> svc = NewDataSvc<Media>("olvan:medias", db(), ids());
  Media first = Sample();
  first.FileHash = "0123456789abcdef0123456789abcdef";
  // This value is above the largest signed 64-bit number, so the read-back check shows whether the
  // hash survives storage unchanged.
  first.ImageHash.value = 0xfedcba9876543210ull;
  ASSERT_TRUE(svc.Save(&first).ok());
  EXPECT_NE(first.Id, 0);

  auto read = svc.Get(Cond("file_hash = ?", first.FileHash));
  ASSERT_TRUE(read.ok()) << read.message();
  ASSERT_NE(*read, nullptr);
  // Attrs was never set on first, so this is the summary computed when the record was saved.
  EXPECT_EQ((*read)->Attrs, "2021-05-01 12:34:56, PCD, X100, 4032*3024, 2.50M");
  EXPECT_EQ((*read)->ImageHash.value, 0xfedcba9876543210ull);
  EXPECT_EQ((*read)->Model, "X100");

  // twin shares only the file digest with first; its save must fail, and the count of 1 shows no
  // row was added.
  Media twin = Sample();
  twin.FileHash = first.FileHash;
  EXPECT_FALSE(svc.Save(&twin).ok());
  EXPECT_EQ(*svc.Count(), 1);
}

QUILLET_ON_BOTH_DATABASES(MediaTableTest);

}  // namespace
}  // namespace quillet
