// What the media handler is asked and what it answers, as plain values:
// the handler (FileHandler) decides what a media request gets, and the
// HTTP server above turns that into an HTTP answer (byte ranges, 206 and
// 416, 304, the headers). No HTTP library here. Values; any thread.
#pragma once

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/fd.h"

namespace quillet {

/// What identifies an answer's content, for the client to ask again with.
struct Validators {
  std::string tag;    // the entity tag, without quotes
  bool weak = false;  // the same content for as long as the tag stays, not the same bytes
  time_t modified = 0;
};

/// A request for a media file as the server received it.
struct MediaRequest {
  std::string path;                                             // percent-decoded
  std::multimap<std::string, std::string, std::less<>> params;  // of the query
  /// Whether the client holds the content under `v` already (it asked
  /// with a matching If-None-Match); the handler asks before it does any
  /// work that a 304 spares. Given by the server; a request made by hand
  /// holds nothing.
  std::function<bool(const Validators& v)> held = [](const Validators&) { return false; };

  bool has_param(std::string_view name) const { return params.contains(name); }
  /// The parameter's first value, "" when there is none.
  std::string param(std::string_view name) const {
    const auto it = params.lower_bound(name);
    return it == params.end() || it->first != name ? "" : it->second;
  }
};

/// Not a path of any media kind: the server's own answer stands.
struct NotMedia {};

/// An error status, with `text` as the body when it is not empty.
struct MediaError {
  explicit MediaError(int code, std::string body = "") : status(code), text(std::move(body)) {}
  int status;
  std::string text;
};

/// The client's copy under these validators is current: 304.
struct MediaNotModified {
  explicit MediaNotModified(Validators v) : validators(std::move(v)) {}
  Validators validators;
};

/// The file at `path`, with byte ranges; a path that cannot be opened as
/// a regular file answers 404, 403 or 500 after its reason. With `opened`,
/// the file is sent from that descriptor, which the handler opened and
/// checked, and `path` only names it.
struct MediaFile {
  MediaFile(std::string file, std::string content_type, std::optional<Validators> v = std::nullopt)
      : path(std::move(file)), type(std::move(content_type)), validators(std::move(v)) {}
  std::string path;
  std::shared_ptr<const Fd> opened;
  std::string type;  // Content-Type
  std::optional<Validators> validators;
  /// Sent as an attachment under this name: a download.
  std::optional<std::string> download_name;
};

/// Bytes made for this request, sent whole whatever range was asked for.
struct MediaBytes {
  MediaBytes(std::string content, std::string content_type,
             std::optional<Validators> v = std::nullopt)
      : bytes(std::move(content)), type(std::move(content_type)), validators(std::move(v)) {}
  std::string bytes;
  std::string type;  // Content-Type
  std::optional<Validators> validators;
};

using MediaAnswer = std::variant<NotMedia, MediaError, MediaNotModified, MediaFile, MediaBytes>;

/// Answers media requests; called on many server threads at once.
using MediaHandler = std::function<MediaAnswer(const MediaRequest&)>;

}  // namespace quillet
