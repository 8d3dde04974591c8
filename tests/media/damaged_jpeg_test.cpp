// JPEG files whose last part is missing, as a camera or a copy cut short
// leaves them: libjpeg warns ("premature end of data segment") and fills
// the rest, and every viewer shows what is there. They decode; files that
// hold no picture at all still fail.
#include <gtest/gtest.h>

#include <random>
#include <span>
#include <string>
#include <vector>

#include "fixtures.h"
#include "media/hash.h"
#include "media/thumbnail.h"
#include "support/test_util.h"

namespace quillet {
namespace {

using testing::MakePattern;
using testing::ReadFile;
using testing::TempDir;
using testing::Tool;
using testing::WriteFile;

// A JPEG written by vips with its last third cut off: the entropy-coded
// data ends early and the file has no end-of-image marker. With restart
// markers, as cameras write them, every missing one is a warning of its
// own ("found marker 0xd9 instead of RSTn"), hundreds for a photo.
std::string MakeCutJpeg(const TempDir& dir, const std::string& name, int w, int h,
                        int restart_interval, int orientation = 1) {
  const std::string png = dir / ("pattern-" + name + ".png");
  MakePattern(png, w, h);
  const std::string whole = dir / ("whole-" + name);
  Tool({"vips", "jpegsave", png, whole, "--restart-interval", std::to_string(restart_interval)});
  if (orientation != 1) {
    testing::ExifWrite(whole, {"-Orientation#=" + std::to_string(orientation)});
  }
  const std::string bytes = ReadFile(whole);
  const std::string cut = bytes.substr(0, bytes.size() * 2 / 3);
  EXPECT_EQ(cut.find("\xff\xd9"), std::string::npos);
  const std::string path = dir / name;
  WriteFile(path, cut);
  return path;
}

// The pixels djpeg decodes from `path`, warnings and all (it answers 2
// then), as RGB rows: the oracle of what the file shows.
std::string DjpegPixels(const std::string& path, int w, int h) {
  const std::string ppm = path + ".ppm";
  const testing::RunResult run = testing::RunTool({"djpeg", "-outfile", ppm, path});
  EXPECT_TRUE(run.status == 0 || run.status == 2) << run.output;
  const std::string bytes = ReadFile(ppm);
  const std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  EXPECT_TRUE(bytes.starts_with(head)) << bytes.substr(0, 20);
  return bytes.size() > head.size() ? bytes.substr(head.size()) : "";
}

TEST(DamagedJpeg, ACutTailDecodesForThumbnailsAndTheHash) {
  TempDir dir;
  for (int restarts : {0, 4}) {
    SCOPED_TRACE("restart interval " + std::to_string(restarts));
    const std::string cut =
        MakeCutJpeg(dir, "cut" + std::to_string(restarts) + ".jpg", 1600, 1200, restarts);
    if (restarts == 0) {
      // vips, told to fail on nothing, decodes it (with restart markers it
      // gives up after a hundred warnings, as its loader always does).
      Tool({"vips", "copy", cut + "[fail_on=none]", cut + ".png"});
    }
    for (const std::vector<int>& box : std::vector<std::vector<int>>{{64}, {200, 150}, {800}}) {
      Result<Picture> thumb = ThumbnailMedia(cut, "", box);
      ASSERT_TRUE(thumb.ok()) << thumb.message();
      EXPECT_EQ(thumb->width(), box[0]);
    }
    // At its own size the picture is what djpeg shows, pixel for pixel:
    // the part that was there, and the decoder's grey fill below it.
    Result<Picture> full = ThumbnailMedia(cut, "", {});
    ASSERT_TRUE(full.ok()) << full.message();
    ASSERT_EQ(full->width(), 1600);
    ASSERT_EQ(full->height(), 1200);
    const std::string want = DjpegPixels(cut, 1600, 1200);
    ASSERT_EQ(want.size(), size_t{1600} * 1200 * 3);
    const std::span<const uint8_t> got = full->rgba();
    size_t differ = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      differ += got[i / 3 * 4 + i % 3] != static_cast<uint8_t>(want[i]);
    }
    EXPECT_EQ(differ, 0u);
    for (HashKind kind : {kAverageHash, kDifferenceHash, kPerceptionHash}) {
      Result<uint64_t> hash = HashImage(cut, kind);
      EXPECT_TRUE(hash.ok()) << hash.message();
    }
    EXPECT_TRUE(CheckPicture(cut).ok());
  }
}

// The orientation in its EXIF block still turns the picture upright.
TEST(DamagedJpeg, ACutTailIsTurnedUpright) {
  TempDir dir;
  const std::string cut = MakeCutJpeg(dir, "cut.jpg", 1600, 1200, 4, 6);
  for (const std::vector<int>& box : std::vector<std::vector<int>>{{64}, {}}) {
    Result<Picture> thumb = ThumbnailMedia(cut, "", box);
    ASSERT_TRUE(thumb.ok()) << thumb.message();
    EXPECT_EQ(thumb->height(), box.empty() ? 1600 : 64);
    EXPECT_EQ(thumb->width(), box.empty() ? 1200 : 48);
  }
}

TEST(DamagedJpeg, FilesWithoutAPictureStillFail) {
  TempDir dir;
  std::mt19937 random(3);
  std::string noise(20000, '\0');
  for (char& c : noise)
    c = static_cast<char>(random());
  WriteFile(dir / "noise.jpg", noise);
  // A JPEG start and header with nothing after the start of its scan.
  MakePattern(dir / "whole.jpg", 64, 48);
  const std::string whole = ReadFile(dir / "whole.jpg");
  WriteFile(dir / "header.jpg", whole.substr(0, whole.find("\xff\xda")));
  WriteFile(dir / "start.jpg", whole.substr(0, 2));
  for (const char* name : {"noise.jpg", "header.jpg", "start.jpg"}) {
    EXPECT_FALSE(ThumbnailMedia(dir / name, "", {64}).ok()) << name;
    EXPECT_FALSE(ThumbnailMedia(dir / name, "", {}).ok()) << name;
    EXPECT_FALSE(HashImage(dir / name, kPerceptionHash).ok()) << name;
  }
}

}  // namespace
}  // namespace quillet
