/*
 * Tests the picture and video thumbnailer: detail::FitBox turns a picture's size and the sizes
 * asked for into a box, and ThumbnailMedia decodes a file, turns it upright where its kind calls
 * for it, scales it to that box, and writes it to an optional destination in the format its
 * extension names. Each test makes its inputs with external tools (vips, exif writes, generated
 * videos) or with MakePixels and a per-pixel colour function, then checks the returned RGBA pixels
 * through At. Video tests go through the FirstFrame fixture, which sets the application context
 * before any call so that ffmpeg is looked up on the search path.
 */
#include "media/thumbnail.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/startup.h"
#include "base/system.h"
#include "fixtures.h"
#include "support/test_util.h"

namespace quillet {
namespace {

using testing::Box;
using testing::ExifWrite;
using testing::ListDir;
using testing::MakePixels;
using testing::MakeVideo;
using testing::Movie;
using testing::Mvhd;
using testing::ReadFile;
using testing::TempDir;
using testing::Tkhd;
using testing::Tool;
using testing::WriteFile;

// A picture's size, the sizes asked for, and the box FitBox should return for them.
struct FitCase {
  int width, height;
  std::vector<int> sizes;
  int want_width, want_height;
};

// The limiting side sets the scale: 4000 x 3000 in 300 x 300 is 300/4000, giving 300 x 225; one
// size stands for both sides; an empty list or any size of zero or less keeps the picture's own
// size; and 1920 x 1080 gives 300 x 168.75, cut down to 168. A 1 x 10000 line in 300 scales to
// 0.03 wide but stays one pixel wide.
TEST(FitBox, FitsTheBoxToThePicture) {
  const FitCase cases[] = {
      {4000, 3000, {300, 300}, 300, 225}, {4000, 3000, {300}, 300, 225},
      {4000, 3000, {}, 4000, 3000},       {3000, 4000, {300, 300}, 225, 300},
      {100, 100, {300, 300}, 300, 300},   {4000, 3000, {300, 0}, 4000, 3000},
      {4000, 3000, {-5}, 4000, 3000},     {4000, 3000, {0, 300}, 4000, 3000},
      {4000, 3000, {200, 150}, 200, 150}, {1920, 1080, {300, 300}, 300, 168},
      {1080, 1920, {300, 300}, 168, 300}, {1, 10000, {300}, 1, 300},
  };
  for (const FitCase& c : cases) {
    const detail::BoxSize box = detail::FitBox(c.width, c.height, c.sizes);
    EXPECT_EQ(box.width, c.want_width) << c.width << "x" << c.height;
    EXPECT_EQ(box.height, c.want_height) << c.width << "x" << c.height;
  }
}

// A box asked for from outside never enlarges: one larger than the
// picture gives the picture's own size, one within it is met as before.
TEST(FitBox, WithoutEnlargingALargerBoxGivesTheOwnSize) {
  // 4000 x 3000 in 8192 x 100 is still limited by the height, 100/3000, giving 133 x 100, so the
  // smaller side of a box is met even though its other side is larger than the picture.
  const FitCase cases[] = {
      {100, 100, {300, 300}, 100, 100},
      {200, 10, {8192, 8192}, 200, 10},
      {100, 50, {400, 400}, 100, 50},
      {4000, 3000, {300, 300}, 300, 225},
      {640, 360, {640, 360}, 640, 360},
      {1, 10000, {300}, 1, 300},
      {4000, 3000, {}, 4000, 3000},
      {4000, 3000, {8192, 100}, 133, 100},
      {4000, 3000, {1 << 30, 1 << 30}, 4000, 3000},
  };
  for (const FitCase& c : cases) {
    const detail::BoxSize box = detail::FitBox(c.width, c.height, c.sizes, Enlarge::kNo);
    EXPECT_EQ(box.width, c.want_width) << c.width << "x" << c.height;
    EXPECT_EQ(box.height, c.want_height) << c.width << "x" << c.height;
  }
}

struct SizeCase {
  int width, height;
  std::vector<int> sizes;
  int want_width, want_height;
};

// The last case shows the box's smaller side limiting a square: 100 x 100 in 40 x 30 gives 30 x
// 30. The upper-case .JPG name checks that the extension is matched whatever its case.
TEST(ThumbnailMedia, ScalesPhotosToTheBox) {
  TempDir dir;
  Tool({"vips", "black", dir / "4000x3000.jpg", "4000", "3000", "--bands", "3"});
  Tool({"vips", "black", dir / "3000x4000.JPG", "3000", "4000", "--bands", "3"});
  Tool({"vips", "black", dir / "100x100.png", "100", "100", "--bands", "3"});
  const struct {
    const char* name;
    std::vector<int> sizes;
    int width, height;
  } cases[] = {
      {"4000x3000.jpg", {300, 300}, 300, 225}, {"4000x3000.jpg", {300}, 300, 225},
      {"4000x3000.jpg", {}, 4000, 3000},       {"3000x4000.JPG", {300, 300}, 225, 300},
      {"100x100.png", {300, 300}, 300, 300},   {"100x100.png", {40, 30}, 30, 30},
  };
  for (const auto& c : cases) {
    Result<Picture> p = ThumbnailMedia(dir / c.name, "", c.sizes);
    ASSERT_TRUE(p.ok()) << c.name << ": " << p.message();
    EXPECT_EQ(p->width(), c.width) << c.name;
    EXPECT_EQ(p->height(), c.height) << c.name;
    // Four bytes per pixel in rows with no padding: 300 x 225 is 270000 bytes. The cast keeps the
    // product from being computed in int.
    ASSERT_EQ(p->rgba().size(), static_cast<size_t>(c.width) * c.height * 4);
    EXPECT_EQ(p->rgba()[3], 255);  // opaque
  }
  // Only the three inputs made above are in the folder.
  EXPECT_EQ(ListDir(dir.path()).size(), 3u);  // nothing saved without a destination
}

// A 60 x 40 picture, black with a red 10 x 10 square in its top left corner.
std::array<uint8_t, 3> RedCorner(int x, int y) {
  return x < 10 && y < 10 ? std::array<uint8_t, 3>{255, 0, 0} : std::array<uint8_t, 3>{0, 0, 0};
}

std::array<uint8_t, 4> At(const Picture& p, int x, int y) {
  // Byte offset (y * width + x) * 4; for (35, 5) in a 40 wide picture that is (5 * 40 + 35) * 4 =
  // 940.
  const uint8_t* px = p.rgba().data() + (static_cast<size_t>(y) * p.width() + x) * 4;
  return {px[0], px[1], px[2], px[3]};
}

// Orientation 6 turns the stored 60 x 40 into 40 x 60, so the corner covering x 0..9 moves to x
// 30..39, where (35, 5) lies.
TEST(ThumbnailMedia, JpegsAreTurnedUprightByTheirOrientation) {
  TempDir dir;
  MakePixels(dir / "photo.jpg", 60, 40, RedCorner);
  ExifWrite(dir / "photo.jpg", {"-Orientation#=6"});  // shown turned a quarter clockwise
  Result<Picture> p = ThumbnailMedia(dir / "photo.jpg", "", {});
  ASSERT_TRUE(p.ok()) << p.message();
  EXPECT_EQ(p->width(), 40);
  EXPECT_EQ(p->height(), 60);
  EXPECT_GT(At(*p, 35, 5)[0], 200);  // the corner is now top right
  EXPECT_LT(At(*p, 5, 5)[0], 50);
  // The box is fitted after the turn: 40 x 60 in 300 x 300 is limited by the height, giving 200 x
  // 300.
  Result<Picture> scaled = ThumbnailMedia(dir / "photo.jpg", "", {300, 300});
  EXPECT_EQ(scaled->width(), 200);
  EXPECT_EQ(scaled->height(), 300);

  // A PNG keeps its pixels as stored.
  MakePixels(dir / "photo.png", 60, 40, RedCorner);
  ExifWrite(dir / "photo.png", {"-Orientation#=6"});
  // The same tag on a PNG leaves it 60 wide with the corner still at the top left.
  Result<Picture> png = ThumbnailMedia(dir / "photo.png", "", {});
  ASSERT_TRUE(png.ok()) << png.message();
  EXPECT_EQ(png->width(), 60);
  EXPECT_GT(At(*png, 5, 5)[0], 200);
}

// A 640 x 480 picture, black with its top left quarter red.
std::array<uint8_t, 3> RedQuarter(int x, int y) {
  return x < 320 && y < 240 ? std::array<uint8_t, 3>{255, 0, 0} : std::array<uint8_t, 3>{0, 0, 0};
}

// `p` shows a red top left quarter on black, as RedQuarter does.
void ExpectRedQuarter(const Picture& p, const std::string& what) {
  // Probing at eighths of the size keeps each probe well inside one quarter at any scale: at 100 x
  // 75 the probes are (12, 9), (87, 9), (12, 65) and (87, 65).
  const int w = p.width();
  const int h = p.height();
  EXPECT_GT(At(p, w / 8, h / 8)[0], 200) << what;
  EXPECT_LT(At(p, w / 8, h / 8)[1], 50) << what;
  for (const auto& [x, y] :
       {std::pair{w * 7 / 8, h / 8}, {w / 8, h * 7 / 8}, {w * 7 / 8, h * 7 / 8}})
    EXPECT_LT(At(p, x, y)[0], 50) << what << " at " << x << "," << y;
  EXPECT_EQ(At(p, w / 2, h / 2)[3], 255) << what;
}

// Every file is made from one PNG, with vips save options in brackets after the name. The boxes
// check both shrinking ({100, 300} gives 100 x 75) and enlarging ({1000, 1000} gives 1000 x 750).
TEST(ThumbnailMedia, HeifAndWebpPhotosScaleToTheBoxAsStored) {
  TempDir dir;
  MakePixels(dir / "photo.png", 640, 480, RedQuarter);
  const std::pair<const char*, const char*> kFiles[] = {
      {"photo.heic", "[compression=hevc]"}, {"photo.HEIF", "[compression=hevc]"},
      {"photo.avif", "[compression=av1]"},  {"photo.webp", ""},
      {"photo.WEBP", "[lossless]"},
  };
  for (const auto& [name, options] : kFiles) {
    Tool({"vips", "copy", dir / "photo.png", dir / name + options});
  }
  const struct {
    std::vector<int> sizes;
    int width, height;
  } kBoxes[] = {
      {{300}, 300, 225},
      {{}, 640, 480},
      {{100, 300}, 100, 75},
      {{1000, 1000}, 1000, 750},
  };
  for (const auto& [name, options] : kFiles) {
    for (const auto& box : kBoxes) {
      // The expected width tells the four boxes apart in failure messages.
      const std::string what = std::string(name) + " " + std::to_string(box.width);
      Result<Picture> p = ThumbnailMedia(dir / name, "", box.sizes);
      ASSERT_TRUE(p.ok()) << what << ": " << p.message();
      EXPECT_EQ(p->width(), box.width) << what;
      EXPECT_EQ(p->height(), box.height) << what;
      ExpectRedQuarter(*p, what);
    }
    // Saved as the destination's name says.
    const std::string saved = dir / (std::string("out/") + name + ".jpg");
    Result<Picture> small = ThumbnailMedia(dir / name, saved, {64});
    ASSERT_TRUE(small.ok()) << name << ": " << small.message();
    EXPECT_NE(Tool({"vipsheader", saved}).find("64x48 uchar, 3 bands, srgb, jpegload"),
              std::string::npos);
    EXPECT_TRUE(CheckPicture(dir / name).ok()) << name;
  }
}

// Phones write a HEIF picture's turn twice: in the container (irot), which
// libheif makes while decoding, and in the EXIF orientation. Turned once, a
// 60 x 40 picture with its top left corner red shown a quarter clockwise
// is 40 x 60 with the corner top right.
TEST(ThumbnailMedia, HeifTurnedByItsContainerIsTurnedOnce) {
  TempDir dir;
  MakePixels(dir / "photo.png", 60, 40, RedCorner);
  Tool({"vips", "copy", dir / "photo.png", dir / "stored.heic[compression=hevc]"});
  WriteFile(dir / "turned.heic", testing::WithHeifRotation(ReadFile(dir / "stored.heic"), 3));
  WriteFile(dir / "phone.heic", ReadFile(dir / "turned.heic"));
  ExifWrite(dir / "phone.heic", {"-Orientation#=6"});
  // Both turns must be present in the file before decoding, or the cases below would prove
  // nothing.
  ASSERT_EQ(testing::ExifRead(dir / "phone.heic", "Rotation", true), "270");
  ASSERT_EQ(testing::ExifRead(dir / "phone.heic", "Orientation", true), "6");
  // The EXIF orientation alone does not turn a HEIF picture.
  WriteFile(dir / "exif-only.heic", ReadFile(dir / "stored.heic"));
  ExifWrite(dir / "exif-only.heic", {"-Orientation#=6"});

  // The probes mirrored across each axis must be dark, so a picture turned twice or not at all
  // fails: turning a second time would give 60 x 40 with the red in another corner.
  const struct {
    const char* name;
    std::vector<int> sizes;
    int width, height;
    int red_x, red_y;  // within the red corner
  } cases[] = {
      {"turned.heic", {}, 40, 60, 35, 5},
      {"phone.heic", {}, 40, 60, 35, 5},
      {"phone.heic", {300, 300}, 200, 300, 190, 10},
      {"exif-only.heic", {}, 60, 40, 5, 5},
      {"stored.heic", {}, 60, 40, 5, 5},
  };
  for (const auto& c : cases) {
    Result<Picture> p = ThumbnailMedia(dir / c.name, "", c.sizes);
    ASSERT_TRUE(p.ok()) << c.name << ": " << p.message();
    EXPECT_EQ(p->width(), c.width) << c.name;
    EXPECT_EQ(p->height(), c.height) << c.name;
    EXPECT_GT(At(*p, c.red_x, c.red_y)[0], 200) << c.name;
    EXPECT_LT(At(*p, c.width - 1 - c.red_x, c.red_y)[0], 50) << c.name;
    EXPECT_LT(At(*p, c.red_x, c.height - 1 - c.red_y)[0], 50) << c.name;
  }
}

TEST(ThumbnailMedia, SavesInTheFormatOfTheDestination) {
  TempDir dir;
  MakePixels(dir / "photo.jpg", 60, 40, RedCorner);
  for (const char* name : {"out/a/t.jpg", "out/b/t.png", "out/c/T.PNG"}) {
    Result<Picture> p = ThumbnailMedia(dir / "photo.jpg", dir / name, {30});
    ASSERT_TRUE(p.ok()) << name << ": " << p.message();
    const std::string header = Tool({"vipsheader", dir / name});
    EXPECT_NE(header.find("30x20"), std::string::npos) << header;
    const bool jpeg = std::string(name).ends_with(".jpg");
    EXPECT_NE(header.find(jpeg ? "jpegload" : "pngload"), std::string::npos) << header;
    // A single entry shows that any file written on the way to the destination was renamed or
    // removed.
    EXPECT_EQ(ListDir(DirName(dir / name)).size(), 1u);  // no temporary file left
  }
  // An unsupported destination is refused and nothing is written.
  EXPECT_EQ(ThumbnailMedia(dir / "photo.jpg", dir / "t.gif", {30}).message(), "formatUnsupported");
  EXPECT_FALSE(Exist(dir / "t.gif"));
}

// Each picture encoded here is read back through ThumbnailMedia; the loose thresholds allow for
// JPEG loss.
TEST(ThumbnailMedia, EncodesAsJpegOrPng) {
  TempDir dir;
  MakePixels(dir / "photo.png", 60, 40, RedCorner);
  Result<Picture> p = ThumbnailMedia(dir / "photo.png", "", {});
  ASSERT_TRUE(p.ok());
  for (const char* ext : {".jpg", ".png", ".JPG", ".jpeg", ".JPEG"}) {
    Result<std::string> bytes = p->Encode(ext, 95);
    ASSERT_TRUE(bytes.ok()) << ext << ": " << bytes.message();
    WriteFile(dir / (std::string("encoded") + ext), *bytes);
    Result<Picture> back = ThumbnailMedia(dir / (std::string("encoded") + ext), "", {});
    ASSERT_TRUE(back.ok()) << ext;
    EXPECT_EQ(back->width(), 60);
    EXPECT_GT(At(*back, 2, 2)[0], 200);
    EXPECT_LT(At(*back, 50, 30)[0], 30);
  }
  EXPECT_EQ(p->Encode(".gif").message(), "formatUnsupported");
  // Only the exact spellings listed above are accepted: the mixed-case .Jpg and the short .jpe are
  // refused.
  EXPECT_EQ(p->Encode(".Jpg").message(), "formatUnsupported");
  EXPECT_EQ(p->Encode(".jpe").message(), "formatUnsupported");
}

TEST(ThumbnailMedia, Errors) {
  TempDir dir;
  WriteFile(dir / "garbage.jpg", "not a picture");
  // Neither file exists, yet the message is formatUnsupported, so the extension is checked before
  // the file is opened.
  EXPECT_EQ(ThumbnailMedia(dir / "a.gif", "", {}).message(), "formatUnsupported");
  EXPECT_EQ(ThumbnailMedia(dir / "a.jfif", "", {}).message(), "formatUnsupported");
  EXPECT_FALSE(ThumbnailMedia(dir / "none.jpg", "", {}).ok());
  // A failed decode with a destination must leave no file behind.
  EXPECT_FALSE(ThumbnailMedia(dir / "garbage.jpg", dir / "t.jpg", {}).ok());
  EXPECT_FALSE(Exist(dir / "t.jpg"));
}

// The fixture owns an empty folder for its whole lifetime, so the context's dir stays valid for
// each test; FailuresLeaveNoFrame also uses that folder as a search path with no ffmpeg in it.
class FirstFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    AppContext context;
    context.dir = app_.path();  // no ffmpeg there: the search path's is used
    SetContext(context);
  }
  TempDir app_;
};

// With Rotation=90 the 1920 x 1080 track gives an upright 1080 x 1920 poster, saved as PNG into
// folders that are created on the way, under names that contain spaces.
TEST_F(FirstFrame, PortraitVideoGetsAnUprightFrameOnceAndThenScales) {
  TempDir dir;
  // A phone's portrait recording: the track is 1920 x 1080, turned.
  const std::string video = dir / "my videos/clip one.mp4";
  ASSERT_TRUE(MakeDir(DirName(video)).ok());
  MakeVideo(video, 1920, 1080);
  ExifWrite(video, {"-Rotation=90"});
  const std::string poster = dir / "store/thumbnails/clip one.mp4.png";
  Result<Picture> p = ThumbnailMedia(video, poster, {});
  ASSERT_TRUE(p.ok()) << p.message();
  EXPECT_EQ(p->width(), 1080);
  EXPECT_EQ(p->height(), 1920);
  EXPECT_NE(Tool({"vipsheader", poster}).find("1080x1920 uchar, 3 bands, srgb, pngload"),
            std::string::npos);
  EXPECT_EQ(ListDir(DirName(poster)), std::vector<std::string>{"clip one.mp4.png"});

  // The frame is kept: the video is no longer needed for it.
  ASSERT_TRUE(Remove(video).ok());
  // The video has been removed, so this result can only come from the saved poster: 1080 x 1920 in
  // 300 x 300 gives 168.75 x 300, cut down to 168 x 300.
  Result<Picture> small = ThumbnailMedia(video, poster, {300, 300});
  ASSERT_TRUE(small.ok()) << small.message();
  EXPECT_EQ(small->width(), 168);
  EXPECT_EQ(small->height(), 300);
}

TEST_F(FirstFrame, NamesAreTakenLiterally) {
  TempDir dir;
  // "%d" would be a frame number to ffmpeg, "-" an option, "x:" a protocol
  // (Windows has no ":" in names).
  const std::string colon = testing::kWindows ? "" : ":";
  const std::string folder = dir / ("-100%d" + colon + " done");
  const std::string name = "x" + colon + "clip %03d.mp4";
  const std::string video = folder + "/" + name;
  ASSERT_TRUE(MakeDir(folder).ok());
  MakeVideo(video, 64, 48);
  const std::string poster = folder + "/thumbnails/" + name + ".png";
  Result<Picture> p = ThumbnailMedia(video, poster, {});
  ASSERT_TRUE(p.ok()) << p.message();
  EXPECT_EQ(p->width(), 64);
  // The poster's name comes out exactly as given, with no frame number filled in for %03d.
  EXPECT_EQ(ListDir(DirName(poster)), std::vector<std::string>{name + ".png"});
}

// Rotation=270 turns a 320 x 240 track upright as 240 x 320, just as 90 does.
TEST_F(FirstFrame, TurnedTheOtherWayIsUprightToo) {
  TempDir dir;
  MakeVideo(dir / "clip.MOV", 320, 240);
  ExifWrite(dir / "clip.MOV", {"-Rotation=270"});
  Result<Picture> p = ThumbnailMedia(dir / "clip.MOV", dir / "clip.MOV.png", {});
  ASSERT_TRUE(p.ok()) << p.message();
  EXPECT_EQ(p->width(), 240);
  EXPECT_EQ(p->height(), 320);
}

TEST_F(FirstFrame, FailuresLeaveNoFrame) {
  TempDir dir;
  // Headers that read well, over no video data.
  WriteFile(dir / "fake.mp4", Movie(Mvhd(0, 0, 0) + Box("trak", Tkhd(0, 320, 240))));
  Status s = ThumbnailMedia(dir / "fake.mp4", dir / "t/fake.mp4.png", {}).status();
  EXPECT_TRUE(s.message().starts_with("ffmpeg: exit status")) << s.message();
  EXPECT_TRUE(ListDir(dir / "t").empty());

  EXPECT_FALSE(ThumbnailMedia(dir / "none.mp4", dir / "t/none.mp4.png", {}).ok());
  // Without a destination the same file still fails, since there is no frame to read.
  EXPECT_FALSE(ThumbnailMedia(dir / "fake.mp4", "", {}).ok());

  // No ffmpeg in the application folder nor on the search path.
  MakeVideo(dir / "real.mp4", 64, 48);
  // PATH is set to the empty application folder and put back before the checks, so later tests
  // find ffmpeg again whatever the result; an unset PATH is restored as it was.
  const std::optional<std::string> path = GetEnv("PATH");
  testing::SetEnv("PATH", app_.path());
  s = ThumbnailMedia(dir / "real.mp4", dir / "t/real.mp4.png", {}).status();
  testing::SetEnv("PATH", path);
  EXPECT_TRUE(s.message().starts_with("exec /ffmpeg")) << s.message();
  EXPECT_TRUE(ListDir(dir / "t").empty());
}

}  // namespace
}  // namespace quillet
