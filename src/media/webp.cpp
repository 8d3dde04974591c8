// ReadWebpPhoto: the EXIF chunk and the canvas or frame size of a WebP
// file, from its RIFF chunks.
#include <algorithm>
#include <cstring>
#include <string>

#include "media/photo_container.h"

namespace quillet::detail {

namespace {

uint32_t Le32(const unsigned char* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

uint32_t Le24(const unsigned char* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
}

// The frame size of a VP8 (lossy) or VP8L (lossless) chunk's header; none
// (0 x 0) when the header is not one, as a JPEG picture that cannot be
// decoded has none.
Status FrameSize(FileReader& file, uint64_t at, uint32_t size, bool lossless,
                 ContainerPhoto* photo) {
  unsigned char b[10];
  if (lossless) {
    // The signature byte, then 14 bits each of width - 1 and height - 1.
    if (size < 5) return Status();
    if (Status s = file.ReadAt(at, 5, b); !s.ok()) return s;
    if (b[0] != 0x2f) return Status();
    const uint32_t bits = Le32(b + 1);
    photo->width = (bits & 0x3fff) + 1;
    photo->height = ((bits >> 14) & 0x3fff) + 1;
    return Status();
  }
  // A key frame: three bytes of frame tag, the start code, then width and
  // height in 14 bits each (the top two bits scale, which decoders leave
  // to the viewer).
  if (size < 10) return Status();
  if (Status s = file.ReadAt(at, 10, b); !s.ok()) return s;
  if (b[3] != 0x9d || b[4] != 0x01 || b[5] != 0x2a) return Status();
  photo->width = (b[6] | (b[7] << 8)) & 0x3fff;
  photo->height = (b[8] | (b[9] << 8)) & 0x3fff;
  return Status();
}

}  // namespace

Result<uint32_t> WalkWebpChunks(FileReader& file,
                                const std::function<Result<bool>(const RiffChunk&)>& visit) {
  using R = Result<uint32_t>;
  unsigned char h[12];
  if (file.size() < 12) return R::Error("not a webp file");
  if (Status s = file.ReadAt(0, 12, h); !s.ok()) return s;
  if (std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WEBP", 4) != 0) {
    return R::Error("not a webp file");
  }
  const uint32_t riff_size = Le32(h + 4);
  const uint64_t end = std::min<uint64_t>(file.size(), uint64_t{8} + riff_size);
  // Each chunk takes at least eight bytes, so the walk ends with the file.
  for (uint64_t at = 12; at < end;) {
    unsigned char c[8];
    if (end - at < 8) return R::Error("webp chunk header cut short");
    if (Status s = file.ReadAt(at, 8, c); !s.ok()) return s;
    const RiffChunk chunk{std::string_view(reinterpret_cast<const char*>(c), 4), at + 8,
                          Le32(c + 4)};
    if (chunk.size > end - chunk.content) {
      return R::Error("webp chunk runs past the end of the file");
    }
    Result<bool> more = visit(chunk);
    if (!more.ok()) return more.status();
    if (!*more) break;
    // Chunks are padded to an even size.
    at = chunk.content + chunk.size + (chunk.size & 1);
  }
  return riff_size;
}

Result<ContainerPhoto> ReadWebpPhoto(FileReader& file, size_t max_exif) {
  ContainerPhoto photo;
  bool canvas = false;
  bool frame = false;
  Result<uint32_t> walked = WalkWebpChunks(file, [&](const RiffChunk& chunk) -> Result<bool> {
    if (chunk.type == "VP8X") {
      // Flags and three reserved bytes, then the canvas width - 1 and
      // height - 1 in 24 bits each.
      unsigned char x[10];
      if (chunk.size >= 10) {
        if (Status s = file.ReadAt(chunk.content, 10, x); !s.ok()) return s;
        photo.width = Le24(x + 4) + 1;
        photo.height = Le24(x + 7) + 1;
        canvas = true;
      }
    } else if ((chunk.type == "VP8 " || chunk.type == "VP8L") && !canvas && !frame) {
      if (Status s = FrameSize(file, chunk.content, chunk.size, chunk.type == "VP8L", &photo);
          !s.ok()) {
        return s;
      }
      frame = true;
    } else if (chunk.type == "EXIF" && !photo.tiff) {
      static constexpr std::string_view kExifPrefix{"Exif\0\0", 6};
      std::string block;
      const size_t n =
          static_cast<size_t>(std::min<uint64_t>(chunk.size, max_exif + kExifPrefix.size()));
      if (Status s = file.ReadUpTo(chunk.content, n, &block); !s.ok()) return s;
      if (block.size() != n) return Status::Error("webp EXIF chunk cut short");
      if (block.starts_with(kExifPrefix)) block.erase(0, kExifPrefix.size());
      if (block.size() > max_exif) block.resize(max_exif);
      photo.tiff = std::move(block);
    }
    return true;
  });
  if (!walked.ok()) return walked.status();
  return photo;
}

}  // namespace quillet::detail
