/*
 * Tests the media handler by serving a temporary storage folder through a real local web server
 * and checking status, headers and bodies with an HTTP client. Each test builds its photos,
 * videos, links or posters on disk, then requests paths whose query selects a fitted picture
 * ("t=W*H"), a video poster ("t"), a byte range or an untouched download ("download"). The fixture
 * starts one server per test with a session cookie, and every request must carry that cookie.
 * Several tests also read the handler's state directly, call Answer without HTTP, or publish
 * setting changes on the shared event bus.
 */
#include "app/file_handler.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <latch>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/startup.h"
#include "base/text.h"
#include "data/event_bus.h"
#include "data/svc.h"
#include "http/server.h"
#include "media/fixtures.h"
#include "support/picture_size.h"
#include "support/test_util.h"

namespace quillet {
namespace {

using testing::ExifLines;
using testing::ExifWrite;
using testing::ListDir;
using testing::MakePattern;
using testing::MakeVideo;
using testing::MtimeNs;
using testing::ReadFile;
using testing::TempDir;
using testing::Tool;
using testing::WriteFile;

// An empty set of pages, so the server built below answers only through the media handler.
const PageFiles kNoPages;

using testing::PictureSize;
using testing::SizeOf;

// Members are initialised in declaration order: storage_ is built from tmp_ and server_ from
// token_, so moving these fields would leave them reading unset values.
class FileHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The icon the build put beside the program.
    SetContext(ContextFor(QUILLET_BIN));
    // The storage folder must exist before the handler is made on it and before any test writes
    // below it.
    ASSERT_TRUE(MakeDir(storage_).ok());
    handler_ = NewFileHandler(storage_);
    // The lambda holds its own copy of the shared pointer, so the handler stays alive as long as
    // the server keeps the callback.
    server_.SetMediaHandler([h = handler_](const MediaRequest& req) { return h->Answer(req); });
    // Every test talks to this running server on the loopback address, at the port it reports.
    ASSERT_TRUE(server_.Start().ok());
  }

  // A fresh client per request, so concurrent test threads never share one connection.
  httplib::Client Client() const {
    httplib::Client c("127.0.0.1", server_.port());
    // A read timeout of 600 seconds, so slow answers, such as two hundred thumbnails asked for at
    // once, are waited for rather than reported as transport errors.
    c.set_read_timeout(600, 0);
    return c;
  }
  httplib::Headers Session(const std::string& range = "") const {
    // The session cookie is the server's cookie name set to this test's token; a request without
    // it does not reach the media handler as these tests expect.
    httplib::Headers h{{"Cookie", std::string(WebServer::kCookie) + "=" + token_}};
    // An empty range adds no Range header, which gives a plain request for the whole answer.
    if (!range.empty()) h.emplace("Range", range);
    return h;
  }
  httplib::Result Get(const std::string& target, const std::string& range = "") const {
    return Client().Get(target.c_str(), Session(range));
  }
  /// A GET with the request headers `more` besides the session.
  httplib::Result GetWith(const std::string& target, const httplib::Headers& more) const {
    httplib::Headers h = Session();
    // The extra headers are added after the session, so `more` can never take away the cookie.
    h.insert(more.begin(), more.end());
    return Client().Get(target.c_str(), h);
  }
  // Each target answers `status` with no body.
  void ExpectEmptyAnswers(const std::vector<std::string>& targets, int status) const {
    for (const std::string& target : targets) {
      auto res = Get(target);
      // An ASSERT here returns only from this helper, so the loop stops at the first target
      // without a response while the test goes on.
      ASSERT_TRUE(res) << target;
      EXPECT_EQ(res->status, status) << target;
      EXPECT_EQ(res->body, "") << target;
    }
  }

  // A photo of the test pattern, or a short video, below the storage
  // folder at `rel`.
  void Photo(const std::string& rel, int w, int h) const {
    Make(rel, [&](const std::string& path) { MakePattern(path, w, h); });
  }
  void Video(const std::string& rel, int w, int h) const {
    Make(rel, [&](const std::string& path) { MakeVideo(path, w, h); });
  }
  // Writes through a temporary name ending in the lower-cased extension, then renames it: "b.JPG"
  // is made as "b.JPG.jpg" and moved to "b.JPG", and "a.jpg" goes through "a.jpg.jpg".
  void Make(const std::string& rel, const std::function<void(const std::string&)>& make) const {
    const std::string path = storage_ + "/" + rel;
    ASSERT_TRUE(MakeDir(DirName(path)).ok());
    // ffmpeg picks the format by a lower-case extension.
    const std::string ext = ToLower(path.substr(path.find_last_of('.')));
    make(path + ext);
    std::filesystem::rename(testing::FsPath(path + ext), testing::FsPath(path));
  }

  TempDir tmp_;
  const std::string storage_ = tmp_ / "storage";
  const std::string token_ = NewSessionToken();
  WebServer server_{token_, &kNoPages};
  std::shared_ptr<FileHandler> handler_;
};

// One expected picture: the request target, the image subtype both the header and the bytes must
// show, and the exact pixel size.
struct PictureCase {
  std::string target;
  std::string type;
  int width, height;
};

// Checks every case through `get`, so callers can check extra headers or save the body before
// these checks run.
void ExpectPictures(const std::vector<PictureCase>& cases,
                    const std::function<httplib::Result(const std::string&)>& get) {
  for (const PictureCase& c : cases) {
    auto res = get(c.target);
    ASSERT_TRUE(res) << c.target;
    EXPECT_EQ(res->status, 200) << c.target;
    EXPECT_EQ(res->get_header_value("Content-Type"), "image/" + c.type) << c.target;
    // The size and type come from the body's own bytes, so a wrong Content-Type header and a wrong
    // encoding are caught separately.
    const PictureSize size = SizeOf(res->body);
    EXPECT_EQ(size.type, c.type) << c.target;
    EXPECT_EQ(size.width, c.width) << c.target;
    EXPECT_EQ(size.height, c.height) << c.target;
  }
}

// A picture is fitted inside the box with its shape kept and the result cut down: 640x360 into
// 200*150 scales by min(200/640, 150/360) = 0.3125, giving 200x112.5, cut to 112; 360x640 into the
// same box scales by 150/640, giving 84x150.
TEST_F(FileHandlerTest, FitsPicturesToTheAskedBox) {
  Photo("2024/05/a.jpg", 640, 360);
  Photo("2024/05/a.png", 360, 640);
  Photo("2024/05/b.JPG", 640, 360);
  Photo("2024/05/b.PNG", 360, 640);
  Photo("2024/05/small.jpg", 100, 50);
  Photo("2024/05/narrow.png", 200, 10);
  // A PNG under a ".jpg" name answers a JPEG, and the other way round: the
  // name says what is sent.
  std::filesystem::copy_file(testing::FsPath(storage_ + "/2024/05/a.png"),
                             testing::FsPath(storage_ + "/2024/05/png.jpg"));
  std::filesystem::copy_file(testing::FsPath(storage_ + "/2024/05/a.jpg"),
                             testing::FsPath(storage_ + "/2024/05/jpeg.png"));
  ExpectPictures(
      {
          {"/2024/05/a.jpg?t=200*150", "jpeg", 200, 112},
          {"/2024/05/a.png?t=200*150", "png", 84, 150},
          {"/2024/05/b.JPG?t=200*150", "jpeg", 200, 112},
          {"/2024/05/b.PNG?t=200*150", "png", 84, 150},
          {"/2024/05/a.jpg?t=200*200", "jpeg", 200, 112},
          {"/2024/05/a.jpg", "jpeg", 640, 360},
          // A box larger than the picture gives the picture, never more.
          {"/2024/05/small.jpg?t=400*400", "jpeg", 100, 50},
          {"/2024/05/small.jpg?t=999999999*999999999", "jpeg", 100, 50},
          {"/2024/05/a.jpg?t=999999999*999999999", "jpeg", 640, 360},
          {"/2024/05/png.jpg?t=90*160", "jpeg", 90, 160},
          {"/2024/05/jpeg.png?t=160*90", "png", 160, 90},
          {"/2024/05/narrow.png?t=100000*100000", "png", 200, 10},
          {"/2024/05/a.jpg?t=99999999999999999999*10", "jpeg", 17, 10},
      },
      [&](const std::string& t) { return Get(t); });
}

// HEIF family and WebP photos answer JPEG, which every browser and the
// window draw, upright, with the validators of any picture; a saved copy
// is the file as it is.
TEST_F(FileHandlerTest, HeifAndWebpPicturesAnswerJpeg) {
  // One 640x360 pattern, converted below into each format with the option suffix vips takes in
  // square brackets after the file name.
  MakePattern(tmp_ / "pattern.png", 640, 360);
  const std::pair<std::string, std::string> kMade[] = {
      {"a.heic", "[compression=hevc]"}, {"b.HEIC", "[compression=hevc]"},
      {"c.avif", "[compression=av1]"},  {"d.webp", ""},
      {"e.WEBP", "[lossless]"},
  };
  ASSERT_TRUE(MakeDir(storage_ + "/2024/05").ok());
  for (const auto& [name, options] : kMade) {
    Tool({"vips", "copy", tmp_ / "pattern.png", storage_ + "/2024/05/" + name + options});
  }
  // A phone's picture, turned a quarter clockwise by its container and its
  // EXIF orientation alike.
  WriteFile(storage_ + "/2024/05/turned.heic",
            testing::WithHeifRotation(ReadFile(storage_ + "/2024/05/a.heic"), 3));
  ExifWrite(storage_ + "/2024/05/turned.heic", {"-Orientation#=6"});

  std::vector<PictureCase> cases;
  for (const auto& [name, options] : kMade) {
    // Each format answers its full 640x360 and the 200*150 fit of 200x112, as the JPEG case above.
    cases.push_back({"/2024/05/" + name, "jpeg", 640, 360});
    cases.push_back({"/2024/05/" + name + "?t=200*150", "jpeg", 200, 112});
  }
  // Turned a quarter, the picture swaps sides: 360x640 in full, and 100*100 gives 100/640*360 =
  // 56.25, cut to 56x100.
  cases.push_back({"/2024/05/turned.heic", "jpeg", 360, 640});
  cases.push_back({"/2024/05/turned.heic?t=100*100", "jpeg", 56, 100});
  ExpectPictures(cases, [&](const std::string& t) {
    auto res = Get(t);
    if (res) {
      // Validators are checked on every picture answer: a weak tag, a modification date, and a
      // re-sent tag that brings back 304.
      EXPECT_TRUE(res->get_header_value("ETag").starts_with("W/")) << t;
      EXPECT_FALSE(res->get_header_value("Last-Modified").empty()) << t;
      EXPECT_EQ(res->get_header_value("Cache-Control"), "private, no-cache") << t;
      auto again = GetWith(t, {{"If-None-Match", res->get_header_value("ETag")}});
      EXPECT_TRUE(again && again->status == 304) << t;
    }
    return res;
  });

  // Turned once and the right way: the answer is the pattern turned a
  // quarter clockwise, not anticlockwise.
  auto turned = Get("/2024/05/turned.heic");
  ASSERT_TRUE(turned);
  WriteFile(tmp_ / "answer.jpg", turned->body);
  // Compares the answer with the pattern turned by vips: the mean absolute pixel difference must
  // be small for d90 and large for d270, which tells a right turn from a left one despite JPEG
  // loss.
  const auto mean_difference = [&](const char* angle) {
    Tool({"vips", "rot", tmp_ / "pattern.png", tmp_ / "want.png", angle});
    Tool({"vips", "subtract", tmp_ / "answer.jpg", tmp_ / "want.png", tmp_ / "diff.v"});
    Tool({"vips", "abs", tmp_ / "diff.v", tmp_ / "abs.v"});
    return std::stod(Tool({"vips", "avg", tmp_ / "abs.v"}));
  };
  EXPECT_LT(mean_difference("d90"), 8);
  EXPECT_GT(mean_difference("d270"), 30);

  const struct {
    std::string name;
    std::string type;
  } kDownloads[] = {{"a.heic", "image/heic"},
                    {"b.HEIC", "image/heic"},
                    {"c.avif", "image/avif"},
                    {"d.webp", "image/webp"},
                    {"turned.heic", "image/heic"}};
  // Downloads are the stored bytes, typed by the file's own format, with an attachment name
  // exactly as the file is named.
  for (const auto& [name, type] : kDownloads) {
    auto res = Get("/2024/05/" + name + "?download");
    ASSERT_TRUE(res) << name;
    EXPECT_EQ(res->status, 200) << name;
    EXPECT_EQ(res->get_header_value("Content-Type"), type) << name;
    EXPECT_TRUE(res->body == ReadFile(storage_ + "/2024/05/" + name)) << name << ": not the file";
    EXPECT_EQ(res->get_header_value("Content-Disposition"),
              "attachment; filename=\"" + name + "\"");
  }
}

TEST_F(FileHandlerTest, MalformedBoxesGiveTheOwnSize) {
  Photo("2024/05/a.jpg", 640, 360);
  std::vector<PictureCase> cases;
  // Every query that is not two plain positive decimal numbers joined by one "*" gives the full
  // 640x360: a missing side, zero, signs, hex, exponent, decimals, a space, a third part or no "t"
  // at all.
  for (const char* query :
       {"?t=200", "?t=*150", "?t=0*0", "?t=abc", "?t=", "?t", "", "?t=-200*-150", "?t=200*abc",
        "?t=200*150*3", "?t=2e2*150", "?t=%20200*150", "?t=0x10*10", "?t=200.5*150", "?t=200*"}) {
    cases.push_back({std::string("/2024/05/a.jpg") + query, "jpeg", 640, 360});
  }
  ExpectPictures(cases, [&](const std::string& t) { return Get(t); });
}

// The EXIF turn must be applied to the pixels and then dropped along with the camera and position
// fields, so 640x360 comes out as 360x640.
TEST_F(FileHandlerTest, PicturesComeUprightWithoutTheirEmbeddedAttributes) {
  Photo("2024/05/turned.jpg", 640, 360);
  ExifWrite(storage_ + "/2024/05/turned.jpg",
            {"-Orientation#=6", "-Make=Quillcam", "-GPSLatitude=22.5", "-GPSLatitudeRef=N"});
  ExpectPictures(
      {
          {"/2024/05/turned.jpg", "jpeg", 360, 640},
          {"/2024/05/turned.jpg?t=100*100", "jpeg", 56, 100},
      },
      [&](const std::string& t) {
        auto res = Get(t);
        if (res) {
          // The encoder may write an EXIF block of its own, but nothing of
          // the file's: no camera, no position, no turn left to make.
          WriteFile(tmp_ / "answer.jpg", res->body);
          for (const std::string& line : ExifLines(tmp_ / "answer.jpg")) {
            EXPECT_EQ(line.find("Make"), std::string::npos) << t << ": " << line;
            EXPECT_EQ(line.find("GPS"), std::string::npos) << t << ": " << line;
            if (line.find("Orientation") != std::string::npos) {
              // Allows only an orientation of 1, the one that leaves the stored pixels as they
              // are.
              EXPECT_EQ(line, "-IFD0:Orientation=1") << t;
            }
          }
        }
        return res;
      });
}

// Suffixes in mixed case such as ".Jpg" or ".Mp4", unknown ones, a trailing ".bak", a folder, and
// even a path with ".." all get 501 with no body, so they are turned away before any path check.
TEST_F(FileHandlerTest, KindIsTheSuffixAsWrittenOrInCapitals) {
  Photo("2024/05/a.Jpg", 64, 36);
  Photo("2024/05/a.Jpeg", 64, 36);
  WriteFile(storage_ + "/2024/05/a.txt", "text");
  WriteFile(storage_ + "/2024/05/a.Mp4", "video");
  const std::vector<std::string> targets = {
      "/2024/05/a.Jpg",         "/2024/05/a.Jpeg", "/2024/05/a.txt",
      "/2024/05/a.Mp4",         "/2024/05/a.Ico",  "/2024/05/a.jpg.bak",
      "/2024/05/a.Jpg?t=10*10", "/2024/05/",       "/../a.txt"};
  ExpectEmptyAnswers(targets, 501);  // the server's own answer
}

// ".jpeg" photos, as browsers and messengers save them, are pictures as
// ".jpg" ones are, in either case; the file itself goes out as JPEG.
TEST_F(FileHandlerTest, JpegPhotosByEitherExtension) {
  // All four spellings are made as 64x36; a 32*32 box gives 32x18.
  for (const char* name : {"a.jpg", "b.JPG", "c.jpeg", "d.JPEG"})
    Photo(std::string("2024/05/") + name, 64, 36);
  std::vector<PictureCase> cases;
  for (const char* name : {"a.jpg", "b.JPG", "c.jpeg", "d.JPEG"}) {
    cases.push_back({std::string("/2024/05/") + name + "?t=32*32", "jpeg", 32, 18});
    // The download query here has a value, "download=1", and is still taken as a download.
    auto res = Get(std::string("/2024/05/") + name + "?download=1");
    ASSERT_TRUE(res) << name;
    EXPECT_EQ(res->status, 200) << name;
    EXPECT_EQ(res->get_header_value("Content-Type"), "image/jpeg") << name;
  }
  ExpectPictures(cases, [&](const std::string& t) { return Get(t); });
}

TEST_F(FileHandlerTest, BrokenOrMissingPicturesAnswer400) {
  // Neither bytes nor a directory with a picture's suffix can be decoded; each must give a bare
  // 400, as a missing picture does.
  WriteFile(storage_ + "/2024/05/text.jpg", "not a picture");
  // The eight-byte PNG signature followed by junk, so the file starts like a PNG but has no valid
  // header chunk.
  WriteFile(storage_ + "/2024/05/cut.png", std::string("\x89PNG\r\n\x1a\n", 8) + "cut short");
  ASSERT_TRUE(MakeDir(storage_ + "/2024/05/folder.jpg").ok());
  ExpectEmptyAnswers({"/2024/05/missing.jpg", "/2024/05/missing.png?t=10*10",
                      "/2024/05/text.jpg?t=10*10", "/2024/05/cut.png", "/2024/05/folder.jpg"},
                     400);
}

// A photo cut short, with restart markers as cameras write them: libvips
// gives up after a hundred warnings, one per missing marker; the picture
// is still made, at every size, while a file of noise named .jpg is not.
TEST_F(FileHandlerTest, JpegsWithADamagedTailAnswerAPicture) {
  MakePattern(tmp_ / "p.png", 1600, 1200);
  // A restart interval of 4 puts restart markers all through the stream, so cutting off the last
  // third leaves many markers missing.
  Tool({"vips", "jpegsave", tmp_ / "p.png", tmp_ / "whole.jpg", "--restart-interval", "4"});
  const std::string whole = ReadFile(tmp_ / "whole.jpg");
  // Keeps the first two thirds of the bytes, which holds the header and the upper part of the
  // scan.
  WriteFile(storage_ + "/2024/05/cut.jpg", whole.substr(0, whole.size() * 2 / 3));
  // Four thousand copies of one byte: no JPEG markers at all, so this file must still fail while
  // the cut one is answered.
  WriteFile(storage_ + "/2024/05/noise.jpg", std::string(4000, '\x5a'));
  // The cut 1600x1200 photo fits 200*200 as 200x150 and 64*64 as 64x48, and full size keeps
  // 1600x1200.
  ExpectPictures({{"/2024/05/cut.jpg?t=200*200", "jpeg", 200, 150},
                  {"/2024/05/cut.jpg?t=64*64", "jpeg", 64, 48},
                  {"/2024/05/cut.jpg", "jpeg", 1600, 1200}},
                 [&](const std::string& t) { return Get(t); });
  ExpectEmptyAnswers({"/2024/05/noise.jpg", "/2024/05/noise.jpg?t=200"}, 400);
}

// Videos are sent from disk as they are, with single byte ranges honoured and 206, 416 or 200
// chosen by the Range header.
TEST_F(FileHandlerTest, ServesVideosWithByteRanges) {
  Video("2024/05/v.mp4", 64, 48);
  Video("2024/05/V.MOV", 64, 48);
  const std::string file = ReadFile(storage_ + "/2024/05/v.mp4");
  // The tests need a file of over a thousand bytes so that the offsets below, such as n - 50 and
  // 100, fall inside it.
  const size_t n = file.size();
  ASSERT_GT(n, 1000u);
  const std::string size = std::to_string(n);
  const struct {
    std::string range;
    int status;
    std::string content_range;
    std::string body;
  } cases[] = {
      {"", 200, "", file},
      {"bytes=0-99", 206, "bytes 0-99/" + size, file.substr(0, 100)},
      {"bytes=0-0", 206, "bytes 0-0/" + size, file.substr(0, 1)},
      {"bytes=100-", 206, "bytes 100-" + std::to_string(n - 1) + "/" + size, file.substr(100)},
      {"bytes=-50", 206,
       "bytes " + std::to_string(n - 50) + "-" + std::to_string(n - 1) + "/" + size,
       file.substr(n - 50)},
      // The end past the file is the file's end.
      {"bytes=" + std::to_string(n - 10) + "-" + std::to_string(n + 500), 206,
       "bytes " + std::to_string(n - 10) + "-" + std::to_string(n - 1) + "/" + size,
       file.substr(n - 10)},
      // A range of the whole file is still a range: a player's first
      // request, which takes a 200 for a stream it cannot seek in.
      {"bytes=-" + std::to_string(n + 500), 206, "bytes 0-" + std::to_string(n - 1) + "/" + size,
       file},
      {"bytes=0-", 206, "bytes 0-" + std::to_string(n - 1) + "/" + size, file},
      // Several ranges: the whole file, as a server may answer.
      {"bytes=0-1,5-6", 200, "", file},
      {"bytes=" + size + "-", 416, "bytes */" + size, ""},
      {"bytes=" + std::to_string(n + 100) + "-" + std::to_string(n + 200), 416, "bytes */" + size,
       ""},
      {"bytes=-0", 416, "bytes */" + size, ""},
  };
  for (const auto& c : cases) {
    auto res = Get("/2024/05/v.mp4", c.range);
    ASSERT_TRUE(res) << c.range;
    EXPECT_EQ(res->status, c.status) << c.range;
    EXPECT_EQ(res->get_header_value("Content-Range"), c.content_range) << c.range;
    EXPECT_EQ(res->get_header_value("Accept-Ranges"), "bytes") << c.range;
    EXPECT_TRUE(res->body == c.body) << c.range << ": " << res->body.size() << " bytes";
    // A 416 is not checked for a content type, since it carries no video.
    if (c.status != 416) {
      EXPECT_EQ(res->get_header_value("Content-Type"), "video/mp4") << c.range;
    }
  }

  // A range of the content the page already holds pieces of is sent as
  // asked; one of another content, or after a date, is sent whole.
  auto whole = Get("/2024/05/v.mp4");
  ASSERT_TRUE(whole);
  const std::string tag = whole->get_header_value("ETag");
  ASSERT_FALSE(tag.empty());
  const struct {
    httplib::Headers headers;
    int status;
    size_t length;
  } kConditional[] = {
      {{{"Range", "bytes=0-99"}}, 206, 100},
      {{{"Range", "bytes=0-99"}, {"If-Range", tag}}, 206, 100},
      {{{"Range", "bytes=0-99"}, {"If-Range", "\"other\""}}, 200, n},
      {{{"Range", "bytes=0-99"}, {"If-Range", "W/" + tag}}, 200, n},
      {{{"Range", "bytes=0-99"}, {"If-Range", whole->get_header_value("Last-Modified")}}, 200, n},
      {{{"Range", "bytes=0-99"}, {"If-None-Match", tag}}, 304, 0},
  };
  for (const auto& c : kConditional) {
    auto res = GetWith("/2024/05/v.mp4", c.headers);
    const std::string row = c.headers.rbegin()->first + ": " + c.headers.rbegin()->second;
    ASSERT_TRUE(res) << row;
    EXPECT_EQ(res->status, c.status) << row;
    EXPECT_EQ(res->body.size(), c.length) << row;
    // Every conditional answer, even a 304, carries the same ETag as the plain one.
    EXPECT_EQ(res->get_header_value("ETag"), tag) << row;
  }

  auto mov = Get("/2024/05/V.MOV");
  ASSERT_TRUE(mov);
  EXPECT_EQ(mov->status, 200);
  // The type follows the suffix in either case: ".MOV" is sent as QuickTime.
  EXPECT_EQ(mov->get_header_value("Content-Type"), "video/quicktime");
  EXPECT_TRUE(mov->body == ReadFile(storage_ + "/2024/05/V.MOV"));

  // HEAD gives the status and the full Content-Length of a GET but no body.
  auto head = Client().Head("/2024/05/v.mp4", Session());
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), size);
  EXPECT_EQ(head->body, "");
}

TEST_F(FileHandlerTest, DownloadsTheFileAsItIs) {
  Photo("2024/05/a.jpg", 640, 360);
  Video("2024/05/v.mp4", 160, 120);
  for (const char* rel : {"2024/05/a.jpg", "2024/05/v.mp4"}) {
    auto res = Get("/" + std::string(rel) + "?download");
    ASSERT_TRUE(res) << rel;
    EXPECT_EQ(res->status, 200) << rel;
    // A download is the stored file byte for byte, not a newly encoded picture.
    EXPECT_TRUE(res->body == ReadFile(storage_ + "/" + rel)) << rel << ": not re-encoded";
    EXPECT_EQ(res->get_header_value("Content-Disposition"),
              "attachment; filename=\"" + BaseName(rel) + "\"");
  }
  auto missing = Get("/2024/05/none.jpg?download");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  // A missing file gives 404 with no attachment header, so a browser saves nothing.
  EXPECT_FALSE(missing->has_header("Content-Disposition"));
}

TEST_F(FileHandlerTest, MissingFilesAnswer404) {
  ASSERT_TRUE(MakeDir(storage_ + "/2024/05/folder.mp4").ok());
  // A folder named like a video, a missing video, and a missing one in capitals at the top level
  // all give 404 with no body.
  ExpectEmptyAnswers({"/2024/05/missing.mp4", "/2024/05/folder.mp4", "/missing.MOV"}, 404);
}

// The first "t" request makes a PNG poster at full video size below thumbnails, at the video's
// path plus ".png", and sends that file.
TEST_F(FileHandlerTest, MakesAPosterOnceAndServesItAsAFile) {
  Video("2024/05/v.mp4", 320, 240);
  const std::string poster = storage_ + "/thumbnails/2024/05/v.mp4.png";
  auto first = Get("/2024/05/v.mp4?t");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->get_header_value("Content-Type"), "image/png");
  const PictureSize size = SizeOf(first->body);
  EXPECT_EQ(size.type, "png");
  EXPECT_EQ(size.width, 320);
  EXPECT_EQ(size.height, 240);
  EXPECT_TRUE(first->body == ReadFile(poster));
  EXPECT_EQ(ListDir(storage_ + "/thumbnails/2024/05"), std::vector<std::string>{"v.mp4.png"});
  // The poster's modification time in nanoseconds, compared again below to show that later
  // requests do not write it again.
  const long long made = MtimeNs(poster);

  // Any value of "t" asks for the poster; it is not made again.
  for (const char* target : {"/2024/05/v.mp4?t=300*300", "/2024/05/v.mp4?t="}) {
    auto again = Get(target);
    ASSERT_TRUE(again) << target;
    EXPECT_EQ(again->status, 200) << target;
    EXPECT_TRUE(again->body == first->body) << target;
  }
  EXPECT_EQ(MtimeNs(poster), made);

  // Once made, the poster is an ordinary file, so byte ranges work on it as on videos.
  auto part = Get("/2024/05/v.mp4?t", "bytes=0-7");
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, first->body.substr(0, 8));
  EXPECT_EQ(part->get_header_value("Content-Range"),
            "bytes 0-7/" + std::to_string(first->body.size()));
}

// Eight threads meet at a latch, so all eight ask for the same new poster at once; each must
// receive the complete file, and only one file may remain, with no partial or temporary one left.
TEST_F(FileHandlerTest, RequestsAtOnceForANewPosterGetTheWholeOne) {
  Video("v.mp4", 320, 240);
  constexpr int kRequests = 8;
  std::vector<std::string> bodies(kRequests);
  std::vector<int> statuses(kRequests);
  // The latch counts down as each thread arrives and releases none until all eight have.
  std::latch start(kRequests);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRequests; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      auto res = Get("/v.mp4?t");
      // -1 marks a request that got no response at all, so it fails the 200 check below.
      statuses[i] = res ? res->status : -1;
      if (res) bodies[i] = res->body;
    });
  }
  for (auto& t : threads)
    t.join();
  const std::string poster = ReadFile(storage_ + "/thumbnails/v.mp4.png");
  EXPECT_EQ(SizeOf(poster).width, 320);
  for (int i = 0; i < kRequests; ++i) {
    EXPECT_EQ(statuses[i], 200) << i;
    EXPECT_TRUE(bodies[i] == poster) << i;
  }
  EXPECT_EQ(ListDir(storage_ + "/thumbnails"), std::vector<std::string>{"v.mp4.png"});
}

// The CRC of a PNG chunk over its type and data.
uint32_t PngCrc(std::string_view bytes) {
  // Bit by bit, starting from all ones and inverted at the end; `0u - (crc & 1u)` is all ones when
  // the low bit is set and zero otherwise, so the polynomial is xored in without a branch.
  uint32_t crc = 0xffffffffu;
  for (const unsigned char b : bytes) {
    crc ^= b;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A poster already in thumbnails is sent as found, even when its video is gone or its header
// claims a size that could never be decoded.
TEST_F(FileHandlerTest, AnExistingPosterIsTakenAsItIs) {
  MakePattern(tmp_ / "frame.png", 50, 40);
  const std::string frame = ReadFile(tmp_ / "frame.png");
  // The same frame with a header chunk claiming a million pixels a side:
  // more than any memory holds, so only a poster that is never decoded
  // can be sent.
  std::string huge = frame;
  // In a PNG the 8-byte signature is followed by the header chunk's 4-byte length and 4-byte type,
  // so width and height, big-endian, start at offset 16.
  huge.replace(16, 8, testing::Be32(1000000) + testing::Be32(1000000));
  // The header chunk's CRC sits after its 13 data bytes, at offset 29, and covers type and data,
  // the 17 bytes from offset 12; without it the file would no longer be a valid PNG.
  huge.replace(29, 4, testing::Be32(PngCrc(std::string_view(huge).substr(12, 17))));
  const struct {
    std::string video;  // gone: only its poster is there
    std::string poster;
  } kPosters[] = {{"gone.mp4", frame}, {"huge.mp4", huge}};
  for (const auto& [video, poster] : kPosters) {
    WriteFile(storage_ + "/thumbnails/2024/05/" + video + ".png", poster);
    auto res = Get("/2024/05/" + video + "?t");
    ASSERT_TRUE(res) << video;
    EXPECT_EQ(res->status, 200) << video;
    EXPECT_TRUE(res->body == poster) << video;
  }
}

TEST_F(FileHandlerTest, PosterThatCannotBeMadeAnswers400) {
  WriteFile(storage_ + "/2024/05/text.mp4", "not a video");
  // The broken poster lies at the top level while its video lies in 2024/05, so "/text2.mp4?t"
  // asks for a video that is not there and must still answer 400.
  WriteFile(storage_ + "/thumbnails/text2.mp4.png", "not a picture either");
  WriteFile(storage_ + "/2024/05/text2.mp4", "not a video");
  ExpectEmptyAnswers({"/2024/05/text.mp4?t", "/2024/05/missing.mp4?t", "/text2.mp4?t"}, 400);
  // The poster's folder may have been made; no poster was.
  EXPECT_EQ(ListDir(storage_ + "/thumbnails"), (std::vector<std::string>{"2024", "text2.mp4.png"}));
  EXPECT_EQ(ListDir(storage_ + "/thumbnails/2024/05"), std::vector<std::string>{});
}

TEST_F(FileHandlerTest, FollowsTheStorageFolderOfSavedSettings) {
  Photo("2024/05/a.jpg", 64, 36);
  const std::string other = tmp_ / "other";
  ASSERT_TRUE(MakeDir(other + "/2024/05").ok());
  MakePattern(other + "/2024/05/a.jpg", 32, 18);
  // Gives the width on 200, the negated status on other answers (for example -404) and 0 when
  // there was no response.
  const auto width = [&](const std::string& target) {
    auto res = Get(target);
    return res && res->status == 200 ? SizeOf(res->body).width : (res ? -res->status : 0);
  };
  // Publishes the setting on the shared bus and waits until it is idle, so the handler has taken
  // the new folder before the next line checks it.
  const auto save = [](nlohmann::json data) {
    NewSvc("setting").Pub("setting.save", std::move(data));
    SharedEventBus().WaitIdle();
  };

  EXPECT_EQ(width("/2024/05/a.jpg"), 64);
  save({{"dir", other}});
  // After the change, the same path is served from the other folder, where a.jpg is 32 pixels
  // wide.
  EXPECT_EQ(handler_->base(), other);
  EXPECT_EQ(width("/2024/05/a.jpg"), 32);

  // No folder: nothing is served, not even a file named by its full path.
  save(nlohmann::json::object());
  EXPECT_EQ(handler_->base(), "");
  EXPECT_EQ(width("/2024/05/a.jpg"), -404);
  // With no folder set, a full path to an existing file also gives 404, so an empty base never
  // means the file system root.
  EXPECT_EQ(width(storage_ + "/2024/05/a.jpg"), -404);

  save({{"dir", storage_}});
  EXPECT_EQ(width("/2024/05/a.jpg"), 64);
}

// A handler that is made and destroyed must not leave behind a listener that fails when the
// setting is published; the bus's failure count must stay the same.
TEST_F(FileHandlerTest, ListenerOutlivesTheHandler) {
  const size_t failures = SharedEventBus().failures();
  { std::shared_ptr<FileHandler> gone = NewFileHandler(tmp_ / "gone"); }
  NewSvc("setting").Pub("setting.save", {{"dir", tmp_ / "new"}});
  SharedEventBus().WaitIdle();
  EXPECT_EQ(SharedEventBus().failures(), failures);
  // The live fixture handler still follows the published folder.
  EXPECT_EQ(handler_->base(), tmp_ / "new");
}

TEST_F(FileHandlerTest, AnswersTheIconForAnyIcoPath) {
  const std::string icon = ReadFile(DirName(QUILLET_BIN) + "/icon.ico");
  ASSERT_GT(icon.size(), 6u);
  EXPECT_EQ(icon.substr(0, 4), std::string("\0\0\1\0", 4));  // an icon file
  // Any path ending in ".ico" or ".ICO", in any folder and with any query, answers the program's
  // icon file, not a file in storage.
  for (const char* target : {"/favicon.ico", "/2024/05/x.ICO", "/a.ico?t=10*10"}) {
    auto res = Get(target);
    ASSERT_TRUE(res) << target;
    EXPECT_EQ(res->status, 200) << target;
    EXPECT_EQ(res->get_header_value("Content-Type"), "image/vnd.microsoft.icon") << target;
    EXPECT_TRUE(res->body == icon) << target;
  }
  auto part = Get("/favicon.ico", "bytes=0-3");
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, icon.substr(0, 4));

  // A context whose folders are the temporary one, where no icon lies, so the icon request must
  // give 404.
  AppContext elsewhere;
  elsewhere.dir = elsewhere.share_dir = tmp_.path();
  SetContext(elsewhere);
  auto missing = Get("/favicon.ico");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

// The media answers the web view keeps: every kind, each with its
// validators.
const std::vector<std::string> kKeptAnswers = {
    "/2024/05/a.jpg?t=200*150", "/2024/05/a.jpg", "/2024/05/b.png?t=100*100",
    "/2024/05/v.mp4?t",         "/2024/05/v.mp4", "/2024/05/a.jpg?download",
    "/2024/05/v.mp4?download",
};

TEST_F(FileHandlerTest, RevalidatedAnswersAre304WithoutMakingAPicture) {
  Photo("2024/05/a.jpg", 640, 360);
  Photo("2024/05/b.png", 320, 240);
  Video("2024/05/v.mp4", 160, 120);
  std::map<std::string, std::string> tags;
  for (const std::string& target : kKeptAnswers) {
    auto res = Get(target);
    ASSERT_TRUE(res) << target;
    EXPECT_EQ(res->status, 200) << target;
    EXPECT_EQ(res->get_header_value("Cache-Control"), "private, no-cache") << target;
    EXPECT_FALSE(res->get_header_value("Last-Modified").empty()) << target;
    tags[target] = res->get_header_value("ETag");
    EXPECT_FALSE(tags[target].empty()) << target;
  }
  // The count after the first pass: the three pictures of kKeptAnswers and one poster; the video
  // and the downloads make no picture.
  const int64_t made = handler_->pictures_made();
  EXPECT_EQ(made, 4) << "three pictures and a poster";

  for (const std::string& target : kKeptAnswers) {
    const std::string tag = tags[target];
    // The opaque part of the tag without the weak prefix, so the matching below can try it written
    // both ways.
    const std::string opaque = tag.starts_with("W/") ? tag.substr(2) : tag;
    // Each If-None-Match that holds the tag, however it is written.
    for (const std::string& held :
         {tag, "W/" + opaque, opaque, "\"other\", " + tag + " ,\"more\"", std::string("*")}) {
      auto res = GetWith(target, {{"If-None-Match", held}});
      ASSERT_TRUE(res) << target << " " << held;
      EXPECT_EQ(res->status, 304) << target << " " << held;
      EXPECT_TRUE(res->body.empty()) << target << " " << held;
      EXPECT_EQ(res->get_header_value("ETag"), tag) << target << " " << held;
      EXPECT_EQ(res->get_header_value("Cache-Control"), "private, no-cache") << target;
    }
    // A tag that does not match gives 200 with the same tag, and the fitted pictures are made
    // again.
    auto other = GetWith(target, {{"If-None-Match", "\"other\""}});
    ASSERT_TRUE(other) << target;
    EXPECT_EQ(other->status, 200) << target;
    EXPECT_EQ(other->get_header_value("ETag"), tag) << target;
  }
  // Only the three fitted pictures sent whole again are counted: the poster already exists on
  // disk, and none of the 304 answers made anything.
  EXPECT_EQ(handler_->pictures_made(), made + 3) << "only the three pictures asked for anew";
  // A HEAD asks the same way.
  httplib::Headers held = Session();
  held.emplace("If-None-Match", tags["/2024/05/a.jpg?t=200*150"]);
  auto head = Client().Head("/2024/05/a.jpg?t=200*150", held);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 304);
  EXPECT_EQ(handler_->pictures_made(), made + 3);
}

// Sets both the seconds and the nanoseconds of the modification time from a stat result.
void SetMtime(const std::string& path, const FileTime& mtime) {
  ASSERT_TRUE(testing::SetModified(path, mtime.sec, mtime.nsec)) << path;
}

// Whatever way a file changes, even one that keeps its size and its
// modification time as a copy keeping times does, its answers change.
TEST_F(FileHandlerTest, AChangedFileGetsANewValidatorAndIsSentAgain) {
  Photo("2024/05/a.jpg", 640, 360);
  Video("2024/05/v.mp4", 160, 120);
  const std::string photo = storage_ + "/2024/05/a.jpg";
  const std::string video = storage_ + "/2024/05/v.mp4";
  MakePattern(tmp_ / "other.jpg", 320, 180);
  const std::string other_photo = ReadFile(tmp_ / "other.jpg");
  const struct {
    std::string what;
    std::string path;
    std::function<void()> change;
  } kChanges[] = {
      {"new content", photo, [&] { WriteFile(photo, other_photo); }},
      {"same bytes written again, time set back", photo,
       [&] {
         // Keeps the time from before the write, so that the rewrite ends with the same size and
         // time and only a deeper check sees the change.
         const Result<FileInfo> st = StatPath(photo);
         ASSERT_TRUE(st.ok()) << st.message();
         WriteFile(photo, ReadFile(photo));
         SetMtime(photo, st->modified);
       }},
      {"replaced by a copy with its times", photo,
       [&] {
         // The copy has the same bytes and is given the original time, then renamed over the file,
         // so what changes is the file itself, not its content or its times.
         std::filesystem::copy_file(testing::FsPath(photo), testing::FsPath(tmp_ / "copy.jpg"));
         const Result<FileInfo> st = StatPath(photo);
         ASSERT_TRUE(st.ok()) << st.message();
         SetMtime(tmp_ / "copy.jpg", st->modified);
         std::filesystem::rename(testing::FsPath(tmp_ / "copy.jpg"), testing::FsPath(photo));
       }},
      {"video cut short", video,
       [&] {
         const std::string bytes = ReadFile(video);
         WriteFile(video, bytes.substr(0, bytes.size() - 1));
       }},
  };
  for (const auto& [what, path, change] : kChanges) {
    // The target path is the file path without the storage prefix, which leaves its leading "/".
    const std::string rel = path.substr(storage_.size());
    // Photos are checked as a thumbnail and a download, the video as a whole stream and a
    // download.
    const std::vector<std::string> targets =
        path == photo ? std::vector<std::string>{rel + "?t=200*150", rel + "?download"}
                      : std::vector<std::string>{rel, rel + "?download"};
    std::map<std::string, std::string> tags;
    for (const std::string& target : targets) {
      auto res = Get(target);
      ASSERT_TRUE(res) << target;
      tags[target] = res->get_header_value("ETag");
    }
    change();
    for (const std::string& target : targets) {
      // Each old tag, sent again after the change, must now miss: 200 with a new ETag.
      auto res = GetWith(target, {{"If-None-Match", tags[target]}});
      ASSERT_TRUE(res) << what << " " << target;
      EXPECT_EQ(res->status, 200) << what << " " << target;
      EXPECT_NE(res->get_header_value("ETag"), tags[target]) << what << " " << target;
      if (target.ends_with("download")) {
        EXPECT_TRUE(res->body == ReadFile(path)) << what << " " << target;
      }
    }
  }
  // Ends after the last photo change, which left other_photo's 320x180 bytes in place; the full
  // picture must have their width.
  auto picture = Get("/2024/05/a.jpg");
  ASSERT_TRUE(picture);
  EXPECT_EQ(SizeOf(picture->body).width, 320) << "the new content is sent";
}

// Tags must differ for every box, for the poster, the video and each download, and must differ
// again for the same files seen through another storage folder.
TEST_F(FileHandlerTest, ValidatorsDifferByStorageFolderAndBox) {
  Photo("2024/05/a.jpg", 640, 360);
  Video("2024/05/v.mp4", 160, 120);
  const auto tag = [&](const std::string& target) {
    auto res = Get(target);
    return res && res->status == 200 ? res->get_header_value("ETag") : std::string("failed");
  };
  // Every box its own picture, so its own tag; the poster, the video and
  // its download each their own.
  const std::vector<std::string> targets = {
      "/2024/05/a.jpg?t=200*150", "/2024/05/a.jpg?t=150*200", "/2024/05/a.jpg?t=100*100",
      "/2024/05/a.jpg?t=200",     "/2024/05/a.jpg",           "/2024/05/a.jpg?download",
      "/2024/05/v.mp4?t",         "/2024/05/v.mp4",           "/2024/05/v.mp4?download",
  };
  std::map<std::string, std::string> tags;
  std::set<std::string> distinct;
  for (const std::string& target : targets) {
    tags[target] = tag(target);
    distinct.insert(tags[target]);
    // Asking twice must give the same tag, so tags depend on the file and the request, not on when
    // they are asked.
    EXPECT_EQ(tag(target), tags[target]) << target << ": the same answer, the same tag";
  }
  // All nine tags must be different, so even "?t=200", which answers the full-size picture, has a
  // tag of its own.
  EXPECT_EQ(distinct.size(), targets.size());
  EXPECT_FALSE(distinct.contains("failed"));

  // The same files, untouched, seen through another storage folder: a
  // page of the other library must not keep this one's pictures.
  const std::string link = tmp_ / "link";
  // The link points to the same folder, so only the base path the handler was given differs.
  if (!testing::MakeLink(storage_, link, true)) return;  // no links under Wine
  handler_->set_base(link);
  for (const std::string& target : targets) {
    auto res = GetWith(target, {{"If-None-Match", tags[target]}});
    ASSERT_TRUE(res) << target;
    EXPECT_EQ(res->status, 200) << target;
    EXPECT_NE(res->get_header_value("ETag"), tags[target]) << target;
  }
}

// Every file and folder below `root`, as paths relative to it.
std::vector<std::string> Tree(const std::string& root) {
  std::vector<std::string> all;
  // Recursive listing also enters the folders made below, so any new poster or folder anywhere in
  // the temporary tree would show up.
  for (const auto& e : std::filesystem::recursive_directory_iterator(testing::FsPath(root))) {
    all.push_back(testing::PathText(std::filesystem::relative(e.path(), testing::FsPath(root))));
  }
  // Sorted, so the before and after listings can be compared directly.
  std::sort(all.begin(), all.end());
  return all;
}

// Paths that climb above the storage folder, whether written plainly, percent-encoded, with
// backslashes or with NUL bytes, must answer 400 with no body and leave no file created anywhere.
TEST_F(FileHandlerTest, NothingOutsideTheStorageFolderIsReached) {
  Photo("2024/05/a.jpg", 64, 36);
  MakePattern(tmp_ / "secret.jpg", 64, 36);
  MakeVideo(tmp_ / "secret.mp4", 64, 48);
  WriteFile(tmp_ / "secret.ico", "secret icon");
  const std::string secret_video = ReadFile(tmp_ / "secret.mp4");
  // The temporary folder's path with each "/" encoded.
  std::string encoded_tmp;
  for (char c : tmp_.path())
    encoded_tmp += c == '/' ? std::string("%2F") : std::string(1, c);
  const std::vector<std::string> before = Tree(tmp_.path());

  const struct {
    std::string target;
    int status;
  } cases[] = {
      {"/../secret.mp4", 400},
      {"/2024/../../secret.mp4", 400},
      {"/2024/05/../../../secret.mp4", 400},
      {"/%2e%2e/secret.mp4", 400},
      {"/%2E%2E/secret.mp4", 400},
      {"/.%2e/secret.mp4", 400},
      {"/..%2fsecret.mp4", 400},
      {"/2024%2F..%2F..%2Fsecret.mp4", 400},
      {"/..\\secret.mp4", 400},
      {"/..%5csecret.mp4", 400},
      {"/%5C..%5Csecret.mp4", 400},
      {"/2024/05/a.jpg%00/../../../secret.mp4", 400},
      {"/secret.mp4%00.mp4", 400},
      {"/../secret.jpg", 400},
      {"/%2e%2e/secret.jpg?t=10*10", 400},
      {"/..%2F2024/05/a.jpg", 400},  // even back inside
      {"/../secret.mp4?t", 400},
      {"/%2e%2e%2fsecret.mp4?t=1*1", 400},
      {"/../secret.ico", 400},
      // A full path stays below the storage folder.
      {"/" + tmp_ / "secret.mp4", 404},
      {"/" + encoded_tmp + "%2Fsecret.mp4", 404},
      {"/" + encoded_tmp + "%2Fsecret.mp4?t", 400},  // no video there to make a poster of
      {"/" + tmp_ / "secret.jpg", 400},              // no picture there
  };
  for (const auto& c : cases) {
    auto res = Get(c.target);
    ASSERT_TRUE(res) << c.target;
    EXPECT_EQ(res->status, c.status) << c.target;
    EXPECT_EQ(res->body, "") << c.target;
  }
  EXPECT_EQ(Tree(tmp_.path()), before);  // no poster made anywhere

  // The same names inside the storage folder are served.
  auto inside = Get("/2024%2F05%2Fa.jpg");
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->status, 200);
  EXPECT_EQ(SizeOf(inside->body).width, 64);
}

TEST_F(FileHandlerTest, ManyThumbnailsAtOnceStayWithinMemory) {
  // Twelve-megapixel camera-like photos: a test picture under grain.
  constexpr int kPhotos = 4;
  ASSERT_TRUE(MakeDir(storage_ + "/2024/05").ok());
  // Four 4000x3000 frames of a moving test pattern with noise added, written as p1.jpg to p4.jpg
  // by the "%d" pattern.
  Tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
        "testsrc2=size=4000x3000:rate=1,noise=alls=10:allf=t", "-frames:v", std::to_string(kPhotos),
        "-q:v", "3", storage_ + "/2024/05/p%d.jpg"});
  const struct {
    std::string box;
    int width, height;
  } boxes[] = {// 548 / 4000 * 3000 is 410.99998 in single precision, cut to 410.
               {"548*548", 548, 410},
               {"300*300", 300, 225},
               {"150*400", 150, 112},
               {"1920*1080", 1440, 1080}};

  constexpr int kRequests = 200;
  std::vector<int> statuses(kRequests, -1);
  std::vector<std::string> errors(kRequests);
  std::vector<PictureSize> sizes(kRequests);
  std::latch start(kRequests);
  std::vector<std::thread> threads;
  threads.reserve(kRequests);
  for (int i = 0; i < kRequests; ++i) {
    threads.emplace_back([&, i] {
      const std::string target =
          "/2024/05/p" + std::to_string(i % kPhotos + 1) + ".jpg?t=" + boxes[i / kPhotos % 4].box;
      start.arrive_and_wait();
      auto res = Get(target);
      if (!res) {
        // A request that got no response keeps status -1 and records the client's error text,
        // which the check below prints.
        errors[i] = httplib::to_string(res.error());
        return;
      }
      statuses[i] = res->status;
      sizes[i] = SizeOf(res->body);
    });
  }
  for (auto& t : threads)
    t.join();
  for (int i = 0; i < kRequests; ++i) {
    EXPECT_EQ(statuses[i], 200) << i << " " << errors[i];
    EXPECT_EQ(sizes[i].type, "jpeg") << i;
    EXPECT_EQ(sizes[i].width, boxes[i / kPhotos % 4].width) << i;
    EXPECT_EQ(sizes[i].height, boxes[i / kPhotos % 4].height) << i;
  }
  // The process's highest memory use, in MiB, must stay under one GiB after all 200 fits.
  const long peak_mib = static_cast<long>(testing::PeakMemoryBytes() >> 20);
  std::printf("peak memory: %ld MiB\n", peak_mib);
  EXPECT_LT(peak_mib, 1024);
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

using testing::ExpectWithinAddressSpace;
using testing::WithJpegFrame;
using testing::WithPngSize;

// Pictures whose headers claim more pixels than the program decodes answer
// 400 from their header, at full size and as thumbnails alike, while a real
// picture of some size is still answered whole. The requests run in a
// child process under an address-space limit, so that a handler which
// decodes them anyway fails there, not on the machine's memory.
TEST_F(FileHandlerTest, PictureBombsAnswer400) {
  // The sanitizer reserves large address ranges of its own, so the limit would fail the process
  // for reasons other than the handler.
  if (testing::kAddressSanitizer) {
    GTEST_SKIP() << "an address-space limit cannot hold under AddressSanitizer";
  }
  ASSERT_TRUE(MakeDir(storage_ + "/2024/05").ok());
  testing::MakeNoise(tmp_ / "small.jpg", 64, 48);
  testing::MakeNoise(tmp_ / "small.png", 64, 48);
  // The noise JPEG with its frame header changed to a claimed size of 65500x65500, while the data
  // stays that of the small picture.
  WriteFile(storage_ + "/2024/05/bomb.jpg",
            WithJpegFrame(ReadFile(tmp_ / "small.jpg"), 65500, 65500));
  WriteFile(storage_ + "/2024/05/wide.jpg",
            WithJpegFrame(ReadFile(tmp_ / "small.jpg"), 20000, 20000));
  WriteFile(storage_ + "/2024/05/grey.png",
            WithPngSize(ReadFile(tmp_ / "small.png"), 30000, 30000));
  // A real 9000x6000 picture, large but under the limit, which must still be decoded and sent
  // whole.
  Tool({"vips", "gaussnoise", storage_ + "/2024/05/large.jpg", "9000", "6000"});
  // Runs the body in a child process limited to 3 GiB of address space; the body gathers every
  // failure into one string that it returns.
  ExpectWithinAddressSpace(uint64_t{3} << 30, [&] {
    std::string failures;
    for (const char* name : {"bomb.jpg", "wide.jpg", "grey.png"}) {
      for (const char* t : {"", "200*200", "999999999*999999999"}) {
        MediaRequest req;
        req.path = std::string("/2024/05/") + name;
        // An empty entry gives a request with no "t", the full-size case; the others ask for a
        // normal and an oversized box.
        if (*t != '\0') req.params.emplace("t", t);
        // Calls the handler directly, not through HTTP, so the answer is read as its variant of
        // error or bytes.
        const MediaAnswer answer = handler_->Answer(req);
        const auto* error = std::get_if<MediaError>(&answer);
        // Anything but a 400 error, including sent bytes, counts as a failure.
        if (error == nullptr || error->status != 400) {
          failures += req.path + "?t=" + t + " answered no 400\n";
        }
      }
    }
    MediaRequest large;
    large.path = "/2024/05/large.jpg";
    const MediaAnswer answer = handler_->Answer(large);
    const auto* bytes = std::get_if<MediaBytes>(&answer);
    if (bytes == nullptr || SizeOf(bytes->bytes).width != 9000) failures += "large.jpg not whole\n";
    return failures;
  });
}

// A link placed in the storage folder, to a file or to a folder outside it
// (or even inside it), is never followed: not for a picture, a video, a
// download, a thumbnail or a poster. Nothing is made anywhere for them.
TEST_F(FileHandlerTest, LinksInTheStorageFolderAreNotFollowed) {
  Photo("2024/05/a.jpg", 64, 36);
  Video("2024/05/v.mp4", 64, 48);
  const std::string outside = tmp_ / "outside";
  WriteFile(outside + "/passwd", "root:x:0:0:root:/root:/bin/bash\n");
  MakePattern(outside + "/secret.jpg", 64, 36);
  MakeVideo(outside + "/secret.mp4", 64, 48);
  ASSERT_TRUE(MakeDir(storage_ + "/2019/01").ok());
  const std::pair<std::string, std::string> kLinks[] = {
      {outside + "/passwd", "2019/01/passwd.mp4"},
      {outside + "/passwd", "2019/01/passwd.jpg"},
      {outside + "/secret.jpg", "2019/01/secret.jpg"},
      {outside + "/secret.mp4", "2019/01/secret.mp4"},
      {storage_ + "/2024/05/a.jpg", "2019/01/alias.jpg"},  // inside, still a link
      {"/", "root"},
      {outside, "away"},
  };
  // The third argument marks links whose names do not end in ".jpg" or ".mp4", the links to
  // folders, as folder links.
  for (const auto& [target, link] : kLinks) {
    if (!testing::MakeLink(target, storage_ + "/" + link,
                           !link.ends_with(".jpg") && !link.ends_with(".mp4"))) {
      GTEST_SKIP() << "no symbolic links here (Wine makes none)";
    }
  }
  const std::vector<std::string> before = Tree(tmp_.path());
  // A path that goes through the "root" link, then follows the outside folder's full path down
  // from the file system root.
  const std::string via_root = "/root" + outside;
  const struct {
    std::string target;
    int status;
  } kCases[] = {
      {"/2019/01/passwd.mp4", 404},
      {"/2019/01/passwd.mp4?download", 404},
      {"/2019/01/passwd.mp4?t", 404},
      {"/2019/01/passwd.jpg", 400},
      {"/2019/01/passwd.jpg?download", 404},
      {"/2019/01/secret.jpg", 400},
      {"/2019/01/secret.jpg?t=10*10", 400},
      {"/2019/01/secret.jpg?download", 404},
      {"/2019/01/secret.mp4", 404},
      {"/2019/01/secret.mp4?t", 404},
      {"/2019/01/alias.jpg", 400},
      {"/2019/01/alias.jpg?download", 404},
      {via_root + "/passwd.mp4", 404},
      {via_root + "/secret.mp4", 404},
      {via_root + "/secret.mp4?download", 404},
      {via_root + "/secret.mp4?t", 404},
      {via_root + "/secret.jpg", 400},
      {via_root + "/secret.jpg?t=10*10", 400},
      {"/away/secret.jpg?download", 404},
      {"/away/secret.mp4", 404},
      {"/away/secret.mp4?t", 404},
  };
  for (const auto& c : kCases) {
    auto res = Get(c.target);
    ASSERT_TRUE(res) << c.target;
    EXPECT_EQ(res->status, c.status) << c.target;
    EXPECT_EQ(res->body, "") << c.target;
  }
  // No poster was made for any linked video, at any place in the temporary tree.
  EXPECT_EQ(Tree(tmp_.path()), before);  // no poster made anywhere

  // The files themselves are served.
  ExpectPictures({{"/2024/05/a.jpg", "jpeg", 64, 36}},
                 [&](const std::string& t) { return Get(t); });
  // Real files beside the links are still served: the video, its poster and a download.
  for (const char* target : {"/2024/05/v.mp4", "/2024/05/v.mp4?t", "/2024/05/a.jpg?download"}) {
    auto res = Get(target);
    ASSERT_TRUE(res) << target;
    EXPECT_EQ(res->status, 200) << target;
  }
}

// A poster belongs to its video's place in the storage folder: two videos
// of one name have two posters, and a video that is not there gets none of
// another's. A poster an older library keeps under the bare name is not
// taken for a video in a folder; that video's poster is made anew.
TEST_F(FileHandlerTest, PostersAreKeptByTheVideosPath) {
  // Two videos with the same name in different month folders, of different sizes, so each poster
  // shows from its width which video it came from.
  Video("2024/05/v.mp4", 320, 240);
  Video("2024/06/v.mp4", 160, 120);
  ASSERT_TRUE(MakeDir(storage_ + "/thumbnails").ok());
  // A 50x40 poster kept under the bare name at the top of thumbnails, belonging to no video in a
  // folder.
  MakePattern(storage_ + "/thumbnails/v.mp4.png", 50, 40);
  const struct {
    std::string target;
    int width;
  } kPosters[] = {{"/2024/05/v.mp4?t", 320}, {"/2024/06/v.mp4?t", 160}};
  for (const auto& [target, width] : kPosters) {
    auto res = Get(target);
    ASSERT_TRUE(res) << target;
    EXPECT_EQ(res->status, 200) << target;
    EXPECT_EQ(SizeOf(res->body).width, width) << target;
  }
  // Each poster is stored under its video's relative path, not just under its name.
  EXPECT_EQ(SizeOf(ReadFile(storage_ + "/thumbnails/2024/05/v.mp4.png")).width, 320);
  EXPECT_EQ(SizeOf(ReadFile(storage_ + "/thumbnails/2024/06/v.mp4.png")).width, 160);
  // A month with no video and a path with an extra leading folder both answer 400 and get none of
  // the other posters.
  ExpectEmptyAnswers({"/2024/07/v.mp4?t", "/v2/2024/05/v.mp4?t"}, 400);
  // A video directly in the storage folder keeps the poster it had.
  Video("v.mp4", 64, 48);
  auto top = Get("/v.mp4?t");
  ASSERT_TRUE(top);
  // The video at the top level matches the bare-name poster, which is found and sent instead of
  // being made again, so it keeps the 50 pixel width.
  EXPECT_EQ(SizeOf(top->body).width, 50);
}

}  // namespace
}  // namespace quillet
