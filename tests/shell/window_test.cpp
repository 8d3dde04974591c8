// The real program in a real window under Xvfb: the title, the page with
// the library's statistics drawn, and a second start that leaves at once.
#include <gtest/gtest.h>

#include <chrono>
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

TEST(Window, OpensWithTheStatisticsAndASecondStartLeaves) {
  Xvfb x;
  ASSERT_FALSE(x.display().empty());
  TempDir dir;
  std::filesystem::copy_file(QUILLET_BIN, dir / "quillet");
  const std::vector<std::string> env = {"DISPLAY=" + x.display(), "XDG_RUNTIME_DIR=" + dir.path(),
                                        "HOME=" + dir.path(), "LANGUAGE=en_US"};
  Process first({"./quillet"}, dir.path(), env);

  // The window appears once its page has loaded; the page then asks for the
  // statistics and draws them in the accent colour.
  bool titled = false;
  size_t accent = 0;
  for (int i = 0; i < 120 && accent < 500; ++i) {
    std::this_thread::sleep_for(250ms);
    titled = titled || WindowTree(x.display()).find("\"Quillet\"") != std::string::npos;
    if (!titled) continue;
    const std::string rgb = Screen(x.display(), dir);
    accent = 0;
    for (size_t p = 0; p + 2 < rgb.size(); p += 3) {
      const auto near = [](unsigned char v, int want) { return std::abs(v - want) < 24; };
      if (near(rgb[p], 0x63) && near(rgb[p + 1], 0xe2) && near(rgb[p + 2], 0xb7)) ++accent;
    }
  }
  EXPECT_TRUE(titled) << WindowTree(x.display()) << first.output();
  EXPECT_GE(accent, 500u) << "the statistics are not drawn";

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
