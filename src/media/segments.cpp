/*
 * Finds where a JPEG, PNG or WebP file holds its EXIF block, or where a new one would go, and
 * builds the bytes of a segment or chunk that carries one. WalkJpegSegments steps from marker to
 * marker and hands each segment to a visitor that answers false to stop. FindJpegExif and
 * ReadJpegFrame are such visitors: each keeps a read failure in a Status of its own, because the
 * visitor can answer only a bool. FindPngExif walks PNG chunks itself, and FindWebpExif goes
 * through WalkWebpChunks. Each ExifPlace gives the holder and the TIFF block inside it by offset
 * and size, plus the offset at which a new holder would go.
 */
#include "media/segments.h"

#include <zlib.h>

#include <cstring>
#include <optional>

#include "media/photo_container.h"

namespace quillet::detail {

namespace {

constexpr char kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
constexpr unsigned char kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// PNG caps a chunk's length at 2^31 - 1. A larger length field is refused when reading and when
// building a chunk.
constexpr uint32_t kMaxPngChunk = 0x7fffffff;

// Big-endian, as JPEG and PNG store their lengths; only the low 16 bits of v are written.
void PutBe16(std::string& out, uint32_t v) {
  out += static_cast<char>((v >> 8) & 0xff);
  out += static_cast<char>(v & 0xff);
}

void PutBe32(std::string& out, uint32_t v) {
  PutBe16(out, v >> 16);
  PutBe16(out, v & 0xffff);
}

// Little-endian, as RIFF stores chunk sizes.
void PutLe32(std::string& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8)
    out += static_cast<char>((v >> shift) & 0xff);
}

}  // namespace

Status WalkJpegSegments(FileReader& file, const std::function<bool(const JpegSegment&)>& visit) {
  unsigned char b[4];
  if (file.size() < 4) return Status::Error("not a JPEG file");
  if (Status s = file.ReadAt(0, 2, b); !s.ok()) return s;
  if (b[0] != 0xff || b[1] != 0xd8) return Status::Error("not a JPEG file");
  // `at` always points at the 0xFF that should open a marker. The walk ends at SOS or EOI, since
  // entropy-coded data follows SOS and holds no segments to walk.
  for (uint64_t at = 2;;) {
    if (Status s = file.ReadAt(at, 2, b); !s.ok()) return Status::Error("JPEG segments cut short");
    if (b[0] != 0xff) return Status::Error("bad JPEG marker");
    const unsigned char marker = b[1];
    if (marker == 0xff) {  // fill byte before a marker
      ++at;
      continue;
    }
    if (marker == 0xda || marker == 0xd9) return Status();  // start of scan, end of image
    if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
      at += 2;  // markers without a length
      continue;
    }
    if (Status s = file.ReadAt(at + 2, 2, b + 2); !s.ok()) {
      return Status::Error("JPEG segments cut short");
    }
    const uint32_t length = (uint32_t{b[2]} << 8) | b[3];  // counts itself, not the marker
    if (length < 2) return Status::Error("bad JPEG segment length");
    // The segment's size includes its two marker bytes: a length of 16 at offset 20 spans bytes 20
    // to 37, and the next marker is read at 38.
    if (at + 2 + length > file.size()) return Status::Error("JPEG segments cut short");
    // The visitor gets the marker's offset and a size that counts the marker.
    if (!visit({marker, at, 2 + length})) return Status();
    at += 2 + length;
  }
}

Result<ExifPlace> FindJpegExif(FileReader& file) {
  ExifPlace place;
  // A new EXIF segment goes right after the start of the image, or after
  // the JFIF segments (APP0) that must come first where there are any.
  place.insert_at = 2;
  bool leading = true;
  Status read;
  Status walk = WalkJpegSegments(file, [&](const JpegSegment& segment) {
    // Only an unbroken run of APP0 segments right after SOI moves the insert point. Once any other
    // marker appears, the point stays after the last of them.
    leading = leading && segment.marker == 0xe0;
    if (leading) place.insert_at = segment.offset + segment.size;
    // An APP1 must be long enough to hold its marker, its length and the 6-byte header. An APP1
    // with any other header, such as XMP, is passed over.
    if (segment.marker != 0xe1 || segment.size < 4 + sizeof kExifHeader) return true;
    char head[sizeof kExifHeader];
    read = file.ReadAt(segment.offset + 4, sizeof head, head);
    // A read failure stops the walk; it is reported after the walk returns.
    if (!read.ok()) return false;
    if (std::memcmp(head, kExifHeader, sizeof head) != 0) return true;
    place.found = true;
    place.holder_offset = segment.offset;
    place.holder_size = segment.size;
    // The TIFF block starts after the marker (2), the length (2) and the header (6), so a segment
    // at 100 puts its TIFF data at 110.
    place.tiff_offset = segment.offset + 4 + sizeof kExifHeader;
    place.tiff_size = segment.size - 4 - sizeof kExifHeader;
    return false;
  });
  if (!walk.ok()) return walk;
  if (!read.ok()) return read;
  return place;
}

Result<JpegFrame> ReadJpegFrame(FileReader& file) {
  std::optional<JpegFrame> frame;
  Status read;
  Status walk = WalkJpegSegments(file, [&](const JpegSegment& segment) {
    // Start-of-frame markers: C0 to CF but for C4 (tables), C8 and CC.
    const unsigned char m = segment.marker;
    // Only the first start-of-frame segment is read; the visitor stops there whether or not the
    // read succeeds.
    if (m < 0xc0 || m > 0xcf || m == 0xc4 || m == 0xc8 || m == 0xcc) return true;
    unsigned char b[5];  // precision, height, width
    if (segment.size < 4 + sizeof b) {
      read = Status::Error("bad JPEG frame header");
      return false;
    }
    read = file.ReadAt(segment.offset + 4, sizeof b, b);
    // b[0] is the sample precision. Bytes 1-2 give the height, which comes before the width in
    // bytes 3-4.
    if (read.ok()) frame = JpegFrame{(b[3] << 8) | b[4], (b[1] << 8) | b[2]};
    return false;
  });
  if (!walk.ok()) return walk;
  if (!read.ok()) return read;
  if (!frame || frame->width == 0 || frame->height == 0) {
    return Result<JpegFrame>::Error("no JPEG frame header");
  }
  return *frame;
}

Result<ExifPlace> FindPngExif(FileReader& file) {
  unsigned char b[8];
  if (file.size() < sizeof kPngSignature) return Result<ExifPlace>::Error("not a PNG file");
  if (Status s = file.ReadAt(0, 8, b); !s.ok()) return s;
  if (std::memcmp(b, kPngSignature, 8) != 0) return Result<ExifPlace>::Error("not a PNG file");
  ExifPlace place;
  // A new eXIf chunk goes before the first IDAT (readers look for it
  // there), or before IEND in a file without one.
  place.insert_at = 0;
  for (uint64_t at = 8; at < file.size();) {
    if (Status s = file.ReadAt(at, 8, b); !s.ok()) {
      return Result<ExifPlace>::Error("PNG chunks cut short");
    }
    const uint32_t length =
        (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    if (length > kMaxPngChunk) return Result<ExifPlace>::Error("bad PNG chunk length");
    // The length, type and CRC add 12 bytes to the data, so a 13-byte IHDR takes 25 bytes.
    const uint64_t size = 12 + uint64_t{length};
    if (size > file.size() - at) return Result<ExifPlace>::Error("PNG chunks cut short");
    if (std::memcmp(b + 4, "eXIf", 4) == 0) {
      place.found = true;
      place.holder_offset = at;
      place.holder_size = size;
      place.tiff_offset = at + 8;
      place.tiff_size = length;
      return place;
    }
    const bool data = std::memcmp(b + 4, "IDAT", 4) == 0;
    const bool end = std::memcmp(b + 4, "IEND", 4) == 0;
    if (place.insert_at == 0 && (data || end)) place.insert_at = at;
    // Nothing after IEND is read.
    if (end) break;
    at += size;
  }
  return place;
}

Result<std::string> JpegExifSegment(std::string_view tiff) {
  // The length field counts itself and the header, so the TIFF block can be at most 65535 - 8 =
  // 65527 bytes.
  const size_t length = 2 + sizeof kExifHeader + tiff.size();
  if (length > 0xffff) return Result<std::string>::Error("EXIF block too large for a JPEG file");
  std::string out;
  out.reserve(2 + length);
  out += static_cast<char>(0xff);
  out += static_cast<char>(0xe1);
  PutBe16(out, static_cast<uint32_t>(length));
  out.append(kExifHeader, sizeof kExifHeader);
  out.append(tiff);
  return out;
}

Result<std::string> PngChunk(std::string_view type, std::string_view data) {
  if (type.size() != 4 || data.size() > kMaxPngChunk) {
    return Result<std::string>::Error("bad PNG chunk");
  }
  std::string out;
  out.reserve(12 + data.size());
  PutBe32(out, static_cast<uint32_t>(data.size()));
  out.append(type);
  out.append(data);
  // The CRC covers the type and the data but not the length, hence the start 4 bytes in. crc32
  // with no buffer yields zlib's starting value.
  uLong crc = ::crc32(0L, nullptr, 0);
  crc = ::crc32(crc, reinterpret_cast<const Bytef*>(out.data() + 4),
                static_cast<uInt>(4 + data.size()));
  PutBe32(out, static_cast<uint32_t>(crc));
  return out;
}

Result<WebpPlace> FindWebpExif(FileReader& file) {
  WebpPlace place;
  Result<uint32_t> riff_size = WalkWebpChunks(file, [&](const RiffChunk& chunk) -> Result<bool> {
    if (chunk.type != "EXIF") return true;
    ExifPlace& exif = place.exif;
    exif.found = true;
    // The 8 bytes before the content are the chunk's type and size.
    exif.holder_offset = chunk.content - 8;
    // The holder counts the pad byte of an odd size, so a 7-byte EXIF chunk takes 16 bytes.
    exif.holder_size = 8 + uint64_t{chunk.size} + (chunk.size & 1);
    exif.tiff_offset = chunk.content;
    exif.tiff_size = chunk.size;
    // Some writers put the JPEG segment's "Exif\0\0" before the TIFF data.
    char head[sizeof kExifHeader];
    // A failed read here leaves the prefix in place instead of failing.
    if (chunk.size >= sizeof head && file.ReadAt(chunk.content, sizeof head, head).ok() &&
        std::memcmp(head, kExifHeader, sizeof head) == 0) {
      exif.tiff_offset += sizeof head;
      exif.tiff_size -= sizeof head;
    }
    return false;
  });
  if (!riff_size.ok()) return riff_size.status();
  place.riff_size = *riff_size;
  // The file is rewritten whole around the chunk: bytes after the RIFF
  // chunk are not the picture's, and every chunk up to the EXIF one, its
  // padding included, must lie within it.
  const uint64_t end = 8 + uint64_t{place.riff_size};
  // riff_size counts from after the size field and begins with the 4-byte form type, hence it must
  // be at least 4. The RIFF chunk is 8 bytes more than riff_size: a size of 1000 ends at 1008.
  if (place.riff_size < 4 || place.riff_size > file.size() - 8 ||
      (place.exif.found && place.exif.holder_offset + place.exif.holder_size > end)) {
    return Result<WebpPlace>::Error("WebP chunks cut short");
  }
  // A new EXIF chunk goes at the end of the RIFF chunk.
  place.exif.insert_at = end;
  return place;
}

Result<std::string> WebpChunk(std::string_view type, std::string_view data) {
  // With its 8-byte header and a pad byte, a chunk of the largest size allowed still totals under
  // 2^32 bytes.
  if (type.size() != 4 || data.size() > 0xfffffff0u) {
    return Result<std::string>::Error("bad WebP chunk");
  }
  std::string out;
  out.reserve(8 + data.size() + 1);
  out.append(type);
  PutLe32(out, static_cast<uint32_t>(data.size()));
  out.append(data);
  // An odd size takes one zero pad byte, which the size field does not count.
  if (data.size() % 2 != 0) out += '\0';
  return out;
}

// The RIFF header's size field as its four little-endian bytes.
std::string RiffSize(uint32_t size) {
  std::string out;
  PutLe32(out, size);
  return out;
}

}  // namespace quillet::detail
