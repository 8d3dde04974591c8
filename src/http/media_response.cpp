#include "http/media_response.h"

#include <httplib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/fd.h"
#include "base/files.h"
#include "base/log.h"

namespace quillet {

namespace {

constexpr size_t kReadChunk = 256 * 1024;

// httplib 0.11 cuts every answer to the request's byte ranges after the
// handler returns: it keeps the handler's status (a cut picture under 200),
// never clamps a range's end to the content, and asks a content provider
// for offsets past its end. So each media answer deals with the ranges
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

int StatusForOpenError(int err) {
  if (err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG || err == ELOOP) return 404;
  if (err == EACCES || err == EPERM) return 403;
  return 500;
}

// Serves the file of `answer` as its type with byte ranges.
void ServeFile(const httplib::Ranges& ranges, httplib::Response& res, const MediaFile& answer) {
  // Not blocking: a pipe under a media name would otherwise hold the thread.
  // The answer's body is read after this returns: the provider shares the
  // descriptor, which closes when the last of them goes.
  std::shared_ptr<const Fd> file = answer.opened;
  if (file == nullptr) {
    Result<Fd> opened = Fd::OpenReadNow(answer.path);
    if (!opened.ok()) {
      res.status = StatusForOpenError(opened.status().error_number());
      return;
    }
    file = std::make_shared<Fd>(std::move(opened).value());
  }
  const std::string& type = answer.type;
  const Result<FileInfo> st = StatOpen(*file, answer.path);
  if (!st.ok()) {
    res.status = 500;
    return;
  }
  if (st->kind != FileKind::kRegular) {
    res.status = 404;
    return;
  }
  const uint64_t size = st->size;
  res.set_header("Accept-Ranges", "bytes");
  const std::optional<Span> span = PickRange(ranges, size);
  if (!span) {
    res.status = 416;
    res.set_header("Content-Range", "bytes */" + std::to_string(size));
    return;
  }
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
        const Result<size_t> n = ReadAt(*file, buffer->data(), buffer->size(), first + offset, "");
        // A file cut short while it is sent ends the answer early.
        if (!n.ok() || *n == 0) return false;
        return sink.write(buffer->data(), *n);
      });
}

// "Sun, 06 Nov 1994 08:49:37 GMT", in English whatever the locale.
std::string HttpDate(time_t t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::tm tm = UtcTime(t);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return text;
}

// The ETag header of `v`: "W/\"tag\"" for a weak one.
std::string EntityTag(const Validators& v) {
  return (v.weak ? "W/\"" : "\"") + v.tag + "\"";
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
  res.set_header("ETag", EntityTag(v));
  res.set_header("Last-Modified", HttpDate(v.modified));
  // Kept by the web view, but asked again each time it is shown.
  res.set_header("Cache-Control", "private, no-cache");
}

// Whether the request's If-None-Match holds the entity tag of `v`
// (compared weakly, as for a GET) or "*". If-Modified-Since alone is not
// honoured: a file rewritten within the second of its date would keep an
// old picture.
bool Held(const httplib::Request& req, const Validators& v) {
  if (!req.has_header("If-None-Match")) return false;
  const std::string header = req.get_header_value("If-None-Match");
  const std::string etag = EntityTag(v);
  for (const std::string_view tag : EntityTags(header)) {
    if (tag == "*" || Opaque(tag) == Opaque(etag)) return true;
  }
  return false;
}

// Whether the byte ranges of the request may be sent: only when an
// If-Range it has names this very content by a strong tag. A date there
// names a content only to the second, so the whole is sent instead.
bool RangesHold(const httplib::Request& req, const Validators& v) {
  if (!req.has_header("If-Range")) return true;
  const std::string tag = req.get_header_value("If-Range");
  const std::string etag = EntityTag(v);
  return !tag.starts_with("W/") && !etag.starts_with("W/") && tag == etag;
}

}  // namespace

MediaRequest MediaRequestOf(const httplib::Request& req) {
  MediaRequest media;
  media.path = req.path;
  media.params.insert(req.params.begin(), req.params.end());
  media.held = [&req](const Validators& v) { return Held(req, v); };
  return media;
}

void SendMedia(MediaAnswer answer, const httplib::Request& req, httplib::Response& res) {
  if (std::holds_alternative<NotMedia>(answer)) return;
  httplib::Ranges ranges = TakeRanges(req);
  if (const auto* error = std::get_if<MediaError>(&answer)) {
    res.status = error->status;
    if (!error->text.empty()) res.set_content(error->text, "text/plain; charset=utf-8");
  } else if (const auto* current = std::get_if<MediaNotModified>(&answer)) {
    res.status = 304;
    SetValidators(res, current->validators);
  } else if (const auto* file = std::get_if<MediaFile>(&answer)) {
    if (file->validators && !RangesHold(req, *file->validators)) ranges.clear();
    ServeFile(ranges, res, *file);
    if (res.status != 200 && res.status != 206) return;
    if (file->validators) SetValidators(res, *file->validators);
    if (file->download_name) {
      res.set_header("Content-Disposition",
                     "attachment; filename=\"" + *file->download_name + "\"");
    }
  } else if (auto* bytes = std::get_if<MediaBytes>(&answer)) {
    res.status = 200;
    if (bytes->validators) SetValidators(res, *bytes->validators);
    auto body = std::make_shared<std::string>(std::move(bytes->bytes));
    res.set_content_provider(
        body->size(), bytes->type,
        [body, path = req.path](size_t offset, size_t length, httplib::DataSink& sink) {
          if (sink.write(body->data() + offset, length)) return true;
          LogError("cannot write the picture", {{"path", path}});
          return false;
        });
  }
}

}  // namespace quillet
