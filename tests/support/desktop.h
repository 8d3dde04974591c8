// The program as its users reach it: an X server of its own, the window's
// titles and the screen's pixels, photos made for it, and the program in
// serve mode driven over HTTP as the pages drive it.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/test_util.h"

namespace quillet::testing {

// An X server of its own on a free display number.
class Xvfb {
 public:
  Xvfb();
  const std::string& display() const { return display_; }

 private:
  std::string display_;
  std::unique_ptr<Process> server_;
};

// The titles of the top-level windows, as xwininfo lists them.
std::string WindowTree(const std::string& display);

// A screen grabbed as RGB bytes, 1280 x 800.
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;

// The screen as RGB bytes, grabbed by ffmpeg.
std::string Screen(const std::string& display, const TempDir& dir);

// Whether the pixel at (x, y) of `rgb` is near `colour`.
bool IsColour(const std::string& rgb, int x, int y, const unsigned char (&colour)[3], int by = 40);

// The pixels near `colour` in the rectangle [x0, x1) x [y0, y1).
size_t CountColour(const std::string& rgb, const unsigned char (&colour)[3], int x0 = 0, int y0 = 0,
                   int x1 = kScreenWidth, int y1 = kScreenHeight, int by = 40);

// Keeps the screen, as a picture beside the test, for a person to look at;
// prints where.
void KeepScreen(const std::string& rgb, const TempDir& dir, const std::string& name);

// The photos' one flat colour, found nowhere else on the screen.
constexpr unsigned char kPhotoColour[] = {0xff, 0x00, 0xff};

// `count` photos of 640 x 480 pixels in the photos' colour, each taken at
// another second (so each file is another) of 1 May 2023, in `folder`.
void MakePhotos(const std::string& folder, int count);

// The files below `folder`, found recursively.
std::vector<std::string> FilesBelow(const std::string& folder);

// The program in serve mode, reached as a browser reaches it: the address
// it prints, then the session cookie that address gives.
class Served {
 public:
  // Starts `argv` (the program and its options) in `cwd` with `env` added.
  Served(const std::vector<std::string>& argv, const std::string& cwd,
         const std::vector<std::string>& env)
      : program_(argv, cwd, env) {}

  // Waits for the address and takes the session; false when either fails.
  bool Open();

  // Calls a bound method as the pages do; answers the status and the body.
  std::pair<int, std::string> Call(const std::string& method, const std::string& args);
  // Gets `target` as the pages do; answers the status and the body.
  std::pair<int, std::string> Get(const std::string& target);

  int Stop() { return program_.Stop(); }
  const std::string& output() const { return program_.output(); }

 private:
  httplib::Client Client() const;
  std::string Host() const;

  Process program_;
  int port_ = 0;
  std::string cookie_;
};

}  // namespace quillet::testing
