#include "media/exif.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exiv2/error.hpp>
#include <exiv2/exif.hpp>
#include <exiv2/tags.hpp>
#include <exiv2/value.hpp>
#include <limits>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/text.h"

namespace quillet::detail {

namespace {

// Exiv2 reports what it cannot read through one process-wide handler; each
// decode counts the reports made on its own thread.
thread_local int exiv2_reports = 0;

void CountReport(int /*level*/, const char* /*message*/) {
  ++exiv2_reports;
}

void StartExiv2() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::warn);
    Exiv2::LogMsg::setHandler(CountReport);
  });
}

// The standard tag tables, by directory: IFD0 and IFD1 share one.
enum Table { kImage, kPhoto, kGps, kIop, kTables };

class TagNames {
 public:
  TagNames() {
    const char* groups[kTables] = {"Image", "Photo", "GPSInfo", "Iop"};
    for (int t = 0; t < kTables; ++t) {
      for (const Exiv2::TagInfo* i = Exiv2::ExifTags::tagList(groups[t]);
           i != nullptr && i->tag_ != 0xffff; ++i) {
        names_[t].emplace(i->tag_, i->name_);
      }
    }
  }

  // The name in the directory's own table, else in the first table that
  // knows the number.
  const char* Find(Table own, uint16_t tag) const {
    if (auto it = names_[own].find(tag); it != names_[own].end()) return it->second;
    for (const auto& table : names_) {
      if (auto it = table.find(tag); it != table.end()) return it->second;
    }
    return nullptr;
  }

 private:
  std::unordered_map<uint16_t, const char*> names_[kTables];
};

const TagNames& Names() {
  static const TagNames names;
  return names;
}

std::optional<Table> TableOf(const std::string& group) {
  if (group == "Image" || group == "Thumbnail") return kImage;
  if (group == "Photo") return kPhoto;
  if (group == "GPSInfo") return kGps;
  if (group == "Iop") return kIop;
  return std::nullopt;  // maker notes, sub-images, IFD2 and later
}

// The name DecodeExif gives an entry: by its directory's own table, else
// by the first table that knows its number; none for directories it does
// not read.
const char* ReaderName(const Exiv2::Exifdatum& d) {
  const std::optional<Table> table = TableOf(d.groupName());
  return table ? Names().Find(*table, d.tag()) : nullptr;
}

// The shortest fixed-point text that reads back as the same float or double.
template <class F>
std::string Shortest(F v) {
  char buf[512];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc()) return "0";
  return std::string(buf, r.ptr);
}

template <class T>
const T* FirstOf(const Exiv2::Value& v) {
  const auto* typed = dynamic_cast<const Exiv2::ValueType<T>*>(&v);
  if (typed == nullptr || typed->value_.empty()) return nullptr;
  return &typed->value_.front();
}

// The text form of the first value: text as stored up to its zero (as
// UTF-8: a legacy code page's bytes are read as Latin-1), integers in
// decimal, fractions as numerator/denominator.
std::optional<std::string> TextOf(const Exiv2::Value& v) {
  switch (v.typeId()) {
    case Exiv2::asciiString: {
      std::vector<Exiv2::byte> bytes(v.size());
      if (!bytes.empty()) v.copy(bytes.data(), Exiv2::invalidByteOrder);
      std::string text(bytes.begin(), bytes.end());
      if (const size_t zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
      return Utf8FromBytes(text);
    }
    case Exiv2::unsignedByte:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::tiffIfd:
    case Exiv2::signedShort:
    case Exiv2::signedLong:
      if (v.count() == 0) return std::nullopt;
      return std::to_string(v.toLong(0));
    case Exiv2::signedByte:
      if (v.count() == 0) return std::nullopt;
      return std::to_string(static_cast<int8_t>(static_cast<uint8_t>(v.toLong(0))));
    case Exiv2::unsignedRational:
      if (const auto* r = FirstOf<Exiv2::URational>(v)) {
        return std::to_string(r->first) + "/" + std::to_string(r->second);
      }
      return std::nullopt;
    case Exiv2::signedRational:
      if (const auto* r = FirstOf<Exiv2::Rational>(v)) {
        return std::to_string(r->first) + "/" + std::to_string(r->second);
      }
      return std::nullopt;
    case Exiv2::tiffFloat:
      if (const auto* f = FirstOf<float>(v)) return Shortest(*f);
      return std::nullopt;
    case Exiv2::tiffDouble:
      if (const auto* d = FirstOf<double>(v)) return Shortest(*d);
      return std::nullopt;
    default:  // undefined bytes and the like have no text form
      return std::nullopt;
  }
}

// Degrees + minutes / 60 + seconds / 3600 from three fractions, added in
// that order; none for another type, fewer values or a zero denominator.
template <class R>
std::optional<double> DegreesOf(const Exiv2::Value& v) {
  const auto* typed = dynamic_cast<const Exiv2::ValueType<R>*>(&v);
  if (typed == nullptr || typed->value_.size() < 3) return std::nullopt;
  double part[3];
  for (int i = 0; i < 3; ++i) {
    const auto& r = typed->value_[static_cast<size_t>(i)];
    part[i] = static_cast<double>(r.first) / static_cast<double>(r.second);
  }
  const double deg = (part[0] + part[1] / 60) + part[2] / 3600;
  if (!std::isfinite(deg)) return std::nullopt;
  return deg;
}

std::optional<double> GpsDegrees(const Exiv2::Value& v) {
  if (v.typeId() == Exiv2::unsignedRational) return DegreesOf<Exiv2::URational>(v);
  if (v.typeId() == Exiv2::signedRational) return DegreesOf<Exiv2::Rational>(v);
  return std::nullopt;
}

std::unique_ptr<Exiv2::Value> ValueOf(const IfdValue& v) {
  if (const auto* text = std::get_if<std::string>(&v.value)) {
    auto value = std::make_unique<Exiv2::AsciiValue>();
    value->read(*text);
    return value;
  }
  if (const auto* number = std::get_if<uint16_t>(&v.value)) {
    auto value = std::make_unique<Exiv2::UShortValue>();
    value->value_.push_back(*number);
    return value;
  }
  if (const auto* parts = std::get_if<std::array<URational, 3>>(&v.value)) {
    auto value = std::make_unique<Exiv2::URationalValue>();
    for (const URational& r : *parts) {
      value->value_.emplace_back(r.first, r.second);
    }
    return value;
  }
  return nullptr;
}

// ExifParser::encode, made for JPEG files, leaves out the first entry of
// some keys whatever the container: IFD0's PhotometricInterpretation and
// RowsPerStrip (which the standard does not record for compressed
// pictures) and IFD0's XMP packet and IPTC record (which it expects in
// segments of their own). Phones and cameras put them in EXIF blocks of
// every kind, and an edit keeps what it does not change: each of these
// keys that the block has gets a stand-in ahead of it, which is the entry
// Exiv2 then leaves out. Left out still are IFD0's pointers to picture
// data (StripOffsets, StripByteCounts, JPEGInterchangeFormat and its
// length, SubIFDs) and the directories beyond IFD1: their data lies
// outside the entries Exiv2 writes again, so a rewritten block could not
// keep them pointing at it.
constexpr const char* kLeftOutOnce[] = {
    "Exif.Image.PhotometricInterpretation",
    "Exif.Image.RowsPerStrip",
    "Exif.Image.XMLPacket",
    "Exif.Image.IPTCNAA",
};

Exiv2::ExifData WithStandIns(const Exiv2::ExifData& data) {
  Exiv2::ExifData out;
  const Exiv2::DataValue stand_in;
  for (const char* key : kLeftOutOnce) {
    const Exiv2::ExifKey k(key);
    if (data.findKey(k) != data.end()) out.add(k, &stand_in);
  }
  for (const Exiv2::Exifdatum& d : data)
    out.add(d);
  return out;
}

// The version of the standard a new GPS directory says it follows: the
// standard requires the tag wherever the directory is.
constexpr const char* kGpsVersion = "2 3 0 0";

}  // namespace

std::string ShortestDecimal(double v) {
  return Shortest(v);
}

Result<ExifTags> DecodeExif(std::string_view tiff) {
  StartExiv2();
  if (tiff.size() > std::numeric_limits<uint32_t>::max()) {
    tiff = tiff.substr(0, std::numeric_limits<uint32_t>::max());
  }
  ExifTags out;
  std::optional<double> lat, lon;
  exiv2_reports = 0;
  try {
    Exiv2::ExifData data;
    const Exiv2::ByteOrder order =
        Exiv2::ExifParser::decode(data, reinterpret_cast<const Exiv2::byte*>(tiff.data()),
                                  static_cast<uint32_t>(tiff.size()));
    if (order == Exiv2::invalidByteOrder) return Result<ExifTags>::Error("bad exif data");
    const TagNames& names = Names();
    // The thumbnail's directory (IFD1) describes the thumbnail: a name it
    // shares with the photo's own directories never replaces theirs.
    std::unordered_map<std::string_view, bool> from_thumbnail;
    for (const Exiv2::Exifdatum& d : data) {
      const std::string group = d.groupName();
      const std::optional<Table> table = TableOf(group);
      if (!table) continue;
      const char* name = names.Find(*table, d.tag());
      if (name == nullptr) continue;
      const Exiv2::Value& value = d.value();
      const std::string_view n(name);
      if (n == "GPSLatitude" || n == "GPSLongitude") {
        // Only the GPS directory's position: another directory's entry of
        // the same number is not one.
        if (group != "GPSInfo") continue;
        // A position in another form is left out rather than misread.
        (n == "GPSLatitude" ? lat : lon) = GpsDegrees(value);
        continue;
      }
      std::optional<std::string> text = TextOf(value);
      if (!text) continue;
      const bool thumbnail = group == "Thumbnail";
      auto [seen, fresh] = from_thumbnail.try_emplace(n, thumbnail);
      if (!fresh && thumbnail && !seen->second) continue;
      seen->second = thumbnail && seen->second;
      out.attrs[name] = std::move(*text);
    }
  } catch (const std::exception& e) {
    return Result<ExifTags>::Error(std::string("bad exif data: ") + e.what());
  }
  out.complete = exiv2_reports == 0;
  // The reference tags give the hemisphere: south and west are negative.
  auto put = [&](const char* name, const char* ref, const char* negative, std::optional<double> v) {
    if (!v) return;
    auto it = out.attrs.find(ref);
    if (*v != 0 && it != out.attrs.end() && it->second == negative) *v = -*v;
    out.attrs[name] = ShortestDecimal(*v);
  };
  put("GPSLatitude", "GPSLatitudeRef", "S", lat);
  put("GPSLongitude", "GPSLongitudeRef", "W", lon);
  return out;
}

Result<std::string> EncodeExif(std::string_view tiff, std::span<const ExifEdit> edits) {
  StartExiv2();
  if (tiff.size() > std::numeric_limits<uint32_t>::max()) {
    return Result<std::string>::Error("exif data too large");
  }
  // Exiv2 may update the block in place, so it works on a copy.
  std::string block(tiff);
  try {
    Exiv2::ExifData data;
    Exiv2::ByteOrder order = Exiv2::bigEndian;
    if (!block.empty()) {
      order = Exiv2::ExifParser::decode(data, reinterpret_cast<const Exiv2::byte*>(block.data()),
                                        static_cast<uint32_t>(block.size()));
      if (order == Exiv2::invalidByteOrder) return Result<std::string>::Error("bad exif data");
    }
    const bool had_gps = std::any_of(data.begin(), data.end(), [](const Exiv2::Exifdatum& d) {
      return d.groupName() == "GPSInfo";
    });
    for (const ExifEdit& e : edits) {
      const Exiv2::ExifKey key("Exif." + e.group + "." + e.name);
      std::unique_ptr<Exiv2::Value> value = ValueOf(e.value);
      if (value == nullptr) return Result<std::string>::Error("no value for " + e.name);
      // Every entry the reader would take for this name goes (a second
      // one in the same directory, one in another directory, one whose
      // number only another table knows): the edit is the only one left.
      for (auto it = data.begin(); it != data.end();) {
        const char* name = ReaderName(*it);
        it = name != nullptr && e.name == name ? data.erase(it) : std::next(it);
      }
      data.add(key, value.get());
    }
    const bool makes_gps = std::any_of(edits.begin(), edits.end(),
                                       [](const ExifEdit& e) { return e.group == "GPSInfo"; });
    if (makes_gps && !had_gps) {
      auto version = Exiv2::Value::create(Exiv2::unsignedByte);
      version->read(kGpsVersion);
      data.add(Exiv2::ExifKey("Exif.GPSInfo.GPSVersionID"), version.get());
    }
    data = WithStandIns(data);
    Exiv2::Blob blob;
    const Exiv2::WriteMethod method =
        Exiv2::ExifParser::encode(blob, reinterpret_cast<const Exiv2::byte*>(block.data()),
                                  static_cast<uint32_t>(block.size()), order, data);
    if (method != Exiv2::wmNonIntrusive || block.empty())
      return std::string(blob.begin(), blob.end());
    // Updated in place: a block whose values overlap its directories (no
    // camera writes one) can have the new values overwrite an entry. The
    // edits must read back; else the block is written anew from its data.
    Exiv2::ExifData check;
    if (Exiv2::ExifParser::decode(check, reinterpret_cast<const Exiv2::byte*>(block.data()),
                                  static_cast<uint32_t>(block.size())) != Exiv2::invalidByteOrder) {
      bool same = true;
      for (const ExifEdit& e : edits) {
        const Exiv2::ExifKey key("Exif." + e.group + "." + e.name);
        const auto want = data.findKey(key);
        const auto got = check.findKey(key);
        same = same && got != check.end() && want != data.end() &&
               got->value().toString() == want->value().toString();
      }
      if (same) return block;
    }
    blob.clear();
    Exiv2::ExifParser::encode(blob, nullptr, 0, order, data);
    return std::string(blob.begin(), blob.end());
  } catch (const std::exception& e) {
    return Result<std::string>::Error(std::string("exif: ") + e.what());
  }
}

}  // namespace quillet::detail
