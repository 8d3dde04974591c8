// The real program in a real window under Xvfb: a library imported through
// the program's own HTTP interface in serve mode, then the window with its
// title and the Photo screen drawing that library's thumbnails, and a
// second start that leaves at once; then, driven by clicks and keys, the
// photo editor opened from a thumbnail's card and closed again, and the
// Library screen. What each screen shows is read from its pixels.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "support/desktop.h"
#include "support/test_util.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;
using testing::CountColour;
using testing::FilesBelow;
using testing::IsColour;
using testing::KeepScreen;
using testing::kPhotoColour;
using testing::kScreenHeight;
using testing::kScreenWidth;
using testing::MakePhotos;
using testing::Process;
using testing::RunProgram;
using testing::Screen;
using testing::Served;
using testing::TempDir;
using testing::WindowTree;
using testing::Xvfb;

// Grabs the screen every quarter second until `done` holds of it or
// `seconds` pass; answers the last screen grabbed.
template <typename Done>
std::string WaitForScreen(const std::string& display, const TempDir& dir, int seconds, Done done) {
  std::string rgb;
  for (int i = 0; i < seconds * 4; ++i) {
    std::this_thread::sleep_for(250ms);
    rgb = Screen(display, dir);
    if (done(rgb)) break;
  }
  return rgb;
}

// Moves the pointer to (x, y) and clicks there, as a person would.
void Click(const std::string& display, int x, int y) {
  const auto clicked = RunProgram(
      {"/usr/bin/xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}, "",
      {"DISPLAY=" + display});
  EXPECT_EQ(clicked.status, 0) << clicked.output;
}

// Presses and lets go of `key` in the focused window.
void Press(const std::string& display, const std::string& key) {
  const auto pressed = RunProgram({"/usr/bin/xdotool", "key", key}, "", {"DISPLAY=" + display});
  EXPECT_EQ(pressed.status, 0) << pressed.output;
}

// The environment of the program under `dir`, drawing on `display`.
std::vector<std::string> Environment(const TempDir& dir, const std::string& display) {
  return {"DISPLAY=" + display, "XDG_RUNTIME_DIR=" + dir.path(), "HOME=" + dir.path(),
          "LANGUAGE=en_US"};
}

constexpr int kPhotos = 4;

// The library: photos imported by a copy of the program in `dir`, in serve
// mode, into the storage folder it starts with.
void ImportPhotos(const TempDir& dir, const std::vector<std::string>& env) {
  std::filesystem::copy_file(QUILLET_BIN, dir / "quillet");
  const std::string camera = dir / "camera";
  MakePhotos(camera, kPhotos);
  {
    Served served({"./quillet", "--serve"}, dir.path(), env);
    ASSERT_TRUE(served.Open()) << served.output();
    // No window in serve mode: the pages ask, and the dialogs say so too.
    EXPECT_EQ(served.Call("HasWindow", "[]"), (std::pair<int, std::string>{200, "false"}));
    EXPECT_EQ(served.Call("OpenDirDialog", "[]"), (std::pair<int, std::string>{500, "noWindow"}));
    const auto imported = served.Call("ImportMedias", "[\"" + camera + "\"]");
    EXPECT_EQ(imported, (std::pair<int, std::string>{
                            200, R"({"duplicates":0,"filed":4,"left":0,"leftFiles":[]})"}))
        << served.output();
    EXPECT_EQ(served.Stop(), 0) << served.output();
  }
  EXPECT_TRUE(FilesBelow(camera).empty()) << "the photos moved into the library";
  ASSERT_EQ(FilesBelow(dir / "albums/2023/05").size(), static_cast<size_t>(kPhotos));
}

// Four thumbnails of at least 5000 pixels each (about 80 x 60).
constexpr size_t kThumbnailsColoured = 20'000;

// Waits for the window's title, then for its first screen, the Photo
// screen, to draw the photos' thumbnails; answers that screen, which
// `titled` tells whether the window came at all.
std::string WaitForThePhotoScreen(const std::string& display, const TempDir& dir, bool& titled) {
  // A fresh web view under a loaded machine (the pages' browser tests run
  // alongside) has taken over 30 s to show its first page.
  titled = false;
  for (int i = 0; i < 360 && !titled; ++i) {
    std::this_thread::sleep_for(250ms);
    titled = WindowTree(display).find("\"Quillet\"") != std::string::npos;
  }
  if (!titled) return "";
  return WaitForScreen(display, dir, 30, [](const std::string& rgb) {
    return CountColour(rgb, kPhotoColour) >= kThumbnailsColoured;
  });
}

TEST(Window, OpensOnThePhotosOfTheLibraryAndASecondStartLeaves) {
  Xvfb x;
  ASSERT_FALSE(x.display().empty());
  TempDir dir;
  const std::vector<std::string> env = Environment(dir, x.display());
  ImportPhotos(dir, env);
  if (HasFatalFailure()) return;

  Process first({"./quillet"}, dir.path(), env);

  // The window appears once its page has loaded; the page opens on the
  // Photo screen, which draws a thumbnail of each photo.
  bool titled = false;
  const std::string rgb = WaitForThePhotoScreen(x.display(), dir, titled);
  ASSERT_TRUE(titled) << WindowTree(x.display()) << first.output();
  const size_t coloured = CountColour(rgb, kPhotoColour);
  EXPECT_GE(coloured, kThumbnailsColoured) << "the thumbnails are not drawn";
  if (coloured < kThumbnailsColoured) KeepScreen(rgb, dir, "window_test");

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

// The primary colour of the pages' dark theme: the background of their
// primary buttons, the underline of the current tab.
constexpr unsigned char kPrimary[] = {0x63, 0xe2, 0xb7};

// Without a window manager the window keeps its default size, at the top
// left of the screen.
constexpr int kWindowWidth = 800;
constexpr int kWindowHeight = 600;
// The folder tree left of the Photo screen's grid, and the header and tool
// bar above it.
constexpr int kTreeWidth = 200;
constexpr int kBarsHeight = 85;
// The tabs' icons and words in the header row, above their underline.
constexpr int kTabsHeight = 36;

// The rows [top, bottom) of the first run of rows, from `from` down, that
// hold pixels near `colour` between x0 and x1; {-1, -1} when none does.
std::pair<int, int> RowsOf(const std::string& rgb, const unsigned char (&colour)[3], int x0, int x1,
                           int from) {
  const auto has = [&](int y) { return CountColour(rgb, colour, x0, y, x1, y + 1) > 0; };
  int top = from;
  while (top < kWindowHeight && !has(top))
    ++top;
  if (top == kWindowHeight) return {-1, -1};
  int bottom = top;
  while (bottom < kWindowHeight && has(bottom))
    ++bottom;
  return {top, bottom};
}

// A patch of pixels of one colour: its columns [x0, x1) and rows [y0, y1).
struct Patch {
  int x0, x1, y0, y1;
  int x() const { return (x0 + x1) / 2; }
  int y() const { return (y0 + y1) / 2; }
};

// The patches of `colour` in the rectangle [x0, x1) x [y0, y1), told apart
// by the columns without that colour between them, from left to right.
std::vector<Patch> PatchesOf(const std::string& rgb, const unsigned char (&colour)[3], int x0,
                             int y0, int x1, int y1) {
  std::vector<Patch> patches;
  bool in = false;
  for (int x = x0; x <= x1; ++x) {
    int top = y1, bottom = y0;
    for (int y = y0; x < x1 && y < y1; ++y) {
      if (IsColour(rgb, x, y, colour)) {
        top = std::min(top, y);
        bottom = y + 1;
      }
    }
    if (top < bottom) {
      if (!in) patches.push_back({x, x + 1, top, bottom});
      Patch& p = patches.back();
      p.x1 = x + 1;
      p.y0 = std::min(p.y0, top);
      p.y1 = std::max(p.y1, bottom);
    }
    in = top < bottom;
  }
  return patches;
}

// The longest run of pixels near `colour` in one row of the screen.
int WidestRun(const std::string& rgb, const unsigned char (&colour)[3]) {
  int widest = 0;
  for (int y = 0; y < kScreenHeight; ++y) {
    int run = 0;
    for (int x = 0; x < kScreenWidth; ++x) {
      run = IsColour(rgb, x, y, colour) ? run + 1 : 0;
      widest = std::max(widest, run);
    }
  }
  return widest;
}

// Where the pixels near `colour` lie in the window: their columns [x0, x1)
// and rows [y0, y1); all zero when there are none.
Patch BoundsOf(const std::string& rgb, const unsigned char (&colour)[3]) {
  Patch b{kWindowWidth, 0, kWindowHeight, 0};
  for (int y = 0; y < kWindowHeight; ++y) {
    for (int x = 0; x < kWindowWidth; ++x) {
      if (!IsColour(rgb, x, y, colour)) continue;
      b = {std::min(b.x0, x), std::max(b.x1, x + 1), std::min(b.y0, y), std::max(b.y1, y + 1)};
    }
  }
  return b.x0 < b.x1 ? b : Patch{0, 0, 0, 0};
}

// Whether the pixel at (x, y) stands out of the dark pages: text, icons,
// the primary colour.
bool IsBright(const std::string& rgb, int x, int y) {
  const size_t p = (static_cast<size_t>(y) * kScreenWidth + x) * 3;
  return static_cast<unsigned char>(rgb[p]) >= 100 ||
         static_cast<unsigned char>(rgb[p + 1]) >= 100 ||
         static_cast<unsigned char>(rgb[p + 2]) >= 100;
}

// The pages' light grey text on their dark grounds.
constexpr unsigned char kText[] = {0xd0, 0xd0, 0xd0};

// The lines of text in the rectangle [x0, x1) x [y0, y1): the runs of rows
// holding text's light grey.
int TextLines(const std::string& rgb, int x0, int y0, int x1, int y1) {
  int lines = 0;
  bool in = false;
  for (int y = y0; y < y1; ++y) {
    const bool text = CountColour(rgb, kText, x0, y, x1, y + 1, 50) > 0;
    lines += text && !in;
    in = text;
  }
  return lines;
}

// The items of the header row, from left to right: the runs of columns
// holding something bright in the window's top `height` rows, told apart
// by gaps wider than those between a tab's icon and its words. The first
// is the program's icon, then come the tabs.
std::vector<Patch> HeaderItems(const std::string& rgb, int height) {
  std::vector<Patch> items;
  int last = -100;
  for (int x = 0; x < kWindowWidth; ++x) {
    bool bright = false;
    for (int y = 0; y < height && !bright; ++y)
      bright = IsBright(rgb, x, y);
    if (!bright) continue;
    if (x - last > 15) items.push_back({x, x + 1, 0, height});
    items.back().x1 = x + 1;
    last = x;
  }
  return items;
}

// The rows, one below the other, of primary buttons at least 60 pixels wide
// (wider than the cards' icon buttons) between x0 and x1.
int RowsOfWideButtons(const std::string& rgb, int x0, int x1) {
  int rows = 0;
  for (auto [top, bottom] = RowsOf(rgb, kPrimary, x0, x1, 0); top >= 0;
       std::tie(top, bottom) = RowsOf(rgb, kPrimary, x0, x1, bottom)) {
    bool wide = false;
    for (const Patch& p : PatchesOf(rgb, kPrimary, x0, top, x1, bottom)) {
      wide = wide || (p.x1 - p.x0 >= 60 && p.y1 - p.y0 >= 20);
    }
    rows += wide;
  }
  return rows;
}

TEST(Window, OpensThePhotoEditorFromThePhotoScreenThenShowsTheLibraryScreen) {
  Xvfb x;
  ASSERT_FALSE(x.display().empty());
  TempDir dir;
  const std::vector<std::string> env = Environment(dir, x.display());
  ImportPhotos(dir, env);
  if (HasFatalFailure()) return;
  Process window({"./quillet"}, dir.path(), env);
  bool titled = false;
  std::string rgb = WaitForThePhotoScreen(x.display(), dir, titled);
  ASSERT_TRUE(titled) << WindowTree(x.display()) << window.output();
  if (CountColour(rgb, kPhotoColour) < kThumbnailsColoured) KeepScreen(rgb, dir, "window_test");
  ASSERT_GE(CountColour(rgb, kPhotoColour), kThumbnailsColoured) << "the thumbnails are not drawn";

  // The first card: in the first of the grid's three columns, its
  // thumbnail is the first run of rows of the photos' colour; under it,
  // down to the next card's thumbnail, its summary and its three buttons.
  const int column = kTreeWidth + (kWindowWidth - kTreeWidth) / 3;
  const auto [thumb_top, thumb_bottom] = RowsOf(rgb, kPhotoColour, kTreeWidth, column, kBarsHeight);
  const int next = RowsOf(rgb, kPhotoColour, kTreeWidth, column, thumb_bottom).first;
  const size_t thumbnail =
      CountColour(rgb, kPhotoColour, kTreeWidth, thumb_top, column, thumb_bottom);
  const int thumbnail_width = WidestRun(rgb, kPhotoColour);
  const std::vector<Patch> buttons =
      PatchesOf(rgb, kPrimary, kTreeWidth, thumb_bottom, column, next < 0 ? kWindowHeight : next);
  if (thumb_top < 0 || buttons.size() != 3) KeepScreen(rgb, dir, "window_test");
  ASSERT_GE(thumb_top, 0) << "no thumbnail in the grid's first column";
  ASSERT_EQ(buttons.size(), 3u) << "under the first thumbnail (rows " << thumb_top << " to "
                                << thumb_bottom << "), down to row " << next;

  // Its middle button opens the photo editor, a drawer as wide as the
  // window: a header of five buttons at the right (Previous greyed on the
  // first photo, so four in the primary colour), then the photo as large
  // as the window's left half allows, and right of it the pane of the
  // photo's attributes, a line each.
  const Patch open = buttons[1];
  Click(x.display(), open.x(), open.y());
  Patch photo{};
  size_t coloured = 0;
  int widest = 0;
  std::vector<Patch> header;
  int lines = 0;
  const auto editor = [&](const std::string& screen) {
    coloured = CountColour(screen, kPhotoColour);
    widest = WidestRun(screen, kPhotoColour);
    photo = BoundsOf(screen, kPhotoColour);
    header = PatchesOf(screen, kPrimary, 0, 0, kWindowWidth, photo.y0);
    lines = TextLines(screen, photo.x1, photo.y0, kWindowWidth, kWindowHeight);
    bool right = !header.empty();
    for (const Patch& b : header)
      right = right && b.x0 >= kWindowWidth / 2;
    return coloured >= 4 * thumbnail && widest >= 2 * thumbnail_width && header.size() == 4 &&
           right && lines >= 8;
  };
  rgb = WaitForScreen(x.display(), dir, 60, editor);
  const bool edited = editor(rgb);
  if (!edited) KeepScreen(rgb, dir, "window_test");
  std::string at;
  for (const Patch& b : header)
    at += " " + std::to_string(b.x0) + "-" + std::to_string(b.x1);
  EXPECT_GE(coloured, 4 * thumbnail) << "the photo's pixels, against the thumbnail's";
  EXPECT_GE(widest, 2 * thumbnail_width) << "the photo's width, against the thumbnail's";
  EXPECT_EQ(header.size(), 4u) << "the editor's buttons, above row " << photo.y0 << ", at x" << at;
  for (const Patch& b : header)
    EXPECT_GE(b.x0, kWindowWidth / 2) << "a button at the left";
  EXPECT_GE(lines, 8) << "the lines of the attributes, right of column " << photo.x1;
  if (!edited) return;

  // Escape closes it, back to the thumbnails.
  Press(x.display(), "Escape");
  const auto thumbnails = [&](const std::string& screen) {
    return CountColour(screen, kPhotoColour) >= kThumbnailsColoured &&
           WidestRun(screen, kPhotoColour) <= thumbnail_width;
  };
  rgb = WaitForScreen(x.display(), dir, 60, thumbnails);
  if (!thumbnails(rgb)) KeepScreen(rgb, dir, "window_test");
  ASSERT_TRUE(thumbnails(rgb)) << "the editor stays: the photo's colour "
                               << CountColour(rgb, kPhotoColour) << " pixels, "
                               << WidestRun(rgb, kPhotoColour) << " wide";

  // The Library tab, the fourth after the program's icon in the header row.
  const std::vector<Patch> tabs = HeaderItems(rgb, kTabsHeight);
  if (tabs.size() < 5) KeepScreen(rgb, dir, "window_test");
  ASSERT_GE(tabs.size(), 5u) << "the header row";
  Click(x.display(), tabs[4].x(), tabs[4].y());

  // The Library screen: four cards, two by two, each with its wide primary
  // buttons, and no photo.
  int left = 0, right = 0;
  const auto library = [&](const std::string& screen) {
    coloured = CountColour(screen, kPhotoColour);
    left = RowsOfWideButtons(screen, 0, kWindowWidth / 2);
    right = RowsOfWideButtons(screen, kWindowWidth / 2, kWindowWidth);
    return coloured == 0 && left >= 2 && right >= 2;
  };
  rgb = WaitForScreen(x.display(), dir, 60, library);
  if (!library(rgb)) KeepScreen(rgb, dir, "window_test");
  EXPECT_EQ(coloured, 0u) << "the photos' colour on the Library screen, clicked at x "
                          << tabs[4].x() << ", y " << tabs[4].y();
  EXPECT_GE(left, 2) << "the rows of buttons of the left cards";
  EXPECT_GE(right, 2) << "the rows of buttons of the right cards";
}

}  // namespace
}  // namespace quillet
