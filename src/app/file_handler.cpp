#include "app/file_handler.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/layout.h"
#include "base/log.h"
#include "base/startup.h"
#include "base/text.h"
#include "data/value.h"
#include "media/thumbnail.h"
#include "net/htp.h"
#include "records/setting.h"
#include "services/setting_svc.h"

namespace quillet {

namespace {

constexpr std::string_view kIconFile = "icon.ico";
constexpr int kJpegQuality = 95;
constexpr size_t kReadChunk = 256 * 1024;
// Pictures made at once per core. One picture keeps one core busy (libvips
// runs each on a single thread), and a second per core hides the reads.
constexpr unsigned kSlotsPerCore = 2;

enum class Kind { kNone, kPicture, kVideo, kIcon };

Kind KindOf(std::string_view path) {
  if (HasSuffix(path, kImageExts)) return Kind::kPicture;
  if (HasSuffix(path, kVideoExts)) return Kind::kVideo;
  if (HasSuffix(path, {".ico"})) return Kind::kIcon;
  return Kind::kNone;
}

// One side of a "t" box: a whole number in decimal, anything else 0, and at
// most FileHandler::kMaxSide.
int ParseSide(std::string_view text) {
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return 0;
  }
  int side = 0;
  for (char c : text) {
    side = side * 10 + (c - '0');
    if (side > FileHandler::kMaxSide) return FileHandler::kMaxSide;
  }
  return side;
}

// "W*H" cut at its first "*"; without one, all of it is the width.
std::vector<int> ParseBox(std::string_view t) {
  const size_t star = t.find('*');
  if (star == std::string_view::npos) return {ParseSide(t), 0};
  return {ParseSide(t.substr(0, star)), ParseSide(t.substr(star + 1))};
}

std::string_view ContentTypeOf(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".mp4", "video/mp4"},  {".mov", "video/quicktime"},          {".png", "image/png"},
      {".jpg", "image/jpeg"}, {".ico", "image/vnd.microsoft.icon"},
  };
  const size_t dot = path.find_last_of("./");
  if (dot != std::string_view::npos && path[dot] == '.') {
    const std::string ext = ToLower(path.substr(dot));
    for (const auto& [suffix, type] : kTypes) {
      if (ext == suffix) return type;
    }
  }
  return "application/octet-stream";
}

// httplib 0.11 cuts every answer to the request's byte ranges after the
// handler returns: it keeps the handler's status (a cut picture under 200),
// never clamps a range's end to the content, and asks a content provider
// for offsets past its end. So each answer here deals with the ranges
// itself and leaves none to httplib. The request is httplib's own mutable
// object, handed to handlers as const.
httplib::Ranges TakeRanges(const httplib::Request& req) {
  return std::exchange(const_cast<httplib::Request&>(req).ranges, {});
}

struct Span {
  uint64_t first = 0;
  uint64_t length = 0;
  bool ranged = false;  // answers one range asked for (206), even all of it
};

// The part of `size` bytes one range asks for; nothing when it lies past
// the end. Several ranges are answered with the whole content, as a server
// may; httplib has already refused ranges it cannot read (416). A range
// that covers the whole file ("bytes=0-", a player's first request) is
// still answered as a range: players take a 200 for a stream they cannot
// seek in.
std::optional<Span> PickRange(const httplib::Ranges& ranges, uint64_t size) {
  if (ranges.size() != 1) return Span{0, size};
  const auto [first, last] = ranges.front();
  if (first < 0 && last < 0) return Span{0, size};
  if (first < 0) {  // the last `last` bytes
    if (last == 0 || size == 0) return std::nullopt;
    const uint64_t length = std::min<uint64_t>(static_cast<uint64_t>(last), size);
    return Span{size - length, length, true};
  }
  const auto from = static_cast<uint64_t>(first);
  if (from >= size) return std::nullopt;
  const uint64_t to =
      last < 0 ? size - 1 : std::min<uint64_t>(static_cast<uint64_t>(last), size - 1);
  if (to < from) return Span{0, size};
  return Span{from, to - from + 1, true};
}

struct OpenFile {
  explicit OpenFile(int descriptor) : fd(descriptor) {}
  ~OpenFile() { ::close(fd); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  const int fd;
};

int StatusForOpenError(int err) {
  if (err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG || err == ELOOP) return 404;
  if (err == EACCES || err == EPERM) return 403;
  return 500;
}

// Serves a file of the storage or application folder with byte ranges.
void ServeFile(const httplib::Ranges& ranges, httplib::Response& res, const std::string& path) {
  // Not blocking: a pipe under a media name would otherwise hold the thread.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    res.status = StatusForOpenError(errno);
    return;
  }
  auto file = std::make_shared<OpenFile>(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    res.status = 500;
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    res.status = 404;
    return;
  }
  const auto size = static_cast<uint64_t>(st.st_size);
  res.set_header("Accept-Ranges", "bytes");
  const std::optional<Span> span = PickRange(ranges, size);
  if (!span) {
    res.status = 416;
    res.set_header("Content-Range", "bytes */" + std::to_string(size));
    return;
  }
  const std::string type(ContentTypeOf(path));
  res.status = span->ranged ? 206 : 200;
  if (span->ranged) {
    res.set_header("Content-Range", "bytes " + std::to_string(span->first) + "-" +
                                        std::to_string(span->first + span->length - 1) + "/" +
                                        std::to_string(size));
  }
  if (span->length == 0) {
    res.set_content("", type);
    return;
  }
  auto buffer = std::make_shared<std::vector<char>>();
  res.set_content_provider(
      span->length, type,
      [file, buffer, first = span->first](size_t offset, size_t length, httplib::DataSink& sink) {
        buffer->resize(std::min(length, kReadChunk));
        ssize_t n;
        do {
          n = ::pread(file->fd, buffer->data(), buffer->size(), static_cast<off_t>(first + offset));
        } while (n < 0 && errno == EINTR);
        // A file cut short while it is sent ends the answer early.
        if (n <= 0) return false;
        return sink.write(buffer->data(), static_cast<size_t>(n));
      });
}

// An answer's validators. The pages' media answers are kept by the web
// view and asked again with If-None-Match; the answer is then 304 as long
// as the validator is the same, found by a stat and nothing more.
struct Validators {
  std::string etag;
  std::string last_modified;
};

// A file's content as far as a stat shows it: a file rewritten in place
// keeps its inode but gets a new ctime (which no program can set back, as
// it can mtime), one replaced by a rename gets another inode; the times to
// the nanosecond. "-" for a file that is not there.
std::string StatText(const struct stat* st) {
  if (st == nullptr) return "-";
  const auto n = [](auto v) { return std::to_string(v); };
  return n(st->st_dev) + ":" + n(st->st_ino) + ":" + n(st->st_size) + ":" + n(st->st_mtim.tv_sec) +
         "." + n(st->st_mtim.tv_nsec) + ":" + n(st->st_ctim.tv_sec) + "." + n(st->st_ctim.tv_nsec);
}

// "Sun, 06 Nov 1994 08:49:37 GMT", in English whatever the locale.
std::string HttpDate(time_t t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct tm tm {};
  ::gmtime_r(&t, &tm);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return text;
}

// The validators of an answer made as `variant` says (the kind of answer
// and, for a picture, its box) from `files` (null for one not there) below
// the storage folder `base`: another folder, another box or another content
// of a file gives another entity tag. A picture made on the fly is the
// same picture, not the same bytes, for as long as the tag stays: a weak
// tag.
Validators MakeValidators(std::string_view base, std::string_view variant,
                          std::initializer_list<const struct stat*> files, bool weak) {
  std::string identity = std::string(base) + '\0' + std::string(variant);
  time_t modified = 0;
  for (const struct stat* st : files) {
    identity += '\0' + StatText(st);
    if (st != nullptr) modified = std::max(modified, st->st_mtim.tv_sec);
  }
  return {(weak ? "W/\"" : "\"") + Md5Hex(identity) + "\"", HttpDate(modified)};
}

// The entity tags of an If-None-Match or If-Range header.
std::vector<std::string_view> EntityTags(std::string_view header) {
  std::vector<std::string_view> tags;
  while (!header.empty()) {
    const size_t comma = header.find(',');
    std::string_view tag = header.substr(0, comma);
    header = comma == std::string_view::npos ? "" : header.substr(comma + 1);
    while (!tag.empty() && (tag.front() == ' ' || tag.front() == '\t'))
      tag.remove_prefix(1);
    while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t'))
      tag.remove_suffix(1);
    if (!tag.empty()) tags.push_back(tag);
  }
  return tags;
}

std::string_view Opaque(std::string_view tag) {
  return tag.starts_with("W/") ? tag.substr(2) : tag;
}

void SetValidators(httplib::Response& res, const Validators& v) {
  res.set_header("ETag", v.etag);
  res.set_header("Last-Modified", v.last_modified);
  // Kept by the web view, but asked again each time it is shown.
  res.set_header("Cache-Control", "private, no-cache");
}

// Answers 304 with the validators when the request's If-None-Match holds
// the entity tag (compared weakly, as for a GET) or "*"; true when it did.
// If-Modified-Since alone is not honoured: a file rewritten within the
// second of its date would keep an old picture.
bool NotModified(const httplib::Request& req, httplib::Response& res, const Validators& v) {
  if (!req.has_header("If-None-Match")) return false;
  const std::string header = req.get_header_value("If-None-Match");
  for (const std::string_view tag : EntityTags(header)) {
    if (tag == "*" || Opaque(tag) == Opaque(v.etag)) {
      res.status = 304;
      SetValidators(res, v);
      return true;
    }
  }
  return false;
}

// Whether the byte ranges of the request may be sent: only when an
// If-Range it has names this very content by a strong tag. A date there
// names a content only to the second, so the whole is sent instead.
bool RangesHold(const httplib::Request& req, const Validators& v) {
  if (!req.has_header("If-Range")) return true;
  const std::string tag = req.get_header_value("If-Range");
  return !tag.starts_with("W/") && !v.etag.starts_with("W/") && tag == v.etag;
}

// A slot among the pictures made at once, held for its scope.
class Slot {
 public:
  explicit Slot(std::counting_semaphore<>& slots) : slots_(slots) { slots_.acquire(); }
  ~Slot() { slots_.release(); }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

 private:
  std::counting_semaphore<>& slots_;
};

}  // namespace

// Holds one poster path for its scope: a second request for the same
// poster waits until the first has made it, and then finds it made.
class FileHandler::PosterLock {
 public:
  PosterLock(FileHandler& handler, std::string path) : handler_(handler), path_(std::move(path)) {
    std::unique_lock lock(handler_.posters_mu_);
    handler_.poster_done_.wait(lock, [&] { return !handler_.posters_made_now_.contains(path_); });
    handler_.posters_made_now_.insert(path_);
  }
  ~PosterLock() {
    {
      std::lock_guard lock(handler_.posters_mu_);
      handler_.posters_made_now_.erase(path_);
    }
    handler_.poster_done_.notify_all();
  }
  PosterLock(const PosterLock&) = delete;
  PosterLock& operator=(const PosterLock&) = delete;

 private:
  FileHandler& handler_;
  const std::string path_;
};

FileHandler::FileHandler(std::string folder)
    : svc_(NewSvc("")),
      base_(std::move(folder)),
      slots_(static_cast<std::ptrdiff_t>(kSlotsPerCore *
                                         std::max(1u, std::thread::hardware_concurrency()))) {}

std::string FileHandler::base() const {
  std::lock_guard lock(mu_);
  return base_;
}

void FileHandler::set_base(std::string folder) {
  std::lock_guard lock(mu_);
  base_ = std::move(folder);
}

void FileHandler::ServeHTTP(const httplib::Request& req, httplib::Response& res) {
  const Kind kind = KindOf(req.path);
  if (kind == Kind::kNone) return;
  httplib::Ranges ranges = TakeRanges(req);
  // httplib has percent-decoded the path: what is checked is what is opened.
  const std::optional<std::string> below = RelativeBelow(req.path);
  if (!below) {
    res.status = 400;
    return;
  }
  if (kind == Kind::kIcon) {
    ServeFile(ranges, res, JoinPath(Context().dir, kIconFile));
    return;
  }
  const std::string base = this->base();
  // Without a storage folder there is nothing to serve; joined to "", the
  // path would name a file anywhere.
  if (base.empty()) {
    res.status = 404;
    return;
  }
  const std::string file = JoinPath(base, *below);
  // Only a regular file has validators; the rest answer as they always do.
  struct stat file_st {};
  const struct stat* file_stat =
      ::stat(file.c_str(), &file_st) == 0 && S_ISREG(file_st.st_mode) ? &file_st : nullptr;

  // The file as it is: a video, or a saved copy in a browser, named for
  // the download. A file that is not there has no validators.
  const bool download = req.has_param("download");
  if (download || (kind == Kind::kVideo && !req.has_param("t"))) {
    std::optional<Validators> v;
    if (file_stat != nullptr) {
      v = MakeValidators(base, download ? "download" : "file", {file_stat}, false);
      if (NotModified(req, res, *v)) return;
      if (!RangesHold(req, *v)) ranges.clear();
    }
    ServeFile(ranges, res, file);
    if (res.status != 200 && res.status != 206) return;
    if (v) SetValidators(res, *v);
    if (download) {
      res.set_header("Content-Disposition", "attachment; filename=\"" + BaseName(file) + "\"");
    }
    return;
  }

  if (kind == Kind::kVideo) {
    // The poster is what is sent, the video what it shows.
    const std::string poster = PosterPath(base, BaseName(file));
    struct stat poster_st {};
    if (::stat(poster.c_str(), &poster_st) == 0 && S_ISREG(poster_st.st_mode) &&
        NotModified(req, res, MakeValidators(base, "poster", {file_stat, &poster_st}, false))) {
      return;
    }
    if (Status s = MakePoster(file, poster); !s.ok()) {
      LogDebug(s.message(), {{"path", req.path}});
      res.status = 400;
      return;
    }
    if (::stat(poster.c_str(), &poster_st) != 0) {
      res.status = 404;
      return;
    }
    const Validators v = MakeValidators(base, "poster", {file_stat, &poster_st}, false);
    if (!RangesHold(req, v)) ranges.clear();
    ServeFile(ranges, res, poster);
    if (res.status == 200 || res.status == 206) SetValidators(res, v);
  } else {
    // A picture is made anew for each request and sent whole, whatever
    // range was asked for. Its validators come from a stat before it is
    // read: a file changed meanwhile gives a picture under an older tag,
    // which is asked for again, never an old picture under a newer one.
    const bool jpeg = ToLower(std::string_view(file).substr(file.find_last_of('.'))) == ".jpg";
    const std::vector<int> box = ParseBox(req.get_param_value("t"));
    std::optional<Validators> v;
    if (file_stat != nullptr) {
      const std::string variant = std::string(jpeg ? "jpeg " : "png ") + std::to_string(box[0]) +
                                  "*" + std::to_string(box[1]) + " " + kAppVersion;
      v = MakeValidators(base, variant, {file_stat}, true);
      if (NotModified(req, res, *v)) return;
    }
    Result<std::string> picture = MakePicture(file, box, jpeg);
    if (!picture.ok()) {
      LogDebug(picture.message(), {{"path", req.path}});
      res.status = 400;
      return;
    }
    res.status = 200;
    if (v) SetValidators(res, *v);
    auto body = std::make_shared<std::string>(std::move(picture).value());
    res.set_content_provider(
        body->size(), jpeg ? "image/jpeg" : "image/png",
        [body, path = req.path](size_t offset, size_t length, httplib::DataSink& sink) {
          if (sink.write(body->data() + offset, length)) return true;
          LogError("cannot write the picture", {{"path", path}});
          return false;
        });
  }
}

Result<std::string> FileHandler::MakePicture(const std::string& file, const std::vector<int>& box,
                                             bool jpeg) {
  Slot slot(slots_);
  ++pictures_made_;
  const Result<Picture> picture = ThumbnailMedia(file, "", box);
  if (!picture.ok()) return picture.status();
  return picture->Encode(jpeg ? ".jpg" : ".png", kJpegQuality);
}

Status FileHandler::MakePoster(const std::string& video, const std::string& poster) {
  // The first frame appears under the poster's name only once written
  // whole, so a poster that is there is complete: its header shows that it
  // is a picture, and it is sent without being decoded or taking a slot.
  if (Exist(poster)) return CheckPicture(poster);
  // One request at a time makes it; the ones that waited find it made.
  PosterLock made_once(*this, poster);
  if (Exist(poster)) return CheckPicture(poster);
  Slot slot(slots_);
  ++pictures_made_;
  return ThumbnailMedia(video, poster, {}).status();
}

std::shared_ptr<FileHandler> NewFileHandler(std::string folder) {
  auto handler = std::make_shared<FileHandler>(std::move(folder));
  std::weak_ptr<FileHandler> weak = handler;
  handler->svc_.Sub(kSettingSaved, [weak](const Event& event) {
    if (const std::shared_ptr<FileHandler> h = weak.lock()) {
      const auto dir = event.data.find("dir");  // end() for data of no object
      h->set_base(dir == event.data.end() ? "" : TextForm(*dir));
    }
    return Status();
  });
  return handler;
}

}  // namespace quillet
