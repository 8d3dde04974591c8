/*
 * Tests of HashFile, checked against MD5 digests and md5sum, and of the three HashImage kinds,
 * checked against values worked out here from the pixels handed to MakePixels. Further tests
 * compare hashes of one picture across EXIF orientation, JPEG scale, quality and container, using
 * kDefaultSimilarThreshold as the line between one photo and another. Each test makes its files in
 * its own TempDir.
 */
#include "media/hash.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures.h"
#include "services/similar.h"
#include "support/test_util.h"

namespace quillet {
namespace {

using testing::ExifWrite;
using testing::MakePattern;
using testing::MakePixels;
using testing::ReadFile;
using testing::TempDir;
using testing::Tool;
using testing::WriteFile;

// MD5's well-known test strings, the empty one included, so a file of zero bytes must hash too.
TEST(HashFile, KnownDigests) {
  TempDir dir;
  const std::pair<std::string, std::string> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
  };
  for (const auto& [content, digest] : cases) {
    WriteFile(dir / "f.jpg", content);
    Result<std::string> got = HashFile(dir / "f.jpg");
    ASSERT_TRUE(got.ok()) << got.message();
    EXPECT_EQ(*got, digest) << content;
  }
}

TEST(HashFile, LargeFileAgreesWithMd5sumAndOneByteChangesIt) {
  TempDir dir;
  // Longer than any read buffer, and not a multiple of one.
  std::string content(5 * 1024 * 1024 + 7, '\0');
  // A fixed seed gives the same content, and so the same digest, on every run.
  std::mt19937 random(42);
  for (char& c : content)
    c = static_cast<char>(random());
  WriteFile(dir / "a.mp4", content);
  WriteFile(dir / "b.mp4", content);
  // md5sum prints the 32 hex digits before the file name; the substring keeps only the digits.
  const std::string md5sum = Tool({"md5sum", dir / "a.mp4"}).substr(0, 32);
  Result<std::string> a = HashFile(dir / "a.mp4");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(*a, md5sum);
  EXPECT_EQ(*HashFile(dir / "b.mp4"), *a);
  // Flipping the lowest bit of one middle byte must change the digest.
  content[content.size() / 2] ^= 1;
  WriteFile(dir / "b.mp4", content);
  EXPECT_NE(*HashFile(dir / "b.mp4"), *a);
}

TEST(HashFile, UnreadableFilesAreErrors) {
  TempDir dir;
  // A missing file's message begins with "open "; a directory, below, must fail as well.
  EXPECT_TRUE(HashFile(dir / "none.jpg").message().starts_with("open "));
  EXPECT_FALSE(HashFile(dir.path()).ok());
}

// Grey values as the hashes take them.
double Grey(const std::array<uint8_t, 3>& p) {
  // The weights add up to 1, so white (255, 255, 255) is 255 and black is 0.
  return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
}

// A picture with different patterns in its three channels.
std::array<uint8_t, 3> Texture(int x, int y) {
  // The moduli 256, 251 and 253 keep each channel within 0..255 and make the three channels
  // differ.
  return {static_cast<uint8_t>((x * 7 + y * 13) % 256), static_cast<uint8_t>((x * y) % 251),
          static_cast<uint8_t>((x * x + 3 * y) % 253)};
}

TEST(HashImage, PerceptionHashOfA64x64PictureMatchesAFullDct) {
  TempDir dir;
  const std::string path = dir / "texture.png";
  MakePixels(path, 64, 64, Texture);

  // The whole 64 x 64 DCT-II, straight from its definition.
  std::vector<double> grey(64 * 64);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x)
      grey[y * 64 + x] = Grey(Texture(x, y));
  }
  // With rows true each row is transformed along x; with rows false each column is transformed
  // along y. No scale factors are applied: the raw sums are kept.
  auto dct = [](const std::vector<double>& in, bool rows) {
    std::vector<double> out(64 * 64);
    for (int a = 0; a < 64; ++a) {
      for (int k = 0; k < 64; ++k) {
        double sum = 0;
        for (int n = 0; n < 64; ++n) {
          const double v = rows ? in[a * 64 + n] : in[n * 64 + a];
          sum += v * std::cos(std::numbers::pi / 64 * (n + 0.5) * k);
        }
        (rows ? out[a * 64 + k] : out[k * 64 + a]) = sum;
      }
    }
    return out;
  };
  // Rows first, then columns, gives the 2-D transform.
  const std::vector<double> full = dct(dct(grey, true), false);
  std::array<double, 64> low{};
  // The top-left 8 x 8 block, row by row: k = 9 reads full[1 * 64 + 1].
  for (int k = 0; k < 64; ++k)
    low[k] = full[(k / 8) * 64 + k % 8];
  std::array<double, 64> sorted = low;
  std::sort(sorted.begin(), sorted.end());
  // With 64 values the median is the mean of the 32nd and 33rd sorted values.
  const double median = (sorted[31] + sorted[32]) / 2;
  uint64_t want = 0;
  for (int k = 0; k < 64; ++k) {
    // Coefficient 0 (the DC term) takes bit 63; a coefficient equal to the median gives a 0 bit.
    if (low[k] > median) want |= uint64_t{1} << (63 - k);
  }

  Result<uint64_t> got = HashImage(path, kPerceptionHash);
  ASSERT_TRUE(got.ok()) << got.message();
  EXPECT_EQ(*got, want);
}

TEST(HashImage, AverageAndDifferenceHashesAtTheirOwnSize) {
  TempDir dir;
  // 8 x 8 and 9 x 8 are the grids the average and difference hashes sample, so the expected bits
  // come straight from the pixels.
  MakePixels(dir / "8x8.png", 8, 8, Texture);
  MakePixels(dir / "9x8.png", 9, 8, Texture);
  double sum = 0;
  for (int k = 0; k < 64; ++k)
    sum += Grey(Texture(k % 8, k / 8));
  uint64_t average = 0;
  uint64_t difference = 0;
  for (int k = 0; k < 64; ++k) {
    const int x = k % 8;
    const int y = k / 8;
    if (Grey(Texture(x, y)) > sum / 64) average |= uint64_t{1} << (63 - k);
    // Each pixel is compared with its right neighbour, which needs column 8: the reason for the
    // 9-wide picture.
    if (Grey(Texture(x, y)) < Grey(Texture(x + 1, y))) difference |= uint64_t{1} << (63 - k);
  }
  EXPECT_EQ(*HashImage(dir / "8x8.png", kAverageHash), average);
  EXPECT_EQ(*HashImage(dir / "9x8.png", kDifferenceHash), difference);
}

TEST(HashImage, HalvesGiveTheHashesTheirDefinitionsPredict) {
  TempDir dir;
  // Width 72 puts the edge on a sample of the 9-wide grid.
  MakePixels(dir / "white-left.jpg", 72, 48, [](int x, int) {
    const uint8_t v = x < 36 ? 255 : 0;
    return std::array<uint8_t, 3>{v, v, v};
  });
  MakePixels(dir / "white-right.png", 72, 48, [](int x, int) {
    const uint8_t v = x < 36 ? 0 : 255;
    return std::array<uint8_t, 3>{v, v, v};
  });
  // Average: 72 / 8 = 9 pixels per sample, so the edge at x = 36 falls between samples 3 and 4.
  // Each row is then four white samples above the mean and four black ones, 11110000 = 0xF0.
  EXPECT_EQ(*HashImage(dir / "white-left.jpg", kAverageHash), 0xF0F0F0F0F0F0F0F0u);
  // Brightness never rises from left to right, so no difference bit is set.
  EXPECT_EQ(*HashImage(dir / "white-left.jpg", kDifferenceHash), 0u);
  // On the 9-wide grid sample 4 spans pixels 32 to 39 and comes out grey. Dark < grey sets bit x =
  // 3 and grey < white sets x = 4, giving 00011000 = 0x18 in every row.
  EXPECT_EQ(*HashImage(dir / "white-right.png", kDifferenceHash), 0x1818181818181818u);
}

TEST(HashImage, OrientationDoesNotChangeTheHashes) {
  TempDir dir;
  MakePattern(dir / "a.jpg", 640, 480);
  Tool({"cp", dir / "a.jpg", dir / "b.jpg"});
  ExifWrite(dir / "b.jpg", {"-Orientation#=6"});
  // Makes sure exiftool really changed the copy, so equal hashes show that orientation is ignored.
  ASSERT_NE(ReadFile(dir / "a.jpg"), ReadFile(dir / "b.jpg"));
  for (HashKind kind : {kAverageHash, kDifferenceHash, kPerceptionHash}) {
    Result<uint64_t> a = HashImage(dir / "a.jpg", kind);
    ASSERT_TRUE(a.ok()) << a.message();
    EXPECT_EQ(*HashImage(dir / "b.jpg", kind), *a) << kind;
  }
}

TEST(HashImage, ReducedJpegDecodeSeesTheSamePicture) {
  TempDir dir;
  // 2048 x 1536 decodes at 1/4 scale; the PNG of the same pixels in full.
  MakePattern(dir / "big.jpg", 2048, 1536);
  Tool({"vips", "copy", dir / "big.jpg", dir / "big.png"});
  Tool({"vips", "copy", dir / "big.jpg", dir / "other.jpg[Q=30]"});
  Tool({"vips", "resize", dir / "big.png", dir / "small.png", "0.15"});
  Tool({"vips", "flip", dir / "small.png", dir / "different.png", "horizontal"});
  const uint64_t jpeg = *HashImage(dir / "big.jpg", kPerceptionHash);
  const uint64_t png = *HashImage(dir / "big.png", kPerceptionHash);
  const uint64_t low_quality = *HashImage(dir / "other.jpg", kPerceptionHash);
  const uint64_t small = *HashImage(dir / "small.png", kPerceptionHash);
  const uint64_t different = *HashImage(dir / "different.png", kPerceptionHash);
  // Up to 2 bits apart for the lossless copy, 4 for Q=30 and for the 0.15 resize; a mirrored
  // picture must be at least 16 bits away.
  EXPECT_LE(std::popcount(jpeg ^ png), 2);
  EXPECT_LE(std::popcount(jpeg ^ low_quality), 4);
  EXPECT_LE(std::popcount(jpeg ^ small), 4);
  EXPECT_GE(std::popcount(jpeg ^ different), 16);
}

// The same picture kept as JPEG, HEIF or WebP is taken for one photo by
// the look-alike list's first threshold; another picture is not.
TEST(HashImage, HeifAndWebpHashLikeTheSameJpeg) {
  TempDir dir;
  // 2048 x 1536: JPEG and WebP decode it shrunk, HEIF whole.
  MakePattern(dir / "photo.png", 2048, 1536);
  Tool({"vips", "flip", dir / "photo.png", dir / "flipped.png", "horizontal"});
  const std::pair<std::string, std::string> kCopies[] = {
      {"photo.png", "photo.jpg"},
      {"photo.png", "photo.heic[compression=hevc]"},
      {"photo.png", "photo.AVIF[compression=av1]"},
      {"photo.png", "photo.webp"},
      {"flipped.png", "flipped.heic[compression=hevc]"},
      {"flipped.png", "flipped.webp"},
  };
  for (const auto& [from, to] : kCopies)
    Tool({"vips", "copy", dir / from, dir / to});
  Result<uint64_t> jpeg = HashImage(dir / "photo.jpg", kPerceptionHash);
  ASSERT_TRUE(jpeg.ok()) << jpeg.message();
  // Copies of the photo must fall below the threshold, and the flipped picture's copies must be at
  // or above it.
  for (const char* name :
       {"photo.heic", "photo.AVIF", "photo.webp", "flipped.heic", "flipped.webp"}) {
    Result<uint64_t> hash = HashImage(dir / name, kPerceptionHash);
    ASSERT_TRUE(hash.ok()) << name << ": " << hash.message();
    const int bits = std::popcount(*hash ^ *jpeg);
    if (std::string_view(name).starts_with("photo")) {
      EXPECT_LT(bits, kDefaultSimilarThreshold) << name;
    } else {
      EXPECT_GE(bits, kDefaultSimilarThreshold) << name;
    }
  }
  // For the other two kinds these formats only need to hash without error.
  for (HashKind kind : {kAverageHash, kDifferenceHash}) {
    EXPECT_TRUE(HashImage(dir / "photo.heic", kind).ok()) << kind;
    EXPECT_TRUE(HashImage(dir / "photo.webp", kind).ok()) << kind;
  }
}

TEST(HashImage, Errors) {
  TempDir dir;
  MakePattern(dir / "a.png", 64, 48);
  WriteFile(dir / "a.gif", ReadFile(dir / "a.png"));
  WriteFile(dir / "a.jfif", ReadFile(dir / "a.png"));
  WriteFile(dir / "garbage.jpg", "not a picture at all");
  // These files hold PNG bytes, so refusing them with "formatUnsupported" shows the name's
  // extension decides which files are taken at all.
  EXPECT_EQ(HashImage(dir / "a.gif", kPerceptionHash).message(), "formatUnsupported");
  EXPECT_EQ(HashImage(dir / "a.jfif", kPerceptionHash).message(), "formatUnsupported");
  // Kinds 0 and 4 lie outside the three hash kinds and must fail.
  EXPECT_FALSE(HashImage(dir / "a.png", static_cast<HashKind>(0)).ok());
  EXPECT_FALSE(HashImage(dir / "a.png", static_cast<HashKind>(4)).ok());
  EXPECT_FALSE(HashImage(dir / "garbage.jpg", kPerceptionHash).ok());
  EXPECT_FALSE(HashImage(dir / "none.jpg", kPerceptionHash).ok());
  // Decoded by content: a PNG named .JPG is hashed.
  WriteFile(dir / "png.JPG", ReadFile(dir / "a.png"));
  EXPECT_EQ(*HashImage(dir / "png.JPG", kPerceptionHash),
            *HashImage(dir / "a.png", kPerceptionHash));
}

}  // namespace
}  // namespace quillet
