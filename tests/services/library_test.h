// A library of its own for one test: a storage folder in a temporary
// folder, the settings pointing at it (language zh-CN) and the media
// service, on the database of the test's parameter. Times are local to
// Asia/Shanghai, far enough from UTC that a time in the wrong zone shows.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>

#include "base/files.h"
#include "data/test_db.h"
#include "fixtures.h"
#include "services/media_svc.h"

namespace quillet::testing {

class LibraryTest : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    testing::SetTimeZone("Asia/Shanghai");
    settings_ = std::make_unique<SettingSvc>(NewDataSvc<Setting>("olvan:settings", db(), ids()));
    Setting s = DefaultSetting();
    s.StorageDir = storage();
    s.Locale = "zh-CN";
    ASSERT_TRUE(settings_->SaveSetting(s).ok());
    svc_ = std::make_unique<MediaSvc>(NewDataSvc<Media>("olvan:medias", db(), ids()), *settings_,
                                      LocationClient());
    // The storage folder is the library's from the start, as its first
    // import makes it; tests store records without files in it.
    ASSERT_TRUE(svc_->mark().CheckStorage(storage(), Making::kAllowed).ok());
    const Svc& shared = svc_->data().svc();  // the cache is the process's
    shared.Delete(shared.GetFullKey("similars"));
  }
  /// The client of the location service the media service uses: by
  /// default one of no service, for tests that locate nothing.
  virtual const HtpClient* LocationClient() { return &no_location_service_; }

  std::string storage() const { return dir_ / "lib"; }
  /// Where the record's file lies.
  std::string Filed(const Media& m) const { return storage() + "/" + m.Dir + "/" + m.Name; }
  /// A small photo in the folder "in", with the EXIF that exiftool writes
  /// from `args`.
  std::string Photo(const std::string& name, const std::vector<std::string>& args = {}) {
    const std::string path = dir_ / ("in/" + name);
    EXPECT_TRUE(MakeDir(DirName(path)).ok());
    MakeNoise(path, 64, 48);
    if (!args.empty()) ExifWrite(path, args);
    return path;
  }
  /// The MD5 digest of a file, by md5sum.
  static std::string Md5(const std::string& path) { return Tool({"md5sum", path}).substr(0, 32); }

  TempDir dir_;
  const HtpClient no_location_service_{HtpOptions{}};
  std::unique_ptr<SettingSvc> settings_;
  std::unique_ptr<MediaSvc> svc_;
};

}  // namespace quillet::testing
