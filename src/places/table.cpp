/*
 * Writes places as tab-separated text lines and reads them back. WritePlacesTable writes the seven
 * text fields of each place, then its latitude, longitude and population, and ends each line with
 * a newline. ParsePlacesTable splits every line into kFields fields and gives up on the whole
 * table at the first bad line. Numbers go through to_chars and from_chars, so a written double
 * reads back as the same value.
 */
#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

#include "places/source.h"

namespace quillet {

namespace {

constexpr size_t kFields = 10;

// If to_chars fails, nothing is appended and the field stays empty, which ReadNumber then rejects
// on reading.
void AppendNumber(std::string& out, double value) {
  std::array<char, 32> buffer;
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), ec == std::errc() ? end : buffer.data());
}

template <typename T>
bool ReadNumber(std::string_view text, T& out) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return !text.empty() && ec == std::errc() && ptr == end;
}

}  // namespace

std::optional<std::string> WritePlacesTable(const std::vector<Place>& places) {
  std::string out;
  for (const Place& p : places) {
    for (const std::string* text : {&p.name, &p.region, &p.country, &p.name_zh, &p.region_zh,
                                    &p.country_zh, &p.country_code}) {
      if (text->find_first_of("\t\r\n") != std::string::npos) return std::nullopt;
      out += *text;
      out += '\t';
    }
    // from_chars reads no infinity or NaN that the parser would accept, so a place with one could
    // not be read back.
    if (!std::isfinite(p.lat) || !std::isfinite(p.lon)) return std::nullopt;
    AppendNumber(out, p.lat);
    out += '\t';
    AppendNumber(out, p.lon);
    out += '\t';
    out += std::to_string(p.population);
    out += '\n';
  }
  return out;
}

std::optional<std::vector<Place>> ParsePlacesTable(std::string_view table) {
  std::vector<Place> places;
  while (!table.empty()) {
    const size_t end = table.find('\n');
    // A last line without its newline means the table was cut short.
    if (end == std::string_view::npos) return std::nullopt;  // cut short
    std::string_view line = table.substr(0, end);
    table.remove_prefix(end + 1);
    std::array<std::string_view, kFields> f;
    for (size_t i = 0; i < kFields; ++i) {
      // The first nine fields must each end at a tab, and the tenth takes the rest of the line.
      // With only eight tabs, the ninth search finds none and the line is rejected.
      const size_t tab = i + 1 < kFields ? line.find('\t') : line.size();
      if (tab == std::string_view::npos) return std::nullopt;
      f[i] = line.substr(0, tab);
      line.remove_prefix(std::min(line.size(), tab + 1));
    }
    // A tab left in the population field means the line has more than ten fields.
    if (f[9].find('\t') != std::string_view::npos) return std::nullopt;
    Place p{std::string(f[0]), std::string(f[1]), std::string(f[2]), std::string(f[3]),
            std::string(f[4]), std::string(f[5]), std::string(f[6])};
    if (!ReadNumber(f[7], p.lat) || !ReadNumber(f[8], p.lon) || !ReadNumber(f[9], p.population) ||
        !std::isfinite(p.lat) || !std::isfinite(p.lon)) {
      return std::nullopt;
    }
    places.push_back(std::move(p));
  }
  return places;
}

}  // namespace quillet
