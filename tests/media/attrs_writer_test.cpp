/*
 * Tests WriteAttrs, which copies a photo or video from a source path to a destination with a few
 * attributes changed. It also tests toIfd, which maps one attribute name and text value to an EXIF
 * directory path and a typed value. Results are judged from outside with exiftool, vips, cjpeg and
 * ffmpeg run through Tool, and from inside by reading them back with ReadAttrs. The helpers reduce
 * a file to comparable lists: exiftool tag lines without the edited tags, validation warnings, or
 * the chunk and segment order of PNG and JPEG bytes. Each test also checks what must not change:
 * the source file, the picture data and the tags not edited, and after a failure that no file was
 * written.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>

#include "base/files.h"
#include "fixtures.h"
#include "media/attrs.h"
#include "media_test_util.h"
#include "support/test_util.h"

namespace quillet {
namespace {

using testing::Box;
using testing::ExifLines;
using testing::ExifRead;
using testing::ExifValues;
using testing::ExifWrite;
using testing::MakeNoise;
using testing::Movie;
using testing::Mvhd;
using testing::ReadFile;
using testing::TempDir;
using testing::Tkhd;
using testing::Tool;
using testing::WriteFile;

// EXIF lines of exiftool without those of `changed` tags.
std::vector<std::string> Unchanged(const std::string& path, std::vector<std::string> changed) {
  // A line is dropped when it contains ":" + tag + "=". The "=" makes the match exact, so
  // GPSLatitude does not remove GPSLatitudeRef, which must be listed on its own.
  std::vector<std::string> lines = ExifLines(path);
  std::erase_if(lines, [&](const std::string& line) {
    return std::any_of(changed.begin(), changed.end(), [&](const std::string& tag) {
      return line.find(":" + tag + "=") != std::string::npos;
    });
  });
  return lines;
}

// A camera-like JPEG: vips's EXIF block, then exiftool's tags and a
// thumbnail in IFD1.
std::string CameraJpeg(const TempDir& dir, const std::string& name) {
  const std::string path = dir / name;
  MakeNoise(path, 64, 48);
  MakeNoise(dir / "thumb.jpg", 16, 12);
  // The smaller noise picture becomes the IFD1 thumbnail, so tests can check that it survives an
  // edit. GPSAltitude gives the photo a GPS directory before any position is written.
  ExifWrite(path, {"-ThumbnailImage<=" + dir / "thumb.jpg", "-Make=Canon", "-Model=EOS R",
                   "-Orientation#=6", "-ExposureTime=1/200", "-FNumber=2.8", "-ISO=200",
                   "-FocalLength=50", "-DateTimeOriginal=2019:01:01 00:00:00",
                   "-CreateDate=2019:01:01 00:00:01", "-Artist=someone", "-GPSAltitude=12.5"});
  return path;
}

TEST(WriteAttrs, JpegDateAndPositionReadBackByExiftoolAndOurReader) {
  TempDir dir;
  const std::string src = CameraJpeg(dir, "src.JPG");  // upper case is a JPEG too
  const std::string before = ReadFile(src);
  const std::string dst = dir / "dst.jpg";
  // Dates are passed with dashes; the checks below show them stored with colons.
  ASSERT_TRUE(WriteAttrs(src, dst,
                         {{"DateTimeOriginal", "2021-05-01 12:34:56"},
                          {"GPSLatitude", "22.543097"},
                          {"GPSLongitude", "114.057865"}})
                  .ok());
  // The source must stay byte for byte as it was.
  EXPECT_EQ(ReadFile(src), before);

  EXPECT_EQ(ExifRead(dst, "DateTimeOriginal"), "2021:05:01 12:34:56");
  // Degrees, minutes and hundredths of seconds, cut not rounded.
  EXPECT_EQ(ExifRead(dst, "GPS:GPSLatitude", true), "22.5430944444444");
  // For the latitude above: 0.543097 × 60 = 32.58582 gives 32 minutes, 0.58582 × 60 = 35.1492
  // gives 35.14 seconds, and 22 + 32/60 + 35.14/3600 = 22.5430944…. The longitude is held only
  // within a hundredth of a second of arc, 0.01/3600 degree.
  EXPECT_NEAR(std::stod(ExifRead(dst, "GPS:GPSLongitude", true)), 114.057865, 0.01 / 3600);
  // A positive latitude gets the reference North; the fractions themselves carry no sign.
  EXPECT_EQ(ExifRead(dst, "GPS:GPSLatitudeRef"), "North");

  // Every other tag is kept; the thumbnail may move but stays the same.
  const std::vector<std::string> changed{"DateTimeOriginal", "GPSLatitude",     "GPSLongitude",
                                         "GPSLatitudeRef",   "GPSLongitudeRef", "ThumbnailOffset"};
  // ThumbnailOffset is filtered out because the thumbnail's position may shift when the block
  // grows.
  EXPECT_EQ(Unchanged(dst, changed), Unchanged(src, changed));
  const auto thumbnail = [](const std::string& path) {
    return Tool({"exiftool", "-b", "-ThumbnailImage", path});
  };
  // The size check proves the source really has a thumbnail, so the equality below cannot pass on
  // two empty outputs.
  EXPECT_GT(thumbnail(src).size(), 100u);
  EXPECT_TRUE(thumbnail(dst) == thumbnail(src));
  // The picture itself is untouched: everything after the EXIF segment.
  Tool({"exiftool", "-q", "-all=", "-o", dir / "src-bare.jpg", src});
  Tool({"exiftool", "-q", "-all=", "-o", dir / "dst-bare.jpg", dst});
  EXPECT_TRUE(ReadFile(dir / "dst-bare.jpg") == ReadFile(dir / "src-bare.jpg"));

  Attrs attrs;
  ASSERT_TRUE(ReadAttrs(dst, &attrs).ok());
  EXPECT_EQ(attrs.at("DateTimeOriginal"), "2021:05:01 12:34:56");
  // The reader turns 22°32'35.14" back into the shortest decimal of that double.
  EXPECT_EQ(attrs.at("GPSLatitude"), "22.543094444444446");
  EXPECT_EQ(attrs.at("Make"), "Canon");
  EXPECT_EQ(attrs.at("ExposureTime"), "1/200");
}

TEST(WriteAttrs, SouthAndWestKeepTheirSignThroughTheReferenceTags) {
  TempDir dir;
  const std::string src = CameraJpeg(dir, "src.jpg");
  const std::string dst = dir / "dst.jpg";
  // Negative values become positive fractions with South and West references. exiftool's composite
  // values put the sign back, and the reader shows 70° 30' with reference W as -70.5.
  ASSERT_TRUE(
      WriteAttrs(src, dst, {{"GPSLatitude", "-33.856784"}, {"GPSLongitude", "-70.5"}}).ok());
  EXPECT_NEAR(std::stod(ExifRead(dst, "Composite:GPSLatitude", true)), -33.856784, 0.01 / 3600);
  EXPECT_NEAR(std::stod(ExifRead(dst, "Composite:GPSLongitude", true)), -70.5, 0.01 / 3600);
  Attrs attrs;
  ASSERT_TRUE(ReadAttrs(dst, &attrs).ok());
  EXPECT_EQ(attrs.at("GPSLongitude"), "-70.5");
}

TEST(WriteAttrs, EmptyPositionIsWrittenAsZeros) {
  TempDir dir;
  const std::string src = CameraJpeg(dir, "src.jpg");
  const std::string dst = dir / "dst.jpg";
  // An empty or non-numeric position is not an error. It becomes 0/1, 0/1, 0/100, which the reader
  // prints as 0.
  ASSERT_TRUE(WriteAttrs(src, dst, {{"GPSLatitude", ""}, {"GPSLongitude", "not a number"}}).ok());
  Attrs attrs;
  ASSERT_TRUE(ReadAttrs(dst, &attrs).ok());
  EXPECT_EQ(attrs.at("GPSLatitude"), "0");
  EXPECT_EQ(attrs.at("GPSLongitude"), "0");
}

TEST(WriteAttrs, JpegWithoutExifGetsABigEndianBlockRightAfterTheStartMarker) {
  TempDir dir;
  const std::string src = dir / "plain.jpg";
  MakeNoise(src + ".v", 64, 48);
  Tool({"vips", "copy", src + ".v", src + "[strip]"});
  const std::string before = ReadFile(src);
  const std::string dst = dir / "dst.jpg";
  ASSERT_TRUE(WriteAttrs(src, dst, {{"DateTimeOriginal", "2021-05-01 12:34:56"}}).ok());

  const std::string after = ReadFile(dst);
  ASSERT_GT(after.size(), 20u);
  // The file starts with the start-of-image marker followed directly by an APP1 marker, so the new
  // segment comes before anything else.
  EXPECT_EQ(after.substr(0, 4), "\xff\xd8\xff\xe1");
  // After the two length bytes come the EXIF header and then "MM", the TIFF mark of big-endian
  // order.
  EXPECT_EQ(after.substr(6, 8), std::string("Exif\0\0MM", 8));
  // The big-endian length counts its own two bytes but not the marker, so adding 2 gives the whole
  // segment. For example, a length of 256 means the original bytes resume at offset 2 + 258 = 260.
  const size_t segment =
      2 + ((static_cast<unsigned char>(after[4]) << 8) | static_cast<unsigned char>(after[5]));
  // Everything after the source's start marker must follow unchanged.
  EXPECT_TRUE(after.substr(2 + segment) == before.substr(2));
  EXPECT_EQ(ExifRead(dst, "DateTimeOriginal"), "2021:05:01 12:34:56");
}

TEST(WriteAttrs, PngExifChunkIsReplacedWithItsLengthAndCrc) {
  TempDir dir;
  const std::string src = dir / "src.png";
  MakeNoise(src, 64, 48);
  ExifWrite(src, {"-Make=Canon", "-DateTimeOriginal=2019:01:01 00:00:00", "-Orientation#=3"});
  const std::string dst = dir / "dst.png";
  ASSERT_TRUE(
      WriteAttrs(src, dst,
                 {{"DateTimeOriginal", "2021-05-01 12:34:56"}, {"GPSLatitude", "22.543097"}})
          .ok());
  EXPECT_EQ(ExifRead(dst, "DateTimeOriginal"), "2021:05:01 12:34:56");
  // The PNG position is cut the same way as in the JPEG test, so it reads back the same.
  EXPECT_EQ(ExifRead(dst, "GPS:GPSLatitude", true), "22.5430944444444");
  // exiftool checks every chunk's CRC.
  EXPECT_EQ(ExifRead(dst, "Validate"), "OK");
  // The new GPS directory has its version besides the position.
  const std::vector<std::string> changed{"DateTimeOriginal", "GPSLatitude", "GPSLatitudeRef",
                                         "GPSVersionID"};
  // GPSVersionID is among the changed tags because the new GPS directory is created with it.
  EXPECT_EQ(Unchanged(dst, changed), Unchanged(src, changed));
  // Still the same picture.
  Tool({"vips", "rawsave", src, dir / "src.raw"});
  Tool({"vips", "rawsave", dst, dir / "dst.raw"});
  EXPECT_TRUE(ReadFile(dir / "dst.raw") == ReadFile(dir / "src.raw"));
}

// The little-endian size a RIFF chunk's header gives, at `at` in `bytes`.
uint64_t RiffLength(const std::string& bytes, size_t at) {
  // Reads four bytes least significant first: bytes 10 00 00 00 give 16.
  uint64_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

TEST(WriteAttrs, WebpExifChunkIsReplacedAndTheRiffSizeFollows) {
  TempDir dir;
  MakeNoise(dir / "noise.png", 64, 48);
  const std::string src = dir / "src.webp";
  // The lossless option keeps the pixels exact, so the raw comparison below can demand equality.
  Tool({"vips", "copy", dir / "noise.png", src + "[lossless]"});
  const std::string plain = dir / "plain.webp";
  Tool({"vips", "copy", src, plain + "[lossless]"});
  ExifWrite(plain, {"-all="});  // libvips writes a small EXIF chunk of its own
  ExifWrite(src, {"-Make=Canon", "-DateTimeOriginal=2019:01:01 00:00:00", "-Orientation#=3"});
  // Two edits of different lengths, so that one of them makes a chunk of
  // odd size, which is padded.
  for (const char* lat : {"22.543097", "-1.5"}) {
    SCOPED_TRACE(lat);
    const std::string dst = dir / "dst.webp";
    ASSERT_TRUE(
        WriteAttrs(src, dst, {{"DateTimeOriginal", "2021-05-01 12:34:56"}, {"GPSLatitude", lat}})
            .ok());
    EXPECT_EQ(ExifRead(dst, "DateTimeOriginal"), "2021:05:01 12:34:56");
    EXPECT_NEAR(std::stod(ExifRead(dst, "Composite:GPSLatitude", true)), std::stod(lat),
                0.01 / 3600);
    EXPECT_EQ(ExifRead(dst, "Make"), "Canon");
    EXPECT_EQ(ExifRead(dst, "Orientation", true), "3");
    const std::string bytes = ReadFile(dst);
    // The RIFF size at offset 4 counts every byte after the 8-byte RIFF header, so it must still
    // match after the EXIF chunk changed length.
    EXPECT_EQ(RiffLength(bytes, 4) + 8, bytes.size());
    // No Warning means exiftool found nothing to complain about in the rewritten structure.
    EXPECT_EQ(ExifRead(dst, "Warning"), "");
    // Still the same picture.
    Tool({"vips", "rawsave", src, dir / "src.raw"});
    Tool({"vips", "rawsave", dst, dir / "dst.raw"});
    EXPECT_TRUE(ReadFile(dir / "dst.raw") == ReadFile(dir / "src.raw"));
  }

  // A WebP file without an EXIF chunk gets none, and HEIF files are not
  // rewritten: nothing is written for either.
  Tool({"vips", "copy", dir / "noise.png", dir / "src.heic"});
  // Each refused edit must return the exact error text and leave no destination file behind.
  const struct {
    std::string src, dst, error;
  } refused[] = {
      {plain, dir / "none.webp", std::string(kNoExif)},
      {dir / "src.heic", dir / "none.heic", std::string(kNotEditable)},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(WriteAttrs(r.src, r.dst, {{"DateTimeOriginal", "2021-05-01 12:34:56"}}).message(),
              r.error);
    EXPECT_FALSE(std::filesystem::exists(r.dst)) << r.dst;
  }
}

// exiftool's validation of a file: its warnings, one a line, without the
// line that counts them.
std::vector<std::string> ValidationWarnings(const std::string& path) {
  // -s3 prints bare values. The loop keeps each warning and drops "OK" and the line that counts
  // them, which contains " Warning".
  std::istringstream in(Tool({"exiftool", "-validate", "-warning", "-a", "-s3", path}));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (line != "OK" && line.find(" Warning") == std::string::npos) lines.push_back(line);
  }
  return lines;
}

// Every tag exiftool reports but those of the file system, the derived
// ones and the `changed` ones, one "-Group:Name=value" line each, sorted.
std::vector<std::string> AllTagsBut(const std::string& path,
                                    const std::vector<std::string>& changed) {
  // -G1 prefixes each tag with its specific group, -n gives numbers rather than printed forms, and
  // -a keeps duplicate tags. The excluded groups describe the file system or are computed from
  // other tags, so they would differ even without an edit.
  std::istringstream in(Tool({"exiftool", "-args", "-G1", "-n", "-a", "-all", "--System:all",
                              "--File:all", "--Composite:all", "--ExifTool:all", path}));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    const bool edited = std::any_of(changed.begin(), changed.end(), [&](const std::string& tag) {
      return line.find(":" + tag + "=") != std::string::npos;
    });
    if (!edited) lines.push_back(line);
  }
  // Sorting removes differences of order between the two files.
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The tags of the GPS directory, "" when there is none.
std::string GpsTags(const std::string& path) {
  // The doubled -q also silences warnings, so the output is empty when there is no GPS directory.
  return Tool({"exiftool", "-q", "-q", "-s3", "-GPS:all", path});
}

// A photo of the extension's kind with the EXIF block `tags` give (exiftool).
std::string TaggedPhoto(const TempDir& dir, const std::string& name,
                        const std::vector<std::string>& tags) {
  const std::string path = dir / name;
  // The noise picture is remade on each call, and vips converts it to the kind the name's
  // extension gives before exiftool adds the tags.
  MakeNoise(dir / "noise.png", 64, 48);
  Tool({"vips", "copy", dir / "noise.png", path});
  ExifWrite(path, tags);
  return path;
}

const std::vector<std::string> kCameraTags{"-Make=Canon",
                                           "-Model=EOS R",
                                           "-Orientation#=6",
                                           "-ExposureTime=1/200",
                                           "-FNumber=2.8",
                                           "-ISO=200",
                                           "-DateTimeOriginal=2019:01:01 00:00:00",
                                           "-ExifVersion=0232"};

TEST(WriteAttrs, ANewGpsDirectoryCarriesItsVersionAndValidates) {
  TempDir dir;
  for (const char* name : {"camera.jpg", "camera.png", "camera.webp"}) {
    SCOPED_TRACE(name);
    const std::string src = TaggedPhoto(dir, name, kCameraTags);
    ASSERT_EQ(GpsTags(src), "");
    const std::string dst = dir / (std::string("dst-") + name);
    ASSERT_TRUE(
        WriteAttrs(src, dst, {{"GPSLatitude", "22.543097"}, {"GPSLongitude", "-70.5"}}).ok());
    // A GPS directory created by the edit gets version 2.3.0.0.
    EXPECT_EQ(ExifRead(dst, "GPS:GPSVersionID"), "2.3.0.0");
    // The edit adds no warning to those the file had.
    const std::vector<std::string> had = ValidationWarnings(src);
    for (const std::string& warning : ValidationWarnings(dst)) {
      EXPECT_TRUE(std::find(had.begin(), had.end(), warning) != had.end()) << warning;
    }
  }

  // A GPS directory of an older version keeps it.
  const std::string old = TaggedPhoto(dir, "old.jpg", kCameraTags);
  // An existing GPS directory is edited in place, so its older version and its altitude stay.
  ExifWrite(old, {"-GPSVersionID=2.2.0.0", "-GPSAltitude=12"});
  ASSERT_TRUE(WriteAttrs(old, dir / "dst-old.jpg", {{"GPSLatitude", "1.5"}}).ok());
  EXPECT_EQ(ExifRead(dir / "dst-old.jpg", "GPS:GPSVersionID"), "2.2.0.0");
  EXPECT_EQ(ExifRead(dir / "dst-old.jpg", "GPS:GPSAltitude", true), "12");

  // No GPS directory is made for a date.
  const std::string dated = dir / "dated.jpg";
  const std::string plain = TaggedPhoto(dir, "plain.jpg", kCameraTags);
  // A date-only edit must not create a GPS directory.
  ASSERT_TRUE(WriteAttrs(plain, dated, {{"DateTimeOriginal", "2021-05-01 12:34:56"}}).ok());
  EXPECT_EQ(GpsTags(dated), "");
}

// Tags of IFD0 that describe a picture's data, as phones and cameras put
// them there in files of every kind, and a block of XMP: an edit of other
// tags keeps every one of them as it was.
const char* const kXmpInIfd0 =
    "-IFD0:ApplicationNotes=<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
    "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
    "xmlns:dc='http://purl.org/dc/elements/1.1/' dc:format='image/jpeg'/></rdf:RDF></x:xmpmeta>";

TEST(WriteAttrs, TagsThatAreNotEditedAreKeptInEveryContainer) {
  TempDir dir;
  std::vector<std::string> tags = kCameraTags;
  // These IFD0 tags describe pixel data the container does not hold in IFD0. The edit must still
  // keep them, together with the XMP block and the GPS tags.
  tags.insert(tags.end(),
              {"-IFD0:ImageWidth=64", "-IFD0:ImageHeight=48", "-IFD0:BitsPerSample=8 8 8",
               "-IFD0:Compression#=6", "-IFD0:PhotometricInterpretation#=2",
               "-IFD0:SamplesPerPixel=3", "-IFD0:RowsPerStrip=48", "-IFD0:PlanarConfiguration#=1",
               kXmpInIfd0, "-GPSAltitude=12.5", "-GPSVersionID=2.2.0.0"});
  const std::vector<std::string> edited{"DateTimeOriginal", "GPSLatitude", "GPSLongitude",
                                        "GPSLatitudeRef", "GPSLongitudeRef"};
  for (const char* name : {"photo.jpg", "photo.png", "photo.webp"}) {
    SCOPED_TRACE(name);
    const std::string src = TaggedPhoto(dir, name, tags);
    // Confirms exiftool really wrote these tags before the edit is judged.
    ASSERT_EQ(ExifValues(src, {"IFD0:PhotometricInterpretation", "XMP-dc:Format"}, true),
              (std::vector<std::string>{"2", "image/jpeg"}));
    const std::string dst = dir / (std::string("dst-") + name);
    ASSERT_TRUE(WriteAttrs(src, dst,
                           {{"DateTimeOriginal", "2021-05-01 12:34:56"},
                            {"GPSLatitude", "22.543097"},
                            {"GPSLongitude", "114.057865"}})
                    .ok());
    EXPECT_EQ(ExifRead(dst, "DateTimeOriginal"), "2021:05:01 12:34:56");
    EXPECT_EQ(AllTagsBut(dst, edited), AllTagsBut(src, edited));
  }

  // An IPTC record in IFD0, which exiftool does not write there.
  const std::string iptc = std::string("\x1c\x02\x05\x00\x05", 5) + "hello" + std::string(2, '\0');
  const std::string tiff = testing::TiffBuilder()
                               .Ascii(testing::TiffBuilder::kIfd0, 0x010f, "Canon")
                               .Raw(testing::TiffBuilder::kIfd0, 0x83bb, 7, 12, iptc)
                               .Build();
  MakeNoise(dir / "plain.jpg", 64, 48);
  const std::string src = dir / "iptc.jpg";
  WriteFile(src, testing::WithExifSegment(ReadFile(dir / "plain.jpg"), tiff));
  ASSERT_EQ(ExifRead(src, "IPTC:ObjectName"), "hello");
  ASSERT_TRUE(
      WriteAttrs(src, dir / "dst-iptc.jpg", {{"DateTimeOriginal", "2021-05-01 12:34:56"}}).ok());
  EXPECT_EQ(AllTagsBut(dir / "dst-iptc.jpg", edited), AllTagsBut(src, edited));
}

TEST(WriteAttrs, FailuresWriteNothing) {
  TempDir dir;
  const std::string jpeg = CameraJpeg(dir, "src.jpg");
  const std::string png = dir / "plain.png";
  MakeNoise(png, 16, 16);
  const std::string jfif_name = dir / "src.jfif";
  WriteFile(jfif_name, ReadFile(jpeg));
  // The existing destination with content "old" must survive every failed call.
  WriteFile(dir / "dst.jpg", "old");
  // Each case fails for one reason, and its error must start with the given prefix. jfif is
  // refused by extension and Make is not writable. A date must parse and cannot be empty, 70000 is
  // no orientation, and 1e300 degrees is out of range. A missing source fails at open and a
  // missing folder at create.
  struct Case {
    const char* name;
    std::string src;
    std::string dst;
    Attrs attrs;
    std::string error;
  } cases[] = {
      {"jfif extension", jfif_name, dir / "dst.jpg", {}, "formatUnsupported"},
      {"unsupported name",
       jpeg,
       dir / "dst.jpg",
       {{"Make", "Nikon"}},
       "unsupported attribute Make"},
      {"bad date",
       jpeg,
       dir / "dst.jpg",
       {{"DateTimeOriginal", "yesterday"}},
       "bad date yesterday"},
      {"empty date", jpeg, dir / "dst.jpg", {{"DateTimeOriginal", ""}}, "bad date "},
      {"bad orientation",
       jpeg,
       dir / "dst.jpg",
       {{"Orientation", "70000"}},
       "bad orientation 70000"},
      {"position out of range",
       jpeg,
       dir / "dst.jpg",
       {{"GPSLatitude", "1e300"}},
       "bad position 1e300"},
      {"missing source", dir / "none.jpg", dir / "dst.jpg", {}, "open"},
      {"missing folder", jpeg, dir / "no/such/dst.jpg", {}, "create"},
  };
  for (const Case& c : cases) {
    Status s = WriteAttrs(c.src, c.dst, c.attrs);
    EXPECT_TRUE(s.message().starts_with(c.error)) << c.name << ": " << s.message();
  }
  // The destination still holds "old" and the folder holds only the files made above, so no
  // partial or extra file remains.
  EXPECT_EQ(ReadFile(dir / "dst.jpg"), "old");
  EXPECT_EQ(testing::ListDir(dir.path()),
            (std::vector<std::string>{"dst.jpg", "plain.png", "src.jfif", "src.jpg", "thumb.jpg"}));
}

// The kinds of chunk or segment in `bytes` in file order: the PNG chunk
// types (runs of one counted once), or the JPEG markers (as "APP0",
// "APP1", ...) up to the scan.
std::vector<std::string> PngChunks(const std::string& bytes) {
  std::vector<std::string> out;
  // Starts after the 8-byte signature. Each chunk is a 4-byte big-endian length, a 4-byte type,
  // the data and a 4-byte CRC, hence the step of 12 plus the length.
  for (size_t at = 8; at + 8 <= bytes.size();) {
    const uint32_t length = (uint32_t{static_cast<uint8_t>(bytes[at])} << 24) |
                            (uint32_t{static_cast<uint8_t>(bytes[at + 1])} << 16) |
                            (uint32_t{static_cast<uint8_t>(bytes[at + 2])} << 8) |
                            static_cast<uint8_t>(bytes[at + 3]);
    // The chunks that place the EXIF block; ancillary ones come and go.
    const std::string type = bytes.substr(at + 4, 4);
    const bool placing = type == "IHDR" || type == "eXIf" || type == "IDAT" || type == "IEND";
    // Consecutive chunks of one type, such as several IDAT, are listed once.
    if (placing && (out.empty() || out.back() != type)) out.push_back(type);
    at += 12 + size_t{length};
  }
  return out;
}
std::vector<std::string> JpegSegments(const std::string& bytes) {
  std::vector<std::string> out;
  // Starts after the 2-byte start-of-image marker and stops at the start-of-scan marker 0xda,
  // after which the data has no length fields to follow.
  for (size_t at = 2; at + 4 <= bytes.size();) {
    const auto marker = static_cast<uint8_t>(bytes[at + 1]);
    if (marker == 0xda) break;
    // The length counts itself but not the 2 marker bytes, hence the step of 2 plus the length.
    const size_t length =
        (size_t{static_cast<uint8_t>(bytes[at + 2])} << 8) | static_cast<uint8_t>(bytes[at + 3]);
    // Markers 0xe0 to 0xef are named by their offset, so 0xe1 gives "APP1"; every other marker is
    // "other".
    out.push_back(marker >= 0xe0 && marker <= 0xef ? "APP" + std::to_string(marker - 0xe0)
                                                   : "other");
    at += 2 + length;
  }
  return out;
}

// `jpeg` without its JFIF segment: the start of the image, then what came
// after the segment.
std::string WithoutJfif(const std::string& jpeg) {
  // Expects an APP0 segment right after the start marker, as cjpeg writes it.
  EXPECT_EQ(static_cast<uint8_t>(jpeg[3]), 0xe0);
  const size_t length =
      (size_t{static_cast<uint8_t>(jpeg[4])} << 8) | static_cast<uint8_t>(jpeg[5]);
  // The segment starts at offset 2, with 2 marker bytes and then its length, so what follows
  // begins at 4 plus the length.
  return jpeg.substr(0, 2) + jpeg.substr(4 + length);
}

// Photos without an EXIF block (most PNG files, edited JPEG files with or
// without a JFIF segment) get one where readers look for it, holding the
// date and the position; the picture is unchanged. exiftool and vips are
// the judges.
TEST(WriteAttrs, PhotosWithoutExifGetABlock) {
  TempDir dir;
  MakeNoise(dir / "noise.png", 64, 48);
  // cjpeg writes the JFIF segment first, as most programs do.
  Tool({"vips", "copy", dir / "noise.png", dir / "noise.ppm"});
  Tool({"cjpeg", "-outfile", dir / "jfif.jpg", dir / "noise.ppm"});
  Tool({"vips", "copy", dir / "noise.png", dir / "plain.png[strip]"});
  WriteFile(dir / "bare.jpeg", WithoutJfif(ReadFile(dir / "jfif.jpg")));
  // The JPEG layouts expect the EXIF segment right after the JFIF segment when there is one, and
  // first otherwise. The PNG layout expects eXIf between the header and the image data.
  const struct {
    const char* name;
    std::vector<std::string> layout;  // chunks or segments of the result, in order
  } cases[] = {
      {"jfif.jpg", {"APP0", "APP1", "other"}},
      {"bare.jpeg", {"APP1", "other"}},
      {"plain.png", {"IHDR", "eXIf", "IDAT", "IEND"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = dir / c.name;
    // Confirms the source really has no EXIF date.
    ASSERT_EQ(ExifRead(src, "DateTimeOriginal"), "");
    const std::string ext = src.substr(src.rfind('.'));
    const std::string dst = dir / (std::string("dst-") + c.name);
    Status s = WriteAttrs(src, dst,
                          {{"DateTimeOriginal", "2021-05-01 12:34:56"},
                           {"GPSLatitude", "-33.8568"},
                           {"GPSLongitude", "151.2153"}});
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(ExifRead(dst, "DateTimeOriginal"), "2021:05:01 12:34:56");
    // A tolerance slightly above a hundredth of a second of arc leaves room for the cut seconds
    // and the rounding in exiftool's decimal output.
    EXPECT_NEAR(std::stod(ExifRead(dst, "Composite:GPSLatitude", true)), -33.8568, 0.011 / 3600);
    EXPECT_NEAR(std::stod(ExifRead(dst, "Composite:GPSLongitude", true)), 151.2153, 0.011 / 3600);
    EXPECT_EQ(ExifRead(dst, "Warning"), "");
    const std::string bytes = ReadFile(dst);
    std::vector<std::string> layout = ext == ".png" ? PngChunks(bytes) : JpegSegments(bytes);
    // JpegSegments lists every segment up to the scan, tables included, so only as many leading
    // entries as expected are compared.
    if (ext != ".png") layout.resize(std::min(layout.size(), c.layout.size()));
    EXPECT_EQ(layout, c.layout);
    // Our own reader finds what was written.
    Attrs read;
    ASSERT_TRUE(ReadAttrs(dst, &read).ok());
    EXPECT_EQ(read["DateTimeOriginal"], "2021:05:01 12:34:56");
    // Still the same picture, pixel for pixel.
    Tool({"vips", "rawsave", src, dir / "src.raw"});
    Tool({"vips", "rawsave", dst, dir / "dst.raw"});
    EXPECT_TRUE(ReadFile(dir / "dst.raw") == ReadFile(dir / "src.raw"));
    // Written again, the block is replaced, not added to.
    ASSERT_TRUE(
        WriteAttrs(dst, dir / ("again" + ext), {{"DateTimeOriginal", "2022-06-07 08:09:10"}}).ok());
    EXPECT_EQ(ExifRead(dir / ("again" + ext), "DateTimeOriginal"), "2022:06:07 08:09:10");
    const std::string again = ReadFile(dir / ("again" + ext));
    const std::vector<std::string> again_layout =
        ext == ".png" ? PngChunks(again) : JpegSegments(again);
    // Exactly one eXIf chunk or APP1 segment must remain after the second write.
    EXPECT_EQ(std::count(again_layout.begin(), again_layout.end(), ext == ".png" ? "eXIf" : "APP1"),
              1);
  }
}

TEST(WriteAttrs, DestinationGetsTheUsualPermissions) {
  TempDir dir;
  const std::string src = CameraJpeg(dir, "src.jpg");
  if (testing::kWindows) GTEST_SKIP() << "Windows files have no permission bits";
  // The source is made private (0600), so a mode copied from it would fail the check. A new file
  // under umask 022 gets 0644.
  std::filesystem::permissions(testing::FsPath(src), std::filesystem::perms(0600));
  const int old = testing::SetUmask(022);
  Status s = WriteAttrs(src, dir / "dst.jpg", {});
  // The old umask is restored before any assertion can end the test early.
  testing::SetUmask(old);
  ASSERT_TRUE(s.ok()) << s.message();
  const std::filesystem::perms mode =
      std::filesystem::status(testing::FsPath(dir / "dst.jpg")).permissions();
  EXPECT_EQ(mode & std::filesystem::perms::all, std::filesystem::perms(0644));
}

struct IfdCase {
  const char* name;
  const char* value;
  std::string path;
  // The typed value toIfd must produce. Names without an EXIF place expect an empty path and
  // std::monostate.
  IfdValue::ValueType want;
  friend void PrintTo(const IfdCase& c, std::ostream* os) { *os << c.name << "=" << c.value; }
};

class ToIfd : public ::testing::TestWithParam<IfdCase> {};

TEST_P(ToIfd, MapsNameToDirectoryAndTypedValue) {
  // toIfd converts one name and text value. The cases show dates stored with colons, the
  // orientation as uint16_t, and a position as three unsigned fractions.
  Result<IfdValue> v = toIfd(GetParam().name, GetParam().value);
  ASSERT_TRUE(v.ok()) << v.message();
  EXPECT_EQ(v->path, GetParam().path);
  EXPECT_TRUE(v->value == GetParam().want);
}

using Fractions = std::array<URational, 3>;
// For -114.5 the fractions are 114, 30, 0/100 and the sign is dropped. "" and "north" give zeros.
// Make, and CreationTime, a video attribute, map to an empty path.
INSTANTIATE_TEST_SUITE_P(
    Table, ToIfd,
    ::testing::Values(
        IfdCase{"DateTime", "2021-05-01 12:34:56", "IFD", std::string("2021:05:01 12:34:56")},
        IfdCase{"DateTimeOriginal", "2021-05-01 12:34:56", "IFD/Exif",
                std::string("2021:05:01 12:34:56")},
        IfdCase{"DateTimeDigitized", "1999-12-31 23:59:59", "IFD/Exif",
                std::string("1999:12:31 23:59:59")},
        IfdCase{"Orientation", "6", "IFD", uint16_t{6}},
        IfdCase{"GPSLatitude", "22.543097", "IFD/GPSInfo",
                Fractions{URational{22, 1}, {32, 1}, {3514, 100}}},
        IfdCase{"GPSLongitude", "-114.5", "IFD/GPSInfo",
                Fractions{URational{114, 1}, {30, 1}, {0, 100}}},
        IfdCase{"GPSLatitude", "", "IFD/GPSInfo", Fractions{URational{0, 1}, {0, 1}, {0, 100}}},
        IfdCase{"GPSLatitude", "north", "IFD/GPSInfo",
                Fractions{URational{0, 1}, {0, 1}, {0, 100}}},
        IfdCase{"Make", "Canon", "", std::monostate{}},
        IfdCase{"CreationTime", "2021-05-01 12:34:56", "", std::monostate{}}),
    [](const auto& p) { return std::to_string(p.index); });

class VideoTimes : public testing::ShanghaiTime {};

// The offsets at which two files of equal size differ.
std::vector<size_t> Differences(const std::string& a, const std::string& b) {
  std::vector<size_t> at;
  // Compares only up to the shorter length; callers check the sizes first.
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i] != b[i]) at.push_back(i);
  }
  return at;
}

TEST_F(VideoTimes, NewCreationTimeReadsBackAndTheRestIsUntouched) {
  TempDir dir;
  for (const char* name : {"src.mp4", "src.MOV"}) {
    const std::string src = dir / name;
    testing::MakeVideo(src, 160, 120, "2019-01-01T00:00:00Z", testing::Audio::kLast);
    const std::string before = ReadFile(src);
    const std::string dst = dir / (std::string("dst-") + name);
    ASSERT_TRUE(WriteAttrs(src, dst, {{"DateTimeOriginal", "2021-05-01 12:34:56"}}).ok());
    EXPECT_EQ(ReadFile(src), before);

    Attrs attrs;
    ASSERT_TRUE(ReadAttrs(dst, &attrs).ok());
    // The new creation time reads back as given. The modification time keeps the source's
    // 2019-01-01 00:00 UTC, shown eight hours later in the fixture's zone.
    EXPECT_EQ(attrs.at("CreationTime"), "2021:05:01 12:34:56") << name;
    EXPECT_EQ(attrs.at("ModificationTime"), "2019:01:01 08:00:00") << name;
    // exiftool, in the same zone, turns the header's UTC into local time.
    EXPECT_EQ(ExifRead(dst, "QuickTime:CreateDate"), "2021:05:01 12:34:56") << name;

    // Only the four bytes of the creation time changed; the media data and
    // every other byte are as they were.
    const std::string after = ReadFile(dst);
    ASSERT_EQ(after.size(), before.size());
    const std::vector<size_t> diff = Differences(before, after);
    ASSERT_FALSE(diff.empty());
    // At most 3 bytes between the first and last differing offsets means every change falls inside
    // one 4-byte field.
    EXPECT_LE(diff.back() - diff.front(), 3u) << name;
    const auto streams = [&](const std::string& path) {
      // With -c copy, ffmpeg hashes each stream's packets without decoding, so equal output means
      // the media data is unchanged.
      return Tool({"ffmpeg", "-v", "error", "-i", path, "-map", "0", "-c", "copy", "-f",
                   "streamhash", "-"});
    };
    EXPECT_EQ(streams(dst), streams(src));
  }
}

TEST_F(VideoTimes, BothHeaderVersionsAndBothTimes) {
  TempDir dir;
  for (uint8_t version : {0, 1}) {
    const std::string src = dir / ("v" + std::to_string(version) + ".mp4");
    // Header times of 5 and 6 seconds after 1904; the track uses the header's version.
    WriteFile(src, Movie(Mvhd(version, 5, 6) + Box("trak", Tkhd(version, 64, 48))));
    const std::string dst = dir / ("out" + std::to_string(version) + ".mp4");
    ASSERT_TRUE(WriteAttrs(src, dst,
                           {{"CreationTime", "2021:05:01 12:34:56"},
                            {"ModificationTime", "2021-05-02 01:02:03"},
                            {"GPSLatitude", "22.5"}})  // not for videos: ignored
                    .ok());
    Attrs attrs;
    ASSERT_TRUE(ReadAttrs(dst, &attrs).ok());
    EXPECT_EQ(attrs.at("CreationTime"), "2021:05:01 12:34:56");
    EXPECT_EQ(attrs.at("ModificationTime"), "2021:05:02 01:02:03");
    // The file size stays the same, so the times are overwritten in place in both versions.
    EXPECT_EQ(ReadFile(dst).size(), ReadFile(src).size());
  }
}

TEST_F(VideoTimes, DatesTheHeaderCannotHoldAreErrors) {
  TempDir dir;
  WriteFile(dir / "v0.mp4", Movie(Mvhd(0, 5, 6)));
  WriteFile(dir / "v1.mp4", Movie(Mvhd(1, 5, 6)));
  // Version 0 counts 32-bit seconds from 1904: up to early 2040.
  EXPECT_FALSE(
      WriteAttrs(dir / "v0.mp4", dir / "a.mp4", {{"CreationTime", "2050-01-01 00:00:00"}}).ok());
  // Version 1's 64-bit fields hold 2050.
  EXPECT_TRUE(
      WriteAttrs(dir / "v1.mp4", dir / "b.mp4", {{"CreationTime", "2050-01-01 00:00:00"}}).ok());
  // A date before the 1904 epoch cannot be stored in either version.
  EXPECT_FALSE(
      WriteAttrs(dir / "v1.mp4", dir / "c.mp4", {{"CreationTime", "1800-01-01 00:00:00"}}).ok());
  // An empty date is rejected for videos too.
  EXPECT_FALSE(WriteAttrs(dir / "v1.mp4", dir / "d.mp4", {{"DateTimeOriginal", ""}}).ok());
  // Each failed write leaves no destination file.
  EXPECT_FALSE(Exist(dir / "a.mp4"));
  EXPECT_FALSE(Exist(dir / "c.mp4"));
  EXPECT_FALSE(Exist(dir / "d.mp4"));
}

}  // namespace
}  // namespace quillet
