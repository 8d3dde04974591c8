/*
 * Tests how the media service saves edits, fetches addresses, resets and removes media, on a
 * library built by LibraryTest and with an HTTP location service that LocationService runs on
 * loopback in the same process. MediaEditTest overrides LocationClient so the media service's
 * requests reach that server, whose recorded paths and request count show what was asked; Answer
 * swaps the body it returns, letting a test script full, partial or failing answers. An edit of
 * date or position yields a new file and record beside the old, and failures of the location
 * service leave stored records as they were. Each test runs once per database.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "base/files.h"
#include "data/test_db.h"
#include "fixtures.h"
#include "library_test.h"
#include "services/media_svc.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;
using testing::BackendTest;
using testing::ExifRead;
using testing::ExifWrite;
using testing::ListDir;
using testing::MakeNoise;
using testing::TempDir;
using testing::Tool;

// A location service on loopback that checks each request's signature and
// answers as the real one does.
class LocationService {
 public:
  LocationService() {
    // The route captures two path segments: the first is "lat,lon", the second the locale; only
    // the first selects the special answers below.
    server_.Get(R"(/api/locations/([^/]+)/([^/]+))",
                [this](const httplib::Request& req, httplib::Response& res) {
                  // Counted before the signature check, so requests() includes refused requests.
                  ++requests_;
                  {
                    // The handler runs on the server's thread while the test calls paths(), so the
                    // list is guarded by mu_.
                    std::lock_guard lock(mu_);
                    paths_.push_back(req.path);
                  }
                  // The expected signature uses the request path, an empty second argument, the
                  // app key "install-1" and the default sign key; a client made with another app
                  // key gets the refusal.
                  const std::string want =
                      RequestSignature(req.path, "", "install-1", std::string(kDefaultSignKey));
                  if (req.get_header_value("Appsig") != want) {
                    // The refusal keeps HTTP status 200 and carries the error only in the JSON
                    // code.
                    res.set_content(R"({"code": 401, "msg": "bad signature"})", "application/json");
                    return;
                  }
                  // "9,9" gets an HTTP 503 with no body.
                  if (req.matches[1] == "9,9") {
                    res.status = 503;
                    return;
                  }
                  // 2500 ms is longer than the client's 1 s timeout, so the client gives up before
                  // this answer arrives.
                  if (req.matches[1] == "8,8") std::this_thread::sleep_for(2500ms);
                  res.set_content(answer_, "application/json");
                });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Waiting until the server runs keeps the first request from being refused.
    while (!server_.is_running())
      std::this_thread::sleep_for(1ms);
  }
  ~LocationService() {
    // listen_after_bind returns only once the server stops, so joining before stop would block
    // forever.
    server_.stop();
    thread_.join();
  }
  HtpClient Client(const std::string& app_key = "install-1") const {
    return HtpClient({.ip = "127.0.0.1",
                      .port = static_cast<unsigned>(port_),
                      .timeout = 1s,
                      .sign_key = std::string(kDefaultSignKey),
                      .app_key = app_key});
  }
  int requests() const { return requests_; }
  std::vector<std::string> paths() {
    std::lock_guard lock(mu_);
    return paths_;
  }
  // The body is used for every later request not caught by the special cases.
  void Answer(std::string body) { answer_ = std::move(body); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::mutex mu_;
  std::vector<std::string> paths_;
  // The tests show both this "code" of 200 and the 0 used in later answers taken as success, and
  // 500 as failure.
  std::string answer_ = R"({"code": 200, "msg": "ok", "Data": {"lat": "22.5", "lon": "113.9",
      "addr": "China Guangdong Shenzhen Nanshan", "Country": "China", "province": "Guangdong",
      "city": "Shenzhen", "district": "Nanshan", "street": "Keyuan Road"}})";
};

class MediaEditTest : public testing::LibraryTest {
 protected:
  // LibraryTest::SetUp calls this when building the media service; service_ is already listening
  // because members are built before SetUp, and client_ keeps the client alive since only a
  // pointer is passed on.
  const HtpClient* LocationClient() override {
    client_ = std::make_unique<HtpClient>(service_.Client());
    return client_.get();
  }
  // Imports a new photo made in "in" with the given exiftool arguments; a failed import fails the
  // test and gives an empty Media.
  Media Imported(const std::string& name, const std::vector<std::string>& exif) {
    const auto got = svc_->ImportMedia(Photo(name, exif));
    EXPECT_TRUE(got.error.ok()) << got.error.message();
    return got.media ? *got.media : Media{};
  }
  // The stored record for id, or nullptr when there is none.
  std::shared_ptr<Media> Stored(int64_t id) { return *svc_->data().Get(id); }

  LocationService service_;
  std::unique_ptr<HtpClient> client_;
};

TEST_P(MediaEditTest, ADateAndPositionEditBecomesANewMediaBesideTheOld) {
  const Media old = Imported("a.jpg", {"-DateTimeOriginal=2021:05:01 12:34:56", "-Model=X100"});
  const std::string old_md5 = Md5(Filed(old));
  Media edited = old;
  edited.DatetimeOriginal = "2020-01-01 08:00:00";
  edited.Lat = "22.543097";
  edited.Lon = "113.934521";
  const Result<Media> saved = svc_->SaveMedia(edited);
  ASSERT_TRUE(saved.ok()) << saved.message();

  EXPECT_EQ(Md5(Filed(old)), old_md5) << "the original is untouched";
  // Ordered by date descending, the 2021 original comes first and the 2020 copy second.
  auto all = svc_->data().List(Args().OrderBy("datetime_original desc"));
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->rows.size(), 2u);
  const Media& fresh = *all->rows[1];
  // The answer is the copy's record as stored, its address and summary in.
  EXPECT_EQ(ToJson(*saved), ToJson(fresh));
  EXPECT_NE(saved->Attrs, "");
  // The copy's folder is year/month of the new date, and its name begins with that date as
  // yyyymmddhhmmss.
  EXPECT_EQ(fresh.Dir, "2020/01");
  EXPECT_TRUE(fresh.Name.starts_with("20200101080000_")) << fresh.Name;
  EXPECT_TRUE(fresh.Name.ends_with(".jpg")) << fresh.Name;
  // Written as degrees, minutes and hundredths of seconds, read back in degrees.
  EXPECT_NEAR(std::stod(fresh.Lat), 22.543097, 3e-6);
  EXPECT_NEAR(std::stod(fresh.Lon), 113.934521, 3e-6);
  EXPECT_EQ(fresh.City, "Shenzhen");
  EXPECT_EQ(fresh.Country, "China");
  EXPECT_EQ(fresh.Street, "Keyuan Road");
  EXPECT_EQ(fresh.Model, "X100");
  // The one request carries the stored coordinates, so the address is asked for after the position
  // was written and read back, in the settings' zh-CN.
  EXPECT_EQ(service_.paths(),
            std::vector<std::string>{"/api/locations/" + fresh.Lat + "," + fresh.Lon + "/zh-CN"});
  // An independent reader sees the new date and position in the new file.
  EXPECT_EQ(ExifRead(Filed(fresh), "DateTimeOriginal"), "2020:01:01 08:00:00");
  EXPECT_NEAR(std::stod(ExifRead(Filed(fresh), "GPS:GPSLatitude", true)), 22.543097, 1e-5);
  EXPECT_NEAR(std::stod(ExifRead(Filed(fresh), "GPS:GPSLongitude", true)), 113.934521, 1e-5);
  // Only the original is left in its folder.
  EXPECT_TRUE(ListDir(dir_ / "lib/2021/05").size() == 1) << "no copy left under a temporary name";
}

TEST_P(MediaEditTest, AClearedPositionWritesZeroAndAsksNothing) {
  const Media old =
      Imported("a.jpg", {"-DateTimeOriginal=2021:05:01 12:34:56", "-GPSLatitude=22.5",
                         "-GPSLatitudeRef=N", "-GPSLongitude=113.9", "-GPSLongitudeRef=E"});
  // Positions are stored with six decimals.
  ASSERT_EQ(old.Lat, "22.500000");
  Media edited = old;
  edited.Lat.clear();
  edited.Lon.clear();
  ASSERT_TRUE(svc_->SaveMedia(edited).ok());
  // A cleared position sends no request.
  EXPECT_EQ(service_.requests(), 0);
  // Only the copy has an empty lat, so the original keeps its position.
  auto fresh = svc_->data().List(Args().Where("lat = ?", ""));
  ASSERT_TRUE(fresh.ok());
  ASSERT_EQ(fresh->rows.size(), 1u);
  EXPECT_EQ(fresh->rows[0]->Lon, "");
}

TEST_P(MediaEditTest, LocationsFillAndClearAddressFields) {
  Media m = Imported("a.jpg", {"-DateTimeOriginal=2021:05:01 12:34:56"});
  m.Lat = "22.543097", m.Lon = "113.934521";
  ASSERT_TRUE(svc_->UpdateMediaLocation(m).ok());
  // The coordinates are sent as the record gives them, with the settings' locale.
  EXPECT_EQ(service_.paths(),
            std::vector<std::string>{"/api/locations/22.543097,113.934521/zh-CN"});
  EXPECT_EQ(Stored(m.Id)->Street, "Keyuan Road");
  EXPECT_EQ(Stored(m.Id)->Addr, "China Guangdong Shenzhen Nanshan");

  // Empty fields in an answer replace stored values rather than being skipped, while the position
  // is left alone.
  service_.Answer(R"({"code": 0, "data": {"addr": "A", "country": "China", "province": "",
      "city": "Shenzhen", "district": "", "street": ""}})");
  ASSERT_TRUE(svc_->UpdateMediaLocation(*Stored(m.Id)).ok());
  const auto after = Stored(m.Id);
  EXPECT_EQ(after->Street, "") << "an empty street clears the stored one";
  EXPECT_EQ(after->Province, "");
  EXPECT_EQ(after->Addr, "A");
  EXPECT_EQ(after->Lat, "22.543097");

  // Failures leave the record as it was.
  service_.Answer(R"({"code": 500, "msg": "no such place"})");
  // A failing code in the body becomes an error joining msg and code.
  EXPECT_EQ(svc_->UpdateMediaLocation(*after).message(), "apiError: no such place->500");
  Media unavailable = *after;
  // "9,9" gets an HTTP 503 and "8,8" times out; neither changes the stored address or position.
  unavailable.Lat = "9", unavailable.Lon = "9";
  EXPECT_FALSE(svc_->UpdateMediaLocation(unavailable).ok());
  Media slow = *after;
  slow.Lat = "8", slow.Lon = "8";
  EXPECT_FALSE(svc_->UpdateMediaLocation(slow).ok());
  EXPECT_EQ(Stored(m.Id)->Addr, "A");
  EXPECT_EQ(Stored(m.Id)->Lat, "22.543097");
}

// The service runs the parts of its address text together, as Chinese is
// written: in English the address is made of its parts, joined by ", ".
TEST_P(MediaEditTest, AddressesAreJoinedAsTheSettingsLanguageWritesThem) {
  Media m = Imported("a.jpg", {"-DateTimeOriginal=2021:05:01 12:34:56"});
  m.Lat = "48.858370", m.Lon = "2.294481";
  const std::string paris =
      R"({"code": 0, "data": {"addr": "Île-de-France RegionParis", "country": "France",
          "province": "Île-de-France Region", "city": "Paris", "district": "", "street": ""}})";
  const std::string paris_zh =
      R"({"code": 0, "data": {"addr": "法国法兰西岛巴黎", "country": "法国",
          "province": "法兰西岛", "city": "巴黎", "district": "", "street": ""}})";
  const std::string text_only = R"({"code": 0, "data": {"addr": "Somewhere"}})";
  // In English the address is the non-empty parts from city to country joined by ", "; in Chinese
  // the service's addr text is kept as sent, even when English; an answer with only addr gives
  // that text either way.
  const struct {
    std::string locale, answer, addr;
  } kCases[] = {
      {"en-US", paris, "Paris, Île-de-France Region, France"},
      {"zh-CN", paris_zh, "法国法兰西岛巴黎"},
      {"zh-CN", paris, "Île-de-France RegionParis"},  // the service's own text
      {"en-US", text_only, "Somewhere"},
  };
  // The locale is saved before each call; the media service reads it from settings_ at call time.
  for (const auto& c : kCases) {
    Setting s = settings_->GetSetting();
    s.Locale = c.locale;
    ASSERT_TRUE(settings_->SaveSetting(s).ok());
    service_.Answer(c.answer);
    const Result<bool> found = svc_->UpdateMediaLocation(m);
    ASSERT_TRUE(found.ok()) << found.message();
    EXPECT_TRUE(*found);
    EXPECT_EQ(Stored(m.Id)->Addr, c.addr) << c.locale << " " << c.answer;
  }
}

TEST_P(MediaEditTest, ALocationArrivingForARemovedMediaDoesNotBringItBack) {
  // The locations job holds its list while it asks; the user removes one
  // of them meanwhile, and edits another's date.
  const Media gone =
      Imported("a.jpg", {"-DateTimeOriginal=2021:05:01 12:34:56", "-GPSLatitude=22.543097",
                         "-GPSLatitudeRef=N", "-GPSLongitude=113.934521", "-GPSLongitudeRef=E"});
  ASSERT_FALSE(gone.Lat.empty());
  Media kept = Imported("b.jpg", {"-DateTimeOriginal=2021:05:02 12:34:56"});
  kept.Lat = "22.543097", kept.Lon = "113.934521";
  // held is the snapshot the job would hold, taken before Make was edited.
  const Media held = kept;
  kept.Make = "Edited meanwhile";
  ASSERT_TRUE(svc_->data().Save(&kept).ok());
  ASSERT_TRUE(svc_->RemoveMedia(gone.Id).ok());

  // Updating the removed record succeeds but must not bring it back.
  ASSERT_TRUE(svc_->UpdateMediaLocation(gone).ok());
  // Only location fields are written from the stale snapshot, so the Make saved meanwhile
  // survives.
  ASSERT_TRUE(svc_->UpdateMediaLocation(held).ok());
  EXPECT_EQ(Stored(gone.Id), nullptr);
  EXPECT_EQ(*svc_->data().Count(), 1);
  EXPECT_EQ(Stored(kept.Id)->City, "Shenzhen");
  EXPECT_EQ(Stored(kept.Id)->Lat, "22.543097");
  EXPECT_EQ(Stored(kept.Id)->Make, "Edited meanwhile");
}

TEST_P(MediaEditTest, ResetEmptiesOnlyTheAddress) {
  Media m = Imported("a.jpg", {"-DateTimeOriginal=2021:05:01 12:34:56"});
  m.Lat = "22.543097", m.Lon = "113.934521";
  ASSERT_TRUE(svc_->UpdateMediaLocation(m).ok());
  Imported("b.jpg", {"-DateTimeOriginal=2021:05:02 12:34:56"});
  // Addr is emptied on every record, while City and Country stay.
  ASSERT_TRUE(svc_->ResetMediaLocations().ok());
  auto all = svc_->data().List();
  ASSERT_TRUE(all.ok());
  for (const auto& r : all->rows)
    EXPECT_EQ(r->Addr, "");
  EXPECT_EQ(Stored(m.Id)->City, "Shenzhen");
  EXPECT_EQ(Stored(m.Id)->Country, "China");
}

TEST_P(MediaEditTest, RemovalRecyclesTheFileAndPurgesTheRecord) {
  const Media a = Imported("a.jpg", {"-DateTimeOriginal=2021:05:01 12:34:56"});
  const Media b = Imported("b.jpg", {"-DateTimeOriginal=2021:05:02 12:34:56"});
  // The file moves into recyclebin under its own name, and the record is deleted.
  ASSERT_TRUE(svc_->RemoveMedia(a.Id).ok());
  EXPECT_FALSE(Exist(Filed(a)));
  EXPECT_EQ(ListDir(dir_ / "lib/recyclebin"), std::vector<std::string>{a.Name});
  EXPECT_EQ(Stored(a.Id), nullptr);

  // With the file already gone, removal still succeeds and drops the record.
  ASSERT_TRUE(Remove(Filed(b)).ok());  // gone by hand
  EXPECT_TRUE(svc_->RemoveMedia(b.Id).ok());
  EXPECT_EQ(Stored(b.Id), nullptr);

  const Media c = Imported("c.jpg", {"-DateTimeOriginal=2021:05:03 12:34:56"});
  // An unknown id fails and touches neither the remaining record nor its file.
  EXPECT_FALSE(svc_->RemoveMedia(c.Id + 12345).ok()) << "no such record";
  EXPECT_EQ(*svc_->data().Count(), 1);
  EXPECT_TRUE(Exist(Filed(c)));
}

// The folder and name of an edit come from the pages: they must name a
// file of the library, never one elsewhere to read or to write beside.
TEST_P(MediaEditTest, AnEditNamesAFileOfTheLibrary) {
  const Media m = Imported("a.jpg", {"-DateTimeOriginal=2021:05:01 12:34:56"});
  const std::string outside = Photo("private.jpg", {"-DateTimeOriginal=2019:01:01 00:00:00"});
  // A folder named like a photo, so a name that exists but is not a file is refused too.
  ASSERT_TRUE(MakeDir(storage() + "/2021/folder.jpg").ok());
  // A folder leaving the library, a name leaving it, an absolute path outside with no folder, a
  // missing file, a folder and an empty name: each must fail with kNotLibraryFile.
  const struct {
    std::string dir, name;
  } cases[] = {
      {"../in", "private.jpg"}, {m.Dir, "../../in/private.jpg"}, {"", outside},
      {m.Dir, "missing.jpg"},   {"2021", "folder.jpg"},          {m.Dir, ""},
  };
  for (const auto& c : cases) {
    Media edited = m;
    edited.Dir = c.dir, edited.Name = c.name;
    EXPECT_EQ(svc_->SaveMedia(edited).message(), kNotLibraryFile) << c.dir << " " << c.name;
  }
  // Nothing was written beside the outside photo and no record was added.
  EXPECT_EQ(ListDir(dir_ / "in"), std::vector<std::string>{"private.jpg"});
  EXPECT_EQ(*svc_->data().Count(), 1);
}

// Not every photo has a date; its position can still be set.
TEST_P(MediaEditTest, AnUndatedPhotoTakesAPositionAndStaysUndated) {
  const Media m = Imported("a.jpg", {});
  ASSERT_EQ(m.DatetimeOriginal, "");
  Media edited = m;
  edited.Lat = "22.543097", edited.Lon = "113.934521";
  const Status s = svc_->SaveMedia(edited).status();
  ASSERT_TRUE(s.ok()) << s.message();
  auto fresh = svc_->data().List(Args().Where("id != ?", m.Id));
  ASSERT_TRUE(fresh.ok());
  ASSERT_EQ(fresh->rows.size(), 1u);
  // An undated copy goes to the folder "0000".
  EXPECT_EQ(fresh->rows[0]->Dir, "0000");
  EXPECT_EQ(fresh->rows[0]->DatetimeOriginal, "");
  EXPECT_EQ(fresh->rows[0]->City, "Shenzhen");
  // No date is written into the copy's EXIF.
  EXPECT_EQ(ExifRead(Filed(*fresh->rows[0]), "DateTimeOriginal"), "");
}

// A saved edit is not reported as failed because its address could not be
// had: the address stays empty for the locations job.
TEST_P(MediaEditTest, AnEditIsSavedWhenItsAddressCannotBeHad) {
  const Media m = Imported("a.jpg", {"-DateTimeOriginal=2021:05:01 12:34:56"});
  service_.Answer(R"({"code": 500, "msg": "the service is down"})");
  Media edited = m;
  // "9" is stored as "9.000000", so the path carries "9.000000,9.000000" and gets the failing
  // answer set above, not the 503.
  edited.Lat = "9", edited.Lon = "9";
  const Status s = svc_->SaveMedia(edited).status();
  // The save still succeeds after its one failed request, with Addr left empty.
  EXPECT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(service_.requests(), 1);
  auto fresh = svc_->data().List(Args().Where("id != ?", m.Id));
  ASSERT_TRUE(fresh.ok());
  ASSERT_EQ(fresh->rows.size(), 1u);
  EXPECT_EQ(fresh->rows[0]->Lat, "9.000000");
  EXPECT_EQ(fresh->rows[0]->Addr, "");
}

// A window's toolkit sets the desktop's locale, whose decimal sign may be
// a comma: the numbers read, written and sent stay as they are.
TEST_P(MediaEditTest, NumbersIgnoreACommaLocale) {
  // CommaLocale sets a locale whose decimal sign is a comma; ok() is false when de_DE.UTF-8 is not
  // installed.
  testing::CommaLocale comma;
  ASSERT_TRUE(comma.ok()) << "no de_DE.UTF-8 locale: the test command generates it";
  const Media m =
      Imported("a.jpg", {"-DateTimeOriginal=2021:05:01 12:34:56", "-FNumber=2.8", "-FocalLength=50",
                         "-ExposureTime=1/250", "-GPSLatitude=22.543097", "-GPSLatitudeRef=N",
                         "-GPSLongitude=113.934521", "-GPSLongitudeRef=E"});
  // Values read under that locale still use a point.
  EXPECT_EQ(m.FNumber, "f/2.8");
  EXPECT_EQ(m.FocalLength, "50.0 mm");
  EXPECT_EQ(m.ExposureTime, "1/250 sec");
  EXPECT_EQ(m.Lat, "22.543097");
  EXPECT_EQ(m.Lon, "113.934521");

  Media edited = m;
  edited.Lat = "-33.856784", edited.Lon = "151.215297";
  ASSERT_TRUE(svc_->SaveMedia(edited).ok());
  auto fresh = svc_->data().List(Args().Where("id != ?", m.Id));
  ASSERT_TRUE(fresh.ok());
  ASSERT_EQ(fresh->rows.size(), 1u);
  const Media& saved = *fresh->rows[0];
  // Only the leading digits are checked, since the stored value is read back from degrees, minutes
  // and seconds.
  EXPECT_TRUE(saved.Lat.starts_with("-33.8567")) << saved.Lat;
  EXPECT_TRUE(saved.Lon.starts_with("151.2152")) << saved.Lon;
  // A decimal comma here could not be told from the comma between latitude and longitude.
  EXPECT_EQ(service_.paths(),
            std::vector<std::string>{"/api/locations/" + saved.Lat + "," + saved.Lon + "/zh-CN"});
  // The negative latitude is written as its magnitude with a South reference.
  EXPECT_EQ(ExifRead(Filed(saved), "GPS:GPSLatitude", true).substr(0, 7), "33.8567");
  EXPECT_EQ(ExifRead(Filed(saved), "GPS:GPSLatitudeRef"), "South");
}

// Instantiates every MediaEditTest on the databases the macro covers.
QUILLET_ON_BOTH_DATABASES(MediaEditTest);

}  // namespace
}  // namespace quillet
