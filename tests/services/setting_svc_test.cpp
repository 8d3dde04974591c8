/*
 * Tests SettingSvc over the "olvan:settings" data service, run on both databases. While no row is
 * stored, each read builds defaults from the home folder and the language variables, and nothing
 * is written. A save inserts a row and later updates it; on read back, the app version and site
 * are the defaults whatever was saved. Among several stored rows the smallest identifier is read,
 * and every save publishes a "setting.save" event carrying the storage folder.
 */
#include "services/setting_svc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "base/system.h"
#include "data/event_bus.h"
#include "data/test_db.h"

namespace quillet {
namespace {

using testing::BackendTest;

// Sets an environment variable for the life of the object.
class EnvGuard {
 public:
  // The old value is read before the new one is set, so the destructor can put it back; a null
  // value unsets the variable.
  EnvGuard(const char* name, const char* value) : name_(name), old_(GetEnv(name)) {
    testing::SetEnv(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  // Restores the value seen at construction, passing nullopt when the variable was absent.
  ~EnvGuard() { testing::SetEnv(name_, old_); }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class SettingSvcTest : public BackendTest {
 protected:
  // Each call wraps a new data service over the fixture's shared db() and ids(), so rows saved
  // through one SettingSvc are seen by the next.
  SettingSvc Service() { return SettingSvc(NewDataSvc<Setting>("olvan:settings", db(), ids())); }
};

TEST_P(SettingSvcTest, DefaultsWhileNothingIsStored) {
  const std::string ann = testing::kWindows ? "C:/Users/ann" : "/home/ann";
  EnvGuard home(testing::kHomeVariable, ann.c_str());
  // Only the first entry of the list counts, with its underscore read back as a hyphen: "zh_CN:en"
  // gives "zh-CN".
  EnvGuard language("LANGUAGE", "zh_CN:en");
  const SettingSvc svc = Service();
  const Setting s = svc.GetSetting();
  EXPECT_EQ(s.Id, 0);
  EXPECT_EQ(s.Locale, "zh-CN");
  EXPECT_EQ(s.Theme, "dark");
  EXPECT_EQ(s.PageCols, 3);
  EXPECT_EQ(s.PageSize, 30);
  EXPECT_EQ(s.StorageDir, ann + "/albums");
  EXPECT_EQ(s.BackupDir, ann + "/albums_backup");
  EXPECT_EQ(s.AppVer, "1.1.9");
  EXPECT_EQ(s.AppSite, AppSite());
  EXPECT_EQ(s.AppUrl, AppUrl());
  EXPECT_EQ(s.Email, AppEmail());
  // Count() returns a result that is dereferenced here.
  EXPECT_EQ(*svc.data().Count(), 0) << "reading stores nothing";

  // Recomputed on every read: the language is asked for anew.
  EnvGuard none1("LANGUAGE", nullptr), none2("LC_ALL", nullptr), none3("LC_MESSAGES", nullptr),
      none4("LANG", nullptr);
  // With all four language variables unset, the locale falls back to "und".
  EXPECT_EQ(svc.GetSetting().Locale, "und");
}

TEST_P(SettingSvcTest, SavesInsertsThenUpdatesAndKeepsFixedValuesOut) {
  const SettingSvc svc = Service();
  Setting s = svc.GetSetting();
  s.Theme = "light";
  s.AppVer = "9.9.9";
  s.AppSite = "http://elsewhere.example";
  ASSERT_TRUE(svc.SaveSetting(s).ok());
  const Setting saved = svc.GetSetting();
  // Id 0 marks a setting that was never stored; the insert gives it a new one.
  EXPECT_NE(saved.Id, 0) << "a fresh identifier";
  EXPECT_EQ(saved.Theme, "light");
  EXPECT_EQ(saved.AppVer, "1.1.9");
  EXPECT_EQ(saved.AppSite, AppSite());

  Setting again = saved;
  again.PageSize = 50;
  ASSERT_TRUE(svc.SaveSetting(again).ok());
  // The second save carries the Id of the first, so it updates that row instead of adding one.
  EXPECT_EQ(*svc.data().Count(), 1);
  EXPECT_EQ(svc.GetSetting().PageSize, 50);
}

TEST_P(SettingSvcTest, TheSmallestIdentifierWins) {
  const SettingSvc svc = Service();
  Setting a = DefaultSetting(), b = DefaultSetting();
  a.Id = 200, a.Theme = "light";
  b.Id = 100, b.Theme = "dark";
  // Rows are saved straight through the data service with preset identifiers; 200 goes in first,
  // so the result shows the choice follows the Id, not the order of insertion.
  ASSERT_TRUE(svc.data().Save(&a).ok());
  ASSERT_TRUE(svc.data().Save(&b).ok());
  EXPECT_EQ(svc.GetSetting().Id, 100);
}

TEST_P(SettingSvcTest, EverySaveAnnouncesTheStorageFolder) {
  const SettingSvc svc = Service();
  std::mutex mu;
  std::vector<std::string> dirs;
  // The handler may run on the bus's own thread, hence the mutex; "?" stands in when the event has
  // no "dir" key.
  svc.data().svc().Sub("setting.save", [&](const Event& e) {
    std::lock_guard lock(mu);
    dirs.push_back(e.data.value("dir", "?"));
    return Status();
  });
  Setting s = DefaultSetting();
  s.StorageDir = "/media/photos";
  ASSERT_TRUE(svc.SaveSetting(s).ok());
  // A save whose folder did not change still publishes the event.
  ASSERT_TRUE(svc.SaveSetting(svc.GetSetting()).ok());  // the folder unchanged
  // Waits until the bus has delivered both events before they are read.
  svc.data().svc().bus().WaitIdle();
  std::lock_guard lock(mu);
  EXPECT_EQ(dirs, (std::vector<std::string>{"/media/photos", "/media/photos"}));
}

QUILLET_ON_BOTH_DATABASES(SettingSvcTest);

}  // namespace
}  // namespace quillet
