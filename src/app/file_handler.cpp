#include "app/file_handler.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/beneath.h"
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

constexpr int kJpegQuality = 95;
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
      {".mp4", "video/mp4"},   {".mov", "video/quicktime"}, {".png", "image/png"},
      {".jpg", "image/jpeg"},  {".jpeg", "image/jpeg"},     {".ico", "image/vnd.microsoft.icon"},
      {".heic", "image/heic"}, {".heif", "image/heif"},     {".avif", "image/avif"},
      {".webp", "image/webp"},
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

// A file's content as far as a stat shows it: a file rewritten in place
// keeps its inode but gets a new ctime (which no program can set back, as
// it can mtime), one replaced by a rename gets another inode; the times to
// the nanosecond. "-" for a file that is not there.
std::string StatText(const FileInfo* st) {
  if (st == nullptr) return "-";
  const auto n = [](auto v) { return std::to_string(v); };
  return n(st->device) + ":" + n(st->inode) + ":" + n(st->size) + ":" + n(st->modified.sec) + "." +
         n(st->modified.nsec) + ":" + n(st->changed.sec) + "." + n(st->changed.nsec);
}

// The validators of an answer made as `variant` says (the kind of answer
// and, for a picture, its box) from `files` (null for one not there) below
// the storage folder `base`: another folder, another box or another content
// of a file gives another entity tag. The pages' media answers are kept by
// the web view and asked again; the answer is then 304 as long as the tag
// is the same, found by a stat and nothing more. A picture made on the fly
// is the same picture, not the same bytes, for as long as the tag stays: a
// weak tag.
Validators MakeValidators(std::string_view base, std::string_view variant,
                          std::initializer_list<const FileInfo*> files, bool weak) {
  std::string identity = std::string(base) + '\0' + std::string(variant);
  time_t modified = 0;
  for (const FileInfo* st : files) {
    identity += '\0' + StatText(st);
    if (st != nullptr) modified = std::max(modified, static_cast<time_t>(st->modified.sec));
  }
  return {Md5Hex(identity), weak, modified};
}

// The status of a file that OpenFileBelow could not open: 404 for one
// that is not there or not a regular file reached without a link, 403 for
// one that may not be read, 500 for the rest.
int StatusOfOpenError(const Status& s) {
  switch (s.error_number()) {
    case EACCES:
    case EPERM:
      return 403;
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case EISDIR:
    case ENXIO:
    case EINVAL:
    case ENAMETOOLONG:
      return 404;
    default:
      return 500;
  }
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

MediaAnswer FileHandler::Answer(const MediaRequest& req) {
  const Kind kind = KindOf(req.path);
  if (kind == Kind::kNone) return NotMedia{};
  // The server has percent-decoded the path: what is checked is what is
  // opened.
  const std::optional<std::string> below = RelativeBelow(req.path);
  if (!below) return MediaError{400};
  if (kind == Kind::kIcon) {
    const std::string icon = Context().IconFile();
    return MediaFile{icon, std::string(ContentTypeOf(icon))};
  }
  const std::string base = this->base();
  // Without a storage folder there is nothing to serve; joined to "", the
  // path would name a file anywhere.
  if (base.empty()) return MediaError{404};
  const std::string file = JoinPath(base, *below);
  // Every file is opened where it lies below the storage folder, through
  // no link (one placed there may point anywhere on the machine), and what
  // is sent or decoded is read from that descriptor: what was checked is
  // what is read.
  Result<Fd> opened = OpenFileBelow(base, *below);
  // Only a regular file has validators; the rest answer as they always do.
  const Result<FileInfo> file_st = opened.ok() ? StatOpen(*opened, "") : opened.status();
  const FileInfo* file_stat = file_st.ok() ? &*file_st : nullptr;

  // The file as it is: a video, or a saved copy in a browser, named for
  // the download. A file that is not there has no validators.
  const bool download = req.has_param("download");
  if (download || (kind == Kind::kVideo && !req.has_param("t"))) {
    if (!opened.ok()) return MediaError{StatusOfOpenError(opened.status())};
    std::optional<Validators> v;
    if (file_stat != nullptr) {
      v = MakeValidators(base, download ? "download" : "file", {file_stat}, false);
      if (req.held(*v)) return MediaNotModified{*v};
    }
    MediaFile answer{file, std::string(ContentTypeOf(file)), v};
    answer.opened = std::make_shared<const Fd>(std::move(opened).value());
    if (download) answer.download_name = BaseName(file);
    return answer;
  }

  if (kind == Kind::kVideo) return AnswerPoster(req, base, *below, std::move(opened));

  // A picture is made anew for each request and sent whole, whatever
  // range was asked for. Its validators come from a stat before it is
  // read: a file changed meanwhile gives a picture under an older tag,
  // which is asked for again, never an old picture under a newer one.
  // A PNG goes out as PNG; every other picture (JPEG, and HEIF and WebP,
  // which not every browser draws) as JPEG.
  if (!opened.ok()) {
    LogDebug(opened.message(), {{"path", req.path}});
    return MediaError{400};
  }
  const bool jpeg = LowerExtension(file) != ".png";
  const std::vector<int> box = ParseBox(req.param("t"));
  std::optional<Validators> v;
  if (file_stat != nullptr) {
    const std::string variant = std::string(jpeg ? "jpeg " : "png ") + std::to_string(box[0]) +
                                "*" + std::to_string(box[1]) + " " + kAppVersion;
    v = MakeValidators(base, variant, {file_stat}, true);
    if (req.held(*v)) return MediaNotModified{*v};
  }
  Result<std::string> picture = MakePicture(*opened, file, box, jpeg);
  if (!picture.ok()) {
    LogDebug(picture.message(), {{"path", req.path}});
    return MediaError{400};
  }
  return MediaBytes{std::move(picture).value(), jpeg ? "image/jpeg" : "image/png", v};
}

MediaAnswer FileHandler::AnswerPoster(const MediaRequest& req, const std::string& base,
                                      const std::string& below, Result<Fd> video) {
  // A link, a folder or a device under the video's name is refused; a
  // video that is not there may still have its poster.
  if (!video.ok() && video.status().error_number() != ENOENT) {
    LogDebug(video.message(), {{"path", req.path}});
    return MediaError{StatusOfOpenError(video.status())};
  }
  const Result<FileInfo> video_st = video.ok() ? StatOpen(*video, "") : video.status();
  const FileInfo* video_stat = video_st.ok() ? &*video_st : nullptr;
  // The poster is what is sent, the video what it shows.
  const std::string poster_below = PosterBelow(below);
  Result<Fd> poster = OpenFileBelow(base, poster_below);
  FileInfo poster_st;
  if (const Result<FileInfo> st = poster.ok() ? StatOpen(*poster, "") : poster.status(); st.ok()) {
    poster_st = *st;
    const Validators v = MakeValidators(base, "poster", {video_stat, &poster_st}, false);
    if (req.held(v)) return MediaNotModified{v};
  }
  if (!poster.ok()) {
    if (!video.ok()) {
      LogDebug(video.message(), {{"path", req.path}});
      return MediaError{400};
    }
    if (Status s = MakePoster(*video, JoinPath(base, below), base, poster_below); !s.ok()) {
      LogDebug(s.message(), {{"path", req.path}});
      return MediaError{400};
    }
    poster = OpenFileBelow(base, poster_below);
    if (!poster.ok()) return MediaError{404};
    const Result<FileInfo> st = StatOpen(*poster, "");
    if (!st.ok()) return MediaError{404};
    poster_st = *st;
  } else if (Status s = CheckPicture(*poster, JoinPath(base, poster_below)); !s.ok()) {
    // A poster there is complete (it takes its name only once written
    // whole): its header shows that it is a picture, and it is sent
    // without being decoded or taking a slot.
    LogDebug(s.message(), {{"path", req.path}});
    return MediaError{400};
  }
  const std::string poster_path = JoinPath(base, poster_below);
  MediaFile answer{poster_path, std::string(ContentTypeOf(poster_path)),
                   MakeValidators(base, "poster", {video_stat, &poster_st}, false)};
  answer.opened = std::make_shared<const Fd>(std::move(poster).value());
  return answer;
}

Result<std::string> FileHandler::MakePicture(const Fd& file, const std::string& name,
                                             const std::vector<int>& box, bool jpeg) {
  Slot slot(slots_);
  ++pictures_made_;
  // A box larger than the picture gets the picture: a request costs at
  // most what the picture's own pixels cost.
  const Result<Picture> picture = ThumbnailFile(file, name, box, Enlarge::kNo);
  if (!picture.ok()) return picture.status();
  return picture->Encode(jpeg ? ".jpg" : ".png", kJpegQuality);
}

Status FileHandler::MakePoster(const Fd& video, const std::string& name, const std::string& base,
                               const std::string& poster_below) {
  const std::string poster = JoinPath(base, poster_below);
  // One request at a time makes it; the ones that waited find it made.
  PosterLock made_once(*this, poster);
  if (Exist(poster)) return Status();
  Slot slot(slots_);
  ++pictures_made_;
  // The poster's folders are made below the storage folder through no
  // link, so the frame is never written elsewhere.
  return MakeVideoFrame(video, name, base, poster_below);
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
