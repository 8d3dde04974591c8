// ReadAttrs on photos of the HEIF family (HEIC, HEIF, AVIF) and WebP: the
// names and text forms a JPEG gives, with exiftool's reading of each file
// as the oracle, and hand-made containers for what no tool writes.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures.h"
#include "media/attrs.h"
#include "support/test_util.h"

namespace quillet {
namespace {

using testing::Be16;
using testing::Be32;
using testing::Be64;
using testing::Box;
using testing::ExifValues;
using testing::ExifWrite;
using testing::MakePattern;
using testing::ReadFile;
using testing::TempDir;
using testing::TiffBuilder;
using testing::Tool;
using testing::WriteFile;

using Dir = TiffBuilder::Dir;

// The tags every photo of the table gets, and no dimension tags, so that
// the size comes from the container.
const std::vector<std::string> kTags = {"-Make=Canon",
                                        "-Model=EOS R",
                                        "-ModifyDate=2021:05:02 10:00:00",
                                        "-DateTimeOriginal=2021:05:01 12:34:56",
                                        "-ExposureTime=1/200",
                                        "-FNumber=2.8",
                                        "-ISO=200",
                                        "-FocalLength=50",
                                        "-GPSLatitude=33.8567",
                                        "-GPSLatitudeRef=S",
                                        "-GPSLongitude=70.5",
                                        "-GPSLongitudeRef=W",
                                        "-ExifImageWidth=",
                                        "-ExifImageHeight="};

// Every attribute the program uses, by exiftool's name. Numbers are
// compared as values: the reader gives fractions ("1/200") where exiftool
// gives decimals.
struct Field {
  const char* name;
  const char* exiftool;
  bool number;
};
constexpr Field kFields[] = {
    {"Make", "EXIF:Make", false},
    {"Model", "EXIF:Model", false},
    {"Orientation", "EXIF:Orientation", false},
    {"DateTime", "EXIF:ModifyDate", false},
    {"DateTimeOriginal", "EXIF:DateTimeOriginal", false},
    {"ExposureTime", "EXIF:ExposureTime", true},
    {"FNumber", "EXIF:FNumber", true},
    {"ISOSpeedRatings", "EXIF:ISO", false},
    {"FocalLength", "EXIF:FocalLength", true},
    {"GPSLatitude", "Composite:GPSLatitude", true},
    {"GPSLongitude", "Composite:GPSLongitude", true},
};

// "1/200", "-33.8567" or "50" as a number.
double Number(const std::string& text) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return std::stod(text);
  return std::stod(text.substr(0, slash)) / std::stod(text.substr(slash + 1));
}

struct PhotoCase {
  const char* name;
  const char* file;  // as vips saves it, options included
  std::vector<std::string> more_tags;
  int quarters;  // anticlockwise quarter turns of an irot added to the HEIF file
  const char* width;
  const char* height;
  friend void PrintTo(const PhotoCase& c, std::ostream* os) { *os << c.name; }
};

class ContainerPhotoAttrs : public ::testing::TestWithParam<PhotoCase> {};

TEST_P(ContainerPhotoAttrs, ReadsWhatExiftoolReads) {
  const PhotoCase& c = GetParam();
  TempDir dir;
  MakePattern(dir / "pattern.png", 64, 48);
  const std::string spec = dir / c.file;
  const std::string path = spec.substr(0, spec.find('['));
  Tool({"vips", "copy", dir / "pattern.png", spec});
  std::vector<std::string> tags = kTags;
  tags.insert(tags.end(), c.more_tags.begin(), c.more_tags.end());
  ExifWrite(path, tags);
  if (c.quarters != 0) {
    WriteFile(path, testing::WithHeifRotation(ReadFile(path), static_cast<uint8_t>(c.quarters)));
  }

  Attrs attrs;
  const Status s = ReadAttrs(path, &attrs);
  ASSERT_TRUE(s.ok()) << s.message();
  std::vector<std::string> names;
  for (const Field& f : kFields)
    names.push_back(f.exiftool);
  const std::vector<std::string> want = ExifValues(path, names, true);
  for (size_t i = 0; i < std::size(kFields); ++i) {
    const Field& f = kFields[i];
    const auto it = attrs.find(f.name);
    const std::string got = it == attrs.end() ? "-" : it->second;
    // Every field but Orientation is written, so no agreement is on an
    // absent value.
    EXPECT_TRUE(got != "-" || std::string_view(f.name) == "Orientation") << f.name;
    if (f.number && got != "-" && want[i] != "-") {
      EXPECT_NEAR(Number(got), std::stod(want[i]), 1e-9 * std::abs(std::stod(want[i])))
          << f.name << ": " << got;
    } else {
      EXPECT_EQ(got, want[i]) << f.name;
    }
  }

  // The size: exiftool's dimension tags when written, else its size of
  // the picture, which leaves out an irot turn; libheif turns the picture
  // by it when decoding, so vips's size is the upright one.
  const std::vector<std::string> size = ExifValues(
      path, {"EXIF:ExifImageWidth", "EXIF:ExifImageHeight", "ImageWidth", "ImageHeight"}, true);
  const bool written = size[0] != "-" && size[1] != "-";
  std::string width = written ? size[0] : size[2];
  std::string height = written ? size[1] : size[3];
  if (c.quarters % 2 == 1 && !written) std::swap(width, height);
  EXPECT_EQ(attrs.at("Width"), width);
  EXPECT_EQ(attrs.at("Height"), height);
  if (!written) {
    auto vips = [&](const char* field) {
      // Warnings come on the same output: the number is the line of digits.
      std::istringstream out(Tool({"vipsheader", "-f", field, path}));
      std::string number;
      for (std::string line; std::getline(out, line);) {
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
          number = line;
        }
      }
      return number;
    };
    EXPECT_EQ(attrs.at("Width"), vips("width"));
    EXPECT_EQ(attrs.at("Height"), vips("height"));
  }
  EXPECT_EQ(attrs.at("Width"), c.width);
  EXPECT_EQ(attrs.at("Height"), c.height);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ContainerPhotoAttrs,
    ::testing::Values(
        PhotoCase{"Jpeg", "photo.jpg[strip]", {}, 0, "64", "48"},
        PhotoCase{"Heic", "photo.heic[compression=hevc,strip]", {}, 0, "64", "48"},
        PhotoCase{"HeifUpperCase", "photo.HEIF[compression=hevc,strip]", {}, 0, "64", "48"},
        PhotoCase{"Avif", "photo.avif[compression=av1,strip]", {}, 0, "64", "48"},
        PhotoCase{"Webp", "photo.webp[strip]", {}, 0, "64", "48"},
        PhotoCase{"WebpLossless", "photo.webp[strip,lossless]", {}, 0, "64", "48"},
        // Orientation 6 is a turn of 90 degrees clockwise, as the irot of
        // three anticlockwise quarters is.
        PhotoCase{
            "HeicTurned", "photo.heic[compression=hevc,strip]", {"-Orientation#=6"}, 3, "48", "64"},
        PhotoCase{"HeicTurnedWithSizeTags",
                  "photo.heic[compression=hevc,strip]",
                  {"-Orientation#=6", "-ExifImageWidth=4032", "-ExifImageHeight=3024"},
                  3,
                  "4032",
                  "3024"},
        PhotoCase{"AvifHalfTurn",
                  "photo.avif[compression=av1,strip]",
                  {"-Orientation#=3"},
                  2,
                  "64",
                  "48"}),
    [](const auto& p) { return p.param.name; });

TEST(ContainerAttrs, WithoutExifTheNoExifErrorAndNothingElse) {
  TempDir dir;
  MakePattern(dir / "pattern.png", 64, 48);
  for (const char* file : {"plain.heic[compression=hevc,strip]",
                           "plain.avif[compression=av1,strip]", "plain.webp[strip]"}) {
    const std::string spec = dir / file;
    const std::string path = spec.substr(0, spec.find('['));
    Tool({"vips", "copy", dir / "pattern.png", spec});
    ExifWrite(path, {"-EXIF:all="});
    Attrs attrs{{"stale", "value"}};
    const Status s = ReadAttrs(path, &attrs);
    EXPECT_EQ(s.message(), kNoExif) << file;
    EXPECT_TRUE(attrs.empty()) << file;
  }
}

// Where the meta box of a HEIF file ends (ftyp comes first), or the whole
// file for others.
size_t HeaderEnd(const std::string& bytes, bool heif) {
  if (!heif) return bytes.size();
  auto be32 = [&](size_t at) {
    return (size_t{static_cast<unsigned char>(bytes[at])} << 24) |
           (size_t{static_cast<unsigned char>(bytes[at + 1])} << 16) |
           (size_t{static_cast<unsigned char>(bytes[at + 2])} << 8) |
           size_t{static_cast<unsigned char>(bytes[at + 3])};
  };
  const size_t ftyp = be32(0);
  EXPECT_EQ(bytes.substr(ftyp + 4, 4), "meta");
  return ftyp + be32(ftyp);
}

TEST(ContainerAttrs, EveryCutThroughTheHeadersOrTheExifBlockIsAnError) {
  TempDir dir;
  MakePattern(dir / "pattern.png", 64, 48);
  for (const char* file :
       {"cut.heic[compression=hevc,strip]", "cut.avif[compression=av1,strip]", "cut.webp[strip]"}) {
    const std::string spec = dir / file;
    const std::string path = spec.substr(0, spec.find('['));
    Tool({"vips", "copy", dir / "pattern.png", spec});
    ExifWrite(path, kTags);
    const std::string whole = ReadFile(path);
    Attrs attrs;
    ASSERT_TRUE(ReadAttrs(path, &attrs).ok()) << file;
    // exiftool puts the Exif item of a HEIF file first in mdat, and the
    // EXIF chunk of a WebP file last: cuts up to a little past the meta
    // box, or anywhere in a WebP file, leave the block incomplete.
    const bool heif = !path.ends_with(".webp");
    const size_t end = HeaderEnd(whole, heif) + (heif ? 24 : 0);
    const std::string cut = dir / (heif ? "cut-file.heic" : "cut-file.webp");
    for (size_t n = 0; n < end; ++n) {
      WriteFile(cut, whole.substr(0, n));
      Attrs got{{"stale", "value"}};
      EXPECT_FALSE(ReadAttrs(cut, &got).ok()) << file << " cut at " << n;
      EXPECT_TRUE(got.empty()) << file << " cut at " << n;
    }
  }
}

// Hand-made HEIF files: item 1 a 640 x 480 picture (the primary item),
// item 2 the Exif item that `iloc` locates, `idat` as given.
std::string FullBox(uint8_t version, uint32_t flags) {
  return std::string(1, static_cast<char>(version)) + Be32(flags).substr(1);
}

std::string Infe(uint16_t id, const char* type) {
  return Box("infe", FullBox(2, 0) + Be16(id) + Be16(0) + type + std::string(1, '\0'));
}

// Item 3, a second Exif item, and the item references come when given.
std::string HandMadeHeif(const std::string& iloc, const std::string& idat, bool second_exif = false,
                         const std::string& iref = "") {
  const std::string ipco = Box("ispe", FullBox(0, 0) + Be32(640) + Be32(480));
  const std::string ipma = FullBox(0, 0) + Be32(1) + Be16(1) + "\x01\x81";
  const std::string infe = Infe(1, "av01") + Infe(2, "Exif") + (second_exif ? Infe(3, "Exif") : "");
  const std::string meta =
      FullBox(0, 0) + Box("hdlr", FullBox(0, 0) + Be32(0) + "pict" + std::string(13, '\0')) +
      Box("pitm", FullBox(0, 0) + Be16(1)) +
      Box("iinf", FullBox(0, 0) + Be16(second_exif ? 3 : 2) + infe) + Box("iloc", iloc) +
      Box("idat", idat) + Box("iprp", Box("ipco", ipco) + Box("ipma", ipma)) +
      (iref.empty() ? "" : Box("iref", iref));
  return Box("ftyp", "avif" + Be32(0) + "mif1avif") + Box("meta", meta) + Box("mdat", "frame");
}

std::string Sized(uint64_t v, int size) {
  return size == 8 ? Be64(v) : size == 4 ? Be32(static_cast<uint32_t>(v)) : "";
}

// iloc of version 1 with one item of one extent; sizes of 0, 4 or 8 bytes.
struct IlocItem {
  uint16_t id = 2;
  int method = 1;
  int offset_size = 4;
  int length_size = 4;
  int base_size = 0;
  uint64_t base = 0;
  uint64_t offset = 0;
  uint64_t length = 0;
};

std::string Iloc(const IlocItem& i) {
  return FullBox(1, 0) + static_cast<char>(i.offset_size << 4 | i.length_size) +
         static_cast<char>(i.base_size << 4) + Be16(1) + Be16(i.id) +
         Be16(static_cast<uint16_t>(i.method)) + Be16(0) + Sized(i.base, i.base_size) + Be16(1) +
         Sized(i.offset, i.offset_size) + Sized(i.length, i.length_size);
}

std::string Tiff() {
  TiffBuilder tiff(true);
  tiff.Ascii(Dir::kIfd0, 0x010f, "Canon").Ascii(Dir::kExif, 0x9003, "2021:05:01 12:34:56");
  return tiff.Build();
}

TEST(HandMadeHeif, ExifItemInIdatWithOrWithoutAPrefix) {
  TempDir dir;
  for (const std::string& item : {Be32(0) + Tiff(), Be32(6) + std::string("Exif\0\0", 6) + Tiff(),
                                  Be32(0) + std::string("Exif\0\0", 6) + Tiff()}) {
    IlocItem i;
    i.length = item.size();
    WriteFile(dir / "idat.heif", HandMadeHeif(Iloc(i), item));
    Attrs attrs;
    const Status s = ReadAttrs(dir / "idat.heif", &attrs);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(attrs.at("Make"), "Canon");
    EXPECT_EQ(attrs.at("DateTimeOriginal"), "2021:05:01 12:34:56");
    EXPECT_EQ(attrs.at("Width"), "640");
    EXPECT_EQ(attrs.at("Height"), "480");
  }
}

std::string TiffOfMake(const char* make) {
  TiffBuilder tiff;
  tiff.Ascii(Dir::kIfd0, 0x010f, make);
  return tiff.Build();
}

// Of two Exif items, the one that describes the primary item, else the
// first.
TEST(HandMadeHeif, TheExifItemOfThePrimaryItem) {
  TempDir dir;
  const std::string first = Be32(0) + TiffOfMake("Canon");
  const std::string second = Be32(0) + TiffOfMake("Nikon");
  // iloc version 1, sizes 4/4, two items in idat of one extent each.
  const std::string iloc = FullBox(1, 0) + "\x44" + std::string(1, '\0') + Be16(2) + Be16(2) +
                           Be16(1) + Be16(0) + Be16(1) + Be32(0) + Be32(first.size()) + Be16(3) +
                           Be16(1) + Be16(0) + Be16(1) + Be32(first.size()) + Be32(second.size());
  // cdsc from an item to the items it describes: 16-bit IDs in version 0.
  auto cdsc = [](uint16_t from) {
    return FullBox(0, 0) + Box("cdsc", Be16(from) + Be16(1) + Be16(1));
  };
  const struct {
    const char* name;
    std::string iref;
    const char* make;
  } cases[] = {
      {"noReferences", "", "Canon"},
      {"secondDescribesThePrimary", cdsc(3), "Nikon"},
      {"firstDescribesThePrimary", cdsc(2), "Canon"},
      {"otherReferencesOnly", FullBox(0, 0) + Box("thmb", Be16(3) + Be16(1) + Be16(1)), "Canon"},
  };
  for (const auto& c : cases) {
    WriteFile(dir / "two.heic", HandMadeHeif(iloc, first + second, true, c.iref));
    Attrs attrs;
    const Status s = ReadAttrs(dir / "two.heic", &attrs);
    ASSERT_TRUE(s.ok()) << c.name << ": " << s.message();
    EXPECT_EQ(attrs.at("Make"), c.make) << c.name;
  }
}

TEST(HandMadeHeif, HostileLocationsAreErrors) {
  TempDir dir;
  const std::string item = Be32(0) + Tiff();
  const uint64_t n = item.size();
  struct Case {
    const char* name;
    IlocItem iloc;
    std::string idat;
  } cases[] = {
      {"extentPastTheFileEnd", {.method = 0, .offset = 0, .length = 100'000}, ""},
      {"extentStartsPastTheFileEnd", {.method = 0, .offset = 100'000, .length = 4}, ""},
      {"hugeLength", {.method = 0, .length_size = 8, .length = uint64_t{1} << 62}, ""},
      {"offsetsOverflow",
       {.method = 0,
        .offset_size = 8,
        .base_size = 8,
        .base = ~uint64_t{0} - 8,
        .offset = 64,
        .length = 4},
       ""},
      {"extentPastTheIdat", {.offset = 4, .length = n}, item},
      {"fromOtherItems", {.method = 2, .length = n}, item},
      {"noLocationOfTheExifItem", {.id = 7, .length = n}, item},
      {"tiffOffsetPastTheItem", {.length = n}, Be32(1000) + Tiff()},
      {"itemTooShortForItsOffset", {.length = 3}, item},
  };
  for (const Case& c : cases) {
    WriteFile(dir / "bad.heic", HandMadeHeif(Iloc(c.iloc), c.idat));
    Attrs attrs{{"stale", "value"}};
    const Status s = ReadAttrs(dir / "bad.heic", &attrs);
    EXPECT_FALSE(s.ok()) << c.name;
    EXPECT_NE(s.message(), kNoExif) << c.name;
    EXPECT_TRUE(attrs.empty()) << c.name;
  }
}

// Hand-made WebP files: the frame and canvas headers no tool writes
// without a VP8X chunk, and an EXIF chunk without the "Exif\0\0" prefix.
std::string Le16(uint16_t v) {
  return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
}
std::string Le32(uint32_t v) {
  return Le16(static_cast<uint16_t>(v & 0xffff)) + Le16(static_cast<uint16_t>(v >> 16));
}

std::string Chunk(const char* type, const std::string& content) {
  return type + Le32(static_cast<uint32_t>(content.size())) + content +
         (content.size() % 2 ? std::string(1, '\0') : "");
}

std::string Riff(const std::string& chunks) {
  return "RIFF" + Le32(static_cast<uint32_t>(4 + chunks.size())) + "WEBP" + chunks;
}

TEST(HandMadeWebp, SizeFromTheCanvasElseTheFrame) {
  TempDir dir;
  // A key frame of 300 x 200 (the top bits of each are a scale).
  const std::string vp8 =
      Chunk("VP8 ", std::string("\x10\x02\x00\x9d\x01\x2a", 6) + Le16(0x4000 | 300) +
                        Le16(0xc000 | 200) + std::string(8, '\0'));
  // 14 bits of width - 1, then of height - 1.
  const std::string vp8l =
      Chunk("VP8L", "\x2f" + Le32((1999u << 14) | 2999u) + std::string(5, '\0'));
  const std::string vp8x = Chunk(
      "VP8X", std::string("\x08\0\0\0", 4) + Le32(1023).substr(0, 3) + Le32(767).substr(0, 3));
  struct Case {
    const char* name;
    std::string file;
    const char* width;
    const char* height;
  } cases[] = {
      {"lossy", Riff(vp8 + Chunk("EXIF", Tiff())), "300", "200"},
      {"lossless", Riff(vp8l + Chunk("EXIF", Tiff())), "3000", "2000"},
      {"canvas", Riff(vp8x + vp8 + Chunk("EXIF", std::string("Exif\0\0", 6) + Tiff())), "1024",
       "768"},
      // A frame header that cannot be read is no size, as for a JPEG
      // picture that cannot be decoded.
      {"vp8WithoutKeyFrame", Riff(Chunk("VP8 ", std::string(10, '\0')) + Chunk("EXIF", Tiff())), "",
       ""},
      {"shortVp8x", Riff(Chunk("VP8X", std::string("\x08\0\0", 3)) + Chunk("EXIF", Tiff())), "",
       ""},
      {"oddChunkBeforeExif", Riff(Chunk("ICCP", "abc") + vp8 + Chunk("EXIF", Tiff())), "300",
       "200"},
  };
  for (const Case& c : cases) {
    WriteFile(dir / "made.webp", c.file);
    Attrs attrs;
    const Status s = ReadAttrs(dir / "made.webp", &attrs);
    ASSERT_TRUE(s.ok()) << c.name << ": " << s.message();
    EXPECT_EQ(attrs.at("Make"), "Canon") << c.name;
    EXPECT_EQ(attrs.at("Width"), c.width) << c.name;
    EXPECT_EQ(attrs.at("Height"), c.height) << c.name;
  }
}

TEST(HandMadeWebp, BrokenChunksAreErrors) {
  TempDir dir;
  const std::string exif = Chunk("EXIF", Tiff());
  struct Case {
    const char* name;
    std::string file;
  } cases[] = {
      {"exifPastTheFileEnd", Riff("EXIF" + Le32(100'000) + Tiff())},
      {"hugeChunk", Riff("VP8 " + Le32(0xffffffff) + exif)},
      {"notRiff", "RIFX" + Riff(exif).substr(4)},
      {"notWebp", Riff(exif).replace(8, 4, "AVI ")},
  };
  for (const Case& c : cases) {
    WriteFile(dir / "bad.webp", c.file);
    Attrs attrs{{"stale", "value"}};
    const Status s = ReadAttrs(dir / "bad.webp", &attrs);
    EXPECT_FALSE(s.ok()) << c.name;
    EXPECT_TRUE(attrs.empty()) << c.name;
  }
}

}  // namespace
}  // namespace quillet
