// The direct JPEG decoder against the libvips command line's JPEG loader
// at the same shrink: the same pixels, byte for byte, for the kinds of JPEG
// cameras and programs write; everything else is refused so that the
// picture hash goes through libvips.
#include "media/jpeg.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures.h"
#include "media/hash.h"
#include "support/test_util.h"

namespace quillet {
namespace {

using testing::Be16;
using testing::ReadFile;
using testing::TempDir;
using testing::Tool;
using testing::WriteFile;

struct Decoded {
  int width = 0, height = 0;
  std::string rgb;
};

// What `vips jpegload --shrink` makes of `file`: its size and raw pixels.
Decoded VipsDecode(const TempDir& dir, const std::string& file, int shrink) {
  const std::string v = dir / "decoded.v", raw = dir / "decoded.raw";
  Tool({"vips", "jpegload", file, v, "--shrink", std::to_string(shrink)});
  Tool({"vips", "rawsave", v, raw});
  Decoded d;
  d.width = std::stoi(Tool({"vipsheader", "-f", "width", v}));
  d.height = std::stoi(Tool({"vipsheader", "-f", "height", v}));
  d.rgb = ReadFile(raw);
  return d;
}

Result<std::optional<detail::RgbPicture>> Decode(const std::string& bytes, int shrink) {
  return detail::DecodeJpegRgb(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                               shrink);
}

TEST(DecodeJpegRgb, SamePixelsAsLibvipsAtEveryShrink) {
  TempDir dir;
  // A pattern of odd size with grain, so that every block has detail and
  // the reduced sizes round up.
  testing::MakePattern(dir / "pattern.png", 1001, 751);
  Tool({"vips", "gaussnoise", dir / "noise.v", "1001", "751", "--sigma", "6"});
  Tool({"vips", "add", dir / "pattern.png", dir / "noise.v", dir / "grainy.v"});
  Tool({"vips", "cast", dir / "grainy.v", dir / "source.ppm", "uchar"});
  const std::string src = dir / "source.ppm";
  const struct {
    const char* name;
    std::vector<std::string> make;  // writes <name>.jpg from source.ppm
  } cases[] = {
      {"444", {"vips", "jpegsave", src, dir / "444.jpg", "--Q", "92"}},
      {"420", {"vips", "jpegsave", src, dir / "420.jpg", "--Q", "85", "--subsample-mode", "on"}},
      {"422", {"cjpeg", "-quality", "90", "-sample", "2x1", "-outfile", dir / "422.jpg", src}},
      {"progressive", {"vips", "jpegsave", src, dir / "progressive.jpg", "--interlace"}},
      {"restarts", {"cjpeg", "-restart", "1", "-outfile", dir / "restarts.jpg", src}},
      {"optimised",
       {"cjpeg", "-optimize", "-dct", "float", "-outfile", dir / "optimised.jpg", src}},
  };
  for (const auto& c : cases) {
    Tool(c.make);
    const std::string file = dir / (std::string(c.name) + ".jpg");
    const std::string bytes = ReadFile(file);
    for (int shrink : {1, 2, 4, 8}) {
      Result<std::optional<detail::RgbPicture>> ours = Decode(bytes, shrink);
      ASSERT_TRUE(ours.ok()) << c.name << " 1/" << shrink << ": " << ours.message();
      ASSERT_TRUE(ours->has_value()) << c.name << " 1/" << shrink << ": left to libvips";
      const detail::RgbPicture& got = **ours;
      const Decoded want = VipsDecode(dir, file, shrink);
      EXPECT_EQ(got.width, want.width) << c.name << " 1/" << shrink;
      EXPECT_EQ(got.height, want.height) << c.name << " 1/" << shrink;
      EXPECT_TRUE(std::string(got.rgb.begin(), got.rgb.end()) == want.rgb)
          << c.name << " 1/" << shrink << ": the pixels differ";
    }
  }
}

TEST(DecodeJpegRgb, ATruncatedScanDecodesAsLibvipsDecodesIt) {
  TempDir dir;
  testing::MakePattern(dir / "whole.jpg", 640, 480);
  const std::string whole = ReadFile(dir / "whole.jpg");
  const std::string cut = whole.substr(0, whole.size() * 2 / 3);
  WriteFile(dir / "cut.jpg", cut);
  Result<std::optional<detail::RgbPicture>> ours = Decode(cut, 2);
  ASSERT_TRUE(ours.ok()) << ours.message();
  ASSERT_TRUE(ours->has_value()) << "left to libvips";
  const Decoded want = VipsDecode(dir, dir / "cut.jpg", 2);
  EXPECT_TRUE(std::string((*ours)->rgb.begin(), (*ours)->rgb.end()) == want.rgb);
}

// Big pictures: decoded here while they fit, else left to libvips, which
// decodes in strips; but a picture whose scans make libjpeg hold more
// coefficients than it may is an error, as libvips would hold them too.
TEST(DecodeJpegRgb, SizeDecidesWhereAPictureGoes) {
  TempDir dir;
  Tool({"vips", "black", dir / "black.v", "5000", "5000", "--bands", "3"});
  Tool({"vips", "jpegsave", dir / "black.v", dir / "sequential.jpg"});
  Tool({"vips", "jpegsave", dir / "black.v", dir / "progressive.jpg", "--interlace"});
  std::string huge = ReadFile(dir / "progressive.jpg");
  const size_t frame = huge.find("\xff\xc2");  // marker, length, precision, height, width
  ASSERT_NE(frame, std::string::npos);
  huge.replace(frame + 5, 4, Be16(65000) + Be16(65000));
  WriteFile(dir / "huge.jpg", huge);
  enum Where { kHere, kLibvips, kError };
  const struct {
    const char* file;
    int shrink;
    Where where;
  } cases[] = {
      {"sequential.jpg", 1, kLibvips},  {"sequential.jpg", 2, kHere},
      {"progressive.jpg", 1, kLibvips}, {"progressive.jpg", 2, kHere},
      {"huge.jpg", 8, kError},
  };
  for (const auto& c : cases) {
    Result<std::optional<detail::RgbPicture>> ours = Decode(ReadFile(dir / c.file), c.shrink);
    const Where where = !ours.ok() ? kError : ours->has_value() ? kHere : kLibvips;
    EXPECT_EQ(where, c.where) << c.file << " 1/" << c.shrink << ": " << ours.message();
    if (where == kHere) {
      EXPECT_EQ((*ours)->width, 5000 / c.shrink) << c.file;
      EXPECT_EQ((*ours)->height, 5000 / c.shrink) << c.file;
    }
  }
}

TEST(DecodeJpegRgb, LeavesOtherJpegsToLibvips) {
  TempDir dir;
  testing::MakePattern(dir / "pattern.png", 320, 240);
  Tool({"vips", "colourspace", dir / "pattern.png", dir / "grey.jpg", "b-w"});
  Tool({"vips", "colourspace", dir / "pattern.png", dir / "cmyk.v", "cmyk"});
  Tool({"vips", "jpegsave", dir / "cmyk.v", dir / "cmyk.jpg"});
  Tool({"vips", "copy", dir / "pattern.png", dir / "pattern.ppm"});
  Tool({"cjpeg", "-rgb", "-outfile", dir / "rgb.jpg", dir / "pattern.ppm"});
  for (const char* file : {"grey.jpg", "cmyk.jpg", "rgb.jpg"}) {
    Result<std::optional<detail::RgbPicture>> ours = Decode(ReadFile(dir / file), 1);
    ASSERT_TRUE(ours.ok()) << file << ": " << ours.message();
    EXPECT_FALSE(ours->has_value()) << file;
    // The picture hash takes them through libvips: the same hash as the
    // lossless copy of what libvips decodes.
    Tool({"vips", "copy", dir / file, dir / "copy.png"});
    Result<uint64_t> jpeg = HashImage(dir / file, kPerceptionHash);
    ASSERT_TRUE(jpeg.ok()) << file << ": " << jpeg.message();
    EXPECT_EQ(*jpeg, *HashImage(dir / "copy.png", kPerceptionHash)) << file;
  }
  for (const char* bad : {"", "\xff\xd8\xff", "not a picture"}) {
    EXPECT_FALSE(Decode(bad, 1).ok()) << bad;
  }
  EXPECT_FALSE(Decode(ReadFile(dir / "grey.jpg"), 3).ok()) << "a shrink libjpeg has no scale for";
}

}  // namespace
}  // namespace quillet
