// The media handler's answers as the server sends them, over a real
// loopback server, with answers made by the test.
#include "http/media_response.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "http/server.h"
#include "support/test_util.h"

namespace quillet {
namespace {

using testing::TempDir;
using testing::WriteFile;

// The server gets no pages, so only the session check and the media handler answer.
const PageFiles kNoPages;
// Ten bytes, where each byte is its own offset. That lets ranges be read by eye: bytes=2-4 gives
// "234".
constexpr const char* kContent = "0123456789";
// 1994-11-06 08:49:37 UTC.
const Validators kStrong{"abc", false, 784111777};

// SetUp writes the file and installs one handler for the whole fixture. The handler records the
// request under mu_ and then defers to answer_, which each test replaces before it sends requests.
class MediaResponseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(file_, kContent);
    server_.SetMediaHandler([this](const MediaRequest& req) {
      // The handler runs on a server thread, so the recorded fields are written under the lock.
      std::lock_guard lock(mu_);
      last_path_ = req.path;
      last_t_ = req.param("t");
      last_download_ = req.has_param("download");
      last_other_ = req.has_param("other");
      return answer_(req);
    });
    ASSERT_TRUE(server_.Start().ok());
  }

  /// A GET of `target` with the session and the headers `more`.
  httplib::Result Get(const std::string& target, const httplib::Headers& more = {}) const {
    // Each Get uses a fresh client with a 10 s read timeout.
    httplib::Client c("127.0.0.1", server_.port());
    c.set_read_timeout(10, 0);
    // The session cookie is built from token_ so every request passes the session check. The
    // headers in `more` are added alongside it.
    httplib::Headers h{{"Cookie", std::string(WebServer::kCookie) + "=" + token_}};
    h.insert(more.begin(), more.end());
    return c.Get(target.c_str(), h);
  }

  TempDir tmp_;
  // Member order matters: tmp_ must come before file_, and token_ before server_, because their
  // initializers read those members.
  const std::string file_ = tmp_ / "media.bin";
  const std::string token_ = NewSessionToken();
  WebServer server_{token_, &kNoPages};
  // The default answer is NotMedia, which the server turns into 501.
  std::function<MediaAnswer(const MediaRequest&)> answer_ = [](const MediaRequest&) {
    return NotMedia{};
  };
  std::mutex mu_;
  std::string last_path_, last_t_;  // guarded by mu_
  bool last_download_ = false;      // guarded by mu_
  bool last_other_ = false;         // guarded by mu_
};

TEST_F(MediaResponseTest, FilesAnswerTheRangeAskedForUnderTheirValidators) {
  answer_ = [this](const MediaRequest&) { return MediaFile(file_, "video/mp4", kStrong); };
  const struct {
    httplib::Headers headers;
    int status;
    std::string body;
    std::string content_range;
  } kCases[] = {
      {{}, 200, kContent, ""},
      {{{"Range", "bytes=2-4"}}, 206, "234", "bytes 2-4/10"},
      {{{"Range", "bytes=-3"}}, 206, "789", "bytes 7-9/10"},
      {{{"Range", "bytes=8-20"}}, 206, "89", "bytes 8-9/10"},
      {{{"Range", "bytes=2-4"}, {"If-Range", "\"abc\""}}, 206, "234", "bytes 2-4/10"},
      // Another content, a weak tag or a date: the whole file.
      {{{"Range", "bytes=2-4"}, {"If-Range", "\"abd\""}}, 200, kContent, ""},
      {{{"Range", "bytes=2-4"}, {"If-Range", "W/\"abc\""}}, 200, kContent, ""},
      {{{"Range", "bytes=2-4"}, {"If-Range", "Sun, 06 Nov 1994 08:49:37 GMT"}}, 200, kContent, ""},
      {{{"Range", "bytes=10-"}}, 416, "", "bytes */10"},
  };
  for (const auto& c : kCases) {
    // Each row is labelled by its last header's value, such as the If-Range text.
    const std::string row = c.headers.empty() ? "no headers" : c.headers.rbegin()->second;
    auto res = Get("/a.mp4", c.headers);
    ASSERT_TRUE(res) << row;
    EXPECT_EQ(res->status, c.status) << row;
    EXPECT_EQ(res->body, c.body) << row;
    EXPECT_EQ(res->get_header_value("Content-Range"), c.content_range) << row;
    EXPECT_EQ(res->get_header_value("Accept-Ranges"), "bytes") << row;
    // A 416 carries no validators, so the remaining header checks are skipped for it.
    if (c.status == 416) {
      EXPECT_FALSE(res->has_header("ETag")) << row;
      continue;
    }
    EXPECT_EQ(res->get_header_value("Content-Type"), "video/mp4") << row;
    EXPECT_EQ(res->get_header_value("ETag"), "\"abc\"") << row;
    // This is kStrong's time in seconds, written as an HTTP date.
    EXPECT_EQ(res->get_header_value("Last-Modified"), "Sun, 06 Nov 1994 08:49:37 GMT") << row;
    EXPECT_EQ(res->get_header_value("Cache-Control"), "private, no-cache") << row;
  }
}

// Content-Disposition appears only when the file is sent. Both a missing path and a folder answer
// 404 with no ETag.
TEST_F(MediaResponseTest, DownloadsNameTheFileOnlyWhenItIsSent) {
  const struct {
    std::string path;
    int status;
    std::string disposition;
  } kCases[] = {
      {file_, 200, "attachment; filename=\"a b.jpg\""},
      {tmp_ / "missing.jpg", 404, ""},
      {tmp_.path(), 404, ""},  // a folder
  };
  for (const auto& c : kCases) {
    // The row is captured by reference, and answer_ is replaced before each Get, so the handler
    // sees the current row.
    answer_ = [&c](const MediaRequest&) {
      MediaFile file(c.path, "image/jpeg", kStrong);
      file.download_name = "a b.jpg";
      return file;
    };
    auto res = Get("/a.jpg?download");
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path;
    EXPECT_EQ(res->get_header_value("Content-Disposition"), c.disposition) << c.path;
    EXPECT_EQ(res->has_header("ETag"), c.status == 200) << c.path;
  }
}

// MediaBytes ignores Range entirely. Its weak validator shows as a W/ tag, and time 0 shows as the
// epoch date.
TEST_F(MediaResponseTest, BytesAreSentWholeWhateverRangeIsAskedFor) {
  answer_ = [](const MediaRequest&) {
    return MediaBytes("a picture", "image/png", Validators{"xyz", true, 0});
  };
  for (const char* range : {"", "bytes=0-1", "bytes=100-"}) {
    // An empty range string means no Range header at all.
    auto res =
        Get("/a.png", range[0] == '\0' ? httplib::Headers{} : httplib::Headers{{"Range", range}});
    ASSERT_TRUE(res) << range;
    EXPECT_EQ(res->status, 200) << range;
    EXPECT_EQ(res->body, "a picture") << range;
    EXPECT_FALSE(res->has_header("Content-Range")) << range;
    EXPECT_EQ(res->get_header_value("Content-Type"), "image/png") << range;
    EXPECT_EQ(res->get_header_value("ETag"), "W/\"xyz\"") << range;
    EXPECT_EQ(res->get_header_value("Last-Modified"), "Thu, 01 Jan 1970 00:00:00 GMT") << range;
  }
}

// The handler asks whether the client holds the content before it makes
// it, and answers 304 when it does.
TEST_F(MediaResponseTest, HeldReadsIfNoneMatchWeakly) {
  // The same table runs with a strong tag and then a weak one. Every status stays the same, so the
  // comparison ignores the W/ marker on either side.
  for (const bool weak : {false, true}) {
    const Validators v{"abc", weak, 784111777};
    answer_ = [&v](const MediaRequest& req) -> MediaAnswer {
      if (req.held(v)) return MediaNotModified(v);
      return MediaBytes("made", "image/jpeg", v);
    };
    const std::string etag = weak ? "W/\"abc\"" : "\"abc\"";
    // The list may carry spaces and tabs around its commas. An unquoted abc, an empty header, or a
    // tag that only starts with abc does not match.
    const struct {
      std::optional<std::string> if_none_match;
      int status;
    } kCases[] = {
        {std::nullopt, 200},
        {"\"abc\"", 304},
        {"W/\"abc\"", 304},
        {"*", 304},
        {"\"x\", \"abc\"", 304},
        {" \"x\" ,\t\"abc\"\t, \"y\"", 304},
        {"\"abcd\"", 200},
        {"abc", 200},  // not quoted: another tag
        {"", 200},
        {"\"x\", \"y\"", 200},
    };
    for (const auto& c : kCases) {
      const std::string row = etag + " " + c.if_none_match.value_or("(none)");
      auto res =
          Get("/a.jpg", c.if_none_match ? httplib::Headers{{"If-None-Match", *c.if_none_match}}
                                        : httplib::Headers{});
      ASSERT_TRUE(res) << row;
      EXPECT_EQ(res->status, c.status) << row;
      // A 304 has no body but still sends ETag, Last-Modified and Cache-Control.
      EXPECT_EQ(res->body, c.status == 304 ? "" : "made") << row;
      EXPECT_EQ(res->get_header_value("ETag"), etag) << row;
      EXPECT_EQ(res->get_header_value("Last-Modified"), "Sun, 06 Nov 1994 08:49:37 GMT") << row;
      EXPECT_EQ(res->get_header_value("Cache-Control"), "private, no-cache") << row;
    }
  }
}

// Error answers carry no ETag even when a Range header is sent. The optional text of MediaError
// becomes the body.
TEST_F(MediaResponseTest, ErrorsAnswerTheirStatusAndText) {
  const struct {
    MediaAnswer answer;
    int status;
    std::string body;
  } kCases[] = {
      {MediaError(400), 400, ""},
      {MediaError(404), 404, ""},
      {MediaError(403, "no entry"), 403, "no entry"},
      {NotMedia{}, 501, ""},  // the server's own answer
  };
  for (const auto& c : kCases) {
    answer_ = [&c](const MediaRequest&) { return c.answer; };
    auto res = Get("/a.jpg", {{"Range", "bytes=0-1"}});
    ASSERT_TRUE(res) << c.status;
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.body) << c.status;
    EXPECT_FALSE(res->has_header("ETag")) << c.status;
  }
}

TEST_F(MediaResponseTest, RequestsCarryTheDecodedPathAndTheQuery) {
  // %20 and %2F decode to a space and a slash inside the path. The download parameter counts as
  // present without a value.
  ASSERT_TRUE(Get("/2024/a%20b%2Fc.jpg?t=10*20&t=30&download"));
  // The response comes back after the handler has written the fields, so they are set by the time
  // the lock is taken here.
  std::lock_guard lock(mu_);
  EXPECT_EQ(last_path_, "/2024/a b/c.jpg");
  EXPECT_EQ(last_t_, "10*20") << "the first of a repeated parameter";
  EXPECT_TRUE(last_download_);
  EXPECT_FALSE(last_other_);
}

}  // namespace
}  // namespace quillet
