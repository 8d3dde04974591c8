/*
 * Helpers that make media files for tests. Some run vips, ffmpeg or exiftool through Tool, which
 * throws with the command, its status and its output on any failure. Others build or patch JPEG,
 * PNG, ISO media and TIFF bytes by hand. The patchers find a header by its marker or box type,
 * overwrite fields in place and keep dependent values consistent: the PNG header CRC, box sizes
 * recomputed on every rejoin, and HEIF item offsets moved by the bytes that meta grew. TiffBuilder
 * gathers entries per directory, and Build lays the directories out after an 8-byte header once
 * their sizes fix the pointers.
 */
#include "fixtures.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "support/test_util.h"

namespace quillet::testing {

// A nonzero status throws std::runtime_error naming the command, its status and its output, so
// callers need no status checks of their own; otherwise the tool's output is returned.
std::string Tool(std::vector<std::string> argv) {
  RunResult r = RunTool(argv);
  if (r.status != 0) {
    std::string line;
    for (const auto& a : argv)
      line += a + " ";
    throw std::runtime_error(line + "failed (" + std::to_string(r.status) + "): " + r.output);
  }
  return r.output;
}

void MakeNoise(const std::string& path, int w, int h) {
  Tool({"vips", "gaussnoise", path, std::to_string(w), std::to_string(h)});
}

// Writes one frame of ffmpeg's testsrc2 pattern at w×h. ffmpeg picks the format from the extension
// of path, and -y overwrites an existing file.
void MakePattern(const std::string& path, int w, int h) {
  Tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
        "testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h), "-frames:v", "1", path});
}

void MakePixels(const std::string& path, int w, int h,
                const std::function<std::array<uint8_t, 3>(int x, int y)>& rgb) {
  // Binary PPM: the header, then w·h pixels row by row, three bytes each, as rgb(x, y) returns
  // them.
  std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (uint8_t v : rgb(x, y))
        ppm += static_cast<char>(v);
    }
  }
  WriteFile(path + ".ppm", ppm);
  // vips converts the temporary PPM to the format of path, and [strip] drops metadata. The PPM is
  // removed afterwards.
  Tool({"vips", "copy", path + ".ppm", path + "[strip]"});
  std::remove((path + ".ppm").c_str());
}

void ExifWrite(const std::string& path, std::vector<std::string> args) {
  // The two -q flags silence exiftool's messages, and -overwrite_original leaves no backup beside
  // path.
  std::vector<std::string> argv{"exiftool", "-q", "-q", "-overwrite_original"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(path);
  Tool(argv);
}

std::string ExifRead(const std::string& path, const std::string& tag, bool numeric) {
  // -s3 prints bare values, -d sets how dates print, and QuickTimeUTC makes QuickTime times read
  // as UTC.
  std::vector<std::string> argv{"exiftool",       "-s3", "-api",
                                "QuickTimeUTC=1", "-d",  "%Y:%m:%d %H:%M:%S"};
  if (numeric) argv.push_back("-n");
  argv.push_back("-" + tag);
  argv.push_back(path);
  std::string out = Tool(argv);
  // Trailing CR and LF are stripped, so a single value compares as a plain string.
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
    out.pop_back();
  return out;
}

std::vector<std::string> ExifValues(const std::string& path, const std::vector<std::string>& tags,
                                    bool numeric) {
  // -f prints a placeholder for a missing tag, so each tag gives one line in order. A count
  // mismatch throws with the whole output.
  std::vector<std::string> argv{"exiftool", "-q", "-q", "-s3", "-f", "-d", "%Y:%m:%d %H:%M:%S"};
  if (numeric) argv.push_back("-n");
  for (const std::string& tag : tags)
    argv.push_back("-" + tag);
  argv.push_back(path);
  std::istringstream in(Tool(argv));
  std::vector<std::string> values;
  for (std::string line; std::getline(in, line);)
    values.push_back(line);
  if (values.size() != tags.size()) throw std::runtime_error("exiftool: " + in.str());
  return values;
}

std::vector<std::string> ExifLines(const std::string& path) {
  // -G1 prefixes each tag with its group and -a keeps duplicate tags. Sorting makes the list
  // independent of the order exiftool writes it.
  std::istringstream in(Tool({"exiftool", "-args", "-G1", "-n", "-a", "-EXIF:all", path}));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

void MakeVideo(const std::string& path, int width, int height, const std::string& creation_time,
               Audio audio) {
  // Input order sets stream order. With kFirst, silence is input 0 and the maps put audio first.
  // With kLast, video is input 0 and audio follows. kNone has one input and no map.
  std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y"};
  const std::vector<std::string> silence{"-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono"};
  const std::vector<std::string> video{
      "-f", "lavfi", "-i",
      "testsrc=rate=5:size=" + std::to_string(width) + "x" + std::to_string(height)};
  if (audio == Audio::kFirst) argv.insert(argv.end(), silence.begin(), silence.end());
  argv.insert(argv.end(), video.begin(), video.end());
  if (audio == Audio::kLast) argv.insert(argv.end(), silence.begin(), silence.end());
  if (audio == Audio::kFirst) {
    argv.insert(argv.end(), {"-map", "0:a", "-map", "1:v"});
  } else if (audio == Audio::kLast) {
    argv.insert(argv.end(), {"-map", "0:v", "-map", "1:a"});
  }
  // 0.4 s at 5 frames a second gives two frames.
  argv.insert(argv.end(), {"-t", "0.4", "-c:v", "mpeg4"});
  if (audio != Audio::kNone) argv.insert(argv.end(), {"-c:a", "aac"});
  if (!creation_time.empty()) {
    argv.insert(argv.end(), {"-metadata", "creation_time=" + creation_time});
  }
  argv.push_back(path);
  Tool(argv);
}

std::string Be16(uint16_t v) {
  // Big-endian: Be16(0x1234) yields the bytes 0x12, 0x34. Be32 and Be64 join two halves, high half
  // first.
  return {static_cast<char>(v >> 8), static_cast<char>(v & 0xff)};
}
std::string Be32(uint32_t v) {
  return Be16(static_cast<uint16_t>(v >> 16)) + Be16(v & 0xffff);
}
std::string Be64(uint64_t v) {
  return Be32(static_cast<uint32_t>(v >> 32)) + Be32(v & 0xffffffff);
}

std::string WithJpegFrame(std::string jpeg, uint16_t width, uint16_t height) {
  // The first start-of-frame marker (baseline or progressive): marker,
  // length, precision, height, width.
  for (size_t at = jpeg.find('\xff'); at != std::string::npos; at = jpeg.find('\xff', at + 1)) {
    // A start-of-frame segment is FF, the marker, a 2-byte length at at+2 and the precision at
    // at+4. Height therefore starts at at+5, with width right after it. Only the first SOF0, SOF1
    // or SOF2 is changed.
    const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
    if (marker == 0xc0 || marker == 0xc1 || marker == 0xc2) {
      jpeg.replace(at + 5, 4, Be16(height) + Be16(width));
      return jpeg;
    }
  }
  throw std::runtime_error("no frame header in the JPEG");
}

std::string WithPngSize(std::string png, uint32_t width, uint32_t height) {
  const size_t ihdr = png.find("IHDR");  // type, width, height, 5 bytes, CRC
  if (ihdr == std::string::npos) throw std::runtime_error("no IHDR in the PNG");
  // Width and height are the first 8 of the 13 IHDR data bytes, which start right after the 4-byte
  // type.
  png.replace(ihdr + 4, 8, Be32(width) + Be32(height));
  uint32_t crc = 0xffffffffu;
  // CRC-32 runs over the type and the data, 4 + 13 = 17 bytes, with the reflected polynomial. 0u -
  // (crc & 1) is all ones only when the low bit is set, so the polynomial is XORed in only then.
  // The inverted result goes into the 4 bytes after the data.
  for (const char ch : std::string_view(png).substr(ihdr, 17)) {
    crc ^= static_cast<uint8_t>(ch);
    for (int k = 0; k < 8; ++k)
      crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  png.replace(ihdr + 17, 4, Be32(~crc));
  return png;
}

std::string WithTrackSize(std::string video, uint16_t width, uint16_t height) {
  // A version 0 track header: width and height, 16.16 fixed point, 84
  // bytes after the box's start.
  const size_t tkhd = video.find("tkhd");
  // video[tkhd + 4] is the version byte. The box starts 4 bytes before its type, at the size
  // field, hence tkhd - 4 + 84.
  if (tkhd == std::string::npos || video[tkhd + 4] != 0) {
    throw std::runtime_error("no version 0 track header in the video");
  }
  // Each dimension is written as an integer part and then a zero fraction, so 640 becomes 0x0280
  // 0x0000.
  video.replace(tkhd - 4 + 84, 8, Be16(width) + Be16(0) + Be16(height) + Be16(0));
  return video;
}

// Accepts any size, so a test can write a box whose size field disagrees with its content.
std::string BoxWithSize(uint32_t size, std::string_view type, std::string_view content) {
  return Be32(size) + std::string(type) + std::string(content);
}

std::string Box(std::string_view type, std::string_view content) {
  // The header is a 4-byte size and a 4-byte type, so 10 content bytes give size 18.
  return BoxWithSize(static_cast<uint32_t>(8 + content.size()), type, content);
}

std::string LargeBox(std::string_view type, std::string_view content) {
  // A size field of 1 means a 64-bit size follows the type; that size counts the 16 header bytes.
  return Be32(1) + std::string(type) + Be64(16 + content.size()) + std::string(content);
}

// Version 1 holds 64-bit times and duration, while version 0 truncates the times to 32 bits. Both
// use timescale 1000 and duration 5000, which is five seconds.
std::string Mvhd(uint8_t version, uint64_t creation, uint64_t modification) {
  std::string c(1, static_cast<char>(version));
  c += std::string(3, '\0');
  if (version == 1) {
    c += Be64(creation) + Be64(modification) + Be32(1000) + Be64(5000);
  } else {
    c += Be32(static_cast<uint32_t>(creation)) + Be32(static_cast<uint32_t>(modification)) +
         Be32(1000) + Be32(5000);
  }
  // Rate 1.0 in 16.16, volume 1.0 in 8.8, 10 reserved bytes, the identity matrix ending in 1.0 as
  // 2.30, six zero words, and next track ID 2.
  c += Be32(0x00010000) + Be16(0x0100) + std::string(10, '\0');
  for (int32_t m : {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000})
    c += Be32(static_cast<uint32_t>(m));
  c += std::string(24, '\0') + Be32(2);
  return Box("mvhd", c);
}

std::string Tkhd(uint8_t version, uint32_t width, uint32_t height,
                 const std::vector<int32_t>& abcd) {
  std::string c(1, static_cast<char>(version));
  // Flags 3 mark the track enabled and in the movie.
  c += std::string(2, '\0') + std::string(1, '\3');
  if (version == 1) {
    // Creation 1, modification 2, track ID 1, a reserved zero and duration 5000.
    c += Be64(1) + Be64(2) + Be32(1) + Be32(0) + Be64(5000);
  } else {
    c += Be32(1) + Be32(2) + Be32(1) + Be32(0) + Be32(5000);
  }
  c += std::string(8, '\0') + Be16(0) + Be16(0) + Be16(0) + Be16(0);
  // abcd fill the matrix's a, b, c and d, scaled to 16.16: {0, 1, -1, 0} gives 0, 0x10000,
  // -0x10000, 0. u and v are zero, w is 1.0 in 2.30, and abcd needs at least four values.
  const int32_t matrix[9] = {
      abcd[0] * 0x10000, abcd[1] * 0x10000, 0, abcd[2] * 0x10000, abcd[3] * 0x10000, 0, 0, 0,
      0x40000000};
  for (int32_t m : matrix)
    c += Be32(static_cast<uint32_t>(m));
  // Width and height are 16.16 values with a zero fraction.
  c += Be32(width << 16) + Be32(height << 16);
  return Box("tkhd", c);
}

std::string Movie(std::string_view moov_content, std::string_view mdat) {
  // ftyp has major brand isom, minor version 0x200 and compatible brands isom, iso2 and mp41; mdat
  // comes after moov.
  return Box("ftyp", "isom" + Be32(0x200) + "isomiso2mp41") + Box("moov", moov_content) +
         Box("mdat", mdat);
}

namespace {

uint64_t GetBe(std::string_view s, size_t at, size_t n) {
  // Reads n bytes big-endian starting at at. A read past the end throws instead of leaving the
  // string.
  if (at + n > s.size()) throw std::runtime_error("heif fixture cut short");
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i)
    v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

std::string PutBe(uint64_t v, size_t n) {
  // Keeps only the low n bytes of v, last byte first, so PutBe(0x1234, 1) is the single byte 0x34.
  std::string out(n, '\0');
  for (size_t i = n; i-- > 0; v >>= 8)
    out[i] = static_cast<char>(v & 0xff);
  return out;
}

struct RawBox {
  std::string type;
  std::string content;
};

// Boxes with 32-bit sizes, as vips and exiftool write them.
std::vector<RawBox> SplitBoxes(std::string_view data) {
  std::vector<RawBox> out;
  for (size_t at = 0; at < data.size();) {
    // A size below 8, which includes 0 (to end of file) and 1 (64-bit size), or a size running
    // past the data throws. Each box keeps only its type and content.
    const size_t size = GetBe(data, at, 4);
    if (size < 8 || at + size > data.size()) throw std::runtime_error("heif fixture box size");
    out.push_back(
        {std::string(data.substr(at + 4, 4)), std::string(data.substr(at + 8, size - 8))});
    at += size;
  }
  return out;
}

std::string JoinBoxes(const std::vector<RawBox>& boxes) {
  // Sizes are recomputed from content, so a child's growth reaches each parent that is rejoined
  // after it.
  std::string out;
  for (const RawBox& b : boxes)
    out += Box(b.type, b.content);
  return out;
}

// Returns a reference into boxes, which stays valid only while boxes is not resized; a missing
// type throws.
RawBox& FindBox(std::vector<RawBox>& boxes, std::string_view type) {
  for (RawBox& b : boxes) {
    if (b.type == type) return b;
  }
  throw std::runtime_error("heif fixture without " + std::string(type));
}

// `ipma` with one more association, to property `index`, for `item`.
std::string AddAssociation(const std::string& ipma, uint32_t item, uint32_t index) {
  // ipma is a full box. Version 0 means 16-bit item IDs, otherwise 32-bit. Flag bit 1 means 2-byte
  // associations with a 15-bit index, otherwise 1 byte with a 7-bit index. The entry count sits at
  // byte 4.
  const size_t id_size = ipma[0] == 0 ? 2 : 4;
  const bool wide = (ipma[3] & 1) != 0;
  const size_t count = GetBe(ipma, 4, 4);
  std::string out = ipma.substr(0, 8);
  size_t at = 8;
  // Entries are copied unchanged except item's one, which gets the new association with its
  // essential bit set and a count one higher. For example, index 4 with 1-byte associations
  // appends 0x84.
  for (size_t i = 0; i < count; ++i) {
    const uint64_t id = GetBe(ipma, at, id_size);
    const size_t n = GetBe(ipma, at + id_size, 1);
    const size_t length = n * (wide ? 2 : 1);
    std::string associations = ipma.substr(at + id_size + 1, length);
    at += id_size + 1 + length;
    if (id == item) {
      associations += wide ? PutBe(0x8000 | index, 2) : PutBe(0x80 | index, 1);
      out += PutBe(id, id_size) + PutBe(n + 1, 1) + associations;
    } else {
      out += PutBe(id, id_size) + PutBe(n, 1) + associations;
    }
  }
  return out;
}

// `iloc` with the file offsets of construction method 0 moved by `delta`.
std::string ShiftLocations(const std::string& iloc, uint64_t delta) {
  // Byte 4 holds the offset and length sizes. Byte 5 holds the base offset size and, from version
  // 1, the index size. Item counts and IDs are 16-bit before version 2.
  const int version = iloc[0];
  const size_t offset_size = static_cast<uint8_t>(iloc[4]) >> 4;
  const size_t length_size = iloc[4] & 0xf;
  const size_t base_size = static_cast<uint8_t>(iloc[5]) >> 4;
  const size_t index_size = version == 0 ? 0 : iloc[5] & 0xf;
  const size_t id_size = version < 2 ? 2 : 4;
  size_t at = 6;
  const size_t count = GetBe(iloc, at, id_size);
  at += id_size;
  std::string out = iloc;
  for (size_t i = 0; i < count; ++i) {
    // Each item has its ID, then from version 1 a 16-bit field whose low 4 bits are the
    // construction method, then the data reference index, base offset and extent count.
    at += id_size;
    const uint64_t method = version == 0 ? 0 : GetBe(iloc, at, 2) & 0xf;
    if (version != 0) at += 2;
    at += 2;  // data reference index
    const size_t base_at = at;
    at += base_size;
    const size_t extents = GetBe(iloc, at, 2);
    at += 2;
    // Method 0 offsets are file positions. With a base offset, only the base moves, because extent
    // offsets count from it; without one, each extent offset moves. Fields keep their width, so
    // iloc never changes size.
    if (method == 0 && base_size != 0) {
      out.replace(base_at, base_size, PutBe(GetBe(iloc, base_at, base_size) + delta, base_size));
    }
    for (size_t e = 0; e < extents; ++e) {
      at += index_size;
      if (method == 0 && base_size == 0) {
        out.replace(at, offset_size, PutBe(GetBe(iloc, at, offset_size) + delta, offset_size));
      }
      at += offset_size + length_size;
    }
  }
  return out;
}

}  // namespace

std::string WithHeifRotation(const std::string& heif, uint8_t quarters) {
  std::vector<RawBox> top = SplitBoxes(heif);
  RawBox& meta = FindBox(top, "meta");
  const size_t old_meta = meta.content.size();
  std::vector<RawBox> children = SplitBoxes(std::string_view(meta.content).substr(4));
  const std::string& pitm = FindBox(children, "pitm").content;
  const uint32_t primary = static_cast<uint32_t>(GetBe(pitm, 4, pitm[0] == 0 ? 2 : 4));
  RawBox& iprp = FindBox(children, "iprp");
  std::vector<RawBox> properties = SplitBoxes(iprp.content);
  RawBox& ipco = FindBox(properties, "ipco");
  std::vector<RawBox> items = SplitBoxes(ipco.content);
  // The irot property is a single byte. ipco indexes are 1-based, so after the push items.size()
  // is the new property's index.
  items.push_back({"irot", std::string(1, static_cast<char>(quarters & 3))});
  ipco.content = JoinBoxes(items);
  RawBox& ipma = FindBox(properties, "ipma");
  ipma.content = AddAssociation(ipma.content, primary, static_cast<uint32_t>(items.size()));
  iprp.content = JoinBoxes(properties);
  meta.content = meta.content.substr(0, 4) + JoinBoxes(children);
  RawBox& iloc = FindBox(children, "iloc");
  // The 9-byte irot and one association grow meta, for example by 10 bytes with 1-byte
  // associations, and data stored after meta moves by that much. iloc is shifted once that growth
  // is known. The final rejoin keeps meta's size because ShiftLocations keeps field widths.
  iloc.content = ShiftLocations(iloc.content, meta.content.size() - old_meta);
  meta.content = meta.content.substr(0, 4) + JoinBoxes(children);
  return JoinBoxes(top);
}

std::string TiffBuilder::U16(uint16_t v) const {
  // Little-endian unless big_ is set. U32 is built from two U16 halves, low half first, so both
  // orders nest.
  return big_ ? Be16(v) : std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
}

std::string TiffBuilder::U32(uint32_t v) const {
  return big_ ? Be32(v) : U16(v & 0xffff) + U16(static_cast<uint16_t>(v >> 16));
}

TiffBuilder& TiffBuilder::Raw(Dir dir, uint16_t tag, uint16_t type, uint32_t count,
                              std::string data) {
  // Entries keep the order they were added in, and count is the number of values, not bytes.
  dirs_[dir].push_back({tag, type, count, std::move(data)});
  return *this;
}

TiffBuilder& TiffBuilder::Ascii(Dir dir, uint16_t tag, std::string_view text) {
  std::string data(text);
  data += '\0';
  // TIFF type 2, ASCII. The terminating NUL is counted, so "Cam" has count 4 and fits inline.
  return Raw(dir, tag, 2, static_cast<uint32_t>(data.size()), data);
}

TiffBuilder& TiffBuilder::Short(Dir dir, uint16_t tag, std::vector<uint16_t> values) {
  std::string data;
  for (uint16_t v : values)
    data += U16(v);
  return Raw(dir, tag, 3, static_cast<uint32_t>(values.size()), data);
}

TiffBuilder& TiffBuilder::Long(Dir dir, uint16_t tag, std::vector<uint32_t> values) {
  std::string data;
  for (uint32_t v : values)
    data += U32(v);
  return Raw(dir, tag, 4, static_cast<uint32_t>(values.size()), data);
}

// Type 5: each value is a numerator and a denominator, eight bytes, so a rational is always stored
// out of line.
TiffBuilder& TiffBuilder::Rational(Dir dir, uint16_t tag,
                                   std::vector<std::pair<uint32_t, uint32_t>> values) {
  std::string data;
  for (auto [n, d] : values)
    data += U32(n) + U32(d);
  return Raw(dir, tag, 5, static_cast<uint32_t>(values.size()), data);
}

TiffBuilder& TiffBuilder::SRational(Dir dir, uint16_t tag,
                                    std::vector<std::pair<int32_t, int32_t>> values) {
  std::string data;
  for (auto [n, d] : values)
    data += U32(static_cast<uint32_t>(n)) + U32(static_cast<uint32_t>(d));
  return Raw(dir, tag, 10, static_cast<uint32_t>(values.size()), data);
}

std::string TiffBuilder::Build() const {
  std::vector<Entry> ifd0 = dirs_[kIfd0];
  // Pointer values are filled in once the offsets are known.
  const bool exif = !dirs_[kExif].empty();
  const bool gps = !dirs_[kGps].empty();
  if (exif) ifd0.push_back({0x8769, 4, 1, U32(0)});
  if (gps) ifd0.push_back({0x8825, 4, 1, U32(0)});

  auto dir_size = [](const std::vector<Entry>& entries) {
    // A 2-byte count, 12 bytes per entry, a 4-byte next offset, and each value over 4 bytes padded
    // to even. For example, two entries, one holding 6 bytes: 2 + 24 + 4 + 6 = 36.
    size_t size = 2 + 12 * entries.size() + 4;
    for (const Entry& e : entries) {
      if (e.data.size() > 4) size += e.data.size() + (e.data.size() & 1);
    }
    return size;
  };
  // Directories follow the header back to back: IFD0 at 8, then Exif, GPS and IFD1 where present.
  // A 36-byte IFD0 puts Exif at 44.
  const uint32_t at0 = 8;
  const uint32_t at_exif = at0 + static_cast<uint32_t>(dir_size(ifd0));
  const uint32_t at_gps = at_exif + (exif ? static_cast<uint32_t>(dir_size(dirs_[kExif])) : 0);
  const uint32_t at1 = at_gps + (gps ? static_cast<uint32_t>(dir_size(dirs_[kGps])) : 0);
  for (Entry& e : ifd0) {
    if (e.tag == 0x8769 && e.type == 4 && exif) e.data = U32(at_exif);
    if (e.tag == 0x8825 && e.type == 4 && gps) e.data = U32(at_gps);
  }

  // Values over 4 bytes go after the entry table at increasing offsets, each padded to even.
  // Smaller values sit in the entry's 4-byte field, left-aligned and zero-padded.
  auto write_dir = [&](const std::vector<Entry>& entries, uint32_t at, uint32_t next) {
    std::string out = U16(static_cast<uint16_t>(entries.size()));
    std::string values;
    uint32_t value_at = at + 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
    for (const Entry& e : entries) {
      out += U16(e.tag) + U16(e.type) + U32(e.count);
      if (e.data.size() <= 4) {
        out += e.data + std::string(4 - e.data.size(), '\0');
      } else {
        out += U32(value_at + static_cast<uint32_t>(values.size()));
        values += e.data;
        if (e.data.size() & 1) values += '\0';
      }
    }
    return out + U32(next) + values;
  };
  // The header is the byte order mark, 42, and IFD0's offset 8. "II*\0" is 42 in little-endian.
  std::string out =
      big_ ? std::string("MM") + Be16(42) + Be32(8) : std::string("II*\0", 4) + U32(8);
  const bool ifd1 = !dirs_[kIfd1].empty();
  // Only IFD0 links onward, to IFD1. Exif and GPS are reached through their pointers, so their
  // next offset is 0.
  out += write_dir(ifd0, at0, ifd1 ? at1 : 0);
  if (exif) out += write_dir(dirs_[kExif], at_exif, 0);
  if (gps) out += write_dir(dirs_[kGps], at_gps, 0);
  if (ifd1) out += write_dir(dirs_[kIfd1], at1, 0);
  return out;
}

std::string WithExifSegment(const std::string& jpeg, const std::string& tiff) {
  // An APP1 segment goes right after the 2-byte SOI. Its 16-bit length counts its own 2 bytes plus
  // the Exif header and the TIFF data, so the payload must stay within 65533 bytes.
  const std::string payload = std::string("Exif\0\0", 6) + tiff;
  return jpeg.substr(0, 2) + "\xff\xe1" + Be16(static_cast<uint16_t>(2 + payload.size())) +
         payload + jpeg.substr(2);
}

}  // namespace quillet::testing
