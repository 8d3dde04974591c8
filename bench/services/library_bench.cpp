// The library at scale: the photo list, its search, the folder tree, the
// look-alikes, an import and the program's start-up on a library of N media
// records (default 1,000,000), on SQLite and, given a server, on MariaDB.
// Each figure is the median of warm calls through the program's public
// entry points (App, MediaSvc::ImportMedia, the program binary), printed
// beside the sqlite3 (mariadb) program running the same statements on the
// same database in the same run.
//
//   bench_library [records=1000000] [--mysql DSN] [--sql] [--idle N]
//
// The library is made once through the program's own list saves and kept
// in $QUILLET_BENCH_CACHE (default /var/tmp/quillet-bench) as an
// application folder whose quillet.db the program opens, named after N,
// the generator's version and a fingerprint of the schema the program
// makes, so that a changed generator or schema makes it anew. --mysql (or
// $QUILLET_BENCH_MYSQL_DSN) names a MariaDB server as the program's `dsn`
// does; the library goes into a database of its own there. The start-up
// runs $QUILLET_BIN, by default src/quillet of the build this program is
// in. --sql prints the statements the program ran for each figure, against
// which the reference statements (References) are kept. --idle N keeps N
// idle connections in the pool (`dsn.maxIdleConns`; none by default, so
// each statement opens a connection of its own).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "base/config.h"
#include "base/log.h"
#include "base/startup.h"
#include "bench_util.h"
#include "data/db.h"
#include "data/dsn.h"
#include "data/ids.h"
#include "data/query.h"
#include "media/attrs.h"
#include "net/htp.h"
#include "services/media_svc.h"
#include "services/setting_svc.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quillet::bench::Clock;
using quillet::bench::Since;

// Raised whenever the records made change, so that a kept library is made anew.
constexpr int kGeneratorVersion = 1;
constexpr int kRuns = 5;         // timed calls of a figure, after one untimed call
constexpr int kStartRuns = 3;    // timed start-ups
constexpr double kBudget = 20;   // seconds: a slow figure stops after 3 timed calls past it
constexpr size_t kBatch = 1000;  // records a save
constexpr const char* kImportDir = "2030/01";  // where the imported photos are filed

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "bench_library: %s\n", what.c_str());
  std::exit(1);
}

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (const char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) Die("cannot write " + path);
}

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 != 0 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// "1,000,000".
std::string Thousands(int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

// ---------------------------------------------------------------------------
// The records: a family's library of 20-odd years, made from a fixed seed.

// A city of the places the owner photographed; three districts each.
struct City {
  const char* country;
  const char* province;
  const char* city;
  double lat, lon;
  bool chinese;  // its address is written in Chinese, else in English
  int weight;    // how often the owner was there
  std::array<const char*, 3> districts;
};

// clang-format off
const City kCities[] = {
    {"中国", "广东省", "深圳市", 22.543, 114.058, true, 10, {"南山区", "福田区", "罗湖区"}},
    {"中国", "广东省", "广州市", 23.129, 113.264, true, 2, {"天河区", "越秀区", "海珠区"}},
    {"中国", "北京市", "北京市", 39.904, 116.407, true, 2, {"朝阳区", "海淀区", "东城区"}},
    {"中国", "上海市", "上海市", 31.230, 121.474, true, 2, {"浦东新区", "黄浦区", "徐汇区"}},
    {"中国", "浙江省", "杭州市", 30.274, 120.155, true, 1, {"西湖区", "上城区", "滨江区"}},
    {"中国", "四川省", "成都市", 30.573, 104.066, true, 1, {"锦江区", "武侯区", "青羊区"}},
    {"中国", "陕西省", "西安市", 34.341, 108.940, true, 1, {"雁塔区", "碑林区", "未央区"}},
    {"中国", "江苏省", "南京市", 32.060, 118.797, true, 1, {"玄武区", "鼓楼区", "秦淮区"}},
    {"中国", "福建省", "厦门市", 24.480, 118.089, true, 1, {"思明区", "湖里区", "集美区"}},
    {"中国", "重庆市", "重庆市", 29.563, 106.551, true, 1, {"渝中区", "江北区", "南岸区"}},
    {"中国", "湖北省", "武汉市", 30.593, 114.305, true, 1, {"武昌区", "江汉区", "洪山区"}},
    {"中国", "江苏省", "苏州市", 31.299, 120.585, true, 1, {"姑苏区", "吴中区", "虎丘区"}},
    {"中国", "云南省", "昆明市", 25.039, 102.718, true, 1, {"五华区", "盘龙区", "官渡区"}},
    {"中国", "山东省", "青岛市", 36.067, 120.383, true, 1, {"市南区", "崂山区", "黄岛区"}},
    {"中国", "海南省", "三亚市", 18.253, 109.512, true, 1, {"吉阳区", "天涯区", "海棠区"}},
    {"中国", "云南省", "丽江市", 26.872, 100.230, true, 1, {"古城区", "玉龙纳西族自治县", "永胜县"}},
    {"中国", "广西壮族自治区", "桂林市", 25.274, 110.290, true, 1, {"秀峰区", "象山区", "阳朔县"}},
    {"中国", "湖南省", "长沙市", 28.228, 112.939, true, 1, {"岳麓区", "芙蓉区", "天心区"}},
    {"中国", "天津市", "天津市", 39.343, 117.362, true, 1, {"和平区", "河西区", "南开区"}},
    {"中国", "广东省", "珠海市", 22.271, 113.577, true, 1, {"香洲区", "金湾区", "斗门区"}},
    {"中国", "广东省", "东莞市", 23.021, 113.752, true, 1, {"莞城街道", "松山湖", "虎门镇"}},
    {"中国", "西藏自治区", "拉萨市", 29.652, 91.172, true, 1, {"城关区", "堆龙德庆区", "达孜区"}},
    {"中国", "新疆维吾尔自治区", "乌鲁木齐市", 43.825, 87.617, true, 1, {"天山区", "沙依巴克区", "水磨沟区"}},
    {"中国", "黑龙江省", "哈尔滨市", 45.803, 126.535, true, 1, {"道里区", "南岗区", "香坊区"}},
    {"中国", "安徽省", "黄山市", 29.715, 118.338, true, 1, {"屯溪区", "黄山区", "徽州区"}},
    {"China", "Guangdong", "Shenzhen", 22.543, 114.058, false, 3, {"Nanshan District", "Futian District", "Luohu District"}},
    {"China", "Hong Kong", "Hong Kong", 22.319, 114.169, false, 1, {"Central and Western", "Wan Chai", "Yau Tsim Mong"}},
    {"Japan", "Tokyo", "Tokyo", 35.676, 139.650, false, 1, {"Shibuya", "Shinjuku", "Chiyoda"}},
    {"Japan", "Kyoto", "Kyoto", 35.012, 135.768, false, 1, {"Higashiyama", "Nakagyo", "Sakyo"}},
    {"Japan", "Osaka", "Osaka", 34.694, 135.502, false, 1, {"Kita", "Chuo", "Naniwa"}},
    {"South Korea", "Seoul", "Seoul", 37.567, 126.978, false, 1, {"Jongno-gu", "Gangnam-gu", "Mapo-gu"}},
    {"Singapore", "Singapore", "Singapore", 1.352, 103.820, false, 1, {"Downtown Core", "Orchard", "Sentosa"}},
    {"Thailand", "Bangkok", "Bangkok", 13.756, 100.502, false, 1, {"Pathum Wan", "Phra Nakhon", "Bang Rak"}},
    {"France", "Île-de-France", "Paris", 48.857, 2.352, false, 1, {"1st Arrondissement", "7th Arrondissement", "Montmartre"}},
    {"United Kingdom", "England", "London", 51.507, -0.128, false, 1, {"Westminster", "Camden", "Greenwich"}},
    {"United States", "New York", "New York", 40.713, -74.006, false, 1, {"Manhattan", "Brooklyn", "Queens"}},
    {"United States", "California", "San Francisco", 37.775, -122.419, false, 1, {"Mission District", "Fisherman's Wharf", "Nob Hill"}},
    {"United States", "California", "Los Angeles", 34.052, -118.244, false, 1, {"Hollywood", "Santa Monica", "Downtown"}},
    {"Australia", "New South Wales", "Sydney", -33.869, 151.209, false, 1, {"The Rocks", "Bondi", "Manly"}},
    {"Australia", "Victoria", "Melbourne", -37.814, 144.963, false, 1, {"Fitzroy", "St Kilda", "Southbank"}},
    {"Italy", "Lazio", "Rome", 41.903, 12.496, false, 1, {"Trastevere", "Monti", "Prati"}},
    {"Spain", "Catalonia", "Barcelona", 41.385, 2.173, false, 1, {"Eixample", "Gràcia", "Ciutat Vella"}},
    {"Netherlands", "North Holland", "Amsterdam", 52.368, 4.904, false, 1, {"Centrum", "Jordaan", "De Pijp"}},
    {"Germany", "Berlin", "Berlin", 52.520, 13.405, false, 1, {"Mitte", "Kreuzberg", "Prenzlauer Berg"}},
    {"Canada", "British Columbia", "Vancouver", 49.283, -123.121, false, 1, {"Gastown", "Kitsilano", "Yaletown"}},
    {"Iceland", "Capital Region", "Reykjavik", 64.147, -21.942, false, 1, {"Miðborg", "Vesturbær", "Laugardalur"}},
    {"Turkey", "Istanbul", "Istanbul", 41.008, 28.978, false, 1, {"Fatih", "Beyoğlu", "Kadıköy"}},
    {"United Arab Emirates", "Dubai", "Dubai", 25.205, 55.271, false, 1, {"Downtown Dubai", "Dubai Marina", "Deira"}},
    {"Indonesia", "Bali", "Badung", -8.581, 115.177, false, 1, {"Kuta", "Seminyak", "Canggu"}},
    {"Switzerland", "Zurich", "Zurich", 47.377, 8.541, false, 1, {"Altstadt", "Enge", "Wiedikon"}},
    {"New Zealand", "Otago", "Queenstown", -45.031, 168.663, false, 1, {"Frankton", "Arthurs Point", "Kelvin Heights"}},
};

// A camera as its EXIF names it, from the year it came out.
struct Camera {
  const char* make;
  const char* model;
  int from;    // first year of its photos
  int weight;  // how much of its time's photos it takes
  int width, height;
  double focal;  // mm
  double fnumber;
  bool phone;
};

const Camera kCameras[] = {
    {"Canon", "Canon PowerShot A70", 2003, 4, 2048, 1536, 5.4, 2.8, false},
    {"NIKON", "E4300", 2003, 2, 2272, 1704, 8.0, 2.8, false},
    {"SONY", "DSC-P200", 2005, 3, 3072, 2304, 7.9, 2.8, false},
    {"NIKON CORPORATION", "NIKON D70", 2004, 2, 3008, 2000, 35.0, 4.5, false},
    {"Canon", "Canon EOS 400D DIGITAL", 2006, 3, 3888, 2592, 28.0, 5.6, false},
    {"EASTMAN KODAK COMPANY", "KODAK EasyShare C340 Zoom Digital Camera", 2005, 2, 2576, 1932, 5.7, 2.7, false},
    {"Canon", "Canon IXUS 105", 2009, 3, 4000, 3000, 6.2, 2.8, false},
    {"NIKON CORPORATION", "NIKON D90", 2008, 3, 4288, 2848, 35.0, 5.6, false},
    {"Canon", "Canon EOS 5D Mark II", 2008, 3, 5616, 3744, 50.0, 4.0, false},
    {"Apple", "iPhone 4S", 2011, 6, 3264, 2448, 4.3, 2.4, true},
    {"Apple", "iPhone 5s", 2013, 7, 3264, 2448, 4.1, 2.2, true},
    {"Apple", "iPhone 6s", 2015, 8, 4032, 3024, 4.2, 2.2, true},
    {"Apple", "iPhone 7 Plus", 2016, 8, 4032, 3024, 3.99, 1.8, true},
    {"Apple", "iPhone 8", 2017, 7, 4032, 3024, 3.99, 1.8, true},
    {"Apple", "iPhone XS", 2018, 8, 4032, 3024, 4.25, 1.8, true},
    {"Apple", "iPhone 11", 2019, 10, 4032, 3024, 4.25, 1.8, true},
    {"Apple", "iPhone 12", 2020, 10, 4032, 3024, 4.2, 1.6, true},
    {"Apple", "iPhone 13", 2021, 12, 4032, 3024, 5.1, 1.6, true},
    {"Apple", "iPhone 14 Pro", 2022, 12, 4032, 3024, 6.86, 1.78, true},
    {"Apple", "iPhone 15 Pro", 2023, 14, 4032, 3024, 6.77, 1.78, true},
    {"HUAWEI", "ELE-AL00", 2019, 6, 3648, 2736, 5.6, 1.8, true},
    {"HUAWEI", "VOG-AL00", 2019, 5, 3648, 2736, 5.6, 1.6, true},
    {"HUAWEI", "LIO-AL00", 2020, 5, 3648, 2736, 5.6, 1.8, true},
    {"Xiaomi", "MI 9", 2019, 4, 4000, 3000, 4.7, 1.8, true},
    {"Xiaomi", "Mi 10", 2020, 4, 4000, 3000, 6.7, 1.7, true},
    {"Xiaomi", "Redmi Note 8 Pro", 2019, 3, 4624, 3472, 4.7, 1.9, true},
    {"samsung", "SM-G960F", 2018, 3, 4032, 3024, 4.3, 1.5, true},
    {"samsung", "SM-G991B", 2021, 4, 4000, 3000, 5.4, 1.8, true},
    {"samsung", "SM-S918B", 2023, 4, 4000, 3000, 6.3, 1.7, true},
    {"Google", "Pixel 4a", 2020, 2, 4032, 3024, 4.4, 1.7, true},
    {"Google", "Pixel 7", 2022, 3, 4080, 3072, 6.8, 1.9, true},
    {"OPPO", "PBEM00", 2018, 2, 4000, 3000, 4.4, 1.5, true},
    {"vivo", "V2046A", 2021, 2, 4000, 3000, 5.4, 1.8, true},
    {"OnePlus", "ONEPLUS A6000", 2018, 2, 4608, 3456, 4.2, 1.7, true},
    {"Canon", "Canon EOS 5D Mark IV", 2016, 4, 6720, 4480, 50.0, 2.8, false},
    {"Canon", "Canon EOS 80D", 2016, 3, 6000, 4000, 35.0, 4.0, false},
    {"Canon", "Canon EOS R6", 2020, 3, 5472, 3648, 50.0, 2.8, false},
    {"Canon", "Canon PowerShot G7 X Mark II", 2016, 2, 5472, 3648, 8.8, 2.0, false},
    {"NIKON CORPORATION", "NIKON D750", 2014, 3, 6016, 4016, 35.0, 4.0, false},
    {"NIKON CORPORATION", "NIKON Z 6", 2018, 2, 6048, 4024, 35.0, 2.8, false},
    {"SONY", "ILCE-7M3", 2018, 4, 6000, 4000, 35.0, 2.8, false},
    {"SONY", "DSC-RX100M5", 2016, 2, 5472, 3648, 8.8, 2.8, false},
    {"FUJIFILM", "X-T3", 2018, 2, 6240, 4160, 23.0, 2.0, false},
    {"FUJIFILM", "X100V", 2020, 2, 6240, 4160, 23.0, 2.0, false},
    {"OLYMPUS CORPORATION", "E-M10MarkII", 2015, 1, 4608, 3456, 14.0, 3.5, false},
    {"Panasonic", "DC-GH5", 2017, 1, 5184, 3888, 12.0, 2.8, false},
    {"DJI", "FC3170", 2020, 2, 4000, 3000, 4.5, 2.8, false},
    {"GoPro", "HERO8 Black", 2019, 1, 4000, 3000, 2.9, 2.8, false},
};
// clang-format on

constexpr int kFirstYear = 2003, kLastYear = 2026;
// The newest record of the library (a burst of photos in one second) and the
// latest time any other record is taken.
constexpr const char* kNewest = "2026-12-10 18:42:07";
constexpr int kNewestBurst = 40;

time_t Utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return ::timegm(&tm);
}

std::string Stamp(time_t t, const char* format) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

// A bijection on 64 bits: distinct inputs give distinct digests.
uint64_t Mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// The records of a library, one after another, always the same for a seed:
// 90 % photos, 10 % videos, about 3 % undated; more photos in later years,
// taken by day; phones and cameras of their time; a tenth of the photos
// placed at one of ~150 places; photos in groups of 2-5 look-alikes taken
// seconds apart; now and then a burst of tens of photos in one second.
class Generator {
 public:
  Generator() : rng_(20260101) {
    std::vector<double> years;
    for (int y = kFirstYear; y <= kLastYear; ++y)
      years.push_back(std::pow(y - 2000, 1.3));
    years_ = std::discrete_distribution<int>(years.begin(), years.end());
    // Mostly by day.
    hours_ = std::discrete_distribution<int>(
        {2, 1, 1, 1, 1, 1, 2, 4, 6, 8, 9, 10, 12, 11, 10, 10, 11, 12, 13, 14, 12, 9, 6, 3});
    std::vector<double> places;
    for (const City& c : kCities) {
      for (size_t d = 0; d < c.districts.size(); ++d)
        places.push_back(c.weight);
    }
    place_ = std::discrete_distribution<int>(places.begin(), places.end());
    for (int y = kFirstYear; y <= kLastYear; ++y) {
      std::vector<double> w;
      for (const Camera& c : kCameras) {
        const int age = y - c.from;
        // In use for about three years, then fading out.
        w.push_back(age < 0 ? 0 : c.weight * std::pow(0.5, std::max(0, age - 3) / 2.0));
      }
      cameras_.emplace_back(w.begin(), w.end());
    }
  }

  std::shared_ptr<quillet::Media> Next() {
    const uint64_t i = made_++;
    if (left_ == 0) Begin(i);
    --left_;
    auto m = std::make_shared<quillet::Media>();
    m->FileHash = Digest(i);
    if (kind_ == Kind::kSingle && Chance(0.10)) {
      Video(*m, when_);
      return m;
    }
    Photo(*m);
    return m;
  }

 private:
  enum class Kind { kSingle, kBurst, kGroup };

  double Uniform() { return std::uniform_real_distribution<double>(0, 1)(rng_); }
  bool Chance(double p) { return Uniform() < p; }
  int Between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  static int CameraNamed(std::string_view model) {
    for (size_t k = 0; k < std::size(kCameras); ++k) {
      if (kCameras[k].model == model) return static_cast<int>(k);
    }
    return -1;
  }

  static std::string Digest(uint64_t i) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(Mix(i)),
                  static_cast<unsigned long long>(Mix(i ^ 0x5bd1e9955bd1e995ULL)));
    return buf;
  }

  // A moment of the library's years, more in later ones, mostly by day.
  time_t Moment() {
    const int year = kFirstYear + years_(rng_);
    const time_t start = Utc(year, 1, 1);
    const time_t end = year == kLastYear ? Utc(kLastYear, 12, 10) : Utc(year + 1, 1, 1);
    const int days = static_cast<int>((end - start) / 86400);
    const int hour = hours_(rng_);
    return start + Between(0, days - 1) * 86400 + hour * 3600 + Between(0, 3599);
  }

  // What the next records share: one record, a burst or a group.
  void Begin(uint64_t i) {
    undated_ = false;
    if (i == 0) {
      kind_ = Kind::kBurst;
      left_ = kNewestBurst;
      std::tm tm{};
      ::strptime(kNewest, "%Y-%m-%d %H:%M:%S", &tm);
      when_ = ::timegm(&tm);
      camera_ = CameraNamed("iPhone 15 Pro");
      place_index_ = -1;
      return;
    }
    const double r = Uniform();
    kind_ = r < 1.0 / 3000 ? Kind::kBurst : r < 0.03 ? Kind::kGroup : Kind::kSingle;
    left_ = kind_ == Kind::kBurst ? Between(20, 50) : kind_ == Kind::kGroup ? Between(2, 5) : 1;
    when_ = Moment();
    seconds_ = 0;
    undated_ = kind_ == Kind::kSingle && Chance(0.031);
    const int year = std::stoi(Stamp(when_, "%Y"));
    // Screenshots and pictures from messages carry no camera.
    camera_ = undated_ || Chance(0.08) ? -1 : cameras_[year - kFirstYear](rng_);
    place_index_ = camera_ >= 0 && Chance(0.115) ? place_(rng_) : -1;
    group_hash_ = rng_();
  }

  void Files(quillet::Media& m, time_t taken, const std::string& ext) {
    if (undated_) {
      const time_t mtime =
          Utc(2010, 1, 1) + static_cast<time_t>(Uniform() * (Utc(2026, 12, 1) - Utc(2010, 1, 1)));
      m.Dir = "0000";
      m.Name = Stamp(mtime, "%Y%m%d%H%M%S") + "_" + m.FileHash + ext;
      m.ModificationTime = Stamp(mtime, "%Y-%m-%d %H:%M:%S");
      return;
    }
    m.Dir = Stamp(taken, "%Y/%m");
    m.Name = Stamp(taken, "%Y%m%d%H%M%S") + "_" + m.FileHash + ext;
    m.DatetimeOriginal = Stamp(taken, "%Y-%m-%d %H:%M:%S");
    // Copied off the phone or card a little later.
    m.ModificationTime = Stamp(taken + Between(0, 3 * 86400), "%Y-%m-%d %H:%M:%S");
  }

  void Video(quillet::Media& m, time_t taken) {
    static const int kSizes[3][2] = {{1920, 1080}, {3840, 2160}, {1280, 720}};
    m.Type = "Video";
    Files(m, taken, Chance(0.7) ? ".mp4" : ".mov");
    const int* size = kSizes[std::discrete_distribution<int>({6, 2, 2})(rng_)];
    m.Width = std::to_string(size[0]);
    m.Height = std::to_string(size[1]);
    m.Orientation = Chance(0.3) ? "90" : "0";
    m.Size = static_cast<int64_t>(std::exp(std::log(5e6) + Uniform() * std::log(160.0)));
  }

  void Photo(quillet::Media& m) {
    m.Type = "Image";
    const time_t taken = kind_ == Kind::kGroup ? when_ + (seconds_ += Between(1, 4)) : when_;
    if (camera_ < 0) {
      const bool screenshot = Chance(0.6);
      Files(m, taken, screenshot ? ".png" : ".jpg");
      m.Width = screenshot ? "1170" : "1280";
      m.Height = screenshot ? "2532" : "960";
      m.Size = screenshot ? Between(300'000, 3'000'000) : Between(100'000, 400'000);
    } else {
      const Camera& c = kCameras[camera_];
      Files(m, taken, ".jpg");
      m.Make = c.make;
      m.Model = c.model;
      m.Width = std::to_string(c.width);
      m.Height = std::to_string(c.height);
      m.Orientation = Chance(c.phone ? 0.3 : 0.15) ? (Chance(0.8) ? "6" : "8") : "1";
      static const char* kIso[] = {"50", "100", "200", "400", "800", "1600", "3200"};
      m.IsoSpeedRatings = kIso[std::discrete_distribution<int>({3, 8, 5, 4, 3, 2, 1})(rng_)];
      char text[32];
      std::snprintf(text, sizeof text, "%.1f mm", c.focal * (c.phone ? 1 : 0.5 + Uniform()));
      m.FocalLength = text;
      std::snprintf(text, sizeof text, "f/%.1f", c.fnumber);
      m.FNumber = text;
      static const int kShutter[] = {15, 30, 60, 120, 250, 500, 1000, 2000};
      m.ExposureTime = "1/" + std::to_string(kShutter[Between(0, 7)]) + " sec";
      m.Size = c.phone ? Between(1'500'000, 5'000'000) : Between(4'000'000, 15'000'000);
    }
    if (place_index_ >= 0) Place(m);
    // Look-alikes differ from their group's picture in a few bits; any
    // other picture is its own.
    if (kind_ == Kind::kGroup) {
      uint64_t h = group_hash_;
      for (int b = Between(1, 3); b > 0; --b)
        h ^= uint64_t{1} << Between(0, 63);
      m.ImageHash.value = h;
    } else {
      m.ImageHash.value = rng_();
    }
  }

  void Place(quillet::Media& m) {
    const City& c = kCities[place_index_ / 3];
    const int d = place_index_ % 3;
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", c.lat + 0.03 * (d - 1) + (Uniform() - 0.5) * 0.02);
    m.Lat = text;
    std::snprintf(text, sizeof text, "%.6f", c.lon + 0.02 * (d % 2) + (Uniform() - 0.5) * 0.02);
    m.Lon = text;
    m.Country = c.country;
    m.Province = c.province;
    m.City = c.city;
    m.District = c.districts[d];
    const bool city_state = std::strcmp(c.province, c.city) == 0;
    if (c.chinese) {
      m.Locale = "zh-CN";
      m.Addr = std::string(c.country) + (city_state ? "" : c.province) + c.city + m.District;
    } else {
      m.Locale = "en-US";
      m.Addr = m.District + ", " + c.city + (city_state ? "" : std::string(", ") + c.province) +
               ", " + c.country;
    }
  }

  std::mt19937_64 rng_;
  std::discrete_distribution<int> years_;  // from kFirstYear on, more in later years
  std::discrete_distribution<int> hours_;
  std::discrete_distribution<int> place_;
  std::vector<std::discrete_distribution<int>> cameras_;  // by year
  uint64_t made_ = 0;
  // What the records of the current burst or group share.
  Kind kind_ = Kind::kSingle;
  int left_ = 0;
  time_t when_ = 0;
  int seconds_ = 0;
  bool undated_ = false;
  int camera_ = -1;
  int place_index_ = -1;
  uint64_t group_hash_ = 0;
};

// ---------------------------------------------------------------------------
// The reference: the same statements in the sqlite3 and mariadb programs.

enum class Call { kStart, kOpen, kList, kDirs, kSimilar, kSimilarNext, kImport, kImportSmall };

// The statements each call runs as the program writes them, with the
// call's values in place of {dir}, {type}, {text}, {size} and {offset}.
// The reference programs run these; keep them in step with the program's
// statements, which --sql prints. A statement whose output is a count is
// checked against the call's count.
struct Reference {
  Call call;
  bool indexed;  // a search through SQLite's trigram index
  std::vector<std::string> statements;
};

const std::vector<Reference>& References() {
  static const std::string where =
      " WHERE (`dir` like '%{dir}%' and `type` like '%{type}%') AND (`name` like '%{text}%' or "
      "`make` like '%{text}%' or `model` like '%{text}%' or `addr` like '%{text}%')";
  // A search through the trigram index: the rows that hold every
  // three-letter piece of the text, decided by the plain test.
  static const std::string indexed =
      " WHERE `type` IN ('{type}') AND `id` IN (SELECT rowid FROM media_search WHERE "
      "media_search MATCH '{trigrams}') AND (`name` like '%{text}%' or `make` like '%{text}%' or "
      "`model` like '%{text}%' or `addr` like '%{text}%')";
  static const std::vector<Reference> table = {
      // The plain statements, as the program ran them before its indexes:
      // the reference of the lists, and of searches too short for the index.
      {Call::kList,
       false,
       {"SELECT * FROM `media`" + where +
            " ORDER BY `datetime_original` desc, `id` desc LIMIT {size} OFFSET {offset}",
        "SELECT count(*) FROM `media`" + where}},
      {Call::kList,
       true,
       {"SELECT * FROM `media`" + indexed +
            " ORDER BY `datetime_original` desc, `id` desc LIMIT {size} OFFSET {offset}",
        "SELECT count(*) FROM `media`" + indexed}},
      {Call::kDirs,
       false,
       {"SELECT `dir`, `country`, `city` FROM `media` WHERE type = '{type}' GROUP BY `dir`, "
        "`country`, `city` ORDER BY min(`datetime_original`) asc"}},
      // Page 1 of the look-alikes reads every photo; sqlite3 only, as the
      // mariadb client would write them all out.
      {Call::kSimilar,
       false,
       {"SELECT * FROM `media` WHERE type = 'Image' ORDER BY `datetime_original` desc"}},
  };
  return table;
}

std::string Fill(std::string sql, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [name, value] : values) {
    std::string literal;  // inside '...'
    for (const char c : value)
      literal += c == '\'' ? std::string("''") : std::string(1, c);
    const std::string key = "{" + name + "}";
    for (size_t at = sql.find(key); at != std::string::npos; at = sql.find(key, at + 1))
      sql.replace(at, key.size(), literal);
  }
  return sql;
}

bool IsCount(const std::string& sql) {
  return sql.rfind("SELECT count(", 0) == 0;
}

struct Measured {
  double seconds = -1;  // -1: none
  int64_t count = -1;   // what a count statement answered, -1: none
  std::string error;
};

// The median over the timed runs (after the first, untimed one) of the
// sum of each run's `per_run` statement times, in order in `times`.
double MedianOfRuns(const std::vector<double>& times, size_t per_run) {
  std::vector<double> runs;
  for (int run = 1; run <= kRuns; ++run) {
    double sum = 0;
    for (size_t k = 0; k < per_run; ++k)
      sum += times[run * per_run + k];
    runs.push_back(sum);
  }
  return Median(runs);
}

// The time of one run of `statements` in sqlite3 on `file`: the median of
// kRuns runs after one untimed run, each read from its ".timer" lines;
// below 20 ms, whose millisecond lines say too little, the difference
// between a process running them once and one running them many times.
Measured SqliteReference(const std::string& file, const std::vector<std::string>& statements,
                         const std::string& tmp) {
  Measured m;
  const std::string script = tmp + "/reference.sql", out = tmp + "/reference.out";
  std::string text = ".timer on\n";
  for (int run = 0; run <= kRuns; ++run) {
    for (const std::string& s : statements)
      text += std::string(IsCount(s) ? ".output stdout\n" : ".output /dev/null\n") + s + ";\n";
  }
  WriteFile(script, text);
  const std::string command = "sqlite3 -batch " + ShellQuote(file) + " < " + ShellQuote(script) +
                              " > " + ShellQuote(out) + " 2>&1";
  if (std::system(command.c_str()) != 0) {
    m.error = "sqlite3 failed: " + ReadFile(out).substr(0, 300);
    return m;
  }
  std::vector<double> times;
  std::string previous;
  std::istringstream lines(ReadFile(out));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Run Time: real ", 0) == 0) {
      const size_t k = times.size() % statements.size();
      if (IsCount(statements[k])) m.count = std::atoll(previous.c_str());
      times.push_back(std::atof(line.c_str() + 15));
    } else {
      previous = line;
    }
  }
  if (times.size() != (kRuns + 1) * statements.size()) {
    m.error = "sqlite3 printed no timings";
    return m;
  }
  m.seconds = MedianOfRuns(times, statements.size());
  if (m.seconds >= 0.02) return m;

  const auto wall = [&](int reps) {
    std::string many = ".output /dev/null\n";
    for (int r = 0; r < reps; ++r) {
      for (const std::string& s : statements)
        many += s + ";\n";
    }
    WriteFile(script, many);
    const std::string run =
        "sqlite3 -batch " + ShellQuote(file) + " < " + ShellQuote(script) + " > /dev/null 2>&1";
    std::vector<double> t;
    for (int k = 0; k < 3; ++k) {
      const auto start = Clock::now();
      if (std::system(run.c_str()) != 0) return -1.0;
      t.push_back(Since(start));
    }
    return Median(t);
  };
  const int reps = std::clamp(static_cast<int>(0.3 / std::max(m.seconds, 1e-4)), 10, 3000);
  const double once = wall(1), many = wall(1 + reps);
  if (once >= 0 && many >= 0) m.seconds = std::max(0.0, (many - once) / reps);
  return m;
}

// The server's own time for `statements` in the mariadb client (its
// profiles): the median of kRuns runs after one untimed run.
Measured MariadbReference(const quillet::DbAddress& a, const std::vector<std::string>& statements,
                          const std::string& tmp) {
  Measured m;
  const std::string script = tmp + "/reference.sql", out = tmp + "/reference.out";
  std::string text = "SET profiling_history_size = 100;\nSET profiling = 1;\n";
  for (int run = 0; run <= kRuns; ++run) {
    for (const std::string& s : statements)
      text += s + ";\n";
  }
  text += "SELECT 'profiles follow';\nSHOW PROFILES;\n";
  WriteFile(script, text);
  ::setenv("MYSQL_PWD", a.password.c_str(), 1);
  const std::string command = "mariadb --no-defaults -B -N -h " + ShellQuote(a.host) + " -P " +
                              std::to_string(a.port) + " -u " + ShellQuote(a.user) + " -D " +
                              ShellQuote(a.database) + " < " + ShellQuote(script) + " > " +
                              ShellQuote(out) + " 2>&1";
  const int rc = std::system(command.c_str());
  ::unsetenv("MYSQL_PWD");
  if (rc != 0) {
    m.error = "mariadb failed: " + ReadFile(out).substr(0, 300);
    return m;
  }
  std::vector<double> times;
  bool profiles = false;
  std::istringstream lines(ReadFile(out));
  for (std::string line; std::getline(lines, line);) {
    if (!profiles) {
      profiles = line == "profiles follow";
      continue;
    }
    // Query_ID, Duration, Query
    const size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos) continue;
    const std::string query = line.substr(tab2 + 1);
    if (query.rfind("SELECT", 0) != 0 || query.find("profiles follow") != std::string::npos) {
      continue;
    }
    times.push_back(std::atof(line.c_str() + tab1 + 1));
  }
  if (times.size() != (kRuns + 1) * statements.size()) {
    m.error = "mariadb printed no profiles";
    return m;
  }
  m.seconds = MedianOfRuns(times, statements.size());
  return m;
}

// ---------------------------------------------------------------------------
// What the program logs: errors to the standard error output, and with
// --sql the statements of the call being measured.

class StatementSink final : public quillet::LogSink {
 public:
  explicit StatementSink(quillet::LogLevel level) : LogSink(level) {}

  void Write(const quillet::LogRecord& record) override {
    const size_t at = record.line.find(" trace.sql=");
    const bool statement = record.line.find("msg=\"SQL executed\"") != std::string::npos;
    if (!statement || record.level == quillet::LogLevel::kError) {
      std::fputs(record.line.c_str(), stderr);
    }
    if (!statement || at == std::string::npos) return;
    std::lock_guard lock(mu_);
    if (capturing_) statements_.push_back(Unquote(record.line, at + 11));
  }

  void Capture(bool on) {
    std::lock_guard lock(mu_);
    capturing_ = on;
    if (on) statements_.clear();
  }
  std::vector<std::string> Taken() {
    std::lock_guard lock(mu_);
    return statements_;
  }

 private:
  // The value at `at`, written as the log writes values.
  static std::string Unquote(const std::string& line, size_t at) {
    std::string out;
    if (at >= line.size() || line[at] != '"') {
      const size_t end = line.find_first_of(" \n", at);
      return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }
    for (size_t i = at + 1; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        ++i;
        out += line[i] == 'n' ? '\n' : line[i] == 't' ? '\t' : line[i];
      } else {
        out += line[i];
      }
    }
    return out;
  }

  std::mutex mu_;
  bool capturing_ = false;               // guarded by mu_
  std::vector<std::string> statements_;  // guarded by mu_
};

StatementSink* g_sink = nullptr;

// ---------------------------------------------------------------------------
// One library under test, on one database.

struct Library {
  std::string label;    // "SQLite", "MariaDB"
  std::string dir;      // its folder in the cache
  std::string app_dir;  // the application folder: the program's copy, conf.yaml, quillet.db
  std::string storage;  // the storage folder of its settings
  bool mysql = false;
  quillet::DbAddress address;
  quillet::AppContext context;
  double built = -1;   // seconds its making took in this run
  double opened = -1;  // seconds OpenDatabase and the services took

  std::unique_ptr<quillet::Db> db;
  std::shared_ptr<quillet::SettingSvc> settings;
  std::shared_ptr<quillet::MediaSvc> media;
  std::unique_ptr<quillet::App> app;
};

const quillet::HtpClient& NoLocationService() {
  static const quillet::HtpClient client{quillet::HtpOptions{}};
  return client;
}

// Opens the library as the program does: OpenDatabase, then the settings
// and media services, each bringing its tables up to date.
void Open(Library& lib) {
  const auto start = Clock::now();
  auto db = quillet::OpenDatabase(lib.context);
  if (!db.ok()) Die(lib.label + ": " + db.message());
  lib.db = std::move(db).value();
  lib.settings = quillet::NewSettingSvc(*lib.db, quillet::Ids());
  lib.media = quillet::NewMediaSvc(*lib.db, quillet::Ids(), *lib.settings, &NoLocationService());
  lib.app = std::make_unique<quillet::App>(*lib.media, *lib.settings);
  lib.opened = Since(start);
  quillet::Setting s = lib.settings->GetSetting();
  if (s.StorageDir != lib.storage) {
    s.StorageDir = lib.storage;
    if (quillet::Status st = lib.settings->SaveSetting(s); !st.ok()) Die(st.message());
  }
}

void Close(Library& lib) {
  lib.app.reset();
  lib.media.reset();
  lib.settings.reset();
  lib.db.reset();
}

void Fill(Library& lib, int64_t n) {
  std::fprintf(stderr, "%s: making a library of %s records", lib.label.c_str(),
               Thousands(n).c_str());
  const auto start = Clock::now();
  Generator gen;
  quillet::Refs<quillet::Media> batch;
  for (int64_t i = 0; i < n; ++i) {
    batch.push_back(gen.Next());
    if (batch.size() == kBatch || i + 1 == n) {
      if (quillet::Status s = lib.media->data().Save(batch); !s.ok()) Die(s.message());
      batch.clear();
    }
    if ((i + 1) % (n / 10 > 0 ? n / 10 : 1) == 0) std::fprintf(stderr, ".");
  }
  if (!lib.mysql) {
    // The library as a later start finds it: the rows moved out of the
    // write-ahead log into the database file.
    if (auto r = lib.db->Exec("PRAGMA wal_checkpoint(TRUNCATE)"); !r.ok()) Die(r.message());
  }
  lib.built = Since(start);
  std::fprintf(stderr, " %.0f s\n", lib.built);
}

int64_t CountRecords(Library& lib) {
  auto n = lib.media->data().Count();
  if (!n.ok()) Die(lib.label + ": " + n.message());
  return *n;
}

// Removes what an import figure of an interrupted run left in the library.
void RemoveImported(Library& lib) {
  auto page = lib.app->ListMedias(quillet::Conditions{
      json{{"page", 1}, {"size", 1000}, {"dir", kImportDir}, {"type", ""}, {"fulltext", ""}}});
  if (!page.ok()) Die(page.message());
  for (const json& row : (*page)["rows"]) {
    if (quillet::Status s = lib.media->RemoveMedia(quillet::WholeNumber(row["id"])); !s.ok()) {
      Die(s.message());
    }
  }
  std::error_code ignored;
  fs::remove_all(lib.storage + "/recyclebin", ignored);
}

// The schema the program makes for its records, as a short fingerprint:
// a library made under another schema is made anew, so that whatever the
// database keeps beside the records is filled by the saves themselves.
std::string SchemaFingerprint(const std::string& tmp) {
  const std::string file = tmp + "/schema.db";
  std::string schema;
  {
    quillet::DbAddress a;
    a.sqlite_file = file;
    auto db = quillet::Db::Open(a, quillet::LogLevel::kError);
    if (!db.ok()) Die(db.message());
    auto settings = quillet::NewSettingSvc(**db, quillet::Ids());
    auto media = quillet::NewMediaSvc(**db, quillet::Ids(), *settings, &NoLocationService());
    auto rows =
        (*db)->Query("SELECT type, name, coalesce(sql, '') FROM sqlite_master ORDER BY name");
    if (!rows.ok()) Die(rows.message());
    for (const auto& row : rows->rows) {
      for (const auto& v : row)
        schema += v.Text() + "\n";
    }
  }
  for (const char* tail : {"", "-wal", "-shm"})
    fs::remove(file + tail);
  uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a
  for (const unsigned char c : schema)
    h = (h ^ c) * 0x100000001b3ULL;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(h ^ (h >> 32)));
  return buf;
}

// What --idle adds to every library's conf.yaml.
std::string g_conf_extra;

void MakeAppFolder(Library& lib, const std::string& given) {
  const std::string conf = given + g_conf_extra;
  fs::create_directories(lib.app_dir);
  fs::create_directories(lib.storage);
  // A conf.yaml of an earlier run with other settings goes.
  std::error_code ignored;
  fs::remove(lib.app_dir + "/conf.yaml", ignored);
  if (!conf.empty()) WriteFile(lib.app_dir + "/conf.yaml", conf);
  lib.context = quillet::ContextFor(lib.app_dir + "/quillet");
  if (!conf.empty()) {
    auto c = quillet::Config::Parse(conf);
    if (!c.ok()) Die(c.message());
    lib.context.conf = std::move(c).value();
  }
}

// The SQLite library of `n` records in `cache`, made when missing.
Library SqliteLibrary(const std::string& cache, int64_t n, const std::string& key) {
  Library lib;
  lib.label = "SQLite";
  const std::string prefix = "lib-" + std::to_string(n) + "-";
  lib.dir = cache + "/" + prefix + key;
  if (!fs::exists(lib.dir + "/app/quillet.db")) {
    // Libraries of this size made by another generator or schema go.
    std::vector<fs::path> stale;
    for (const auto& e : fs::directory_iterator(cache)) {
      if (e.path().filename().string().rfind(prefix, 0) == 0) stale.push_back(e.path());
    }
    for (const fs::path& p : stale)
      fs::remove_all(p);
    // Made aside and renamed when whole, so that a broken run leaves none.
    Library part;
    part.label = lib.label;
    part.app_dir = lib.dir + ".part/app";
    part.storage = lib.dir + ".part/storage";
    MakeAppFolder(part, "");
    Open(part);
    Fill(part, n);
    Close(part);
    fs::rename(lib.dir + ".part", lib.dir);
    lib.built = part.built;
  }
  lib.app_dir = lib.dir + "/app";
  lib.storage = lib.dir + "/storage";
  MakeAppFolder(lib, "");
  lib.address.sqlite_file = lib.app_dir + "/quillet.db";
  Open(lib);
  if (CountRecords(lib) != n) RemoveImported(lib);
  if (const int64_t has = CountRecords(lib); has != n) {
    Die(lib.dir + " holds " + Thousands(has) + " records, not " + Thousands(n) +
        "; remove it to make it anew");
  }
  return lib;
}

// `dsn` with the database `name` in place of its own.
std::string WithDatabase(const std::string& dsn, const std::string& name) {
  const size_t scheme = dsn.find("://");
  const size_t path = dsn.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  const size_t query = dsn.find('?');
  const std::string head = dsn.substr(0, std::min(path, query));
  return head + "/" + name + (query == std::string::npos ? "" : dsn.substr(query));
}

// The MariaDB library of `n` records in a database of its own on the
// server of `dsn`, made when it does not hold them.
Library MariadbLibrary(const std::string& cache, int64_t n, const std::string& key,
                       const std::string& dsn) {
  Library lib;
  lib.label = "MariaDB";
  lib.mysql = true;
  std::string name = "quillet_bench_" + std::to_string(n) + "_" + key;
  std::replace(name.begin(), name.end(), '-', '_');
  const std::string own = WithDatabase(dsn, name);
  auto address = quillet::ParseDsn(own, "", "");
  if (!address.ok() || address->kind != quillet::DbAddress::Kind::kMysql) {
    Die("not a mysql:// address: " + dsn);
  }
  lib.address = *address;
  lib.dir = cache + "/mysql-" + std::to_string(n) + "-" + key;
  lib.app_dir = lib.dir + "/app";
  lib.storage = lib.dir + "/storage";
  MakeAppFolder(lib, "dsn: \"" + own + "\"\n");
  Open(lib);
  if (CountRecords(lib) != n) RemoveImported(lib);
  if (CountRecords(lib) != n) {
    Close(lib);
    // Dropped over the server's own address, not the library's.
    auto admin = quillet::ParseDsn(dsn, "", "");
    if (!admin.ok()) Die(admin.message());
    auto db = quillet::Db::Open(*admin, quillet::LogLevel::kError);
    if (!db.ok()) Die(db.message());
    if (auto r = (*db)->Exec("DROP DATABASE IF EXISTS " + quillet::Quote(name)); !r.ok()) {
      Die(r.message());
    }
    Open(lib);
    Fill(lib, n);
  }
  return lib;
}

// ---------------------------------------------------------------------------
// The figures.

struct Figure {
  double ours = -1;  // seconds, -1: not measured
  double ref = -1;   // seconds, -1: no reference
  int64_t count = -1;
  int64_t ref_count = -1;
  std::string note;
  std::vector<std::string> statements;  // the program's, with --sql
};

struct RowSpec {
  std::string label;
  Call call;
  json query;  // the call's argument
};

// Times `call`, which answers how many rows it found: one untimed call,
// then kRuns timed ones, or 3 when they pass the budget.
Figure Time(const std::function<quillet::Result<int64_t>()>& call) {
  Figure f;
  if (g_sink != nullptr) g_sink->Capture(true);
  auto first = call();
  if (g_sink != nullptr) {
    f.statements = g_sink->Taken();
    g_sink->Capture(false);
  }
  if (!first.ok()) {
    f.note = first.message();
    return f;
  }
  f.count = *first;
  std::vector<double> times;
  const auto all = Clock::now();
  for (int run = 0; run < kRuns && (run < 3 || Since(all) < kBudget); ++run) {
    const auto start = Clock::now();
    auto r = call();
    times.push_back(Since(start));
    if (!r.ok()) f.note = r.message();
  }
  f.ours = Median(times);
  return f;
}

// Page 1 of the look-alikes, then page 2 of the list it kept, each time.
std::pair<Figure, Figure> TimeSimilar(const quillet::App& app) {
  const auto page = [&](int n) -> quillet::Result<int64_t> {
    auto r = app.ListSimilarMedias(
        quillet::Conditions{json{{"page", n}, {"size", 30}, {"threshold", 10}}});
    if (!r.ok()) return r.status();
    return (*r)["count"].get<int64_t>();
  };
  Figure one, two;
  std::vector<double> first, second;
  const auto all = Clock::now();
  for (int run = 0; run <= kRuns && (run <= 3 || Since(all) < kBudget); ++run) {
    const bool capture = run == 0 && g_sink != nullptr;
    if (capture) g_sink->Capture(true);
    auto start = Clock::now();
    auto a = page(1);
    const double t1 = Since(start);
    if (capture) one.statements = g_sink->Taken();
    if (capture) g_sink->Capture(true);
    start = Clock::now();
    auto b = page(2);
    const double t2 = Since(start);
    if (capture) {
      two.statements = g_sink->Taken();
      g_sink->Capture(false);
    }
    if (!a.ok() || !b.ok()) {
      one.note = !a.ok() ? a.message() : b.message();
      return {one, two};
    }
    one.count = *a;
    two.count = *b;
    if (run == 0) continue;  // untimed
    first.push_back(t1);
    second.push_back(t2);
  }
  one.ours = Median(first);
  two.ours = Median(second);
  return {one, two};
}

// ImportMedia of small new photos, each removed again afterwards.
Figure TimeImport(Library& lib, const std::string& tmp) {
  Figure f;
  const std::string base = tmp + "/base.jpg";
  if (!fs::exists(base)) {
    quillet::bench::Shell("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480 -frames:v 1 " +
                          ShellQuote(base));
    quillet::bench::Shell(
        "exiftool -q -q -overwrite_original -Make=Apple '-Model=iPhone 15 Pro' "
        "'-DateTimeOriginal=2030:01:01 00:00:00' " +
        ShellQuote(base));
  }
  // On the storage folder's file system, beside it.
  const std::string incoming = lib.dir + "/incoming";
  fs::create_directories(incoming);
  std::vector<std::string> photos;
  for (int k = 0; k <= kRuns; ++k) {
    const std::string p = incoming + "/photo" + std::to_string(k) + ".jpg";
    char taken[32];
    std::snprintf(taken, sizeof taken, "2030-01-01 00:00:%02d", k + 1);
    if (quillet::Status s = quillet::WriteAttrs(base, p, {{"DateTimeOriginal", taken}}); !s.ok()) {
      Die(s.message());
    }
    photos.push_back(p);
  }
  std::vector<double> times;
  std::vector<int64_t> ids;
  for (size_t k = 0; k < photos.size(); ++k) {
    const bool capture = k == 0 && g_sink != nullptr;
    if (capture) g_sink->Capture(true);
    const auto start = Clock::now();
    const quillet::Imported got = lib.media->ImportMedia(photos[k]);
    const double t = Since(start);
    if (capture) {
      f.statements = g_sink->Taken();
      g_sink->Capture(false);
    }
    if (got.media != nullptr) ids.push_back(got.media->Id);
    if (!got.error.ok() || got.media == nullptr) {
      f.note = got.error.ok() ? "no record" : got.error.message();
      break;
    }
    if (k > 0) times.push_back(t);
  }
  for (const int64_t id : ids) {
    if (quillet::Status s = lib.media->RemoveMedia(id); !s.ok()) Die(s.message());
  }
  std::error_code ignored;
  fs::remove_all(lib.storage + "/recyclebin", ignored);
  fs::remove_all(incoming, ignored);
  f.ours = Median(times);
  return f;
}

// The program binary to start: $QUILLET_BIN, else src/quillet of the build
// this program lies in (<build>/bench/bench_library).
std::string ProgramPath() {
  if (const char* bin = std::getenv("QUILLET_BIN"); bin != nullptr && *bin != '\0') return bin;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? "" : (self.parent_path().parent_path() / "src" / "quillet").string();
}

// Starts the program's copy in `app_dir` in serve mode, as a user with a
// home and runtime folder of their own in `tmp`, and answers the seconds
// from the start to its printed address; then stops it.
quillet::Result<double> StartOnce(const std::string& app_dir, const std::string& tmp) {
  const std::string home = tmp + "/home", errors = tmp + "/start.err";
  fs::create_directories(home);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) Die("pipe");
  const std::string env_home = "HOME=" + home, env_runtime = "XDG_RUNTIME_DIR=" + tmp;
  const char* path = std::getenv("PATH");
  const std::string env_path = std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin");
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) Die("fork");
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err >= 0) ::dup2(err, STDERR_FILENO);
    if (::chdir(app_dir.c_str()) != 0) ::_exit(127);
    const char* argv[] = {"./quillet", "--serve", nullptr};
    const char* envp[] = {env_path.c_str(), env_home.c_str(), env_runtime.c_str(),
                          "LANGUAGE=en_US", "TZ=UTC",         nullptr};
    ::execve(argv[0], const_cast<char* const*>(argv), const_cast<char* const*>(envp));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string printed, line;
  double seconds = -1;
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    const int left = static_cast<int>(600'000 - Since(start) * 1000);
    if (left <= 0 || ::poll(&p, 1, left) <= 0) break;
    char buf[4096];
    const ssize_t got = ::read(out[0], buf, sizeof buf);
    if (got <= 0) break;
    printed.append(buf, static_cast<size_t>(got));
    size_t nl;
    while ((nl = printed.find('\n')) != std::string::npos) {
      line = printed.substr(0, nl);
      printed.erase(0, nl + 1);
      if (line.rfind("http://127.0.0.1:", 0) == 0 && line.find("token=") != std::string::npos) {
        seconds = Since(start);
        break;
      }
    }
    if (seconds >= 0) break;
  }
  ::kill(pid, SIGTERM);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (seconds < 0) {
    return quillet::Result<double>::Error("no address printed: " + ReadFile(errors).substr(0, 300));
  }
  return seconds;
}

Figure TimeStart(const Library& lib, const std::string& tmp) {
  Figure f;
  const std::string program = ProgramPath();
  if (program.empty() || !fs::exists(program)) {
    f.note = "no program at " + program + " (QUILLET_BIN)";
    return f;
  }
  fs::copy_file(program, lib.app_dir + "/quillet", fs::copy_options::overwrite_existing);
  std::vector<double> times;
  for (int run = 0; run < kStartRuns; ++run) {
    const std::string dir = tmp + "/start" + std::to_string(run);
    fs::create_directories(dir);
    auto t = StartOnce(lib.app_dir, dir);
    fs::remove_all(dir);
    if (!t.ok()) {
      f.note = t.message();
      return f;
    }
    times.push_back(*t);
  }
  f.ours = Median(times);
  return f;
}

std::vector<RowSpec> Rows() {
  const auto list = [](std::string label, std::string dir, std::string text, int page = 1) {
    return RowSpec{std::move(label), Call::kList,
                   json{{"page", page},
                        {"size", 30},
                        {"order", "datetime_original desc"},
                        {"dir", dir},
                        {"type", "Image"},
                        {"fulltext", text}}};
  };
  return {
      {"start to the printed address", Call::kStart, {}},
      {"open in process (OpenDatabase, services)", Call::kOpen, {}},
      list("ListMedias photos, page 1 of 30", "", ""),
      list("  folder 2019/07", "2019/07", ""),
      list("  year 2019", "2019", ""),
      list("  search \"Shibuya\" (a district)", "", "Shibuya"),
      list("  search \"iPhone\" (many)", "", "iPhone"),
      list("  search \"zzqx\" (none)", "", "zzqx"),
      list("  search \"深圳市\" (Chinese)", "", "深圳市"),
      list("  search \"深圳\" (2 characters)", "", "深圳"),
      list("  search \"a\" (1 character)", "", "a"),
      list("  page 100", "", "", 100),
      {"ListMediaDirs(\"Image\")", Call::kDirs, json("Image")},
      {"ListSimilarMedias page 1 (threshold 10)", Call::kSimilar, {}},
      {"  page 2 right after", Call::kSimilarNext, {}},
      {"ImportMedia, a new 640x480 photo", Call::kImport, {}},
      {"  the same into a library of one record", Call::kImportSmall, {}},
  };
}

// The trigram index's query for `text`: every three-letter piece, quoted.
std::string Trigrams(const std::string& text) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  starts.push_back(text.size());
  std::string query;
  for (size_t k = 0; k + 3 < starts.size(); ++k) {
    std::string piece = "\"";
    for (char c : text.substr(starts[k], starts[k + 3] - starts[k]))
      piece += c == '"' ? std::string("\"\"") : std::string(1, c);
    piece += "\"";
    if (query.find(piece) == std::string::npos) query += (query.empty() ? "" : " AND ") + piece;
  }
  return query;
}

// The reference statements of a row, with its values filled in: on SQLite
// a search of three letters or more without pattern signs goes through the
// trigram index, as the program's does.
std::vector<std::string> ReferenceFor(const RowSpec& row, bool sqlite) {
  std::vector<std::pair<std::string, std::string>> values;
  bool indexed = false;
  if (row.call == Call::kList) {
    const std::string text = row.query["fulltext"].get<std::string>();
    const std::string trigrams = Trigrams(text);
    indexed = sqlite && !trigrams.empty() && text.find_first_of("%_") == std::string::npos;
    values.emplace_back("trigrams", trigrams);
    const int64_t size = row.query["size"].get<int64_t>();
    const int64_t page = row.query["page"].get<int64_t>();
    values.insert(values.end(), {{"dir", row.query["dir"].get<std::string>()},
                                 {"type", row.query["type"].get<std::string>()},
                                 {"text", row.query["fulltext"].get<std::string>()},
                                 {"size", std::to_string(size)},
                                 {"offset", std::to_string(size * (page - 1))}});
  } else if (row.call == Call::kDirs) {
    values = {{"type", row.query.get<std::string>()}};
  }
  for (const Reference& r : References()) {
    if (r.call != row.call || r.indexed != indexed) continue;
    std::vector<std::string> out;
    for (const std::string& s : r.statements)
      out.push_back(Fill(s, values));
    return out;
  }
  return {};
}

// Where the small library of the import's comparison is made.
std::string g_cache, g_key, g_dsn;

// Every figure of `rows` on `lib`.
std::vector<Figure> Measure(Library& lib, const std::vector<RowSpec>& rows,
                            const std::string& tmp) {
  std::vector<Figure> figures(rows.size());
  Figure similar_next;
  for (size_t i = 0; i < rows.size(); ++i) {
    const RowSpec& row = rows[i];
    std::fprintf(stderr, "%s: %s\n", lib.label.c_str(), row.label.c_str());
    Figure& f = figures[i];
    switch (row.call) {
      case Call::kStart:
        // The program alone with the database: nothing of ours holds it.
        Close(lib);
        f = TimeStart(lib, tmp);
        Open(lib);
        break;
      case Call::kOpen:
        f.ours = lib.opened;
        break;
      case Call::kList:
        f = Time([&]() -> quillet::Result<int64_t> {
          auto r = lib.app->ListMedias(quillet::Conditions{row.query});
          if (!r.ok()) return r.status();
          return (*r)["count"].get<int64_t>();
        });
        break;
      case Call::kDirs:
        f = Time([&]() -> quillet::Result<int64_t> {
          auto r = lib.app->ListMediaDirs(row.query.get<std::string>());
          if (!r.ok()) return r.status();
          int64_t folders = 0;
          if (r->is_array()) {
            for (const json& year : *r) {
              const auto kids = year.find("children");
              folders += kids != year.end() && kids->is_array() ? kids->size() : 0;
            }
          }
          return folders;
        });
        break;
      case Call::kSimilar:
        std::tie(f, similar_next) = TimeSimilar(*lib.app);
        break;
      case Call::kSimilarNext:
        f = similar_next;
        break;
      case Call::kImport:
        f = TimeImport(lib, tmp);
        break;
      case Call::kImportSmall: {
        Library small =
            lib.mysql ? MariadbLibrary(g_cache, 1, g_key, g_dsn) : SqliteLibrary(g_cache, 1, g_key);
        f = TimeImport(small, tmp);
        Close(small);
        break;
      }
    }
    const std::vector<std::string> sql = ReferenceFor(row, !lib.mysql);
    if (sql.empty() || (lib.mysql && row.call == Call::kSimilar)) continue;
    const Measured ref = lib.mysql ? MariadbReference(lib.address, sql, tmp)
                                   : SqliteReference(lib.address.sqlite_file, sql, tmp);
    f.ref = ref.seconds;
    f.ref_count = ref.count;
    if (!ref.error.empty()) f.note += (f.note.empty() ? "" : "; ") + ref.error;
  }
  return figures;
}

std::string Millis(double seconds) {
  if (seconds < 0) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, seconds < 0.01 ? "%.2f" : "%.1f", seconds * 1e3);
  return buf;
}

std::string Ratio(const Figure& f) {
  if (f.ours < 0 || f.ref <= 0) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1fx", f.ours / f.ref);
  return buf;
}

void Print(const std::vector<RowSpec>& rows, const std::vector<Library*>& libs,
           const std::vector<std::vector<Figure>>& figures) {
  std::printf("%-44s", "");
  for (const Library* lib : libs) {
    const std::string title = " " + lib->label + " ";
    const size_t left = (43 - title.size()) / 2;
    std::printf("  %s%s%s", std::string(left, '-').c_str(), title.c_str(),
                std::string(43 - left - title.size(), '-').c_str());
  }
  std::printf("\n%-44s", "milliseconds (median)");
  for (const Library* lib : libs) {
    std::printf("  %9s %9s %7s %15s", "quillet", lib->mysql ? "mariadb" : "sqlite3", "ratio",
                "rows");
  }
  std::printf("\n");
  std::vector<std::string> notes;
  for (size_t i = 0; i < rows.size(); ++i) {
    // Padded by characters, not bytes, for the Chinese labels.
    std::string label = rows[i].label;
    size_t shown = 0;
    for (const unsigned char c : label)
      shown += (c & 0xc0) != 0x80 ? ((c >= 0xe0) ? 2 : 1) : 0;
    label += std::string(shown < 44 ? 44 - shown : 0, ' ');
    std::printf("%s", label.c_str());
    for (size_t d = 0; d < libs.size(); ++d) {
      const Figure& f = figures[d][i];
      std::string count = f.count < 0 ? "" : Thousands(f.count);
      if (f.ref_count >= 0 && f.ref_count != f.count)
        count += " (ref " + Thousands(f.ref_count) + ")";
      std::printf("  %9s %9s %7s %15s", Millis(f.ours).c_str(), Millis(f.ref).c_str(),
                  Ratio(f).c_str(), count.c_str());
      if (!f.note.empty()) notes.push_back(libs[d]->label + ", " + rows[i].label + ": " + f.note);
    }
    std::printf("\n");
  }
  for (const std::string& n : notes)
    std::printf("note: %s\n", n.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  int64_t n = 1'000'000;
  std::string dsn;
  bool show_sql = false;
  if (const char* env = std::getenv("QUILLET_BENCH_MYSQL_DSN")) dsn = env;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--mysql" && i + 1 < argc) {
      dsn = argv[++i];
    } else if (arg == "--sql") {
      show_sql = true;
    } else if (arg == "--idle" && i + 1 < argc) {
      g_conf_extra = "dsn.maxIdleConns: " + std::to_string(std::atoi(argv[++i])) + "\n";
    } else if (!arg.empty() && std::isdigit(static_cast<unsigned char>(arg[0]))) {
      n = std::atoll(arg.c_str());
    } else {
      std::fprintf(stderr,
                   "usage: bench_library [records=1000000] [--mysql DSN] [--sql] [--idle N]\n");
      return 2;
    }
  }
  if (n <= 0) Die("the number of records must be positive");

  // Errors to the standard error output; with --sql, the statements slower
  // than 0.1 ms too (logged at warn), which are taken while a call runs.
  {
    auto sink = std::make_unique<StatementSink>(show_sql ? quillet::LogLevel::kWarn
                                                         : quillet::LogLevel::kError);
    g_sink = show_sql ? sink.get() : nullptr;
    std::vector<std::unique_ptr<quillet::LogSink>> sinks;
    sinks.push_back(std::move(sink));
    quillet::InstallLogger(std::make_unique<quillet::Logger>(std::move(sinks)));
  }

  const char* cache_env = std::getenv("QUILLET_BENCH_CACHE");
  const std::string cache =
      cache_env != nullptr && *cache_env != '\0' ? cache_env : "/var/tmp/quillet-bench";
  fs::create_directories(cache);
  char tmpl[] = "/tmp/quillet-library-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) Die("mkdtemp");
  const std::string tmp = tmpl;

  const std::string key = "v" + std::to_string(kGeneratorVersion) + "-" + SchemaFingerprint(tmp);
  const std::vector<RowSpec> rows = Rows();
  g_cache = cache;
  g_key = key;
  g_dsn = dsn;
  std::vector<std::unique_ptr<Library>> libs;
  std::vector<std::vector<Figure>> figures;
  libs.push_back(std::make_unique<Library>(SqliteLibrary(cache, n, key)));
  figures.push_back(Measure(*libs.back(), rows, tmp));
  Close(*libs.back());
  if (!dsn.empty()) {
    libs.push_back(std::make_unique<Library>(MariadbLibrary(cache, n, key, dsn)));
    figures.push_back(Measure(*libs.back(), rows, tmp));
    Close(*libs.back());
  }
  fs::remove_all(tmp);

  std::printf("library of %s records (%s, in %s), warm; median of %d calls, start-up of %d\n",
              Thousands(n).c_str(), key.c_str(), cache.c_str(), kRuns, kStartRuns);
  if (!g_conf_extra.empty()) std::printf("conf.yaml: %s", g_conf_extra.c_str());
  std::vector<Library*> shown;
  for (const auto& lib : libs) {
    shown.push_back(lib.get());
    std::error_code ec;
    const auto bytes = fs::file_size(lib->app_dir + "/quillet.db", ec);
    std::printf(
        "%s: %s", lib->label.c_str(),
        lib->built >= 0
            ? ("made in " + std::to_string(static_cast<int>(lib->built)) + " s this run").c_str()
            : "kept from an earlier run");
    if (!lib->mysql && !ec) std::printf(", quillet.db %.0f MB", bytes / 1e6);
    std::printf("\n");
  }
  std::printf("\n");
  Print(rows, shown, figures);
  if (show_sql) {
    std::printf("\nthe statements of each call (%s)\n", libs.front()->label.c_str());
    for (size_t i = 0; i < rows.size(); ++i) {
      if (figures[0][i].statements.empty()) continue;
      std::printf("%s\n", rows[i].label.c_str());
      if (i > 0 && figures[0][i].statements == figures[0][i - 1].statements) {
        std::printf("    as above\n");
        continue;
      }
      for (const std::string& s : figures[0][i].statements)
        std::printf("    %s\n", s.size() > 600 ? (s.substr(0, 600) + "...").c_str() : s.c_str());
    }
  }
  return 0;
}
