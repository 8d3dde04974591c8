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

  /// `file` turned upright and fitted to `box`, encoded as JPEG or PNG.
  [[nodiscard]] Result<std::string> MakePicture(const std::string& file,
                                                const std::vector<int>& box, bool jpeg);
  /// The video's first frame at `poster`, made when missing.
  [[nodiscard]] Status MakePoster(const std::string& video, const std::string& poster);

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
