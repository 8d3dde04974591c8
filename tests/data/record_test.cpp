/*
 * Checks FieldTable, which derives the table name, column specs and JSON keys from a record type's
 * named fields. It also checks the JSON conversion of Photo records in both directions and of
 * lists of shared records.
 */
#include "data/record.h"

#include <gtest/gtest.h>

#include "test_db.h"

namespace quillet {
namespace {

using testing::Photo;

TEST(FieldTable, DerivesTableColumnsAndJsonKeysFromFieldNames) {
  const FieldTable<Photo>& t = Photo::Table();
  EXPECT_EQ(t.name(), "photo");
  std::vector<std::string> columns, keys;
  for (const ColumnSpec& c : t.spec().columns)
    columns.push_back(c.name);
  for (const Field<Photo>& f : t.fields())
    keys.push_back(f.json_key);
  // Attrs has a JSON key but no column, so there are eight columns and nine keys, both in field
  // order.
  EXPECT_EQ(columns, (std::vector<std::string>{"id", "dir", "name", "type", "size",
                                               "datetime_original", "image_hash", "file_hash"}));
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "dir", "name", "type", "size", "datetimeOriginal",
                                            "imageHash", "fileHash", "attrs"}));
  const ColumnSpec* id = t.spec().Find("id");
  const ColumnSpec* file_hash = t.spec().Find("file_hash");
  const ColumnSpec* image_hash = t.spec().Find("image_hash");
  ASSERT_TRUE(id != nullptr && file_hash != nullptr && image_hash != nullptr);
  EXPECT_TRUE(id->primary);
  EXPECT_TRUE(file_hash->unique);
  EXPECT_EQ(image_hash->type, FieldType::kUint64);
  EXPECT_EQ(t.spec().Find("attrs"), nullptr);
  ASSERT_NE(t.id(), nullptr);
  EXPECT_EQ(t.id()->name, "Id");
}

TEST(RecordJson, EveryFieldUnderItsKey) {
  Photo p;
  p.Id = 7;
  p.DatetimeOriginal = "2021-05-01 12:34:56";
  p.ImageHash.value = 18446744073709551615ull;
  p.Attrs = "summary";
  // Keys come out in sorted order, and the largest Uint64 is written as an unsigned number.
  EXPECT_EQ(nlohmann::json(p).dump(),
            R"({"attrs":"summary","datetimeOriginal":"2021-05-01 12:34:56","dir":"",)"
            R"("fileHash":"","id":7,"imageHash":18446744073709551615,"name":"","size":0,)"
            R"("type":""})");
}

TEST(RecordJson, ReadsKnownKeysAndIgnoresTheRest) {
  Photo p;
  p.Dir = "kept when absent";
  const auto in = nlohmann::json::parse(
      R"({"id": 12, "name": "a.jpg", "size": 3.0, "imageHash": 5, "extra": [1], "type": null})");
  // A key that is absent leaves its field as it was, 3.0 is accepted for an integer, unknown keys
  // are skipped, and null is accepted.
  ASSERT_TRUE(FromJson(in, p).ok());
  EXPECT_EQ(p.Id, 12);
  EXPECT_EQ(p.Name, "a.jpg");
  EXPECT_EQ(p.Size, 3);
  EXPECT_EQ(p.ImageHash.value, 5u);
  EXPECT_EQ(p.Dir, "kept when absent");
  EXPECT_EQ(p.Type, "");
}

TEST(RecordJson, AValueOfTheWrongKindFails) {
  Photo p;
  // A string for an integer, a number for text, a negative number for a Uint64 and a top-level
  // array each make FromJson fail.
  EXPECT_FALSE(FromJson(nlohmann::json::parse(R"({"name": 5})"), p).ok());
  EXPECT_FALSE(FromJson(nlohmann::json::parse(R"({"id": "12"})"), p).ok());
  EXPECT_FALSE(FromJson(nlohmann::json::parse(R"({"imageHash": -1})"), p).ok());
  EXPECT_FALSE(FromJson(nlohmann::json::parse(R"([1, 2])"), p).ok());
}

TEST(RecordJson, AListOfRecords) {
  auto a = std::make_shared<Photo>();
  a->Id = 1;
  // A null pointer becomes null in its place, so the list keeps its length.
  const nlohmann::json list = ToJson(Refs<Photo>{a, nullptr});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], 1);
  EXPECT_TRUE(list[1].is_null());
}

}  // namespace
}  // namespace quillet
