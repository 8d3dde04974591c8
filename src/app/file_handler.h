// The media file handler: answers the web view's requests for pictures
// (scaled on the fly), video posters, videos and the program's icon from
// the storage folder, and follows the storage folder when the settings are
// saved. It decides what each request gets (media_answer.h); the server
// sends it. Media answers carry validators; one asked again with the
// current one is answered 304 after a stat, without reading the file.
// Answer runs on many server threads at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <semaphore>
#include <set>
#include <string>
#include <vector>

#include "app/media_answer.h"
#include "base/fd.h"
#include "data/svc.h"

namespace quillet {

class FileHandler {
 public:
  /// Largest side of a picture box a request may ask for; larger sides
  /// are taken as this.
  static constexpr int kMaxSide = 8192;

  /// A handler on `folder`. It does not follow "setting.save": NewFileHandler
  /// makes one that does.
  explicit FileHandler(std::string folder);
  FileHandler(const FileHandler&) = delete;
  FileHandler& operator=(const FileHandler&) = delete;

  /// What one request gets: NotMedia for a path of no media kind, so the
  /// server's own answer stands.
  MediaAnswer Answer(const MediaRequest& req);

  std::string base() const;
  void set_base(std::string folder);

  /// Pictures and posters made so far, each by decoding a file: what an
  /// answer of 304 saves.
  int64_t pictures_made() const { return pictures_made_; }

 private:
  class PosterLock;

  /// The poster of the video `below` the storage folder `base`, open as
  /// `video` (or the error of opening it).
  MediaAnswer AnswerPoster(const MediaRequest& req, const std::string& base,
                           const std::string& below, Result<Fd> video);
  /// The picture open as `file`, named `name`, turned upright and fitted
  /// to `box` (never enlarged), encoded as JPEG or PNG.
  [[nodiscard]] Result<std::string> MakePicture(const Fd& file, const std::string& name,
                                                const std::vector<int>& box, bool jpeg);
  /// The first frame of the video open as `video` (named `name`) at
  /// `poster_below` the storage folder `base`, made when missing.
  [[nodiscard]] Status MakePoster(const Fd& video, const std::string& name, const std::string& base,
                                  const std::string& poster_below);

  friend std::shared_ptr<FileHandler> NewFileHandler(std::string folder);

  Svc svc_;
  mutable std::mutex mu_;
  std::string base_;  // guarded by mu_; replaced whole, read once per request

  // Pictures being made at once: each holds a decoded picture, so this
  // bounds the memory a burst of requests takes.
  std::counting_semaphore<> slots_;
  std::atomic<int64_t> pictures_made_{0};

  std::mutex posters_mu_;
  std::condition_variable poster_done_;
  std::set<std::string> posters_made_now_;  // guarded by posters_mu_
};

/// A handler on `folder` whose base folder becomes the "dir" of every
/// "setting.save" event. The listener holds the handler weakly.
std::shared_ptr<FileHandler> NewFileHandler(std::string folder);

}  // namespace quillet
