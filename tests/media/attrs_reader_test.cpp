/*
 * Tests ReadAttrs, which fills an Attrs map of attribute names and text values from a photo's EXIF
 * block or a video's movie header and returns a Status. Photo tests either build a TIFF block tag
 * by tag with TiffBuilder and place it into a JPEG through JpegWithTiff, or edit real files with
 * exiftool. They then compare the whole map, or single entries, as returned by Read. Video tests
 * either make clips with MakeVideo or assemble boxes with Movie, Mvhd, Tkhd and Box. Their times
 * are checked under a fixture whose expected values show a local zone eight hours ahead of UTC.
 */
#include <gtest/gtest.h>

#include <string>

#include "fixtures.h"
#include "media/attrs.h"
#include "media_test_util.h"
#include "support/test_util.h"

namespace quillet {
namespace {

using testing::Be32;
using testing::Box;
using testing::ExifWrite;
using testing::MakeNoise;
using testing::MakeVideo;
using testing::Movie;
using testing::Mvhd;
using testing::ReadFile;
using testing::TempDir;
using testing::TiffBuilder;
using testing::Tkhd;
using testing::WriteFile;

using Dir = TiffBuilder::Dir;

// A small JPEG whose EXIF block is exactly `tiff`.
std::string JpegWithTiff(const TempDir& dir, const std::string& tiff) {
  // The noise picture is made only when the directory lacks it. Repeated calls in one test
  // therefore reuse the same pixels and differ only in the EXIF block that WithExifSegment places
  // into the copy.
  const std::string plain = dir / "plain.jpg";
  if (ReadFile(plain).empty()) MakeNoise(plain, 64, 48);
  const std::string path = dir / "exif.jpg";
  WriteFile(path, testing::WithExifSegment(ReadFile(plain), tiff));
  return path;
}

// Wraps ReadAttrs for tests that expect success. A failure is reported without stopping the test,
// and whatever the map holds is still returned, so later checks show what was read.
Attrs Read(const std::string& path) {
  Attrs attrs;
  Status s = ReadAttrs(path, &attrs);
  EXPECT_TRUE(s.ok()) << s.message();
  return attrs;
}

// The bool goes to TiffBuilder and selects the byte order, with true named big-endian below, so
// every expectation must hold in both orders.
class PhotoTextForms : public ::testing::TestWithParam<bool> {};

TEST_P(PhotoTextForms, EveryTagByItsStandardNameInItsTextForm) {
  TempDir dir;
  TiffBuilder tiff(GetParam());
  // Each builder call appends one tag of a given TIFF type to a directory. The expected map shows
  // the rules: only tags known by name come out, and an ASCII value stops at its first zero byte.
  // A list keeps only its first value, rationals keep numerator and denominator as written, and
  // invalid UTF-8 is read as Latin-1, each byte becoming the code point of equal value.
  tiff.Ascii(Dir::kIfd0, 0x010f, "Canon")
      .Raw(Dir::kIfd0, 0x0110, 2, 8, std::string("EOS R\0\0\0", 8))  // zeros after the text
      .Short(Dir::kIfd0, 0x0112, {6})
      .Rational(Dir::kIfd0, 0x011a, {{72, 1}})
      .Ascii(Dir::kIfd0, 0x0132, "2021:05:02 10:00:00")
      .Rational(Dir::kExif, 0x829a, {{10, 2000}})  // not reduced
      .Rational(Dir::kExif, 0x829d, {{28, 10}})
      .Short(Dir::kExif, 0x8827, {200, 400})  // first value only
      .Ascii(Dir::kExif, 0x9003, "2021:05:01 12:34:56")
      .SRational(Dir::kExif, 0x9204, {{-1, 3}})
      .Rational(Dir::kExif, 0x920a, {{50, 1}})
      .Raw(Dir::kExif, 0x9000, 7, 4, "0231")  // undefined bytes: no text form
      .Long(Dir::kExif, 0xa002, {4032})
      .Short(Dir::kExif, 0xa003, {3024})
      .Ascii(Dir::kExif, 0x0132, "2022:01:01 00:00:00")  // an IFD0 tag in the wrong place
      .Short(Dir::kExif, 0xfeed, {1})                    // in no table
      .Ascii(Dir::kIfd0, 0x010e, "深圳湾")               // UTF-8 as it is
      .Ascii(Dir::kIfd0, 0x013b, "\xff\xfe\xc3(")        // a legacy code page: as Latin-1
      // The thumbnail's directory comes later, and never replaces the
      // photo's own values; what only it holds is read.
      .Rational(Dir::kIfd1, 0x011a, {{180, 1}})
      .Short(Dir::kIfd1, 0x0112, {8})
      .Short(Dir::kIfd1, 0x0103, {6});
  const Attrs attrs = Read(JpegWithTiff(dir, tiff.Build()));

  // Width and Height are not tags: here they copy the two pixel dimension tags. DateTime comes
  // from the misplaced copy in the Exif directory, which overrides IFD0's value. IFD1 only adds
  // Compression, which IFD0 lacks.
  const Attrs want = {
      {"Make", "Canon"},
      {"Model", "EOS R"},
      {"Orientation", "6"},
      {"XResolution", "72/1"},
      {"Compression", "6"},
      {"ImageDescription", "深圳湾"},
      {"Artist", "\u00ff\u00fe\u00c3("},
      {"DateTime", "2022:01:01 00:00:00"},
      {"ExposureTime", "10/2000"},
      {"FNumber", "28/10"},
      {"ISOSpeedRatings", "200"},
      {"DateTimeOriginal", "2021:05:01 12:34:56"},
      {"ExposureBiasValue", "-1/3"},
      {"FocalLength", "50/1"},
      {"PixelXDimension", "4032"},
      {"PixelYDimension", "3024"},
      {"ExifTag", "38"},
      {"Width", "4032"},
      {"Height", "3024"},
  };
  // The pointer tag's value depends on the layout; the rest must match.
  Attrs got = attrs;
  // The pointer to the Exif directory is an offset that moves with byte order and layout. It is
  // only required to exist, and is then overwritten with the expected text.
  ASSERT_TRUE(got.count("ExifTag"));
  got["ExifTag"] = "38";
  EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, PhotoTextForms, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "BigEndian" : "LittleEndian"; });

struct GpsCase {
  const char* name;
  // The rationals written as the latitude, normally degrees, minutes and seconds.
  std::vector<std::pair<uint32_t, uint32_t>> fractions;
  // The reference letter; an empty string means no reference tag is written at all.
  const char* ref;
  const char* want;  // nullptr: no GPSLatitude at all
  friend void PrintTo(const GpsCase& c, std::ostream* os) { *os << c.name; }
};

class GpsDegrees : public ::testing::TestWithParam<GpsCase> {};

TEST_P(GpsDegrees, ShortestDecimalOfTheThreeFractions) {
  TempDir dir;
  TiffBuilder tiff;
  tiff.Short(Dir::kIfd0, 0x0112, {1});
  if (GetParam().ref[0] != '\0') tiff.Ascii(Dir::kGps, 1, GetParam().ref);
  tiff.Rational(Dir::kGps, 2, GetParam().fractions);
  const Attrs attrs = Read(JpegWithTiff(dir, tiff.Build()));
  if (GetParam().want == nullptr) {
    // If the attribute is present by mistake, the streamed value shows what was read.
    EXPECT_FALSE(attrs.count("GPSLatitude")) << attrs.at("GPSLatitude");
  } else {
    // A missing attribute compares as "(none)" rather than throwing from at(), so the failure
    // names both sides.
    EXPECT_EQ(attrs.count("GPSLatitude") ? attrs.at("GPSLatitude") : "(none)", GetParam().want);
  }
}

// Worked example: 22 + 32/60 + 17.15/3600 = 22 + 0.5333… + 0.0047638… = 22.538097222222223, the
// shortest decimal of that double. No reference or N keeps the sign and S negates it, but zero
// still prints as 0. Fewer than three fractions, or zero denominators, give no attribute.
INSTANTIATE_TEST_SUITE_P(
    Cases, GpsDegrees,
    ::testing::Values(GpsCase{"Example", {{22, 1}, {32, 1}, {1715, 100}}, "", "22.538097222222223"},
                      GpsCase{"North", {{22, 1}, {32, 1}, {1715, 100}}, "N", "22.538097222222223"},
                      GpsCase{"South", {{33, 1}, {30, 1}, {0, 1}}, "S", "-33.5"},
                      GpsCase{"Zero", {{0, 1}, {0, 1}, {0, 100}}, "S", "0"},
                      GpsCase{"Whole", {{90, 1}, {0, 1}, {0, 1}}, "", "90"},
                      GpsCase{"TwoValues", {{22, 1}, {32, 1}}, "", nullptr},
                      GpsCase{"ZeroDenominator", {{0, 0}, {0, 0}, {0, 0}}, "", nullptr}),
    [](const auto& p) { return p.param.name; });

// Degrees stored as SHORT values or as ASCII text are not converted, so neither latitude nor
// longitude appears.
TEST(ReadAttrs, GpsInAnotherTypeIsLeftOut) {
  TempDir dir;
  TiffBuilder tiff;
  tiff.Short(Dir::kGps, 2, {22, 32, 17}).Ascii(Dir::kGps, 4, "114.05");
  const Attrs attrs = Read(JpegWithTiff(dir, tiff.Build()));
  EXPECT_FALSE(attrs.count("GPSLatitude"));
  EXPECT_FALSE(attrs.count("GPSLongitude"));
}

// Signed rationals are accepted as well: 114 + 3/60 + 0/3600 = 114.05.
TEST(ReadAttrs, SignedGpsFractions) {
  TempDir dir;
  TiffBuilder tiff;
  tiff.SRational(Dir::kGps, 4, {{114, 1}, {3, 1}, {0, 1}});
  EXPECT_EQ(Read(JpegWithTiff(dir, tiff.Build())).at("GPSLongitude"), "114.05");
}

TEST(ReadAttrs, SizeFromTheDimensionTagsElseFromTheUprightPicture) {
  TempDir dir;
  const std::string path = dir / "photo.jpg";
  MakeNoise(path, 64, 48);
  // Tags present: used as they are, not turned by the orientation.
  ExifWrite(path, {"-Orientation#=6", "-ExifImageWidth=4032", "-ExifImageHeight=3024"});
  Attrs attrs = Read(path);
  EXPECT_EQ(attrs.at("Width"), "4032");
  EXPECT_EQ(attrs.at("Height"), "3024");
  EXPECT_EQ(attrs.at("Orientation"), "6");

  // Only one tag: the decoded picture, turned upright.
  ExifWrite(path, {"-ExifImageHeight="});
  attrs = Read(path);
  EXPECT_EQ(attrs.at("Width"), "48");
  EXPECT_EQ(attrs.at("Height"), "64");

  // Tags of 0 are no size.
  ExifWrite(path, {"-ExifImageWidth=0", "-ExifImageHeight=3024"});
  attrs = Read(path);
  EXPECT_EQ(attrs.at("Width"), "48");
  EXPECT_EQ(attrs.at("Height"), "64");

  // No tags and no turn.
  ExifWrite(path, {"-ExifImageWidth=", "-ExifImageHeight=", "-Orientation#=1"});
  attrs = Read(path);
  EXPECT_EQ(attrs.at("Width"), "64");
  EXPECT_EQ(attrs.at("Height"), "48");
  EXPECT_FALSE(attrs.count("PixelXDimension"));
}

// For PNG the size is reported as decoded, 64x48, even though orientation 6 is present and read.
TEST(ReadAttrs, PngSizeIsNotTurned) {
  TempDir dir;
  const std::string path = dir / "photo.png";
  MakeNoise(path, 64, 48);
  ExifWrite(path, {"-Orientation#=6", "-DateTimeOriginal=2020:01:02 03:04:05"});
  const Attrs attrs = Read(path);
  EXPECT_EQ(attrs.at("DateTimeOriginal"), "2020:01:02 03:04:05");
  EXPECT_EQ(attrs.at("Orientation"), "6");
  EXPECT_EQ(attrs.at("Width"), "64");
  EXPECT_EQ(attrs.at("Height"), "48");
}

TEST(ReadAttrs, UndecodablePictureKeepsTheTagsItFound) {
  TempDir dir;
  TiffBuilder tiff;
  tiff.Long(Dir::kExif, 0xa002, {4032});
  const std::string path = dir / "broken.jpg";
  // An EXIF block and nothing a decoder could use.
  WriteFile(path, testing::WithExifSegment("\xff\xd8", tiff.Build()));
  const Attrs attrs = Read(path);
  EXPECT_EQ(attrs.at("Width"), "4032");
  EXPECT_EQ(attrs.at("Height"), "");
}

TEST(ReadAttrs, PhotosWithoutExifGiveTheNoExifErrorAndNothingElse) {
  TempDir dir;
  for (const char* name : {"plain.png", "plain.jpg"}) {
    const std::string path = dir / name;
    MakeNoise(path + ".v", 64, 48);
    // vips's [strip] option writes the copy without any metadata.
    testing::Tool({"vips", "copy", path + ".v", path + "[strip]"});
    // The stale entry shows that ReadAttrs clears the map even when it fails with kNoExif.
    Attrs attrs{{"stale", "value"}};
    Status s = ReadAttrs(path, &attrs);
    EXPECT_EQ(s.message(), kNoExif) << name;
    EXPECT_TRUE(attrs.empty()) << name;
  }
}

// The kind is chosen by extension: all lower case or all upper case is accepted, mixed case is
// not, and jfif, gif and no extension are refused. None of these files exist, so an accepted name
// fails later with an error starting with "open", which tells the two outcomes apart.
TEST(ReadAttrs, KindByExtension) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* error;
  } cases[] = {
      {"a.jpeg", "open"},
      {"a.JPEG", "open"},
      {"a.Jpg", "formatUnsupported"},
      {"a.Jpeg", "formatUnsupported"},
      {"a.jfif", "formatUnsupported"},
      {"a.gif", "formatUnsupported"},
      {"noext", "formatUnsupported"},
      {"a.JPG", "open"},
      {"a.mov", "open"},
      {"a.heic", "open"},
      {"a.AVIF", "open"},
      {"a.webp", "open"},
      {"a.Heic", "formatUnsupported"},
  };
  for (const Case& c : cases) {
    Attrs attrs{{"stale", "value"}};
    Status s = ReadAttrs(dir / c.name, &attrs);
    EXPECT_TRUE(s.message().starts_with(c.error)) << c.name << ": " << s.message();
    // Either way the stale entry is gone.
    EXPECT_TRUE(attrs.empty()) << c.name;
  }
}

class VideoAttrs : public testing::ShanghaiTime {};

TEST_F(VideoAttrs, TimesInLocalTimeSizeAndTurn) {
  TempDir dir;
  for (const char* name : {"clip.mp4", "clip.MOV"}) {
    const std::string path = dir / name;
    // 20:00 UTC on April 30 is 04:00 on May 1 in the fixture's zone, and both header times are set
    // to it.
    MakeVideo(path, 320, 240, "2021-04-30T20:00:00Z");
    const Attrs attrs = Read(path);
    EXPECT_EQ(attrs.at("CreationTime"), "2021:05:01 04:00:00") << name;
    EXPECT_EQ(attrs.at("ModificationTime"), "2021:05:01 04:00:00") << name;
    EXPECT_EQ(attrs.at("Width"), "320") << name;
    EXPECT_EQ(attrs.at("Height"), "240") << name;
    // Orientation is the track's turn with its sign flipped, so an upright clip gives the text
    // "-0".
    EXPECT_EQ(attrs.at("Orientation"), "-0") << name;
  }
}

TEST_F(VideoAttrs, HeaderTimesOfZeroAreNoDateAndTheSizeStays) {
  TempDir dir;
  const std::string path = dir / "clip.mp4";
  MakeVideo(path, 64, 48);  // no creation time given: ffmpeg writes 0
  // The header holds 0: exiftool, told it counts in UTC, shows its epoch.
  EXPECT_EQ(testing::ExifRead(path, "QuickTime:CreateDate"), "1904:01:01 08:00:00");
  // Zero in both header times yields no date attributes, while the track size is still read.
  const Attrs attrs = Read(path);
  EXPECT_FALSE(attrs.count("CreationTime"));
  EXPECT_FALSE(attrs.count("ModificationTime"));
  EXPECT_EQ(attrs.at("Width"), "64");
  EXPECT_EQ(attrs.at("Height"), "48");
}

TEST_F(VideoAttrs, PortraitPhoneVideoTurnsMinus90) {
  TempDir dir;
  const std::string path = dir / "portrait.mp4";
  MakeVideo(path, 320, 180);
  ExifWrite(path, {"-Rotation=90"});  // how phones mark a portrait recording
  const Attrs attrs = Read(path);
  // A track rotation of 90 is reported negated as "-90". Width and height stay as stored, not
  // swapped.
  EXPECT_EQ(attrs.at("Orientation"), "-90");
  EXPECT_EQ(attrs.at("Width"), "320");
  EXPECT_EQ(attrs.at("Height"), "180");
}

TEST_F(VideoAttrs, AudioTrackIsPassedOverInEitherOrder) {
  TempDir dir;
  // The audio track, placed before or after the video track, must not supply the size; Width and
  // Height come from the video track in both files.
  for (auto audio : {testing::Audio::kFirst, testing::Audio::kLast}) {
    const std::string path = dir / (audio == testing::Audio::kFirst ? "first.mp4" : "last.mp4");
    MakeVideo(path, 176, 144, "", audio);
    const Attrs attrs = Read(path);
    EXPECT_EQ(attrs.at("Width"), "176") << path;
    EXPECT_EQ(attrs.at("Height"), "144") << path;
  }
}

struct TurnCase {
  const char* name;
  // The first four entries of the track matrix, as passed to Tkhd.
  std::vector<int32_t> abcd;
  const char* want;
  friend void PrintTo(const TurnCase& c, std::ostream* os) { *os << c.name; }
};

class VideoTurn : public ::testing::TestWithParam<TurnCase> {};

TEST_P(VideoTurn, FromTheTrackMatrix) {
  TempDir dir;
  const std::string path = dir / "turn.mp4";
  // A minimal movie: a header with all times zero, and one 1920x1080 track carrying the case's
  // matrix.
  WriteFile(path, Movie(Mvhd(0, 0, 0) + Box("trak", Tkhd(0, 1920, 1080, GetParam().abcd))));
  const Attrs attrs = Read(path);
  EXPECT_EQ(attrs.at("Orientation"), GetParam().want);
  EXPECT_EQ(attrs.at("Width"), "1920");
}

// {0,1,-1,0} is a quarter turn and reads as "-90", while {0,-1,1,0} reads as "90". Each value is
// the matrix's rotation with its sign flipped.
INSTANTIATE_TEST_SUITE_P(Matrices, VideoTurn,
                         ::testing::Values(TurnCase{"Upright", {1, 0, 0, 1}, "-0"},
                                           TurnCase{"Quarter", {0, 1, -1, 0}, "-90"},
                                           TurnCase{"Half", {-1, 0, 0, -1}, "-180"},
                                           TurnCase{"ThreeQuarters", {0, -1, 1, 0}, "90"}),
                         [](const auto& p) { return p.param.name; });

TEST_F(VideoAttrs, MovieHeaderVersionsAndTheEpoch) {
  TempDir dir;
  const uint64_t t2021 = 3'702'657'600;  // 2021-04-30T20:00:00Z since 1904
  // A time of 0 is none ("" below: the attribute is left out).
  struct Case {
    const char* name;
    std::string mvhd;
    const char* creation;
    const char* modification;
  } cases[] = {
      {"version0", Mvhd(0, t2021, t2021 + 61), "2021:05:01 04:00:00", "2021:05:01 04:01:01"},
      {"version1", Mvhd(1, t2021, uint64_t{1} << 32), "2021:05:01 04:00:00", "2040:02:06 14:28:16"},
      {"zero", Mvhd(0, 0, 0), "", ""},
      {"creationZero", Mvhd(0, 0, t2021), "", "2021:05:01 04:00:00"},
      {"oneSecond", Mvhd(0, 1, 1), "1904:01:01 08:00:01", "1904:01:01 08:00:01"},
  };
  // Returns an empty string for a missing attribute, so a case's "" means the attribute is left
  // out.
  auto text = [](const Attrs& attrs, const char* name) {
    auto it = attrs.find(name);
    return it == attrs.end() ? std::string() : it->second;
  };
  for (const Case& c : cases) {
    const std::string path = dir / (std::string(c.name) + ".mp4");
    WriteFile(path, Movie(c.mvhd + Box("trak", Tkhd(1, 640, 480))));
    const Attrs attrs = Read(path);
    EXPECT_EQ(text(attrs, "CreationTime"), c.creation) << c.name;
    EXPECT_EQ(text(attrs, "ModificationTime"), c.modification) << c.name;
    EXPECT_EQ(attrs.at("Width"), "640") << c.name;
  }
  // Another version has no times of its own: none is read.
  std::string v2 = Mvhd(0, t2021, t2021);
  // Byte 8 of the box, after its 4-byte size and 4-byte type, is the full box's version. Version 2
  // has no time layout, so no creation time is read, yet Read still expects success.
  v2[8] = 2;
  WriteFile(dir / "v2.mp4", Movie(v2));
  EXPECT_FALSE(Read(dir / "v2.mp4").count("CreationTime"));
}

TEST_F(VideoAttrs, WithoutMovieHeaderNothingAndNoError) {
  TempDir dir;
  // Without a movie box the read succeeds and the map stays empty.
  WriteFile(dir / "bare.mp4", Box("ftyp", "isom") + Box("mdat", "data"));
  EXPECT_TRUE(Read(dir / "bare.mp4").empty());
}

TEST_F(VideoAttrs, BrokenTrackKeepsTheTimes) {
  TempDir dir;
  // The track's child claims more than the track holds.
  const std::string trak = Box("trak", Be32(200) + "tkhd" + std::string(20, '\0'));
  WriteFile(dir / "broken.mp4", Movie(Mvhd(0, 1, 1) + trak));
  const Attrs attrs = Read(dir / "broken.mp4");
  EXPECT_EQ(attrs.at("CreationTime"), "1904:01:01 08:00:01");
  EXPECT_FALSE(attrs.count("Width"));
}

TEST_F(VideoAttrs, BrokenMovieHeaderIsAnErrorWithNothing) {
  TempDir dir;
  // The movie header's own size is 4, less than its 8-byte header, which makes the read fail and
  // leaves the map empty.
  WriteFile(dir / "broken.mp4", Box("ftyp", "isom") + Box("moov", Be32(4) + "mvhd"));
  Attrs attrs;
  EXPECT_FALSE(ReadAttrs(dir / "broken.mp4", &attrs).ok());
  EXPECT_TRUE(attrs.empty());
}

}  // namespace
}  // namespace quillet
