#include "fixtures.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "support/test_util.h"

namespace quillet::testing {

std::string Tool(std::vector<std::string> argv) {
  argv[0] = "/usr/bin/" + argv[0];
  RunResult r = RunProgram(argv);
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

void MakePattern(const std::string& path, int w, int h) {
  Tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
        "testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h), "-frames:v", "1", path});
}

void MakePixels(const std::string& path, int w, int h,
                const std::function<std::array<uint8_t, 3>(int x, int y)>& rgb) {
  std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (uint8_t v : rgb(x, y))
        ppm += static_cast<char>(v);
    }
  }
  WriteFile(path + ".ppm", ppm);
  Tool({"vips", "copy", path + ".ppm", path + "[strip]"});
  std::remove((path + ".ppm").c_str());
}

void ExifWrite(const std::string& path, std::vector<std::string> args) {
  std::vector<std::string> argv{"exiftool", "-q", "-q", "-overwrite_original"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(path);
  Tool(argv);
}

std::string ExifRead(const std::string& path, const std::string& tag, bool numeric) {
  std::vector<std::string> argv{"exiftool",       "-s3", "-api",
                                "QuickTimeUTC=1", "-d",  "%Y:%m:%d %H:%M:%S"};
  if (numeric) argv.push_back("-n");
  argv.push_back("-" + tag);
  argv.push_back(path);
  std::string out = Tool(argv);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
    out.pop_back();
  return out;
}

std::vector<std::string> ExifLines(const std::string& path) {
  std::istringstream in(Tool({"exiftool", "-args", "-G1", "-n", "-a", "-EXIF:all", path}));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

void MakeVideo(const std::string& path, int width, int height, const std::string& creation_time,
               Audio audio) {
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
  argv.insert(argv.end(), {"-t", "0.4", "-c:v", "mpeg4"});
  if (audio != Audio::kNone) argv.insert(argv.end(), {"-c:a", "aac"});
  if (!creation_time.empty()) {
    argv.insert(argv.end(), {"-metadata", "creation_time=" + creation_time});
  }
  argv.push_back(path);
  Tool(argv);
}

std::string Be16(uint16_t v) {
  return {static_cast<char>(v >> 8), static_cast<char>(v & 0xff)};
}
std::string Be32(uint32_t v) {
  return Be16(static_cast<uint16_t>(v >> 16)) + Be16(v & 0xffff);
}
std::string Be64(uint64_t v) {
  return Be32(static_cast<uint32_t>(v >> 32)) + Be32(v & 0xffffffff);
}

std::string BoxWithSize(uint32_t size, std::string_view type, std::string_view content) {
  return Be32(size) + std::string(type) + std::string(content);
}

std::string Box(std::string_view type, std::string_view content) {
  return BoxWithSize(static_cast<uint32_t>(8 + content.size()), type, content);
}

std::string LargeBox(std::string_view type, std::string_view content) {
  return Be32(1) + std::string(type) + Be64(16 + content.size()) + std::string(content);
}

std::string Mvhd(uint8_t version, uint64_t creation, uint64_t modification) {
  std::string c(1, static_cast<char>(version));
  c += std::string(3, '\0');
  if (version == 1) {
    c += Be64(creation) + Be64(modification) + Be32(1000) + Be64(5000);
  } else {
    c += Be32(static_cast<uint32_t>(creation)) + Be32(static_cast<uint32_t>(modification)) +
         Be32(1000) + Be32(5000);
  }
  c += Be32(0x00010000) + Be16(0x0100) + std::string(10, '\0');
  for (int32_t m : {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000})
    c += Be32(static_cast<uint32_t>(m));
  c += std::string(24, '\0') + Be32(2);
  return Box("mvhd", c);
}

std::string Tkhd(uint8_t version, uint32_t width, uint32_t height,
                 const std::vector<int32_t>& abcd) {
  std::string c(1, static_cast<char>(version));
  c += std::string(2, '\0') + std::string(1, '\3');
  if (version == 1) {
    c += Be64(1) + Be64(2) + Be32(1) + Be32(0) + Be64(5000);
  } else {
    c += Be32(1) + Be32(2) + Be32(1) + Be32(0) + Be32(5000);
  }
  c += std::string(8, '\0') + Be16(0) + Be16(0) + Be16(0) + Be16(0);
  const int32_t matrix[9] = {
      abcd[0] * 0x10000, abcd[1] * 0x10000, 0, abcd[2] * 0x10000, abcd[3] * 0x10000, 0, 0, 0,
      0x40000000};
  for (int32_t m : matrix)
    c += Be32(static_cast<uint32_t>(m));
  c += Be32(width << 16) + Be32(height << 16);
  return Box("tkhd", c);
}

std::string Movie(std::string_view moov_content, std::string_view mdat) {
  return Box("ftyp", "isom" + Be32(0x200) + "isomiso2mp41") + Box("moov", moov_content) +
         Box("mdat", mdat);
}

std::string TiffBuilder::U16(uint16_t v) const {
  return big_ ? Be16(v) : std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
}

std::string TiffBuilder::U32(uint32_t v) const {
  return big_ ? Be32(v) : U16(v & 0xffff) + U16(static_cast<uint16_t>(v >> 16));
}

TiffBuilder& TiffBuilder::Raw(Dir dir, uint16_t tag, uint16_t type, uint32_t count,
                              std::string data) {
  dirs_[dir].push_back({tag, type, count, std::move(data)});
  return *this;
}

TiffBuilder& TiffBuilder::Ascii(Dir dir, uint16_t tag, std::string_view text) {
  std::string data(text);
  data += '\0';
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
    size_t size = 2 + 12 * entries.size() + 4;
    for (const Entry& e : entries) {
      if (e.data.size() > 4) size += e.data.size() + (e.data.size() & 1);
    }
    return size;
  };
  const uint32_t at0 = 8;
  const uint32_t at_exif = at0 + static_cast<uint32_t>(dir_size(ifd0));
  const uint32_t at_gps = at_exif + (exif ? static_cast<uint32_t>(dir_size(dirs_[kExif])) : 0);
  const uint32_t at1 = at_gps + (gps ? static_cast<uint32_t>(dir_size(dirs_[kGps])) : 0);
  for (Entry& e : ifd0) {
    if (e.tag == 0x8769 && e.type == 4 && exif) e.data = U32(at_exif);
    if (e.tag == 0x8825 && e.type == 4 && gps) e.data = U32(at_gps);
  }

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
  std::string out =
      big_ ? std::string("MM") + Be16(42) + Be32(8) : std::string("II*\0", 4) + U32(8);
  const bool ifd1 = !dirs_[kIfd1].empty();
  out += write_dir(ifd0, at0, ifd1 ? at1 : 0);
  if (exif) out += write_dir(dirs_[kExif], at_exif, 0);
  if (gps) out += write_dir(dirs_[kGps], at_gps, 0);
  if (ifd1) out += write_dir(dirs_[kIfd1], at1, 0);
  return out;
}

std::string WithExifSegment(const std::string& jpeg, const std::string& tiff) {
  const std::string payload = std::string("Exif\0\0", 6) + tiff;
  return jpeg.substr(0, 2) + "\xff\xe1" + Be16(static_cast<uint16_t>(2 + payload.size())) +
         payload + jpeg.substr(2);
}

namespace {

uint64_t BeAt(const std::string& b, size_t at, size_t size) {
  if (at + size > b.size()) throw std::runtime_error("HEIF box cut short");
  uint64_t v = 0;
  for (size_t i = 0; i < size; ++i)
    v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return v;
}

void SetBeAt(std::string& b, size_t at, size_t size, uint64_t v) {
  for (size_t i = size; i-- > 0; v >>= 8)
    b[at + i] = static_cast<char>(v & 0xff);
}

struct BoxAt {
  size_t at = 0;
  size_t size = 0;
};

// The first child box of `type` within [begin, end).
BoxAt FindBox(const std::string& b, size_t begin, size_t end, std::string_view type) {
  for (size_t at = begin; at + 8 <= end;) {
    const size_t size = BeAt(b, at, 4);
    if (size < 8) break;
    if (b.compare(at + 4, 4, type) == 0) return {at, size};
    at += size;
  }
  throw std::runtime_error("no " + std::string(type) + " box");
}

}  // namespace

std::string WithIrot(const std::string& heif, int quarters) {
  std::string b = heif;
  const BoxAt meta = FindBox(b, 0, b.size(), "meta");
  const size_t in_meta = meta.at + 12;  // a full box
  const size_t meta_end = meta.at + meta.size;
  const BoxAt pitm = FindBox(b, in_meta, meta_end, "pitm");
  const uint64_t primary = BeAt(b, pitm.at + 12, b[pitm.at + 8] == 0 ? 2 : 4);
  const BoxAt iprp = FindBox(b, in_meta, meta_end, "iprp");
  const BoxAt ipco = FindBox(b, iprp.at + 8, iprp.at + iprp.size, "ipco");
  const BoxAt ipma = FindBox(b, iprp.at + 8, iprp.at + iprp.size, "ipma");
  int properties = 0;
  for (size_t at = ipco.at + 8; at < ipco.at + ipco.size; at += BeAt(b, at, 4))
    ++properties;
  const std::string irot = Box("irot", std::string(1, static_cast<char>(quarters & 3)));

  // The primary item's associations in ipma, and one more for irot.
  const int version = static_cast<uint8_t>(b[ipma.at + 8]);
  const bool wide = (BeAt(b, ipma.at + 9, 3) & 1) != 0;
  const std::string association = wide ? Be16(static_cast<uint16_t>(0x8000 | (properties + 1)))
                                       : std::string(1, static_cast<char>(0x80 | (properties + 1)));
  size_t entry = ipma.at + 16;
  size_t count_at = 0;
  for (uint64_t n = BeAt(b, ipma.at + 12, 4); n > 0 && count_at == 0; --n) {
    const size_t id_size = version < 1 ? 2 : 4;
    if (BeAt(b, entry, id_size) == primary) count_at = entry + id_size;
    entry += id_size;
    entry += 1 + static_cast<uint8_t>(b[entry]) * (wide ? 2 : 1);
  }
  if (count_at == 0) throw std::runtime_error("primary item has no properties");
  const size_t grown = irot.size() + association.size();

  // Data stored in the file (construction method 0) moves by as much.
  const BoxAt iloc = FindBox(b, in_meta, meta_end, "iloc");
  const int iloc_version = static_cast<uint8_t>(b[iloc.at + 8]);
  size_t at = iloc.at + 12;
  const size_t offset_size = static_cast<uint8_t>(b[at]) >> 4;
  const size_t length_size = static_cast<uint8_t>(b[at]) & 15;
  const size_t base_size = static_cast<uint8_t>(b[at + 1]) >> 4;
  const size_t index_size = iloc_version >= 1 ? static_cast<uint8_t>(b[at + 1]) & 15 : 0;
  at += 2;
  const size_t id_size = iloc_version < 2 ? 2 : 4;
  const uint64_t items = BeAt(b, at, id_size);
  at += id_size;
  for (uint64_t i = 0; i < items; ++i) {
    at += id_size;
    uint64_t method = 0;
    if (iloc_version >= 1) {
      method = BeAt(b, at, 2) & 15;
      at += 2;
    }
    at += 2;  // data reference index
    const size_t base_at = at;
    at += base_size;
    const uint64_t extents = BeAt(b, at, 2);
    at += 2;
    if (method == 0 && base_size > 0)
      SetBeAt(b, base_at, base_size, BeAt(b, base_at, base_size) + grown);
    for (uint64_t e = 0; e < extents; ++e) {
      at += index_size;
      if (method == 0 && base_size == 0)
        SetBeAt(b, at, offset_size, BeAt(b, at, offset_size) + grown);
      at += offset_size + length_size;
    }
  }

  // Insert from the back, so the earlier places stay where they are.
  const uint8_t associations = static_cast<uint8_t>(b[count_at]);
  b[count_at] = static_cast<char>(associations + 1);
  b.insert(count_at + 1 + associations * (wide ? 2 : 1), association);
  SetBeAt(b, ipma.at, 4, ipma.size + association.size());
  b.insert(ipco.at + ipco.size, irot);
  SetBeAt(b, ipco.at, 4, ipco.size + irot.size());
  SetBeAt(b, iprp.at, 4, iprp.size + grown);
  SetBeAt(b, meta.at, 4, meta.size + grown);
  return b;
}

}  // namespace quillet::testing
