/*
 * Reads the box structure of ISO base media files through a FileReader without loading the file.
 * FindBoxes starts Walk over the whole file at the top level; Walk reads each header with ReadBox,
 * descends into boxes whose type matches the next path element, and jumps to each box's end.
 * ReadMovieHeader and ReadTrackHeader then decode fields of boxes found this way, and the movie
 * header also keeps the file offsets of its two time fields so that they can be patched in place.
 */
#include "media/bmff.h"

#include <cstring>
#include <string>

namespace quillet::detail {

namespace {

// Big-endian: bytes 00 00 01 02 give 258.
uint32_t Be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// The first four bytes are the high half.
uint64_t Be64(const unsigned char* p) {
  return (uint64_t{Be32(p)} << 32) | Be32(p + 4);
}

// Used only in error messages: any byte outside printable ASCII 0x20..0x7e becomes '?', so a
// corrupt type cannot put control bytes into a message.
std::string TypeText(const std::array<char, 4>& type) {
  std::string t(type.begin(), type.end());
  for (char& c : t) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '?';
  }
  return t;
}

// Reads the header of the box at `offset` inside [offset, end). `top` boxes
// may claim more than is left (the file was cut short); they end at `end`.
Status ReadBox(FileReader& file, uint64_t offset, uint64_t end, bool top, Box* box) {
  unsigned char h[16];
  // Callers keep offset below end, so this unsigned difference cannot wrap.
  if (end - offset < 8) {
    return Status::Error("box header cut short at " + std::to_string(offset));
  }
  if (Status s = file.ReadAt(offset, 8, h); !s.ok()) return s;
  box->offset = offset;
  std::memcpy(box->type.data(), h + 4, 4);
  uint64_t size = Be32(h);
  box->header_size = 8;
  // A size field of 1 means a 64-bit size follows the type, making the header 16 bytes.
  if (size == 1) {
    if (end - offset < 16) {
      return Status::Error("box header cut short at " + std::to_string(offset));
    }
    if (Status s = file.ReadAt(offset + 8, 8, h + 8); !s.ok()) return s;
    size = Be64(h + 8);
    box->header_size = 16;
    // A 64-bit size smaller than its own 16-byte header.
    if (size < 16) {
      return Status::Error("bad size of box " + TypeText(box->type) + " at " +
                           std::to_string(offset));
    }
  } else if (size == 0) {
    // Because end - offset is at least 8 here, the box still covers its header, and Walk always
    // moves forward.
    size = end - offset;  // runs to the end of its container
  } else if (size < 8) {
    return Status::Error("bad size of box " + TypeText(box->type) + " at " +
                         std::to_string(offset));
  }
  // Example: a top-level box at 100 claiming 1000 bytes in a 500-byte file is cut to 400; the same
  // claim inside a parent is an error.
  if (size > end - offset) {
    if (!top) {
      return Status::Error("box " + TypeText(box->type) + " at " + std::to_string(offset) +
                           " runs past its parent");
    }
    size = end - offset;
  }
  box->size = size;
  return Status();
}

bool IsType(const Box& box, std::string_view type) {
  return type.size() == 4 && std::memcmp(box.type.data(), type.data(), 4) == 0;
}

Status Walk(FileReader& file, uint64_t begin, uint64_t end, bool top,
            std::span<const std::string_view> path, std::vector<Box>* out) {
  for (uint64_t at = begin; at < end;) {
    Box box;
    // Only a read failure at the top level with under eight bytes left counts as a clean end; any
    // other failure is returned.
    if (Status s = ReadBox(file, at, end, top, &box); !s.ok()) {
      // Fewer than eight bytes after the last box of a file cut short.
      if (top && end - at < 8) return Status();
      return s;
    }
    // Boxes of another type are skipped whole, so their contents are never parsed.
    if (IsType(box, path.front())) {
      if (path.size() == 1) {
        out->push_back(box);
      } else if (Status s = Walk(file, box.content(), box.end(), false, path.subspan(1), out);
                 !s.ok()) {
        return s;
      }
    }
    // Every accepted size is at least the header size, so at always grows and the loop ends.
    at = box.end();
  }
  return Status();
}

}  // namespace

Status FindBoxes(FileReader& file, std::span<const std::string_view> path, std::vector<Box>* out) {
  out->clear();
  // Walk reads path.front(), so an empty path must stop here.
  if (path.empty()) return Status();
  return Walk(file, 0, file.size(), true, path, out);
}

Result<MovieHeader> ReadMovieHeader(FileReader& file, const Box& box) {
  // version and flags, then the two times: 4 bytes each in version 0, 8 in 1.
  const uint64_t content = box.content();
  const uint64_t length = box.end() - content;
  unsigned char b[20];
  if (length < 4) return Result<MovieHeader>::Error("movie header too short");
  if (Status s = file.ReadAt(content, 4, b); !s.ok()) return s;
  MovieHeader h;
  h.version = b[0];
  // Versions above 1 return with time_size and both offsets at 0, which WriteVideo skips.
  if (h.version > 1) return h;
  h.time_size = h.version == 0 ? 4 : 8;
  // Version 0 needs 12 bytes, version 1 needs 20, which is exactly the size of b.
  if (length < 4 + 2 * uint64_t{h.time_size}) {
    return Result<MovieHeader>::Error("movie header too short");
  }
  if (Status s = file.ReadAt(content + 4, 2 * h.time_size, b + 4); !s.ok()) return s;
  h.creation_offset = content + 4;
  h.modification_offset = content + 4 + h.time_size;
  if (h.version == 0) {
    h.creation_time = Be32(b + 4);
    h.modification_time = Be32(b + 8);
  } else {
    h.creation_time = Be64(b + 4);
    h.modification_time = Be64(b + 12);
  }
  return h;
}

Result<TrackHeader> ReadTrackHeader(FileReader& file, const Box& box) {
  // Version 0: version and flags (4), times, track id, reserved, duration
  // (20), reserved (8), layer, group, volume, reserved (8), matrix (36),
  // width (4), height (4). Version 1 has 12 more bytes of 64-bit times.
  const uint64_t content = box.content();
  const uint64_t length = box.end() - content;
  unsigned char b[96];
  if (length < 4) return Result<TrackHeader>::Error("track header too short");
  if (Status s = file.ReadAt(content, 4, b); !s.ok()) return s;
  const uint8_t version = b[0];
  if (version > 1) {
    return Result<TrackHeader>::Error("track header version " + std::to_string(version));
  }
  // Version 0 is 4+20+8+8+36+4+4 = 84 bytes; version 1 adds 12, giving 96. In both the matrix
  // begins 44 bytes before the end.
  const size_t need = version == 0 ? 84 : 96;
  if (length < need) return Result<TrackHeader>::Error("track header too short");
  // Read again from the version byte so that the offsets into b count from the start of the
  // content.
  if (Status s = file.ReadAt(content, need, b); !s.ok()) return s;
  const unsigned char* matrix = b + need - 44;
  TrackHeader t;
  for (size_t i = 0; i < 9; ++i)
    t.matrix[i] = static_cast<int32_t>(Be32(matrix + 4 * i));
  t.width = Be32(b + need - 8);
  t.height = Be32(b + need - 4);
  return t;
}

}  // namespace quillet::detail
