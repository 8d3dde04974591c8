// The real program in a real window under Xvfb: a library imported through
// the program's own HTTP interface in serve mode, then the window with its
// title and the Photo screen drawing that library's thumbnails, and a
// second start that leaves at once.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "support/test_util.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;
using testing::Process;
using testing::RunProgram;
using testing::TempDir;

// An X server of its own on a free display number.
class Xvfb {
 public:
  Xvfb() {
    for (int n = 90 + (::getpid() % 100); n < 400; ++n) {
      if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
          std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) {
        continue;
      }
      display_ = ":" + std::to_string(n);
      server_ = std::make_unique<Process>(
          std::vector<std::string>{"/usr/bin/Xvfb", display_, "-screen", "0", "1280x800x24",
                                   "-nolisten", "tcp"});
      for (int i = 0; i < 100 && !std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n));
           ++i) {
        std::this_thread::sleep_for(50ms);
      }
      return;
    }
  }
  const std::string& display() const { return display_; }

 private:
  std::string display_;
  std::unique_ptr<Process> server_;
};

// The titles of the top-level windows, as xwininfo lists them.
std::string WindowTree(const std::string& display) {
  return RunProgram({"/usr/bin/xwininfo", "-root", "-tree"}, "", {"DISPLAY=" + display}).output;
}

// The screen as RGB bytes, grabbed by ffmpeg.
std::string Screen(const std::string& display, const TempDir& dir) {
  const std::string out = dir / "screen.rgb";
  RunProgram({"/usr/bin/ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size",
              "1280x800", "-i", display, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24",
              out});
  return testing::ReadFile(out);
}

// The photos' one flat colour, found nowhere else on the screen.
constexpr unsigned char kPhotoColour[] = {0xff, 0x00, 0xff};

// `count` photos of 640 x 480 pixels in the photos' colour, each taken at
// another second (so each file is another) of 1 May 2023, in `folder`.
void MakePhotos(const std::string& folder, int count) {
  std::filesystem::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    const std::string file = folder + "/flat" + std::to_string(i) + ".jpg";
    const auto made = RunProgram({"/usr/bin/ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi",
                                  "-i", "color=c=0xff00ff:s=640x480", "-frames:v", "1", file});
    ASSERT_EQ(made.status, 0) << made.output;
    const auto dated =
        RunProgram({"/usr/bin/exiftool", "-q", "-q", "-overwrite_original",
                    "-DateTimeOriginal=2023:05:01 10:00:0" + std::to_string(i), file});
    ASSERT_EQ(dated.status, 0) << dated.output;
  }
}

// The files below `folder`, found recursively.
std::vector<std::string> FilesBelow(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(it->path().string());
  }
  return files;
}

// The program in serve mode, reached as a browser reaches it: the address
// it prints, then the session cookie that address gives.
class Served {
 public:
  Served(const TempDir& dir, const std::vector<std::string>& env)
      : program_({"./quillet", "--serve"}, dir.path(), env) {}

  // Waits for the address and takes the session; false when either fails.
  bool Open() {
    if (!program_.WaitFor("?token=")) return false;
    // The address comes in one write, so whole: its token is 64 hex digits.
    const std::string& out = program_.output();
    const size_t at = out.find("http://127.0.0.1:");
    const size_t query = out.find("/?token=", at);
    if (at == std::string::npos || query == std::string::npos) return false;
    port_ = std::atoi(out.c_str() + at + std::strlen("http://127.0.0.1:"));
    const std::string token = out.substr(query + std::strlen("/?token="), 64);
    if (token.size() != 64 || token.find_first_not_of("0123456789abcdef") != std::string::npos) {
      return false;
    }
    auto entry = Client().Get(("/?token=" + token).c_str(), {{"Host", Host()}});
    if (!entry) return false;
    const std::string set_cookie = entry->get_header_value("Set-Cookie");
    if (!set_cookie.starts_with("quillet_session=")) return false;
    cookie_ = set_cookie.substr(0, set_cookie.find(';'));
    return true;
  }

  // Calls a bound method as the pages do; answers the status and the body.
  std::pair<int, std::string> Call(const std::string& method, const std::string& args) {
    auto res = Client().Post(("/api/" + method).c_str(), {{"Host", Host()}, {"Cookie", cookie_}},
                             args, "application/json");
    return res ? std::pair{res->status, res->body} : std::pair{-1, httplib::to_string(res.error())};
  }

  int Stop() { return program_.Stop(); }
  const std::string& output() const { return program_.output(); }

 private:
  httplib::Client Client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(300, 0);
    return c;
  }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }

  Process program_;
  int port_ = 0;
  std::string cookie_;
};

TEST(Window, OpensOnThePhotosOfTheLibraryAndASecondStartLeaves) {
  Xvfb x;
  ASSERT_FALSE(x.display().empty());
  TempDir dir;
  std::filesystem::copy_file(QUILLET_BIN, dir / "quillet");
  const std::vector<std::string> env = {"DISPLAY=" + x.display(), "XDG_RUNTIME_DIR=" + dir.path(),
                                        "HOME=" + dir.path(), "LANGUAGE=en_US"};

  // The library: photos imported by the same program copy in serve mode,
  // into the storage folder it starts with.
  constexpr int kPhotos = 4;
  const std::string camera = dir / "camera";
  MakePhotos(camera, kPhotos);
  {
    Served served(dir, env);
    ASSERT_TRUE(served.Open()) << served.output();
    // No window in serve mode: the pages learn it from this error.
    EXPECT_EQ(served.Call("OpenDirDialog", "[]"), (std::pair<int, std::string>{500, "noWindow"}));
    const auto imported = served.Call("ImportMedias", "[\"" + camera + "\"]");
    EXPECT_EQ(imported, (std::pair<int, std::string>{200, ""})) << served.output();
    EXPECT_EQ(served.Stop(), 0) << served.output();
  }
  EXPECT_TRUE(FilesBelow(camera).empty()) << "the photos moved into the library";
  ASSERT_EQ(FilesBelow(dir / "albums/2023/05").size(), static_cast<size_t>(kPhotos));

  Process first({"./quillet"}, dir.path(), env);

  // The window appears once its page has loaded; the page opens on the
  // Photo screen, which draws a thumbnail of each photo.
  bool titled = false;
  size_t coloured = 0;
  std::string rgb;
  for (int i = 0; i < 120 && coloured < 20'000; ++i) {
    std::this_thread::sleep_for(250ms);
    titled = titled || WindowTree(x.display()).find("\"Quillet\"") != std::string::npos;
    if (!titled) continue;
    rgb = Screen(x.display(), dir);
    coloured = 0;
    for (size_t p = 0; p + 2 < rgb.size(); p += 3) {
      const auto near = [](unsigned char v, int want) { return std::abs(v - want) < 40; };
      if (near(rgb[p], kPhotoColour[0]) && near(rgb[p + 1], kPhotoColour[1]) &&
          near(rgb[p + 2], kPhotoColour[2])) {
        ++coloured;
      }
    }
  }
  ASSERT_TRUE(titled) << WindowTree(x.display()) << first.output();
  // Four thumbnails of at least 5000 pixels each (about 80 x 60).
  EXPECT_GE(coloured, 20'000u) << "the thumbnails are not drawn";
  if (coloured < 20'000u && !rgb.empty()) {
    // The screen as it was, for a person to look at.
    testing::WriteFile(dir / "screen.rgb", rgb);
    RunProgram({"/usr/bin/ffmpeg", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt",
                "rgb24", "-video_size", "1280x800", "-i", dir / "screen.rgb", "window_test.png"});
    std::printf("screen: %s/window_test.png\n", std::filesystem::current_path().c_str());
  }

  Process second({"./quillet"}, dir.path(), env);
  EXPECT_EQ(second.Wait(10), 0) << second.output();
  std::this_thread::sleep_for(500ms);
  const std::string tree = WindowTree(x.display());
  size_t windows = 0;
  for (size_t at = tree.find("\"Quillet\": ("); at != std::string::npos;
       at = tree.find("\"Quillet\": (", at + 1)) {
    ++windows;
  }
  EXPECT_EQ(windows, 1u) << tree;
  EXPECT_EQ(::kill(first.pid(), 0), 0) << "the first still runs";
}

}  // namespace
}  // namespace quillet
