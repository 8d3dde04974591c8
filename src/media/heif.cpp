// ReadHeifPhoto: the Exif item and the primary picture's size of a HEIF
// file, from the boxes of its top-level `meta`.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "media/bmff.h"
#include "media/photo_container.h"

namespace quillet::detail {

namespace {

// The meta box is read whole; real ones hold a few KiB (more with many
// thumbnails or a large idat), never this much.
constexpr uint64_t kMaxMeta = 16 * 1024 * 1024;

// A cursor over bytes held in memory. A read past the end yields 0 and
// marks the cursor bad, so a parser reads a whole record and checks once.
class Cursor {
 public:
  explicit Cursor(std::string_view data) : data_(data) {}

  bool ok() const { return ok_; }
  size_t left() const { return data_.size() - at_; }
  size_t at() const { return at_; }

  uint64_t Uint(size_t n) {
    if (n > left()) {
      ok_ = false;
      at_ = data_.size();
      return 0;
    }
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i)
      v = (v << 8) | static_cast<unsigned char>(data_[at_ + i]);
    at_ += n;
    return v;
  }
  uint8_t U8() { return static_cast<uint8_t>(Uint(1)); }
  uint16_t U16() { return static_cast<uint16_t>(Uint(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Uint(4)); }
  std::string_view Take(size_t n) {
    if (n > left()) {
      ok_ = false;
      at_ = data_.size();
      return {};
    }
    std::string_view out = data_.substr(at_, n);
    at_ += n;
    return out;
  }
  void Skip(uint64_t n) {
    if (n > left()) {
      ok_ = false;
      at_ = data_.size();
      return;
    }
    at_ += n;
  }

 private:
  std::string_view data_;
  size_t at_ = 0;
  bool ok_ = true;
};

// One box held in memory: its type and content.
struct MemBox {
  std::string_view type;
  std::string_view content;
};

// The boxes that `data` holds one after another. A box that runs past the
// end of `data` or a header cut short is an error: inside `meta` every
// size is known.
Result<std::vector<MemBox>> Children(std::string_view data) {
  std::vector<MemBox> out;
  Cursor c(data);
  while (c.left() > 0) {
    const size_t start = c.at();
    uint64_t size = c.U32();
    std::string_view type = c.Take(4);
    size_t header = 8;
    if (size == 1) {
      size = c.Uint(8);
      header = 16;
    } else if (size == 0) {
      size = data.size() - start;
    }
    if (!c.ok() || size < header || size - header > c.left()) {
      return Result<std::vector<MemBox>>::Error("heif box cut short at " + std::to_string(start) +
                                                " of its parent");
    }
    out.push_back({type, c.Take(size - header)});
  }
  return out;
}

const MemBox* FindChild(const std::vector<MemBox>& boxes, std::string_view type) {
  for (const MemBox& box : boxes) {
    if (box.type == type) return &box;
  }
  return nullptr;
}

// The content of a full box after its version and flags.
struct FullBox {
  uint8_t version = 0;
  uint32_t flags = 0;
  Cursor body{""};
};

Result<FullBox> OpenFullBox(const MemBox& box) {
  if (box.content.size() < 4) {
    return Result<FullBox>::Error("heif " + std::string(box.type) + " box too short");
  }
  Cursor c(box.content);
  FullBox full;
  full.version = c.U8();
  full.flags = static_cast<uint32_t>(c.Uint(3));
  full.body = Cursor(box.content.substr(4));
  return full;
}

// Item IDs of the Exif items, in the order of `iinf`.
Result<std::vector<uint32_t>> ExifItems(const MemBox& iinf) {
  Result<FullBox> full = OpenFullBox(iinf);
  if (!full.ok()) return full.status();
  full->body.Skip(full->version == 0 ? 2 : 4);  // the entry count; the boxes say as much
  if (!full->body.ok()) return Result<std::vector<uint32_t>>::Error("heif iinf box too short");
  Result<std::vector<MemBox>> entries = Children(iinf.content.substr(4 + full->body.at()));
  if (!entries.ok()) return entries.status();
  std::vector<uint32_t> out;
  for (const MemBox& entry : *entries) {
    if (entry.type != "infe") continue;
    Result<FullBox> infe = OpenFullBox(entry);
    if (!infe.ok()) return infe.status();
    // Versions 0 and 1 carry no item type.
    if (infe->version != 2 && infe->version != 3) continue;
    Cursor& c = infe->body;
    const uint32_t id = infe->version == 2 ? c.U16() : c.U32();
    c.Skip(2);  // protection index
    const std::string_view type = c.Take(4);
    if (!c.ok()) return Result<std::vector<uint32_t>>::Error("heif infe box too short");
    if (type == "Exif") out.push_back(id);
  }
  return out;
}

// The Exif item that a `cdsc` reference ties to the primary item, else the
// first one: a file of several pictures may hold an Exif item for each.
Result<uint32_t> ChooseExifItem(const std::vector<uint32_t>& exif, const MemBox* iref,
                                uint32_t primary) {
  if (iref == nullptr || exif.size() < 2) return exif.front();
  Result<FullBox> full = OpenFullBox(*iref);
  if (!full.ok()) return full.status();
  const size_t id_size = full->version == 0 ? 2 : 4;
  Result<std::vector<MemBox>> refs = Children(iref->content.substr(4));
  if (!refs.ok()) return refs.status();
  for (const MemBox& ref : *refs) {
    if (ref.type != "cdsc") continue;
    Cursor c(ref.content);
    const uint32_t from = static_cast<uint32_t>(c.Uint(id_size));
    const uint16_t count = c.U16();
    for (uint16_t i = 0; i < count && c.ok(); ++i) {
      const uint32_t to = static_cast<uint32_t>(c.Uint(id_size));
      if (c.ok() && to == primary && std::find(exif.begin(), exif.end(), from) != exif.end()) {
        return from;
      }
    }
  }
  return exif.front();
}

// Where an item's bytes lie: in the file or in the `idat` box.
struct Extent {
  uint64_t offset = 0;
  uint64_t length = 0;  // 0: to the end of where it lies
};
struct ItemLocation {
  bool in_idat = false;
  std::vector<Extent> extents;
};

Result<ItemLocation> LocateItem(const MemBox& iloc, uint32_t item) {
  using R = Result<ItemLocation>;
  Result<FullBox> full = OpenFullBox(iloc);
  if (!full.ok()) return full.status();
  const uint8_t version = full->version;
  if (version > 2) return R::Error("heif iloc version " + std::to_string(version));
  Cursor& c = full->body;
  const uint8_t sizes = c.U8();
  const uint8_t sizes2 = c.U8();
  const size_t offset_size = sizes >> 4;
  const size_t length_size = sizes & 0xf;
  const size_t base_offset_size = sizes2 >> 4;
  const size_t index_size = version == 0 ? 0 : sizes2 & 0xf;
  for (size_t n : {offset_size, length_size, base_offset_size, index_size}) {
    if (n != 0 && n != 4 && n != 8) return R::Error("heif iloc field size " + std::to_string(n));
  }
  const uint32_t count = version < 2 ? c.U16() : c.U32();
  // Each item takes at least 6 bytes, so the loop ends with the box.
  for (uint32_t i = 0; i < count && c.ok(); ++i) {
    const uint32_t id = version < 2 ? c.U16() : c.U32();
    uint16_t method = 0;
    if (version >= 1) method = c.U16() & 0xf;
    const uint16_t data_reference = c.U16();
    const uint64_t base = c.Uint(base_offset_size);
    const uint16_t extent_count = c.U16();
    const size_t extent_size = index_size + offset_size + length_size;
    if (id != item) {
      c.Skip(uint64_t{extent_count} * extent_size);
      continue;
    }
    if (data_reference != 0) return R::Error("heif item in another file");
    if (method > 1) return R::Error("heif item construction " + std::to_string(method));
    if (extent_count == 0) return R::Error("heif item without extents");
    if (uint64_t{extent_count} * extent_size > c.left()) return R::Error("heif iloc box too short");
    ItemLocation location;
    location.in_idat = method == 1;
    for (uint16_t e = 0; e < extent_count; ++e) {
      c.Skip(index_size);
      const uint64_t offset = c.Uint(offset_size);
      const uint64_t length = c.Uint(length_size);
      if (offset > UINT64_MAX - base) return R::Error("heif item offset too large");
      location.extents.push_back({base + offset, length});
    }
    return location;
  }
  if (!c.ok()) return R::Error("heif iloc box too short");
  return R::Error("heif Exif item without a location");
}

// The item's bytes, its extents joined, at most `max` of them. Each extent
// must lie within its source (the file or `idat`).
Result<std::string> ReadItem(FileReader& file, const ItemLocation& location, std::string_view idat,
                             size_t max) {
  using R = Result<std::string>;
  const uint64_t source = location.in_idat ? idat.size() : file.size();
  std::string out;
  for (const Extent& e : location.extents) {
    if (e.offset > source || e.length > source - e.offset) {
      return R::Error("heif item extent runs past the end of the " +
                      std::string(location.in_idat ? "idat box" : "file"));
    }
    const uint64_t length = e.length == 0 ? source - e.offset : e.length;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(length, max - out.size()));
    if (location.in_idat) {
      out.append(idat.substr(static_cast<size_t>(e.offset), n));
    } else {
      std::string part;
      if (Status s = file.ReadUpTo(e.offset, n, &part); !s.ok()) return s;
      if (part.size() != n) return R::Error("heif item cut short");
      out += part;
    }
    if (out.size() == max) break;
  }
  return out;
}

// The TIFF block of an Exif item: it opens with the distance from after
// those four bytes to the TIFF header. Some writers give 0 and still put
// "Exif\0\0" before the header, as in a JPEG segment.
Result<std::string> TiffOfExifItem(std::string item) {
  if (item.size() < 4) return Result<std::string>::Error("heif Exif item too short");
  Cursor c(item);
  const uint64_t skip = c.U32();
  if (skip > item.size() - 4) return Result<std::string>::Error("heif Exif item too short");
  item.erase(0, static_cast<size_t>(4 + skip));
  static constexpr std::string_view kExifPrefix{"Exif\0\0", 6};
  if (skip == 0 && item.starts_with(kExifPrefix)) item.erase(0, kExifPrefix.size());
  return item;
}

// The primary item's size from its `ispe` property, swapped for an `irot`
// of a quarter or three quarters; 0 x 0 when it has no `ispe`.
Result<std::array<uint32_t, 2>> PrimarySize(const MemBox* iprp, uint32_t primary) {
  using R = Result<std::array<uint32_t, 2>>;
  std::array<uint32_t, 2> none{0, 0};
  if (iprp == nullptr) return none;
  Result<std::vector<MemBox>> parts = Children(iprp->content);
  if (!parts.ok()) return parts.status();
  const MemBox* ipco = FindChild(*parts, "ipco");
  if (ipco == nullptr) return none;
  Result<std::vector<MemBox>> properties = Children(ipco->content);
  if (!properties.ok()) return properties.status();

  const MemBox* ispe = nullptr;
  const MemBox* irot = nullptr;
  for (const MemBox& ipma : *parts) {
    if (ipma.type != "ipma") continue;
    Result<FullBox> full = OpenFullBox(ipma);
    if (!full.ok()) return full.status();
    Cursor& c = full->body;
    const uint32_t count = c.U32();
    for (uint32_t i = 0; i < count && c.ok(); ++i) {
      const uint32_t id = full->version < 1 ? c.U16() : c.U32();
      const uint8_t associations = c.U8();
      for (uint8_t a = 0; a < associations && c.ok(); ++a) {
        // The high bit marks an essential property; the rest is an index
        // from 1 into ipco, 0 meaning none.
        const uint32_t index = (full->flags & 1) ? c.U16() & 0x7fff : c.U8() & 0x7f;
        if (!c.ok() || id != primary || index == 0 || index > properties->size()) continue;
        const MemBox& property = (*properties)[index - 1];
        if (property.type == "ispe" && ispe == nullptr) ispe = &property;
        if (property.type == "irot" && irot == nullptr) irot = &property;
      }
    }
    if (!c.ok()) return R::Error("heif ipma box too short");
  }
  if (ispe == nullptr) return none;
  Result<FullBox> full = OpenFullBox(*ispe);
  if (!full.ok()) return full.status();
  std::array<uint32_t, 2> size{full->body.U32(), full->body.U32()};
  if (!full->body.ok()) return R::Error("heif ispe box too short");
  if (irot != nullptr) {
    if (irot->content.empty()) return R::Error("heif irot box too short");
    // Quarter turns anticlockwise in the low two bits.
    if (irot->content[0] & 1) std::swap(size[0], size[1]);
  }
  return size;
}

// The top-level meta box read whole. A meta box that the end of the file
// cuts short is an error.
Result<std::string> ReadMeta(FileReader& file, bool* found) {
  using R = Result<std::string>;
  static constexpr std::string_view kMeta[] = {"meta"};
  std::vector<Box> boxes;
  if (Status s = FindBoxes(file, kMeta, &boxes); !s.ok()) return s;
  *found = !boxes.empty();
  if (boxes.empty()) return std::string();
  const Box& meta = boxes.front();
  unsigned char h[16];
  if (Status s = file.ReadAt(meta.offset, meta.header_size, h); !s.ok()) return s;
  Cursor c(std::string_view(reinterpret_cast<const char*>(h), meta.header_size));
  uint64_t declared = c.U32();
  c.Skip(4);
  if (declared == 1) declared = c.Uint(8);
  if (declared != 0 && declared != meta.size) return R::Error("heif meta box cut short");
  if (meta.size > kMaxMeta) return R::Error("heif meta box too large");
  std::string content;
  const size_t length = static_cast<size_t>(meta.size - meta.header_size);
  if (Status s = file.ReadUpTo(meta.content(), length, &content); !s.ok()) return s;
  if (content.size() != length) return R::Error("heif meta box cut short");
  return content;
}

}  // namespace

Result<ContainerPhoto> ReadHeifPhoto(FileReader& file, size_t max_exif) {
  using R = Result<ContainerPhoto>;
  bool found = false;
  Result<std::string> meta_content = ReadMeta(file, &found);
  if (!meta_content.ok()) return meta_content.status();
  ContainerPhoto photo;
  if (!found) return photo;
  Result<FullBox> meta = OpenFullBox({"meta", *meta_content});
  if (!meta.ok()) return meta.status();
  Result<std::vector<MemBox>> boxes = Children(std::string_view(*meta_content).substr(4));
  if (!boxes.ok()) return boxes.status();

  const MemBox* pitm = FindChild(*boxes, "pitm");
  if (pitm == nullptr) return R::Error("heif file without a primary item");
  Result<FullBox> pitm_full = OpenFullBox(*pitm);
  if (!pitm_full.ok()) return pitm_full.status();
  const uint32_t primary = pitm_full->version == 0 ? pitm_full->body.U16() : pitm_full->body.U32();
  if (!pitm_full->body.ok()) return R::Error("heif pitm box too short");

  Result<std::array<uint32_t, 2>> size = PrimarySize(FindChild(*boxes, "iprp"), primary);
  if (!size.ok()) return size.status();
  photo.width = (*size)[0];
  photo.height = (*size)[1];

  const MemBox* iinf = FindChild(*boxes, "iinf");
  if (iinf == nullptr) return photo;
  Result<std::vector<uint32_t>> exif = ExifItems(*iinf);
  if (!exif.ok()) return exif.status();
  if (exif->empty()) return photo;
  Result<uint32_t> item = ChooseExifItem(*exif, FindChild(*boxes, "iref"), primary);
  if (!item.ok()) return item.status();

  const MemBox* iloc = FindChild(*boxes, "iloc");
  if (iloc == nullptr) return R::Error("heif file without item locations");
  Result<ItemLocation> location = LocateItem(*iloc, *item);
  if (!location.ok()) return location.status();
  const MemBox* idat = FindChild(*boxes, "idat");
  if (location->in_idat && idat == nullptr) return R::Error("heif item in a missing idat box");
  // Room for the item's own four bytes and a writer's "Exif\0\0" besides
  // the block itself.
  Result<std::string> bytes =
      ReadItem(file, *location, idat ? idat->content : std::string_view(), max_exif + 10);
  if (!bytes.ok()) return bytes.status();
  Result<std::string> tiff = TiffOfExifItem(std::move(*bytes));
  if (!tiff.ok()) return tiff.status();
  if (tiff->size() > max_exif) tiff->resize(max_exif);
  photo.tiff = std::move(*tiff);
  return photo;
}

}  // namespace quillet::detail
