// Pictures whose headers claim more pixels than the program decodes: each
// decoder refuses them from the header, before any pixel is decoded, and
// takes a picture of exactly that many. The hostile files run in a child
// process under an address-space limit, so a decoder that goes wrong fails
// there, not on the machine's memory.
#include "media/pixel_budget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/files.h"
#include "fixtures.h"
#include "media/hash.h"
#include "media/thumbnail.h"
#include "support/test_util.h"

namespace quillet {
namespace {

using testing::ExpectWithinAddressSpace;
using testing::kAddressSanitizer;
using testing::MakeNoise;
using testing::MakeVideo;
using testing::ReadFile;
using testing::TempDir;
using testing::Tool;
using testing::WithJpegFrame;
using testing::WithPngSize;
using testing::WithTrackSize;
using testing::WriteFile;

// Enough for the test program and a picture within the budget decoded at
// a reduced size; a tenth of what a refused one would take.
constexpr uint64_t kAddressSpace = uint64_t{3} << 30;

bool TooLarge(const Status& s) {
  return s.message().find("too large") != std::string::npos;
}

TEST(PixelBudget, IsOnePlaceForEverySize) {
  EXPECT_EQ(kMaxPicturePixels, uint64_t{1} << 28);
  const struct {
    int64_t width, height;
    bool allowed;
  } kCases[] = {
      {16384, 16384, true},       // the budget exactly
      {16384, 16385, false},      // one row more
      {1 << 28, 1, true},         // a one-pixel line as long as the budget
      {(1 << 28) + 1, 1, false},  // one pixel more
      {12000, 8000, true},        // a camera's 96 megapixels
      {65500, 65500, false},      // the largest JPEG header
      {0, 0, true},               // no size claimed: nothing to decode
      {INT32_MAX, INT32_MAX, false},
      {INT64_MAX, 2, false},  // no header says so, but the product must not wrap
  };
  for (const auto& c : kCases) {
    const Status s = CheckPixels(c.width, c.height, "p.jpg");
    EXPECT_EQ(s.ok(), c.allowed) << c.width << " x " << c.height;
    if (!c.allowed) {
      EXPECT_TRUE(TooLarge(s)) << s.message();
    }
  }
}

// A JPEG of a few kilobytes whose header claims exactly the budget is
// decoded (shrunk while loading, which is cheap); one row more is refused by
// the thumbnail, full size or not, and by the picture hash, from the header.
TEST(PixelBudget, JpegHeadersOnBothSidesOfTheBudget) {
  if (kAddressSanitizer)
    GTEST_SKIP() << "an address-space limit cannot hold under AddressSanitizer";
  TempDir dir;
  MakeNoise(dir / "small.jpg", 64, 48);
  const std::string small = ReadFile(dir / "small.jpg");
  WriteFile(dir / "at.jpg", WithJpegFrame(small, 16384, 16384));
  WriteFile(dir / "over.jpg", WithJpegFrame(small, 16384, 16385));
  WriteFile(dir / "bomb.jpg", WithJpegFrame(small, 65500, 65500));
  ExpectWithinAddressSpace(kAddressSpace, [&] {
    std::string failures;
    const Result<Picture> at = ThumbnailMedia(dir / "at.jpg", "", {64, 64});
    if (!at.ok() || at->width() != 64 || at->height() != 64) {
      failures += "at the budget, no 64 x 64 thumbnail: " + at.message() + "\n";
    }
    if (Result<uint64_t> hash = HashImage(dir / "at.jpg", kPerceptionHash); !hash.ok()) {
      failures += "at the budget, no hash: " + hash.message() + "\n";
    }
    for (const char* name : {"over.jpg", "bomb.jpg"}) {
      for (const std::vector<int>& box : {std::vector<int>{64, 64}, std::vector<int>{}}) {
        const Result<Picture> p = ThumbnailMedia(dir / name, "", box);
        if (!TooLarge(p.status())) {
          failures += std::string(name) + " (" + std::to_string(box.size()) +
                      " sizes) not refused: " + p.message() + "\n";
        }
      }
      const Result<uint64_t> hash = HashImage(dir / name, kPerceptionHash);
      if (!TooLarge(hash.status())) {
        failures += std::string(name) + " hashed: " + hash.message() + "\n";
      }
    }
    return failures;
  });
}

// PNG pictures over the budget, refused by the thumbnail and the hash; one
// at the budget passes the check (and then fails for want of data). HEIF
// and WebP decoders refuse more than 16384 x 16384 themselves.
TEST(PixelBudget, OtherKindsOverTheBudgetAreRefused) {
  if (kAddressSanitizer)
    GTEST_SKIP() << "an address-space limit cannot hold under AddressSanitizer";
  TempDir dir;
  MakeNoise(dir / "small.png", 60, 40);
  const std::string png = ReadFile(dir / "small.png");
  WriteFile(dir / "at.png", WithPngSize(png, 16384, 16384));
  WriteFile(dir / "over.png", WithPngSize(png, 16385, 16384));
  WriteFile(dir / "grey.png", WithPngSize(png, 30000, 30000));
  ExpectWithinAddressSpace(kAddressSpace, [&] {
    std::string failures;
    const Result<Picture> at = ThumbnailMedia(dir / "at.png", "", {64, 64});
    if (TooLarge(at.status())) failures += "at the budget, refused: " + at.message() + "\n";
    for (const char* name : {"over.png", "grey.png"}) {
      for (const std::vector<int>& box : {std::vector<int>{64, 64}, std::vector<int>{}}) {
        const Result<Picture> p = ThumbnailMedia(dir / name, "", box);
        if (!TooLarge(p.status())) failures += std::string(name) + " not refused: " + p.message();
      }
      const Result<uint64_t> hash = HashImage(dir / name, kPerceptionHash);
      if (!TooLarge(hash.status())) failures += std::string(name) + " hashed: " + hash.message();
    }
    return failures;
  });
}

// ffmpeg would scale a video's first frame to the size its track header
// claims: a claim over the budget makes no poster, and runs no ffmpeg.
TEST(PixelBudget, VideoFramesOverTheBudgetAreNotMade) {
  if (kAddressSanitizer)
    GTEST_SKIP() << "an address-space limit cannot hold under AddressSanitizer";
  TempDir dir;
  MakeVideo(dir / "v.mp4", 64, 48);
  WriteFile(dir / "claims.mp4", WithTrackSize(ReadFile(dir / "v.mp4"), 20000, 20000));
  ExpectWithinAddressSpace(kAddressSpace, [&] {
    const Result<Picture> frame = ThumbnailMedia(dir / "claims.mp4", dir / "frames/claims.png");
    if (!TooLarge(frame.status())) return "a frame was tried: " + frame.message();
    if (Exist(dir / "frames")) return std::string("a frame's folder was made");
    return std::string();
  });
  // The same video with its own header makes its frame.
  const Result<Picture> frame = ThumbnailMedia(dir / "v.mp4", dir / "frames/v.png");
  ASSERT_TRUE(frame.ok()) << frame.message();
  EXPECT_EQ(frame->width(), 64);
}

// A real picture of some size, well within the budget, decodes whole.
TEST(PixelBudget, LargeRealPicturesStillDecode) {
  TempDir dir;
  Tool({"vips", "gaussnoise", dir / "large.jpg", "9000", "6000"});
  const Result<Picture> whole = ThumbnailMedia(dir / "large.jpg", "", {}, Enlarge::kNo);
  ASSERT_TRUE(whole.ok()) << whole.message();
  EXPECT_EQ(whole->width(), 9000);
  EXPECT_EQ(whole->height(), 6000);
  EXPECT_TRUE(HashImage(dir / "large.jpg", kPerceptionHash).ok());
}

}  // namespace
}  // namespace quillet
