// The places of the system's libgeonames, with their Chinese names from
// its gettext catalogues, written in Simplified characters by OpenCC.
#include <geonames/geonames.h>
#include <libintl.h>
#include <opencc/opencc.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "places/source.h"

namespace quillet {

namespace {

// A gettext catalogue (.mo) read whole: its messages by their ids. An
// unreadable or malformed file gives what could be read of it.
using Catalogue = std::unordered_map<std::string, std::string>;

Catalogue ReadCatalogue(const std::string& path) {
  Catalogue messages;
  gchar* contents = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &size, nullptr)) return messages;
  const std::string bytes(contents, size);
  g_free(contents);
  if (bytes.size() < 20) return messages;
  uint32_t magic = 0;
  std::memcpy(&magic, bytes.data(), 4);
  const bool swapped = magic == 0xde120495u;
  if (magic != 0x950412deu && !swapped) return messages;
  const auto word = [&](size_t at, uint32_t& out) {
    if (at > bytes.size() || bytes.size() - at < 4) return false;
    std::memcpy(&out, bytes.data() + at, 4);
    if (swapped) out = __builtin_bswap32(out);
    return true;
  };
  uint32_t count = 0, originals = 0, translations = 0;
  if (!word(8, count) || !word(12, originals) || !word(16, translations)) return messages;
  const auto text = [&](uint32_t table, uint32_t i, std::string& out) {
    uint32_t length = 0, offset = 0;
    if (!word(size_t{table} + size_t{i} * 8, length) ||
        !word(size_t{table} + size_t{i} * 8 + 4, offset) || offset > bytes.size() ||
        bytes.size() - offset < length) {
      return false;
    }
    out.assign(bytes, offset, length);
    return true;
  };
  messages.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    std::string id, translated;
    if (!text(originals, i, id) || !text(translations, i, translated)) break;
    if (!id.empty()) messages.emplace(std::move(id), std::move(translated));
  }
  return messages;
}

// The Chinese names of the geonames text domain, read from its catalogues
// as gettext would choose them for zh_CN (zh_CN, then zh), without
// touching the process's locale or environment, and written in
// Simplified characters.
class ChineseNames {
 public:
  ChineseNames() {
    const char* bound = bindtextdomain("geonames", nullptr);  // asks, changes nothing
    const std::string dir = bound != nullptr ? bound : "/usr/share/locale";
    for (const char* language : {"zh_CN", "zh"}) {
      catalogues_.push_back(ReadCatalogue(dir + "/" + language + "/LC_MESSAGES/geonames.mo"));
    }
    simplify_ = opencc_open(OPENCC_DEFAULT_CONFIG_TRAD_TO_SIMP);
  }
  ~ChineseNames() {
    if (simplify_ != reinterpret_cast<opencc_t>(-1)) opencc_close(simplify_);
  }
  ChineseNames(const ChineseNames&) = delete;
  ChineseNames& operator=(const ChineseNames&) = delete;

  // The name of `id`, else `english`.
  std::string Of(const std::string& id, const std::string& english) const {
    for (const Catalogue& c : catalogues_) {
      if (auto it = c.find(id); it != c.end() && !it->second.empty()) {
        // A translator's alternatives ("臺灣省 or 台灣省"): the first.
        const std::string& text = it->second;
        return Simplified(text.substr(0, text.find(" or ")));
      }
    }
    return english;
  }

 private:
  std::string Simplified(const std::string& text) const {
    if (simplify_ == reinterpret_cast<opencc_t>(-1)) return text;
    char* converted = opencc_convert_utf8(simplify_, text.data(), text.size());
    if (converted == nullptr) return text;
    std::string out = converted;
    opencc_convert_utf8_free(converted);
    return out;
  }

  std::vector<Catalogue> catalogues_;
  opencc_t simplify_;
};

// The places of libgeonames. Each city is a tuple (id, name, region code,
// region, country code, country, time zone, population, latitude,
// longitude) whose names are read as stored, in English: the library's
// getters would translate them by the process's locale.
std::vector<Place> ReadGeonames() {
  const ChineseNames zh;
  std::vector<Place> places;
  const int n = geonames_get_n_cities();
  places.reserve(n > 0 ? n : 0);
  for (int i = 0; i < n; ++i) {
    GeonamesCity* city = geonames_get_city(i);
    if (city == nullptr) continue;
    if (g_variant_is_of_type(city, G_VARIANT_TYPE("(sssssssudd)"))) {
      const char *id, *name, *region_code, *region, *code, *country, *zone;
      Place p;
      g_variant_get(city, "(&s&s&s&s&s&s&sudd)", &id, &name, &region_code, &region, &code, &country,
                    &zone, &p.population, &p.lat, &p.lon);
      p.name = name;
      p.region = region;
      p.country = country;
      p.country_code = code;
      p.name_zh = zh.Of(id, p.name);
      // A region without a Chinese name is left out of Chinese addresses
      // rather than written in Latin letters between Chinese ones; cities
      // and countries keep their own names.
      p.region_zh = zh.Of(std::string(code) + "." + region_code, "");
      p.country_zh = zh.Of(code, p.country);
      places.push_back(std::move(p));
    }
    geonames_city_free(city);
  }
  return places;
}

}  // namespace

std::vector<Place> ReadPlaces() {
  return ReadGeonames();
}

}  // namespace quillet
