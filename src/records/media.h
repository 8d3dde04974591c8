// Media: the record of one imported photo or video. Where its file lies
// below the storage folder, its attributes as ready-to-show texts, its
// position and address, its two fingerprints, and a one-line summary
// computed after every read. A plain value; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "data/record.h"
#include "data/uint64.h"

namespace quillet {

struct Media {
  int64_t Id = 0;
  std::string Dir;   // "2021/05", or "0000" without a date
  std::string Name;  // YYYYMMDDhhmmss_<digest>.<ext>
  std::string Type;  // "Image", "Video" or ""
  int64_t Size = 0;
  std::string ModificationTime;  // YYYY-MM-DD hh:mm:ss, local
  std::string Make;
  std::string Model;
  std::string Width;
  std::string Height;
  std::string Orientation;
  std::string DatetimeOriginal;  // YYYY-MM-DD hh:mm:ss, "" when unknown
  std::string IsoSpeedRatings;
  std::string FocalLength;   // "50.0 mm"
  std::string FNumber;       // "f/2.8"
  std::string ExposureTime;  // "1/200 sec"
  std::string Lat;           // "22.543097", "" without a position
  std::string Lon;
  std::string Locale;
  std::string Addr;
  std::string Country;
  std::string Province;
  std::string City;
  std::string District;
  std::string Street;
  Uint64 ImageHash;
  std::string FileHash;  // MD5 of the file, 32 lower-case hex digits
  std::string Attrs;     // the summary; not stored

  static const FieldTable<Media>& Table();
  /// Fills Attrs.
  void AfterFind();
};

/// The one-line summary of a record: date, place, model, pixel size and
/// size in mebibytes, joined by ", ".
std::string MediaSummary(const Media& m);

}  // namespace quillet
