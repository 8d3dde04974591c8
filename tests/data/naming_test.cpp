/*
 * Checks the conversions from field names: SnakeCase for column names and JsonKey for JSON keys.
 */
#include "data/naming.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(SnakeCase, SplitsWordsAsTheNamingRuleSays) {
  const struct {
    std::string_view name, column;
  } cases[] = {
      {"Media", "media"},
      {"Setting", "setting"},
      {"Id", "id"},
      {"DatetimeOriginal", "datetime_original"},
      {"FileHash", "file_hash"},
      {"ImageHash", "image_hash"},
      {"IsoSpeedRatings", "iso_speed_ratings"},
      {"FNumber", "f_number"},
      {"PageCols", "page_cols"},
      {"StorageDir", "storage_dir"},
      {"HTTPServer", "http_server"},
      {"ID", "id"},
      {"already_snake", "already_snake"},
      {"", ""},
  };
  // Words split at a change from lower to upper case and before the last capital of a run, so
  // HTTPServer gives http_server and FNumber gives f_number. An all-capital ID stays one word.
  for (const auto& c : cases)
    EXPECT_EQ(SnakeCase(c.name), c.column) << c.name;
}

TEST(JsonKey, LowersTheFirstLetterOnly) {
  EXPECT_EQ(JsonKey("DatetimeOriginal"), "datetimeOriginal");
  EXPECT_EQ(JsonKey("FNumber"), "fNumber");
  EXPECT_EQ(JsonKey("Id"), "id");
  EXPECT_EQ(JsonKey("StorageDir"), "storageDir");
  EXPECT_EQ(JsonKey(""), "");
}

}  // namespace
}  // namespace quillet
