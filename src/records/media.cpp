/*
 * Maps each Media field to its database column and builds the one-line summary that fills Attrs
 * after every read. Table gives the column names, with Id as the primary key and FileHash as
 * unique. MediaSummary joins date, place, model, pixel size and file size. AfterFind calls it, so
 * Attrs always follows the fields just read.
 */
#include "records/media.h"

#include <cstdio>

#include "base/text.h"

namespace quillet {

const FieldTable<Media>& Media::Table() {
  // Attrs is the summary that AfterFind fills, and it is the one column marked Column::kNone.
  static const FieldTable<Media> table("Media", {
                                                    {"Id", &Media::Id, Column::kPrimaryKey},
                                                    {"Dir", &Media::Dir},
                                                    {"Name", &Media::Name},
                                                    {"Type", &Media::Type},
                                                    {"Size", &Media::Size},
                                                    {"ModificationTime", &Media::ModificationTime},
                                                    {"Make", &Media::Make},
                                                    {"Model", &Media::Model},
                                                    {"Width", &Media::Width},
                                                    {"Height", &Media::Height},
                                                    {"Orientation", &Media::Orientation},
                                                    {"DatetimeOriginal", &Media::DatetimeOriginal},
                                                    {"IsoSpeedRatings", &Media::IsoSpeedRatings},
                                                    {"FocalLength", &Media::FocalLength},
                                                    {"FNumber", &Media::FNumber},
                                                    {"ExposureTime", &Media::ExposureTime},
                                                    {"Lat", &Media::Lat},
                                                    {"Lon", &Media::Lon},
                                                    {"Locale", &Media::Locale},
                                                    {"Addr", &Media::Addr},
                                                    {"Country", &Media::Country},
                                                    {"Province", &Media::Province},
                                                    {"City", &Media::City},
                                                    {"District", &Media::District},
                                                    {"Street", &Media::Street},
                                                    {"ImageHash", &Media::ImageHash},
                                                    {"FileHash", &Media::FileHash, Column::kUnique},
                                                    {"Attrs", &Media::Attrs, Column::kNone},
                                                });
  return table;
}

std::string MediaSummary(const Media& m) {
  // The date comes from DatetimeOriginal when it is known, else from ModificationTime.
  std::string out = m.DatetimeOriginal.empty() ? m.ModificationTime : m.DatetimeOriginal;
  const auto add = [&out](const std::string& part) { out += ", " + part; };

  if (!m.Province.empty() || !m.City.empty() || !m.District.empty()) {
    // The parts are joined with nothing between them. A province equal to its city is written
    // once: Province "北京", City "北京", District "朝阳" gives "北京朝阳".
    add(m.Province == m.City ? m.City + m.District : m.Province + m.City + m.District);
  } else if (!m.Addr.empty()) {
    // Without these parts, the address is used with its leading country removed. Addr "中国广东深圳市"
    // with Country "中国" gives "广东深圳市", and an address that is only the country keeps it.
    if (m.Addr == m.Country) {
      add(m.Country);
    } else if (!m.Country.empty() && m.Addr.starts_with(m.Country)) {
      add(m.Addr.substr(m.Country.size()));
    } else {
      add(m.Addr);
    }
  }
  if (!m.Model.empty()) add(m.Model);
  // The pixel size is added only when both Width and Height are set, for example "4000*3000".
  if (!m.Width.empty() && !m.Height.empty()) add(m.Width + "*" + m.Height);

  // The size is written in mebibytes: 3,145,728 bytes is 3.0, written by FixedText with 2 and
  // followed by "M".
  add(FixedText(static_cast<double>(m.Size) / 1024 / 1024, 2) + "M");
  return out;
}

void Media::AfterFind() {
  Attrs = MediaSummary(*this);
}

}  // namespace quillet
