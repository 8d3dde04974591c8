/*
 * Tests how the media service imports files into its storage folder and lists what it holds, run
 * on both databases. ImportMedia takes a source path, dates the file, names it by that date stamp
 * and its MD5 digest, and moves it under a year/month folder with a record. It returns an Imported
 * whose filing and source_kept tell what was done. A duplicate source goes to the recyclebin
 * folder, and a source that cannot be changed is copied and left in place. ErrorLog replaces the
 * process logger so the bulk import can check that no error was logged, and Store writes bare
 * records for the folder tree and statistics.
 */
#include "services/media_svc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "base/files.h"
#include "base/pool.h"
#include "data/test_db.h"
#include "fixtures.h"
#include "library_test.h"
#include "media/attrs.h"

namespace quillet {
namespace {

using testing::BackendTest;
using testing::ExifWrite;
using testing::ListDir;
using testing::MakeNoise;
using testing::ReadFile;
using testing::TempDir;
using testing::Tool;
using testing::WriteFile;

// A failed ASSERT here returns only from this helper, so the calling test goes on after the
// failure is recorded.
void SetMtime(const std::string& path, int64_t t) {
  ASSERT_TRUE(testing::SetModified(path, t)) << path;
}

// Collects the error records of the process's logger while it lives.
class ErrorLog {
 public:
  // The new logger has this one sink, built at error level, so text_ gathers only the lines of
  // error records for as long as the object lives.
  ErrorLog() {
    auto sink = std::make_unique<Sink>(this);
    std::vector<std::unique_ptr<LogSink>> sinks;
    sinks.push_back(std::move(sink));
    InstallLogger(std::make_unique<Logger>(std::move(sinks)));
  }
  // The destructor installs a logger with no sinks, so the sink, which points back at this object,
  // is no longer reached once the object is gone.
  ~ErrorLog() { InstallLogger(std::make_unique<Logger>(std::vector<std::unique_ptr<LogSink>>{})); }
  std::string text() {
    // Import workers may write records from other threads at the same moment, so reads take the
    // same lock as Sink::Write.
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  struct Sink : LogSink {
    explicit Sink(ErrorLog* log) : LogSink(LogLevel::kError), log_(log) {}
    // Lines are appended with nothing between them, so an empty text means no error record was
    // written at all.
    void Write(const LogRecord& r) override {
      std::lock_guard lock(log_->mu_);
      log_->text_ += r.line;
    }
    ErrorLog* log_;
  };
  std::mutex mu_;
  std::string text_;
};

using MediaSvcTest = testing::LibraryTest;

// The date comes from DateTimeOriginal, else from ModifyDate, and a present but unreadable
// DateTimeOriginal is not replaced by CreateDate. Each photo without a usable date goes under
// "0000" with an empty taken date, and its name stamp comes from the modification time set below,
// so every such case expects 20200101080000.
TEST_P(MediaSvcTest, FilesPhotosUnderTheirFirstPresentDate) {
  const struct {
    const char* name;
    std::vector<std::string> exif;
    std::string dir, stamp, taken;
  } cases[] = {
      {"a.jpg",
       {"-DateTimeOriginal=2021:05:01 12:34:56", "-ModifyDate=2019:01:01 00:00:00"},
       "2021/05",
       "20210501123456",
       "2021-05-01 12:34:56"},
      {"IMG_1.JPG",
       {"-DateTimeOriginal=2021:05:01 12:34:57"},
       "2021/05",
       "20210501123457",
       "2021-05-01 12:34:57"},
      {"b.jpg",
       {"-ModifyDate=2019:02:03 04:05:06"},
       "2019/02",
       "20190203040506",
       "2019-02-03 04:05:06"},
      // Present but unreadable: not replaced by the digitized date.
      {"c.jpg",
       {"-DateTimeOriginal#=    :  :     :  :  ", "-CreateDate=2021:05:01 12:34:56"},
       "0000",
       "20200101080000",
       ""},
      {"d.jpg",
       {"-DateTimeOriginal#=0000:00:00 00:00:00", "-CreateDate=2021:05:01 12:34:56"},
       "0000",
       "20200101080000",
       ""},
      {"none.jpg", {"-all="}, "0000", "20200101080000", ""},
      {"none.png", {"-all="}, "0000", "20200101080000", ""},
  };
  for (const auto& c : cases) {
    const std::string path = Photo(c.name, c.exif);
    SetMtime(path, 1577836800);  // 2020-01-01 08:00:00 in Shanghai
    const std::string md5 = Md5(path);
    const Imported got = svc_->ImportMedia(path);
    ASSERT_TRUE(got.error.ok()) << c.name << ": " << got.error.message();
    ASSERT_NE(got.media, nullptr) << c.name;
    const Media& m = *got.media;
    // The filed extension is lower case whatever the source had: "IMG_1.JPG" is expected as
    // "20210501123457_<md5>.jpg".
    const std::string ext = std::string(c.name).ends_with(".png") ? ".png" : ".jpg";
    EXPECT_EQ(m.Dir, c.dir) << c.name;
    EXPECT_EQ(m.Name, c.stamp + "_" + md5 + ext) << c.name;
    EXPECT_EQ(m.DatetimeOriginal, c.taken) << c.name;
    EXPECT_EQ(m.ModificationTime, "2020-01-01 08:00:00") << c.name;
    EXPECT_EQ(m.Type, "Image");
    EXPECT_EQ(m.FileHash, md5);
    // The source is moved, not copied, yet the filed file keeps the same digest.
    EXPECT_FALSE(Exist(path)) << c.name << " left the source folder";
    EXPECT_EQ(Md5(Filed(m)), md5) << c.name;
    // "-all=" strips every tag, so no size is read; the photos that keep their tags are expected
    // at 64 by 48.
    if (c.exif == std::vector<std::string>{"-all="}) {
      EXPECT_EQ(m.Width, "") << "no EXIF block, no size";
      EXPECT_EQ(m.Height, "");
    } else {
      EXPECT_EQ(m.Width, "64");
      EXPECT_EQ(m.Height, "48");
    }
    // The stored record is found by its digest and is the one returned, and its Attrs are filled
    // even for a stripped photo.
    auto stored = svc_->data().Get(Cond("file_hash = ?", md5));
    ASSERT_TRUE(stored.ok() && *stored != nullptr);
    EXPECT_EQ((*stored)->Id, m.Id);
    EXPECT_FALSE((*stored)->Attrs.empty());
  }
}

TEST(SetImageFields, ExposureApertureFocalLengthAndPosition) {
  const struct {
    const char* attr;
    const char* value;
    std::string Media::*field;
    const char* want;
  } cases[] = {
      {"ExposureTime", "1/50", &Media::ExposureTime, "1/50 sec"},
      {"ExposureTime", "10/2000", &Media::ExposureTime, "1/200 sec"},
      {"ExposureTime", "2/1", &Media::ExposureTime, "1/0 sec"},
      {"ExposureTime", "0/1", &Media::ExposureTime, ""},
      {"ExposureTime", "0.005", &Media::ExposureTime, ""},
      {"FocalLength", "4/1", &Media::FocalLength, "4.0 mm"},
      {"FocalLength", "50/1", &Media::FocalLength, "50.0 mm"},
      {"FocalLength", "bad", &Media::FocalLength, ""},
      {"FNumber", "18/10", &Media::FNumber, "f/1.8"},
      {"FNumber", "28/10", &Media::FNumber, "f/2.8"},
      {"FNumber", "1/0", &Media::FNumber, ""},
      {"GPSLatitude", "0", &Media::Lat, ""},
      {"GPSLatitude", "22.5430966666", &Media::Lat, "22.543097"},
      {"GPSLatitude", "-33.8688", &Media::Lat, "-33.868800"},
      {"GPSLatitude", "north", &Media::Lat, "0.000000"},
      {"GPSLongitude", "113.934521", &Media::Lon, "113.934521"},
      {"ISOSpeedRatings", "100", &Media::IsoSpeedRatings, "100"},
  };
  for (const auto& c : cases) {
    Media m;
    SetImageFields({{c.attr, c.value}}, "d", ".jpg", m);
    EXPECT_EQ(m.*c.field, c.want) << c.attr << "=" << c.value;
  }
  // With no attributes at all, the fields stay empty rather than taking a formatted zero.
  Media none;
  SetImageFields({}, "d", ".jpg", none);
  EXPECT_EQ(none.ExposureTime, "");
  EXPECT_EQ(none.Lat, "");
}

// The second import of the same content returns the existing record, marked kRecycled, and its
// source goes to recyclebin under its own base name. Importing the filed file itself is kInPlace,
// so the count stays at one.
TEST_P(MediaSvcTest, SameContentTwiceGoesToTheRecycleBin) {
  const std::string first = Photo("a.jpg", {"-DateTimeOriginal=2021:05:01 12:34:56"});
  const std::string second = dir_ / "in/copy/a copy.jpg";
  ASSERT_TRUE(CopyFile(first, second).ok());
  const Imported a = svc_->ImportMedia(first);
  ASSERT_TRUE(a.error.ok()) << a.error.message();
  const Imported b = svc_->ImportMedia(second);
  ASSERT_TRUE(b.error.ok()) << b.error.message();
  ASSERT_NE(b.media, nullptr);
  EXPECT_EQ(b.media->Id, a.media->Id) << "the record it duplicates";
  EXPECT_EQ(a.filing, Filing::kFiled);
  EXPECT_EQ(b.filing, Filing::kRecycled);
  EXPECT_EQ(svc_->ImportMedia(Filed(*a.media)).filing, Filing::kInPlace);
  EXPECT_FALSE(Exist(second));
  EXPECT_EQ(ListDir(storage() + "/recyclebin"), std::vector<std::string>{"a copy.jpg"});
  EXPECT_EQ(*svc_->data().Count(), 1);
}

// Camera names repeat on every card: a duplicate never replaces what the
// recycle folder holds, which may be the only copy left.
TEST_P(MediaSvcTest, TheRecycleFolderNeverReplacesAFile) {
  const std::string first = Photo("a.jpg", {"-DateTimeOriginal=2021:05:01 12:34:56"});
  const std::string other = Photo("b.jpg", {"-DateTimeOriginal=2021:05:02 12:34:56"});
  const Imported a = svc_->ImportMedia(first);
  ASSERT_TRUE(a.error.ok());
  // Three cards, each with its IMG_0001.JPG a copy of the filed photo.
  for (const char* card : {"1", "2", "3"}) {
    const std::string dup = dir_ / ("in/card" + std::string(card) + "/IMG_0001.JPG");
    ASSERT_TRUE(CopyFile(Filed(*a.media), dup).ok());
    const Imported d = svc_->ImportMedia(dup);
    ASSERT_TRUE(d.error.ok()) << d.error.message();
    EXPECT_FALSE(Exist(dup));
  }
  // A removed photo whose name is taken there already.
  const Imported b = svc_->ImportMedia(other);
  ASSERT_TRUE(b.error.ok());
  // A file is put in recyclebin under b's filed name before the removal, so RemoveMedia must
  // choose stem + " (2).jpg" and leave this text untouched.
  WriteFile(storage() + "/recyclebin/" + b.media->Name, "removed before");
  ASSERT_TRUE(svc_->RemoveMedia(b.media->Id).ok());
  // Four characters are dropped for ".jpg", the lower-case extension every filed photo gets.
  const std::string stem = b.media->Name.substr(0, b.media->Name.size() - 4);
  const auto names = ListDir(storage() + "/recyclebin");
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{"IMG_0001 (2).JPG", "IMG_0001 (3).JPG", "IMG_0001.JPG",
                                   stem + " (2).jpg", b.media->Name}));
  EXPECT_EQ(ReadFile(storage() + "/recyclebin/" + b.media->Name), "removed before");
}

// A write-protected card: what can be filed is filed and recorded, and the
// sources stay where they are, reported as kept; nothing is copied twice.
TEST_P(MediaSvcTest, AReadOnlySourceIsFiledAndKept) {
  // IMG_0001 holds the content of a filed photo and IMG_0002 new content, and both lie in a folder
  // made read-only below.
  const std::string card = dir_ / "in/card";
  const std::string fresh = card + "/IMG_0002.JPG";
  const std::string dup = card + "/IMG_0001.JPG";
  const Imported a = svc_->ImportMedia(Photo("a.jpg", {"-DateTimeOriginal=2021:05:01 12:34:56"}));
  ASSERT_TRUE(a.error.ok());
  ASSERT_TRUE(CopyFile(Filed(*a.media), dup).ok());
  ASSERT_TRUE(CopyFile(Photo("b.jpg", {"-DateTimeOriginal=2021:05:02 12:34:56"}), fresh).ok());
  testing::ReadOnlyFolder read_only(card);
  ASSERT_TRUE(read_only.ok());
  // The second run meets a source already recorded, and the count of 2 and the empty card listing
  // show nothing was filed again.
  for (int run = 0; run < 2; ++run) {
    const Imported b = svc_->ImportMedia(fresh);
    EXPECT_TRUE(b.error.ok()) << b.error.message();
    ASSERT_NE(b.media, nullptr);
    EXPECT_TRUE(b.source_kept);
    EXPECT_TRUE(Exist(Filed(*b.media)));
    const Imported d = svc_->ImportMedia(dup);
    EXPECT_TRUE(d.error.ok()) << d.error.message();
    EXPECT_TRUE(d.source_kept);
  }
  EXPECT_EQ(ListDir(card), (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.JPG"}));
  // A duplicate that cannot be moved is not copied into recyclebin either, so that folder is never
  // created.
  EXPECT_FALSE(Exist(storage() + "/recyclebin"));
  EXPECT_EQ(*svc_->data().Count(), 2);
}

// A file at rest on the storage folder's file system is renamed into the
// library, not copied; one in a folder that may not be changed is copied
// and kept, as before.
TEST_P(MediaSvcTest, AFileAtRestIsRenamedIntoTheLibrary) {
  const std::string card = dir_ / "in/card";
  const std::string kept = card + "/IMG_0003.JPG";
  const std::string free = Photo("c.jpg", {"-DateTimeOriginal=2021:05:03 12:34:56"});
  ASSERT_TRUE(CopyFile(Photo("d.jpg", {"-DateTimeOriginal=2021:05:04 12:34:56"}), kept).ok());
  const Result<FileInfo> source = StatPath(free);
  ASSERT_TRUE(source.ok()) << source.message();
  const std::string digest = Md5(free);
  // At rest: changed longer ago than a write in progress would have.
  std::this_thread::sleep_for(std::chrono::milliseconds(3200));
  testing::ReadOnlyFolder read_only(card);
  ASSERT_TRUE(read_only.ok());

  const Imported renamed = svc_->ImportMedia(free);
  ASSERT_TRUE(renamed.error.ok()) << renamed.error.message();
  ASSERT_NE(renamed.media, nullptr);
  EXPECT_FALSE(renamed.source_kept);
  EXPECT_FALSE(Exist(free));
  const Result<FileInfo> filed = StatPath(Filed(*renamed.media));
  ASSERT_TRUE(filed.ok()) << filed.message();
  // An equal inode and an equal modification second show the file was renamed into place, not
  // rewritten.
  EXPECT_EQ(filed->inode, source->inode) << "the same file, renamed";
  EXPECT_EQ(filed->modified.sec, source->modified.sec);
  EXPECT_EQ(Md5(Filed(*renamed.media)), digest);

  // The photo in the read-only card folder cannot be renamed away, so it is copied, its source is
  // kept, and the copy's digest matches.
  const Imported copied = svc_->ImportMedia(kept);
  ASSERT_TRUE(copied.error.ok()) << copied.error.message();
  ASSERT_NE(copied.media, nullptr);
  EXPECT_TRUE(copied.source_kept);
  EXPECT_TRUE(Exist(kept));
  EXPECT_EQ(Md5(Filed(*copied.media)), Md5(kept));
  EXPECT_EQ(*svc_->data().Count(), 2);
}

TEST_P(MediaSvcTest, AFileAtItsOwnPlaceIsItsOwnRecordHoweverItIsReached) {
  const Imported a = svc_->ImportMedia(Photo("a.jpg", {"-DateTimeOriginal=2021:05:01 12:34:56"}));
  ASSERT_TRUE(a.error.ok());
  const Media& m = *a.media;
  // Three spellings of the filed path: a doubled slash, a "./" step, and a ".." step through the
  // "in" folder, each expected to reach the storage folder.
  std::vector<std::string> sames = {Filed(m), storage() + "//" + m.Dir + "/./" + m.Name,
                                    dir_.path() + "/in/../lib/" + m.Dir + "/" + m.Name};
  // Through a link where one can be made (not under Wine).
  if (testing::MakeLink(storage(), dir_ / "link", true)) {
    sames.push_back(dir_ / ("link/" + m.Dir + "/" + m.Name));
  }
  // Each spelling must resolve to the same record and leave the file where it is, and no spelling
  // may send it to recyclebin.
  for (const std::string& same : sames) {
    const Imported again = svc_->ImportMedia(same);
    EXPECT_TRUE(again.error.ok()) << same;
    ASSERT_NE(again.media, nullptr) << same;
    EXPECT_EQ(again.media->Id, m.Id) << same;
    EXPECT_TRUE(Exist(Filed(m))) << "still at its place after " << same;
  }
  EXPECT_FALSE(Exist(storage() + "/recyclebin"));
}

TEST_P(MediaSvcTest, AFiledFileWithoutItsRecordIsRecordedWhereItLies) {
  // As after a failure between the move and the insert: the file is filed,
  // the record missing; the next synchronisation imports it in place.
  const Imported a = svc_->ImportMedia(Photo("a.jpg", {"-DateTimeOriginal=2021:05:01 12:34:56"}));
  ASSERT_TRUE(a.error.ok());
  // Purging removes only the record, so the filed file stays on disk without one.
  ASSERT_TRUE(svc_->data().Purge(a.media->Id).ok());
  const Imported again = svc_->ImportMedia(Filed(*a.media));
  ASSERT_TRUE(again.error.ok()) << again.error.message();
  // The import of the orphan file makes a new record marked kFiled under the same name and does
  // not move or copy the file.
  EXPECT_EQ(again.filing, Filing::kFiled) << "a new record";
  EXPECT_EQ(again.media->Name, a.media->Name);
  EXPECT_TRUE(Exist(Filed(*a.media)));
  EXPECT_EQ(*svc_->data().Count(), 1);
}

TEST_P(MediaSvcTest, AFileStillBeingWrittenStaysWhereItIs) {
  const std::string path = dir_ / "in/growing.jpg";
  ASSERT_TRUE(MakeDir(dir_ / "in").ok());
  MakeNoise(path, 2000, 1500);
  std::atomic<bool> done{false};
  // The writer appends to the file every 200 microseconds until the import returns, so its size
  // keeps changing during the import.
  std::thread writer([&] {
    for (int i = 0; !done; ++i) {
      std::FILE* f = std::fopen(path.c_str(), "ab");
      std::fputs("more bytes from the camera ", f);
      std::fclose(f);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const Imported got = svc_->ImportMedia(path);
  done = true;
  writer.join();
  // A file still growing is refused: no record, the source left where it was, and nothing written
  // under "0000".
  EXPECT_FALSE(got.error.ok());
  EXPECT_EQ(got.media, nullptr);
  EXPECT_TRUE(Exist(path));
  EXPECT_EQ(*svc_->data().Count(), 0);
  const auto names = ListDir(storage() + "/0000");
  // The message is streamed only when the check fails, so front() is reached only when names is
  // not empty.
  EXPECT_TRUE(names.empty()) << names.front();
}

TEST_P(MediaSvcTest, EqualFilesImportedAtOnceLoseNothing) {
  // Each round gives a new date, day round + 1, so each round's content differs from every earlier
  // round.
  for (int round = 0; round < 8; ++round) {
    const std::string a =
        Photo("r" + std::to_string(round) + "a.jpg",
              {"-DateTimeOriginal=2021:05:0" + std::to_string(round + 1) + " 10:00:00"});
    const std::string b = dir_ / ("in/r" + std::to_string(round) + "b.jpg");
    ASSERT_TRUE(CopyFile(a, b).ok());
    const std::string md5 = Md5(a);
    Imported ia, ib;
    // Both threads import equal content at once, and exactly one of them must win the record.
    std::thread ta([&] { ia = svc_->ImportMedia(a); });
    std::thread tb([&] { ib = svc_->ImportMedia(b); });
    ta.join();
    tb.join();
    EXPECT_EQ(*svc_->data().Count(Args().Where("file_hash = ?", md5)), 1);
    // One is filed and the other a duplicate, whichever came first.
    EXPECT_EQ(std::multiset({ia.filing, ib.filing}),
              std::multiset({Filing::kFiled, Filing::kRecycled}))
        << "round " << round;
    // Both copies are somewhere in the library: filed or recycled.
    int copies = 0;
    // The walk covers the whole storage folder, recyclebin included, so the filed copy and the
    // recycled copy both count.
    for (const auto& e :
         std::filesystem::recursive_directory_iterator(testing::FsPath(storage()))) {
      if (e.is_regular_file() && Md5(testing::PathText(e.path())) == md5) ++copies;
    }
    EXPECT_EQ(copies, 2) << "round " << round;
    EXPECT_FALSE(Exist(a));
    EXPECT_FALSE(Exist(b));
  }
}

TEST_P(MediaSvcTest, VideosAreDatedByTheirMovieHeaderInLocalTime) {
  const std::string clip = dir_ / "in/clip.MP4";
  ASSERT_TRUE(MakeDir(dir_ / "in").ok());
  // The movie header time 2021-04-30T20:00:00Z is expected as 2021-05-01 04:00:00, eight hours
  // later, and the folder follows that local date, 2021/05, and not the UTC date.
  testing::MakeVideo(clip, 320, 240, "2021-04-30T20:00:00Z");
  const std::string md5 = Md5(clip);
  const Imported v = svc_->ImportMedia(clip);
  ASSERT_TRUE(v.error.ok()) << v.error.message();
  EXPECT_EQ(v.media->Type, "Video");
  EXPECT_EQ(v.media->Dir, "2021/05");
  EXPECT_EQ(v.media->Name, "20210501040000_" + md5 + ".mp4");
  EXPECT_EQ(v.media->DatetimeOriginal, "2021-05-01 04:00:00");
  EXPECT_EQ(v.media->Width, "320");
  EXPECT_EQ(v.media->Height, "240");
  // Videos are expected with orientation "-0", an image hash of 0 and no camera make.
  EXPECT_EQ(v.media->Orientation, "-0");
  EXPECT_EQ(v.media->ImageHash.value, 0u);
  EXPECT_EQ(v.media->Make, "");

  // Undated videos (no movie header, or one whose times are 0 as encoders
  // that know no time write them) are filed as undated, with their size.
  const std::string bare = dir_ / "in/bare.mov";
  WriteFile(bare, testing::Movie(testing::Box("trak", testing::Tkhd(0, 640, 480))));
  const std::string zero = dir_ / "in/zero.mp4";
  WriteFile(zero, testing::Movie(testing::Mvhd(0, 0, 0) +
                                 testing::Box("trak", testing::Tkhd(0, 720, 576))));
  // Without a usable header time the video goes under "0000", and its width still comes from the
  // track header, 640 and 720.
  for (const auto& [path, width] : {std::pair{bare, "640"}, std::pair{zero, "720"}}) {
    const Imported b = svc_->ImportMedia(path);
    ASSERT_TRUE(b.error.ok()) << b.error.message();
    EXPECT_EQ(b.media->Dir, "0000") << path;
    EXPECT_EQ(b.media->DatetimeOriginal, "") << path;
    EXPECT_EQ(b.media->Width, width) << path;
    EXPECT_EQ(b.media->Orientation, "-0") << path;
  }
}

// Stores records as the tree and statistics read them.
void Store(const DataSvc<Media>& svc, const std::string& type, const std::string& dir,
           const std::string& country, const std::string& city, const std::string& taken) {
  // The counter lives across calls, and each record gets a distinct FileHash such as "hash1" and
  // "hash2".
  static std::atomic<int> n{0};
  Media m;
  // Commas join the five assignments into one statement.
  m.Type = type, m.Dir = dir, m.Country = country, m.City = city, m.DatetimeOriginal = taken;
  m.FileHash = "hash" + std::to_string(++n);
  ASSERT_TRUE(svc.Save(&m).ok());
}

TEST_P(MediaSvcTest, FolderTreeNewestFirstWithPlaces) {
  const auto& data = svc_->data();
  Store(data, "Image", "2021/05", "China", "Shenzhen", "2021-05-01 10:00:00");
  Store(data, "Image", "2021/05", "China", "", "2021-05-02 10:00:00");
  Store(data, "Image", "2021/07", "China", "Shenzhen", "2021-07-01 10:00:00");
  Store(data, "Image", "0000", "", "", "");
  Store(data, "Image", "2020/01", "", "", "2020-01-01 10:00:00");
  Store(data, "Image", "2020/01", "France", "Paris", "2020-01-02 10:00:00");
  Store(data, "Image", "2019/03", "USA", "New York", "2019-03-01 10:00:00");
  Store(data, "Image", "2019/03", "UK", "York", "2019-03-02 10:00:00");
  Store(data, "Video", "2018/01", "", "", "2018-01-01 10:00:00");

  // Only Image records count, so the 2018 video folder is missing. Years and months come newest
  // first, with "0000" last, and each month's desc is built by the service from its records'
  // places.
  auto tree = svc_->ListMediaDirs("Image");
  ASSERT_TRUE(tree.ok()) << tree.message();
  EXPECT_EQ(TreeJson(*tree), nlohmann::json::parse(R"([
    {"id": 0, "key": "2021", "name": "2021", "desc": "", "children": [
      {"id": 0, "key": "2021/07", "name": "2021/07", "desc": "Shenzhen", "children": null},
      {"id": 0, "key": "2021/05", "name": "2021/05", "desc": "Shenzhen,China", "children": null}]},
    {"id": 0, "key": "2020", "name": "2020", "desc": "", "children": [
      {"id": 0, "key": "2020/01", "name": "2020/01", "desc": "Paris", "children": null}]},
    {"id": 0, "key": "2019", "name": "2019", "desc": "", "children": [
      {"id": 0, "key": "2019/03", "name": "2019/03", "desc": "New York", "children": null}]},
    {"id": 0, "key": "0000", "name": "0000", "desc": "", "children": [
      {"id": 0, "key": "0000", "name": "0000", "desc": "", "children": null}]}
  ])"));
  // A type with no records gives a null tree, not an empty list.
  auto none = svc_->ListMediaDirs("Audio");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(TreeJson(*none).is_null());
}

TEST_P(MediaSvcTest, StatisticsCountFilesAndRecordsApart) {
  // Only a.jpg is expected to count: b.Jpg is left out, and so are the files under thumbnails and
  // recyclebin.
  for (const char* f : {"a.jpg", "b.Jpg", "thumbnails/c.png", "recyclebin/d.mp4"}) {
    WriteFile(storage() + "/" + f, "x");
  }
  Store(svc_->data(), "Image", "2021/05", "", "", "");
  Store(svc_->data(), "Video", "2021/05", "", "", "");
  auto stat = svc_->StatMedias();
  ASSERT_TRUE(stat.ok()) << stat.message();
  EXPECT_EQ(stat->files, 1);
  EXPECT_EQ(stat->medias, 2);

  // With the storage folder moved to a path under a "thumbnails" folder, the a.jpg written there
  // is expected not to count.
  Setting s = settings_->GetSetting();
  s.StorageDir = dir_ / "thumbnails/lib";
  WriteFile(s.StorageDir + "/a.jpg", "x");
  ASSERT_TRUE(settings_->SaveSetting(s).ok());
  EXPECT_EQ(svc_->StatMedias()->files, 0);
}

TEST_P(MediaSvcTest, ImportsFiveHundredPhotosAndTwentyVideosOnTwentyWorkers) {
  // Distinct files made fast: one photo and one video, rewritten with new dates.
  const std::string base = dir_ / "base.jpg";
  MakeNoise(base, 320, 240);
  ExifWrite(base, {"-DateTimeOriginal=2000:01:01 00:00:00", "-Model=Test"});
  const std::string clip = dir_ / "base.mp4";
  testing::MakeVideo(clip, 160, 120, "2020-01-01T00:00:00Z");
  std::vector<std::string> sources;
  // i % 12, i % 28, i % 24, i % 60 and (i * 7) % 60 repeat together only after 840 steps, so all
  // 520 dates differ. For example, i = 13 gives "2011-02-14 13:13:31", and days stop at 28, so
  // every date is valid in every month.
  for (int i = 0; i < 520; ++i) {
    char date[32];
    std::snprintf(date, sizeof date, "20%02d-%02d-%02d %02d:%02d:%02d", 10 + i % 12, 1 + i % 12,
                  1 + i % 28, i % 24, i % 60, (i * 7) % 60);
    const bool video = i >= 500;
    const std::string path = dir_ / ("in/" + std::to_string(i) + (video ? ".mp4" : ".jpg"));
    ASSERT_TRUE(MakeDir(dir_ / "in").ok());
    // Sources 0 to 499 are photos with DateTimeOriginal rewritten, and 500 to 519 are videos with
    // CreationTime rewritten.
    const Status w = WriteAttrs(video ? clip : base, path,
                                {{video ? "CreationTime" : "DateTimeOriginal", date}});
    ASSERT_TRUE(w.ok()) << w.message();
    sources.push_back(path);
  }
  // The copies in "again" hold the same content, so the second run should only recycle them.
  std::vector<std::string> copies;  // the same content again, for the second run
  for (const auto& p : sources) {
    copies.push_back(dir_ / ("again/" + BaseName(p)));
    ASSERT_TRUE(CopyFile(p, copies.back()).ok());
  }

  // The log catches error records from every worker for the rest of the test.
  ErrorLog errors;
  const auto import = [&](const std::string& p) { return svc_->ImportMedia(p).error; };
  ForFunc<std::string>(sources, import, nullptr, 20);
  EXPECT_EQ(errors.text(), "");
  EXPECT_EQ(*svc_->data().Count(), 520);
  EXPECT_TRUE(ListDir(dir_ / "in").empty());
  auto all = svc_->data().List();
  ASSERT_TRUE(all.ok());
  for (const auto& m : all->rows) {
    ASSERT_TRUE(Exist(Filed(*m))) << m->Name;
    // No record is under "0000", so every rewritten date was read back.
    EXPECT_NE(m->Dir, "0000") << m->Name;
  }
  EXPECT_EQ(svc_->StatMedias()->files, 520);

  // Each copy duplicates a filed record: the count stays at 520 and all 520 sources land in
  // recyclebin.
  ForFunc<std::string>(copies, import, nullptr, 20);
  EXPECT_EQ(errors.text(), "");
  EXPECT_EQ(*svc_->data().Count(), 520);
  EXPECT_EQ(ListDir(storage() + "/recyclebin").size(), 520u);
  EXPECT_TRUE(ListDir(dir_ / "again").empty());
}

QUILLET_ON_BOTH_DATABASES(MediaSvcTest);

}  // namespace
}  // namespace quillet
