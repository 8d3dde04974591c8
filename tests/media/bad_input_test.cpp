// Broken and hostile files: each must give an error or a partial result,
// never a crash, a hang or a huge allocation (the sanitizer run enforces
// the last with an allocation limit).
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/files.h"
#include "fixtures.h"
#include "media/attrs.h"
#include "media/hash.h"
#include "media/thumbnail.h"
#include "support/test_util.h"

namespace quillet {
namespace {

using testing::Be16;
using testing::Be32;
using testing::Be64;
using testing::Box;
using testing::BoxWithSize;
using testing::ExifWrite;
using testing::LargeBox;
using testing::MakeNoise;
using testing::Movie;
using testing::Mvhd;
using testing::ReadFile;
using testing::TempDir;
using testing::Tkhd;
using testing::Tool;
using testing::WriteFile;

// Every prefix of `good` whose length is a multiple of `step`.
std::vector<std::string> Truncations(const std::string& good, size_t step) {
  std::vector<std::string> out;
  for (size_t n = 0; n < good.size(); n += step)
    out.push_back(good.substr(0, n));
  return out;
}

// `count` copies of `good`, each with a few bytes in [0, span) replaced.
std::vector<std::string> Flips(const std::string& good, size_t span, int count) {
  std::mt19937 random(7);
  std::vector<std::string> out;
  span = std::min(span, good.size());
  for (int i = 0; i < count; ++i) {
    std::string bad = good;
    const int flips = 1 + static_cast<int>(random() % 4);
    for (int f = 0; f < flips; ++f) {
      const size_t at = random() % span;
      // Half the time a byte that makes sizes and offsets large.
      bad[at] = random() % 2 ? static_cast<char>(random()) : '\xff';
    }
    out.push_back(bad);
  }
  return out;
}

// Runs every operation on `bytes` saved under `name` (decoding the picture
// only when `decode`, as decoding is slow and mostly the decoder's own
// business); whatever they answer, what WriteAttrs writes must read back.
void Exercise(const TempDir& dir, const std::string& name, const std::string& bytes,
              const Attrs& edits, bool decode = true) {
  const std::string path = dir / name;
  WriteFile(path, bytes);
  Attrs attrs;
  (void)ReadAttrs(path, &attrs);
  const std::string out = dir / ("out-" + name);
  if (WriteAttrs(path, out, edits).ok()) {
    Attrs again;
    (void)ReadAttrs(out, &again);
  }
  if (decode && !name.ends_with(".mp4")) {
    (void)HashImage(path, kPerceptionHash);
    (void)ThumbnailMedia(path, "", {32});
  }
  (void)HashFile(path);
}

const Attrs kPhotoEdits{{"DateTimeOriginal", "2021-05-01 12:34:56"}, {"GPSLatitude", "22.5"}};
const Attrs kVideoEdits{{"CreationTime", "2021-05-01 12:34:56"}};

TEST(BadInput, BrokenJpegs) {
  TempDir dir;
  const std::string good = dir / "good.jpg";
  MakeNoise(good, 64, 48);
  MakeNoise(dir / "thumb.jpg", 8, 8);
  ExifWrite(good, {"-Make=Canon", "-DateTimeOriginal=2020:01:01 00:00:00", "-GPSLatitude=22.5",
                   "-GPSLatitudeRef=N", "-ThumbnailImage<=" + dir / "thumb.jpg"});
  const std::string bytes = ReadFile(good);
  int n = 0;
  for (const std::string& bad : Truncations(bytes, 7)) {
    Exercise(dir, "t.jpg", bad, kPhotoEdits, ++n % 5 == 0);
  }
  for (const std::string& bad : Flips(bytes, 1500, 300)) {
    Exercise(dir, "f.jpg", bad, kPhotoEdits, ++n % 5 == 0);
  }
}

// HEIF, AVIF and WebP photos, read through their boxes and chunks: only
// the attributes are read (the writer and the decoders take none of them).
TEST(BadInput, BrokenHeifAndWebpPhotos) {
  TempDir dir;
  testing::MakePattern(dir / "pattern.png", 64, 48);
  int n = 0;
  for (const char* file :
       {"good.heic[compression=hevc]", "good.avif[compression=av1]", "good.webp"}) {
    const std::string spec = dir / file;
    const std::string good = spec.substr(0, spec.find('['));
    Tool({"vips", "copy", dir / "pattern.png", spec});
    ExifWrite(good, {"-Make=Canon", "-DateTimeOriginal=2020:01:01 00:00:00", "-GPSLatitude=22.5",
                     "-GPSLatitudeRef=N", "-Orientation#=6"});
    const std::string bytes = ReadFile(good);
    const std::string ext = good.substr(good.rfind('.'));
    for (const std::string& bad : Truncations(bytes, 3))
      Exercise(dir, "t" + ext, bad, kPhotoEdits, false);
    for (const std::string& bad : Flips(bytes, bytes.size(), 400))
      Exercise(dir, "f" + ext, bad, kPhotoEdits, ++n % 50 == 0);
  }
}

// A progressive JPEG keeps all its coefficients until the last scan: one
// whose frame header claims 65000 x 65000 asks any decoder for gigabytes,
// whatever its colour space.
TEST(BadInput, ProgressiveJpegsClaimingAHugeFrame) {
  TempDir dir;
  MakeNoise(dir / "grey.png", 64, 48);
  testing::MakePattern(dir / "colour.png", 64, 48);
  for (const std::string name : {"grey", "colour"}) {
    const std::string small = dir / (name + ".jpg");
    Tool({"vips", "jpegsave", dir / (name + ".png"), small, "--interlace"});
    ASSERT_TRUE(HashImage(small, kPerceptionHash).ok()) << name;
    std::string bytes = ReadFile(small);
    const size_t frame = bytes.find("\xff\xc2");  // marker, length, precision, height, width
    ASSERT_NE(frame, std::string::npos) << name;
    bytes.replace(frame + 5, 4, Be16(65000) + Be16(65000));
    WriteFile(dir / "huge.jpg", bytes);
    Result<uint64_t> hash = HashImage(dir / "huge.jpg", kPerceptionHash);
    EXPECT_FALSE(hash.ok()) << name;
    EXPECT_NE(hash.message().find("65000 x 65000"), std::string::npos) << hash.message();
  }
}

// The CRC of a PNG chunk (over its type and data).
uint32_t PngCrc(std::string_view bytes) {
  uint32_t crc = 0xffffffff;
  for (const char ch : bytes) {
    crc ^= static_cast<uint8_t>(ch);
    for (int k = 0; k < 8; ++k)
      crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// A few bytes of compressed data can claim gigapixels: a PNG whose header
// says 65000 x 65000 is refused before it is decoded, as a JPEG is.
TEST(BadInput, PngsClaimingAHugeFrame) {
  TempDir dir;
  MakeNoise(dir / "small.png", 64, 48);
  std::string bytes = ReadFile(dir / "small.png");
  const size_t ihdr = bytes.find("IHDR");  // type, width, height, 5 bytes, CRC
  ASSERT_NE(ihdr, std::string::npos);
  bytes.replace(ihdr + 4, 8, Be32(65000) + Be32(65000));
  bytes.replace(ihdr + 17, 4, Be32(PngCrc(std::string_view(bytes).substr(ihdr, 17))));
  WriteFile(dir / "huge.png", bytes);
  Result<uint64_t> hash = HashImage(dir / "huge.png", kPerceptionHash);
  EXPECT_FALSE(hash.ok());
  EXPECT_NE(hash.message().find("65000 x 65000"), std::string::npos) << hash.message();
  Result<Picture> thumb = ThumbnailMedia(dir / "huge.png", "", {32});
  EXPECT_FALSE(thumb.ok());
  EXPECT_NE(thumb.message().find("65000 x 65000"), std::string::npos) << thumb.message();
}

// A file under a photo's name is decoded only by the JPEG and PNG
// decoders, whatever its bytes say it is.
TEST(BadInput, OtherPictureKindsUnderAPhotoNameAreNotDecoded) {
  TempDir dir;
  MakeNoise(dir / "noise.png", 64, 48);
  ASSERT_TRUE(HashImage(dir / "noise.png", kPerceptionHash).ok());
  for (const char* kind : {".tif", ".webp", ".gif", ".v"}) {
    const std::string made = dir / (std::string("made") + kind);
    Tool({"vips", "copy", dir / "noise.png", made});
    for (const char* name : {"as.jpg", "as.png"}) {
      WriteFile(dir / name, ReadFile(made));
      EXPECT_FALSE(HashImage(dir / name, kPerceptionHash).ok()) << kind << " " << name;
      EXPECT_FALSE(ThumbnailMedia(dir / name, "", {32}).ok()) << kind << " " << name;
    }
  }
}

// A HEIF or WebP name is read by its own decoder alone, and the JPEG and
// PNG names by theirs: a file of another kind is refused.
TEST(BadInput, HeifAndWebpNamesTakeOnlyTheirOwnKind) {
  TempDir dir;
  MakeNoise(dir / "noise.png", 64, 48);
  Tool({"vips", "copy", dir / "noise.png", dir / "noise.jpg"});
  Tool({"vips", "copy", dir / "noise.png", dir / "noise.heic[compression=hevc]"});
  Tool({"vips", "copy", dir / "noise.png", dir / "noise.avif[compression=av1]"});
  Tool({"vips", "copy", dir / "noise.png", dir / "noise.webp"});
  const std::pair<const char*, const char*> kMisnamed[] = {
      {"noise.jpg", "as.heic"},  {"noise.png", "as.HEIF"}, {"noise.jpg", "as.avif"},
      {"noise.webp", "as.heic"}, {"noise.jpg", "as.webp"}, {"noise.heic", "as.webp"},
      {"noise.heic", "as.jpg"},  {"noise.avif", "as.png"}, {"noise.webp", "as.JPG"},
  };
  for (const auto& [made, name] : kMisnamed) {
    ASSERT_TRUE(HashImage(dir / made, kPerceptionHash).ok()) << made;
    WriteFile(dir / name, ReadFile(dir / made));
    EXPECT_FALSE(HashImage(dir / name, kPerceptionHash).ok()) << made << " as " << name;
    EXPECT_FALSE(ThumbnailMedia(dir / name, "", {32}).ok()) << made << " as " << name;
    EXPECT_FALSE(CheckPicture(dir / name).ok()) << made << " as " << name;
    ASSERT_TRUE(Remove(dir / name).ok());
  }
}

// A HEIF picture whose header claims 30000 x 30000, and an animated WebP
// whose canvas claims 39999 x 39999, are refused from their headers,
// before anything is decoded (by libheif's and libvips's own limits, which
// the frame check stands behind).
TEST(BadInput, HeifAndWebpClaimingAHugeFrame) {
  TempDir dir;
  MakeNoise(dir / "small.png", 60, 40);
  Tool({"vips", "copy", dir / "small.png", dir / "small.heic[compression=hevc]"});
  std::string heif = ReadFile(dir / "small.heic");
  const std::string extent = Be32(60) + Be32(40);
  const size_t ispe = heif.find("ispe" + std::string(4, '\0') + extent);
  ASSERT_NE(ispe, std::string::npos);
  heif.replace(ispe + 8, 8, Be32(30000) + Be32(30000));
  WriteFile(dir / "huge.heic", heif);

  Tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=2",
        "-frames:v", "2", "-loop", "0", "-c:v", "libwebp_anim", dir / "small.webp"});
  std::string webp = ReadFile(dir / "small.webp");
  ASSERT_EQ(webp.substr(12, 4), "VP8X");
  // The canvas's sides less one, 24 bits each, least significant first.
  webp.replace(24, 6, std::string("\x3e\x9c\x00\x3e\x9c\x00", 6));
  WriteFile(dir / "huge.webp", webp);

  const std::pair<const char*, const char*> kHuge[] = {{"huge.heic", "30000x30000"},
                                                       {"huge.webp", "bad image dimensions"}};
  for (const auto& [name, why] : kHuge) {
    const auto start = std::chrono::steady_clock::now();
    Result<uint64_t> hash = HashImage(dir / name, kPerceptionHash);
    EXPECT_FALSE(hash.ok()) << name;
    EXPECT_NE(hash.message().find(why), std::string::npos) << hash.message();
    Result<Picture> thumb = ThumbnailMedia(dir / name, "", {32});
    EXPECT_FALSE(thumb.ok()) << name;
    EXPECT_NE(thumb.message().find(why), std::string::npos) << thumb.message();
    EXPECT_FALSE(CheckPicture(dir / name).ok()) << name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << name;
  }
}

TEST(BadInput, BrokenPngs) {
  TempDir dir;
  const std::string good = dir / "good.png";
  MakeNoise(good, 32, 24);
  ExifWrite(good, {"-Make=Canon", "-DateTimeOriginal=2020:01:01 00:00:00"});
  const std::string bytes = ReadFile(good);
  int n = 0;
  for (const std::string& bad : Truncations(bytes, 5)) {
    Exercise(dir, "t.png", bad, kPhotoEdits, ++n % 5 == 0);
  }
  for (const std::string& bad : Flips(bytes, 400, 300)) {
    Exercise(dir, "f.png", bad, kPhotoEdits, ++n % 5 == 0);
  }
  // Chunk lengths beyond the file and beyond what a PNG allows.
  const size_t exif = bytes.find("eXIf");
  ASSERT_NE(exif, std::string::npos);
  for (uint32_t length : {0xffffffffu, 0x7fffffffu, 0x00100000u, 0u}) {
    std::string bad = bytes;
    bad.replace(exif - 4, 4, Be32(length));
    Exercise(dir, "len.png", bad, kPhotoEdits);
  }
}

// EXIF blocks no camera writes, in a JPEG.
TEST(BadInput, HostileExifBlocks) {
  TempDir dir;
  MakeNoise(dir / "plain.jpg", 16, 16);
  const std::string plain = ReadFile(dir / "plain.jpg");
  // "MM", 42, IFD0 at 8; `entries` entries follow.
  auto block = [](uint16_t entries, const std::string& body) {
    return std::string("MM\0*", 4) + Be32(8) + Be16(entries) + body;
  };
  auto entry = [](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    return Be16(tag) + Be16(type) + Be32(count) + Be32(value);
  };
  const std::string make = entry(0x010f, 2, 4, 0x41424300);  // "ABC" in place
  const std::vector<std::string> blocks = {
      block(1, make + Be32(8)),                                   // IFD0 is its own next
      block(2, make + entry(0x8769, 4, 1, 8) + Be32(0)),          // Exif IFD is IFD0
      block(2, make + entry(0x8769, 4, 1, 38) + Be32(0) +         // Exif IFD points at
                   Be16(1) + entry(0x8769, 4, 1, 38) + Be32(0)),  // itself
      block(1, entry(0x010f, 2, 0x7fffffff, 8) + Be32(0)),        // count beyond the file
      block(1, entry(0x0110, 4, 0x40000000, 8) + Be32(0)),
      block(1, entry(0x829a, 5, 3, 0xfffffff0) + Be32(0)),  // offset beyond the file
      block(0xffff, make + Be32(0)),                        // more entries than bytes
      block(1, entry(0x0112, 99, 1, 6) + Be32(0)),          // unknown type
      block(1, entry(0x8825, 4, 1, 0xffffffff) + Be32(0)),  // GPS IFD nowhere
      std::string("MM\0*", 4) + Be32(0xffffff00),           // IFD0 nowhere
      std::string("II*\0", 4),                              // cut after the header
  };
  for (const std::string& tiff : blocks) {
    Exercise(dir, "hostile.jpg", testing::WithExifSegment(plain, tiff), kPhotoEdits);
  }
  // A loop does not lose what was read before it.
  WriteFile(dir / "loop.jpg", testing::WithExifSegment(plain, blocks[0]));
  Attrs attrs;
  (void)ReadAttrs(dir / "loop.jpg", &attrs);
  EXPECT_EQ(attrs["Make"], "ABC");
}

// EXIF blocks with another entry that the reader names as a tag the edits
// set (a second one, the same tag in another directory, or a number that
// only the GPS table names, in another directory), as the writer's fuzz
// target met them: the edit is what must read back, whatever else the
// block held. Setting a tag, the writer replaces only the first entry
// under the edit's own key and keeps the others, which the reader may take
// instead; enabled once the writer removes them or the reader prefers the
// tag's own directory.
TEST(BadInput, EditsReadBackOverOtherEntriesOfTheirTag) {
  TempDir dir;
  MakeNoise(dir / "plain.jpg", 16, 16);
  const std::string plain = ReadFile(dir / "plain.jpg");
  using Tiff = testing::TiffBuilder;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"GPSLatitude twice in the GPS directory",
       Tiff()
           .Ascii(Tiff::kGps, 0x0001, "N")
           .Rational(Tiff::kGps, 0x0002, {{10, 1}, {0, 1}, {0, 1}})
           .Rational(Tiff::kGps, 0x0002, {{11, 1}, {0, 1}, {0, 1}})
           .Build()},
      {"GPSLatitude again as no value (BYTE, count 0)",
       Tiff()
           .Rational(Tiff::kGps, 0x0002, {{10, 1}, {0, 1}, {0, 1}})
           .Raw(Tiff::kGps, 0x0002, 1, 0, "")
           .Build()},
      {"DateTimeOriginal in the first directory (IFD0)",
       Tiff().Ascii(Tiff::kIfd0, 0x9003, "2000:01:01 00:00:00").Build()},
      {"GPSLatitude's number in the thumbnail's directory, as no value",
       Tiff()
           .Rational(Tiff::kGps, 0x0002, {{10, 1}, {0, 1}, {0, 1}})
           .Raw(Tiff::kIfd1, 0x0002, 1, 0, "")
           .Build()},
  };
  Attrs edits = kPhotoEdits;
  edits["GPSLongitude"] = "-113.25";
  for (const auto& [name, tiff] : cases) {
    WriteFile(dir / "twice.jpg", testing::WithExifSegment(plain, tiff));
    ASSERT_TRUE(WriteAttrs(dir / "twice.jpg", dir / "out.jpg", edits).ok()) << name;
    Attrs attrs;
    ASSERT_TRUE(ReadAttrs(dir / "out.jpg", &attrs).ok()) << name;
    EXPECT_EQ(attrs["DateTimeOriginal"], "2021:05:01 12:34:56") << name;
    EXPECT_EQ(attrs["GPSLatitude"], "22.5") << name;
    EXPECT_EQ(attrs["GPSLongitude"], "-113.25") << name;
  }
}

// A block whose value offsets overlap its own directories: updated in
// place, the new position landed on the GPS directory's entries. Found by
// the writer's fuzz target.
TEST(BadInput, AnEditUpdatedInPlaceReadsBack) {
  TempDir dir;
  WriteFile(dir / "overlap.b64",
            "/9j/4QF4RXhpZgAASUkqAAgAAAAJAA8BAgAGAAAAegAAABABAgAEAAAARU9TABIBAwABAAAAAQAAABoBBQABAA"
            "AAgAAAABsBBQABAAAAiAAAACgBAwABAAAAAgAAABMCAwABAAAAAQAAAGmHBAABAAAAkAAAACWIBAABAAAA/gAA"
            "AAAAAABDYW5vbgA4YwAA6AMAADhjAADoAwAABwAAkAcABAAAADAyMTADkAIAFAAAAOoAAAABkQcABAAAAAECAw"
            "AAoAcABAAAADAxMDABoAMAAQAAAP//AAACoAQAAQAAABAAAAADoAQAAQAAAAwAAAAAAAAAMjAyMDowMTowMSAw"
            "MDowMDowMAAFAAAAAQAEAAAAAgMAAAEAAgACAAAATgAAAAIABQADAAAAQAEAAAMAAgACAAAARQAAAAQABQADAA"
            "AAMQEAAABklblvk+8oG7BBP48dApG7k5hgO25uYj84hRXUucknHf8ADj6E02eaW3028eGVo2hXAK8ZygJJ9+e2"
            "Ogr/2Q==");
  WriteFile(dir / "overlap.jpg", Tool({"base64", "-d", dir / "overlap.b64"}));
  Attrs edits = kPhotoEdits;
  edits["GPSLongitude"] = "113.25";
  ASSERT_TRUE(WriteAttrs(dir / "overlap.jpg", dir / "out.jpg", edits).ok());
  Attrs attrs;
  ASSERT_TRUE(ReadAttrs(dir / "out.jpg", &attrs).ok());
  EXPECT_EQ(attrs["DateTimeOriginal"], "2021:05:01 12:34:56");
  EXPECT_EQ(attrs["GPSLatitude"], "22.5");
  EXPECT_EQ(attrs["GPSLongitude"], "113.25");
}

TEST(BadInput, BrokenVideos) {
  TempDir dir;
  testing::MakeVideo(dir / "good.mp4", 64, 48, "2021-04-30T20:00:00Z", testing::Audio::kLast);
  const std::string bytes = ReadFile(dir / "good.mp4");
  const size_t moov = bytes.find("moov");
  ASSERT_NE(moov, std::string::npos);
  for (const std::string& bad : Truncations(bytes, 11))
    Exercise(dir, "t.mp4", bad, kVideoEdits);
  std::string moov_first = bytes.substr(moov - 4) + bytes.substr(0, moov - 4);
  for (const std::string& bad : Flips(moov_first, 1200, 400)) {
    Exercise(dir, "f.mp4", bad, kVideoEdits);
  }
}

TEST(BadInput, ForgedBoxSizes) {
  TempDir dir;
  const std::string track = Box("trak", Tkhd(0, 64, 48));
  const std::vector<std::string> files = {
      BoxWithSize(4, "moov", ""),                                       // below 8
      BoxWithSize(1, "moov", Be64(8)),                                  // 64-bit size below 16
      BoxWithSize(1, "moov", Be64(uint64_t{1} << 63) + Mvhd(0, 1, 2)),  // 64-bit size beyond all
      BoxWithSize(0xffffffff, "moov", Mvhd(0, 1, 2)),                   // beyond the file
      Box("moov", BoxWithSize(0, "mvhd", "") + track),                  // 0: to the end of moov
      Box("moov", BoxWithSize(9, "mvhd", "\1")),                        // version 1, no times
      Box("moov", Mvhd(0, 1, 2) + BoxWithSize(500, "trak", "")),        // child leaves its parent
      Box("moov", Mvhd(0, 1, 2) + Box("trak", BoxWithSize(20, "tkhd", std::string(12, '\0')))),
      Box("moov", Mvhd(0, 1, 2) + Box("trak", BoxWithSize(7, "tkhd", ""))),
      LargeBox("moov", LargeBox("mvhd", Mvhd(1, 1, 2).substr(8)) + track),
      Movie(Mvhd(0, 1, 2) + track) + "\0\0\0",  // bytes after the last box
      std::string(1 << 20, '\0'),               // a million empty sizes
  };
  for (const std::string& bytes : files)
    Exercise(dir, "forged.mp4", bytes, kVideoEdits);

  // Many tiny boxes are walked, not stored.
  std::string many;
  for (int i = 0; i < 200'000; ++i)
    many += BoxWithSize(8, "free", "");
  WriteFile(dir / "many.mp4", many + Movie(Mvhd(0, 1, 2) + track));
  Attrs attrs;
  ASSERT_TRUE(ReadAttrs(dir / "many.mp4", &attrs).ok());
  EXPECT_EQ(attrs.at("Width"), "64");
  ASSERT_TRUE(WriteAttrs(dir / "many.mp4", dir / "many-out.mp4", kVideoEdits).ok());
  EXPECT_EQ(ReadFile(dir / "many-out.mp4").size(), ReadFile(dir / "many.mp4").size());
}

}  // namespace
}  // namespace quillet
