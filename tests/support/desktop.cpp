/*
 * Drives the program as a desktop user sees it. Xvfb starts a private X server, and the other
 * helpers take its display name. Screen grabs that display's pixels with ffmpeg as packed RGB
 * bytes, which IsColour and CountColour index by row and column, and KeepScreen turns those bytes
 * into a PNG. MakePhotos and FilesBelow make and list photo folders. Served needs Open first: it
 * reads the port and token from the program's output and takes the session cookie that Call and
 * Get then send.
 */
#include "support/desktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/system.h"

namespace quillet::testing {

using namespace std::chrono_literals;

namespace {

// The test is strict, so with `by` 40 a channel may differ by at most 39; the difference is taken
// as int, so it cannot wrap around.
bool Near(unsigned char v, int want, int by) {
  return std::abs(v - want) < by;
}

}  // namespace

Xvfb::Xvfb() {
  // The start depends on the process id, so concurrent test programs tend to try different
  // numbers; a number is skipped when its socket or lock file exists. When every number up to 399
  // is taken, display_ stays empty and no server starts.
  for (int n = 90 + static_cast<int>(CurrentProcessId() % 100); n < 400; ++n) {
    if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
        std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) {
      continue;
    }
    display_ = ":" + std::to_string(n);
    server_ = std::make_unique<Process>(std::vector<std::string>{
        "/usr/bin/Xvfb", display_, "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    // Waits for the server's socket for at most 100 × 50 ms = 5 s, and returns after that whether
    // or not the socket came.
    for (int i = 0; i < 100 && !std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n));
         ++i) {
      std::this_thread::sleep_for(50ms);
    }
    return;
  }
}

std::string WindowTree(const std::string& display) {
  return RunProgram({"/usr/bin/xwininfo", "-root", "-tree"}, "", {"DISPLAY=" + display}).output;
}

std::string Screen(const std::string& display, const TempDir& dir) {
  const std::string out = dir / "screen.rgb";
  // Grabs one frame of the whole 1280 x 800 screen as raw rgb24, so the file holds 1280 × 800 × 3
  // bytes when the grab worked; ReadFile gives "" when it did not.
  RunTool({"ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size", "1280x800", "-i",
           display, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", out});
  return testing::ReadFile(out);
}

bool IsColour(const std::string& rgb, int x, int y, const unsigned char (&colour)[3], int by) {
  // Pixels are row-major at 3 bytes each, so (x 2, y 1) starts at (1 × 1280 + 2) × 3 = 3846. A
  // pixel past the end of `rgb`, as from a short or failed grab, never matches.
  const size_t p = (static_cast<size_t>(y) * kScreenWidth + x) * 3;
  return p + 2 < rgb.size() && Near(rgb[p], colour[0], by) && Near(rgb[p + 1], colour[1], by) &&
         Near(rgb[p + 2], colour[2], by);
}

size_t CountColour(const std::string& rgb, const unsigned char (&colour)[3], int x0, int y0, int x1,
                   int y1, int by) {
  size_t n = 0;
  for (int y = y0; y < y1; ++y) {
    // Each matching pixel adds 1, so an empty rectangle counts 0.
    for (int x = x0; x < x1; ++x)
      n += IsColour(rgb, x, y, colour, by);
  }
  return n;
}

void KeepScreen(const std::string& rgb, const TempDir& dir, const std::string& name) {
  // There is nothing to keep when the grab failed.
  if (rgb.empty()) return;
  testing::WriteFile(dir / "kept.rgb", rgb);
  // The PNG goes to `name`.png relative to the current folder, and the printed line names that
  // folder.
  RunTool({"ffmpeg", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24",
           "-video_size", "1280x800", "-i", dir / "kept.rgb", name + ".png"});
  std::printf("screen: %s/%s.png\n", PathText(std::filesystem::current_path()).c_str(),
              name.c_str());
}

void MakePhotos(const std::string& folder, int count) {
  std::filesystem::create_directories(FsPath(folder));
  for (int i = 0; i < count; ++i) {
    const std::string file = folder + "/flat" + std::to_string(i) + ".jpg";
    const auto made = RunTool({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                               "color=c=0xff00ff:s=640x480", "-frames:v", "1", file});
    // A failed ASSERT returns from this function, so the later photos are not made.
    ASSERT_EQ(made.status, 0) << made.output;
    const auto dated = RunTool({"exiftool", "-q", "-q", "-overwrite_original",
                                "-DateTimeOriginal=2023:05:01 10:00:0" + std::to_string(i), file});
    ASSERT_EQ(dated.status, 0) << dated.output;
  }
}

std::vector<std::string> FilesBelow(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  // An error, such as a missing folder, ends the walk quietly and keeps the files found so far.
  for (auto it = std::filesystem::recursive_directory_iterator(FsPath(folder), ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(PathText(it->path()));
  }
  return files;
}

bool Served::Open() {
  // Waits for the printed address, which carries the token, for WaitFor's default of 30 s.
  if (!program_.WaitFor("?token=")) return false;
  // The address comes in one write, so whole: its token is 64 hex digits.
  const std::string& out = program_.output();
  const size_t at = out.find("http://127.0.0.1:");
  // The search starts at the address, so the query must come after it.
  const size_t query = out.find("/?token=", at);
  if (at == std::string::npos || query == std::string::npos) return false;
  // atoi stops at the first non-digit, which is the "/" before the query.
  port_ = std::atoi(out.c_str() + at + std::strlen("http://127.0.0.1:"));
  // A remainder shorter than 64 characters makes the token shorter, and the check below then
  // fails.
  const std::string token = out.substr(query + std::strlen("/?token="), 64);
  if (token.size() != 64 || token.find_first_not_of("0123456789abcdef") != std::string::npos) {
    return false;
  }
  // Visiting the address with its token is what gives the session cookie; the Host header names
  // the same address and port.
  auto entry = Client().Get(("/?token=" + token).c_str(), {{"Host", Host()}});
  if (!entry) return false;
  const std::string set_cookie = entry->get_header_value("Set-Cookie");
  if (!set_cookie.starts_with("quillet_session=")) return false;
  // Keeps only name=value and drops the attributes after the first ';'; with no ';' the whole
  // header is kept.
  cookie_ = set_cookie.substr(0, set_cookie.find(';'));
  return true;
}

std::pair<int, std::string> Served::Call(const std::string& method, const std::string& args) {
  auto res = Client().Post(("/api/" + method).c_str(), {{"Host", Host()}, {"Cookie", cookie_}},
                           args, "application/json");
  // Status -1 marks a request that got no answer at all, with httplib's error text as the body.
  return res ? std::pair{res->status, res->body} : std::pair{-1, httplib::to_string(res.error())};
}

std::pair<int, std::string> Served::Get(const std::string& target) {
  auto res = Client().Get(target.c_str(), {{"Host", Host()}, {"Cookie", cookie_}});
  return res ? std::pair{res->status, res->body} : std::pair{-1, httplib::to_string(res.error())};
}

httplib::Client Served::Client() const {
  // Each request gets a fresh client, and the 300 s read timeout lets slow calls finish.
  httplib::Client c("127.0.0.1", port_);
  c.set_read_timeout(300, 0);
  return c;
}
std::string Served::Host() const {
  return "127.0.0.1:" + std::to_string(port_);
}

}  // namespace quillet::testing
