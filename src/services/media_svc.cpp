#include "services/media_svc.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "base/beneath.h"
#include "base/clock.h"
#include "base/expr.h"
#include "base/files.h"
#include "base/glob.h"
#include "base/layout.h"
#include "base/log.h"
#include "base/text.h"
#include "media/attrs.h"
#include "media/dates.h"
#include "media/hash.h"
#include "places/places.h"

namespace quillet {

namespace {

const std::string* Find(const Attrs& attrs, const std::string& name) {
  const auto it = attrs.find(name);
  return it == attrs.end() ? nullptr : &it->second;
}

std::string Text(const Attrs& attrs, const std::string& name) {
  const std::string* v = Find(attrs, name);
  return v == nullptr ? "" : *v;
}

// A date in the EXIF form "YYYY:MM:DD hh:mm:ss", nothing before or after.
std::optional<detail::DateTime> ParseExifDate(std::string_view text) {
  if (text.size() != 19 || text[4] != ':' || text[7] != ':') return std::nullopt;
  return detail::ParseDateTime(text);
}

// Files the record under the date: Dir "YYYY/MM", Name "YYYYMMDDhhmmss_<digest><ext>".
void FileUnder(const detail::DateTime& t, const std::string& digest, const std::string& ext,
               Media& m) {
  char dir[16], stamp[32], taken[32];
  std::snprintf(dir, sizeof dir, "%04d/%02d", t.year, t.month);
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  std::snprintf(taken, sizeof taken, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  m.Dir = dir;
  m.Name = std::string(stamp) + "_" + digest + ext;
  m.DatetimeOriginal = taken;
}

// The first of `names` that is present, whatever its text.
const std::string* FirstPresent(const Attrs& attrs, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (const std::string* v = Find(attrs, n)) return v;
  }
  return nullptr;
}

// A position in degrees with six decimals, whatever the locale's decimal
// sign; "" for none or 0, and 0 for a text that does not start as a number.
std::string Coordinate(const Attrs& attrs, const std::string& name) {
  const std::string* v = Find(attrs, name);
  if (v == nullptr || *v == "0") return "";
  std::string_view text = *v;
  if (text.starts_with('+')) text.remove_prefix(1);
  double d = 0;
  if (std::from_chars(text.data(), text.data() + text.size(), d).ec != std::errc()) d = 0;
  return FixedText(d, 6);
}

// Whether the file at `path` may be deleted: its folder is writable.
bool Deletable(const std::string& path) {
  return CanWriteIn(DirName(path)).ok();
}

// Puts `path` into the recycle folder under its own name, or, when that is
// taken, the first free "name (2).ext", "name (3).ext"...: camera names
// repeat on every card, and what is there may be the only copy left, so
// nothing in the recycle folder is ever replaced. A source that cannot be
// deleted is left where it is and not copied at all. `recycled`, when
// given, receives where the file went.
Status Recycle(const std::string& path, const std::string& storage,
               std::string* recycled = nullptr) {
  if (Status s = CanWriteIn(DirName(path)); !s.ok()) {
    return ErrnoStatus("recycle: cannot delete", path, s.error_number());
  }
  if (Status s = MakeDirBelow(storage, kRecycleFolder); !s.ok()) return s;
  const std::string name = BaseName(path);
  const size_t dot = name.find_last_of('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string ext = stem.size() == name.size() ? "" : name.substr(dot);
  for (int n = 1; n <= 100000; ++n) {
    const std::string to =
        RecyclePath(storage, n == 1 ? name : stem + " (" + std::to_string(n) + ")" + ext);
    if (SameFile(path, to)) return Status();
    auto placed = CopyFileIfAbsent(path, to, Folders::kMustExist);
    if (!placed.ok()) return placed.status();
    if (*placed) {
      if (recycled != nullptr) *recycled = to;
      return Remove(path);
    }
  }
  return Status::Error("recycle " + path + ": no free name");
}

std::string LocalStamp(int64_t t, const char* format) {
  const std::tm tm = LocalTime(t).value_or(std::tm{});
  char buf[32];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

// Moves `src` to `dst` as MoveChecked of base/files.h does, the file being
// what was fingerprinted: the source is the file `before` described, taken
// before its digest was read, and has not changed since (a camera or a copy
// may still be writing it). A copy of a source changed within the last
// seconds is checked by its digest.
Result<Moved> MoveFingerprinted(const std::string& src, const std::string& dst,
                                const std::string& digest, const FileInfo& before) {
  const CopyCheck same_digest = [&](const std::string& temp) {
    auto copied = HashFile(temp);
    if (copied.ok() && *copied == digest) return Status();
    return Status::Error(src + " changed while it was imported; it stays where it is");
  };
  return MoveChecked(src, dst, before, same_digest);
}

// Puts a file placed at `placed` back at `source`, where it came from.
Status PutBack(const std::string& placed, const std::string& source) {
  auto renamed = RenameFileIfAbsent(placed, source, Folders::kMustExist);
  if (renamed.ok() && *renamed) return Status();
  auto copied = CopyFileIfAbsent(placed, source, Folders::kMustExist);
  if (!copied.ok()) return copied.status();
  if (!*copied) return Status::Error("put back " + placed + ": " + source + " is taken");
  return Remove(placed);
}

}  // namespace

void SetImageFields(const Attrs& attrs, const std::string& digest, const std::string& ext,
                    Media& m) {
  m.Make = Text(attrs, "Make");
  m.Model = Text(attrs, "Model");
  m.Width = Text(attrs, "Width");
  m.Height = Text(attrs, "Height");
  m.Orientation = Text(attrs, "Orientation");
  // Presence decides: a blank DateTimeOriginal is not replaced by the next.
  if (const std::string* date =
          FirstPresent(attrs, {"DateTimeOriginal", "DateTimeDigitized", "DateTime"})) {
    if (auto t = ParseExifDate(*date)) FileUnder(*t, digest, ext, m);
  }
  m.IsoSpeedRatings = Text(attrs, "ISOSpeedRatings");
  if (auto v = Eval(Text(attrs, "FocalLength")); v.ok()) m.FocalLength = FixedText(*v, 1) + " mm";
  if (auto v = Eval(Text(attrs, "FNumber")); v.ok()) m.FNumber = "f/" + FixedText(*v, 1);
  const std::string exposure = Text(attrs, "ExposureTime");
  if (const size_t slash = exposure.find('/'); slash != std::string::npos) {
    // The reciprocal, cut toward zero: 10/2000 is 1/200 sec.
    auto v = Eval(exposure.substr(slash + 1) + "/" + exposure.substr(0, slash));
    if (v.ok() && *v < 2147483648.0 && *v > -2147483649.0) {
      m.ExposureTime = "1/" + std::to_string(static_cast<long long>(*v)) + " sec";
    }
  }
  m.Lat = Coordinate(attrs, "GPSLatitude");
  m.Lon = Coordinate(attrs, "GPSLongitude");
}

void SetVideoFields(const Attrs& attrs, const std::string& digest, const std::string& ext,
                    Media& m) {
  // Its size and turn whether or not it is dated (encoders that know no
  // time leave both header times 0, which the reader leaves out).
  m.Width = Text(attrs, "Width");
  m.Height = Text(attrs, "Height");
  m.Orientation = Text(attrs, "Orientation");
  if (const std::string* date = FirstPresent(attrs, {"CreationTime", "ModificationTime"})) {
    if (auto t = ParseExifDate(*date)) FileUnder(*t, digest, ext, m);
  }
}

Imported MediaSvc::ImportMedia(std::string_view path_view) const {
  const std::string path(path_view);
  const Result<Setting> setting = settings_->ReadSetting();
  if (!setting.ok()) return {nullptr, setting.status()};
  const std::string& storage = setting->StorageDir;
  // Nothing is filed into a folder that is not the library's: an empty
  // mount point or a folder that vanished.
  if (Status s = mark_.CheckStorage(storage, Making::kAllowed); !s.ok()) return {nullptr, s};

  // The file as it was before its digest was read: the move checks that
  // it is still that file, so the copy need not be read again.
  const Result<FileInfo> st = StatPath(path);
  auto digest = HashFile(path);
  if (!digest.ok()) return {nullptr, digest.status(), false, Filing::kUnread};

  auto known = data_.Get(Cond("file_hash = ?", *digest));
  if (known.ok() && *known != nullptr) {
    const Media& record = **known;
    // The files themselves are compared, so a library file reached through
    // a link or a differently written path is never taken for a copy.
    if (SameFile(path, MediaPath(storage, record.Dir, record.Name))) {
      return {*known, {}, false, Filing::kInPlace};
    }
    if (!Deletable(path)) return {*known, {}, true};
    Status recycled = Recycle(path, storage);
    const Filing filing = recycled.ok() ? Filing::kRecycled : Filing::kLeft;
    return {*known, std::move(recycled), false, filing};
  }

  if (!st.ok()) return {nullptr, st.status(), false, Filing::kUnread};

  auto m = std::make_shared<Media>();
  m->FileHash = *digest;
  const std::string ext = LowerExtension(path);
  m->Dir = "0000";
  m->Name = LocalStamp(st->modified.sec, "%Y%m%d%H%M%S") + "_" + *digest + ext;
  m->Type = HasSuffix(path, kImageExts) ? "Image" : HasSuffix(path, kVideoExts) ? "Video" : "";
  m->Size = static_cast<int64_t>(st->size);
  m->ModificationTime = LocalStamp(st->modified.sec, "%Y-%m-%d %H:%M:%S");

  Attrs attrs;
  if (Status s = ReadAttrs(path, &attrs); !s.ok()) LogError(s.message());
  if (m->Type == "Image") {
    SetImageFields(attrs, *digest, ext, *m);
    auto hash = HashImage(path, kPerceptionHash);
    m->ImageHash.value = hash.ok() ? *hash : 0;
  } else if (m->Type == "Video") {
    SetVideoFields(attrs, *digest, ext, *m);
  }

  const std::string target = MediaPath(storage, m->Dir, m->Name);
  bool kept = false, recycled = false;
  if (!SameFile(path, target)) {
    if (Status s = MakeDirBelow(storage, m->Dir); !s.ok()) return {nullptr, s};
    auto moved = MoveFingerprinted(path, target, *digest, *st);
    if (!moved.ok()) return {nullptr, moved.status()};
    // The folder may have gone between the check and the move: a file that
    // went into an empty mount point goes back, and nothing is recorded.
    if (*moved != Moved::kNot) {
      if (Status gone = mark_.StorageStillThere(storage); !gone.ok()) {
        const Status undone = *moved == Moved::kMoved ? PutBack(target, path) : Remove(target);
        if (!undone.ok()) LogError(undone.message());
        return {nullptr, gone};
      }
    }
    if (*moved == Moved::kNot) {
      // The target holds this content already (its name is the digest):
      // another import filed it first. Keep it; this copy is a duplicate.
      if (!Deletable(path)) return {nullptr, {}, true};
      if (Status s = Recycle(path, storage); !s.ok()) return {nullptr, s};
    }
    kept = *moved == Moved::kCopied;
    recycled = *moved == Moved::kNot;
  }
  Status saved = data_.Save(m);
  return {m, saved, kept && saved.ok(), recycled ? Filing::kRecycled : Filing::kFiled};
}

Result<MediaStat> MediaSvc::StatMedias() const {
  const Setting setting = settings_->GetSetting();
  MediaStat stat;
  stat.files = static_cast<int64_t>(LibraryFiles(setting.StorageDir).size());
  auto count = data_.Count();
  if (!count.ok()) return count.status();
  stat.medias = *count;
  return stat;
}

Result<Fd> OpenLibraryFile(const std::string& storage, const std::string& dir,
                           const std::string& name) {
  const std::optional<std::string> rel = RelativeBelow(dir + "/" + name);
  Result<Fd> file = rel && !storage.empty()
                        ? OpenFileBelow(storage, *rel)
                        : Result<Fd>(ErrnoStatus("open", dir + "/" + name, EINVAL));
  if (!file.ok()) {
    LogWarn("not a file of the library",
            {{"error", kNotLibraryFile}, {"dir", dir}, {"name", name}, {"reason", file.message()}});
    return Status::Error(kNotLibraryFile);
  }
  return file;
}

Result<std::string> LibraryFile(const std::string& storage, const std::string& dir,
                                const std::string& name) {
  if (Result<Fd> file = OpenLibraryFile(storage, dir, name); !file.ok()) return file.status();
  return JoinPath(storage, *RelativeBelow(dir + "/" + name));
}

Result<Media> MediaSvc::SaveMedia(const Media& edited) const {
  const Result<Setting> setting = settings_->ReadSetting();
  if (!setting.ok()) return setting.status();
  if (Status s = mark_.CheckStorage(setting->StorageDir, Making::kNever); !s.ok()) return s;
  // Never a file elsewhere on the machine to read or write beside: the
  // copy is made from the file opened below the storage folder through no
  // link.
  const Result<Fd> file = OpenLibraryFile(setting->StorageDir, edited.Dir, edited.Name);
  if (!file.ok()) return file.status();
  const std::string src =
      JoinPath(setting->StorageDir, *RelativeBelow(edited.Dir + "/" + edited.Name));
  const size_t dot = edited.Name.find_last_of('.');
  const std::string dst = src + (dot == std::string::npos ? "" : edited.Name.substr(dot));
  // A media without a date keeps none: an empty date is not written.
  Attrs edits = {{"GPSLatitude", edited.Lat}, {"GPSLongitude", edited.Lon}};
  if (!edited.DatetimeOriginal.empty()) edits["DateTimeOriginal"] = edited.DatetimeOriginal;
  if (Status s = WriteAttrs(*file, src, dst, edits); !s.ok()) return s;
  const Imported imported = ImportMedia(dst);
  if (!imported.error.ok()) return imported.error;
  if (imported.media == nullptr) return Status::Error("the edited copy was not imported");
  // The edit is saved: an address that cannot be had now (the service is
  // down) is left for the locations job.
  if (Status s = UpdateMediaLocation(*imported.media).status(); !s.ok()) {
    LogWarn("saved, but the address was not found",
            {{"id", std::to_string(imported.media->Id)}, {"error", s.message()}});
  }
  // Read again, with the address just found and the summary made on reading.
  auto stored = data_.Get(imported.media->Id);
  if (stored.ok() && *stored != nullptr) return **stored;
  return *imported.media;
}

Result<bool> MediaSvc::UpdateMediaLocation(Media record) const {
  if (record.Lat.empty() || record.Lon.empty()) return false;
  const Setting setting = settings_->GetSetting();
  if (htp_ == nullptr) {
    // Resolved on this machine. A position that is no number leaves the
    // record as it is, as one without a position does.
    double lat = 0, lon = 0;
    if (!ParseDegrees(record.Lat, 90, lat) || !ParseDegrees(record.Lon, 180, lon)) return false;
    const Result<const Gazetteer*>& places = Gazetteer::Shared();
    if (!places.ok()) return places.status();
    const Address place = (*places)->Resolve(lat, lon, PlaceLanguageOf(setting.Locale));
    if (Status s = SaveAddress(record, place); !s.ok()) return s;
    return !place.addr.empty();
  }
  const std::string address =
      setting.AppUrl + "/api/locations/" + record.Lat + "," + record.Lon + "/" + setting.Locale;
  Address place;
  const HtpDecoder decode = [&place](const nlohmann::json& j) -> Status {
    const nlohmann::json* data = FindMember(j, "data");
    if (data == nullptr || data->is_null()) return Status();
    if (!data->is_object()) return Status::Error("the location answer's data is not an object");
    const std::pair<const char*, std::string*> fields[] = {
        {"addr", &place.addr}, {"country", &place.country},   {"province", &place.province},
        {"city", &place.city}, {"district", &place.district}, {"street", &place.street}};
    for (const auto& [name, out] : fields) {
      const nlohmann::json* v = FindMember(*data, name);
      if (v == nullptr || v->is_null()) continue;
      if (!v->is_string())
        return Status::Error(std::string("the location's ") + name + " is not a text");
      *out = v->get<std::string>();
    }
    return Status();
  };
  HtpHeaders headers;
  headers.emplace("appKey", htp_->options().app_key);
  if (Status s = htp_->Get(address, headers, decode); !s.ok()) return s;
  // The service writes its text as a Chinese address is written, its parts
  // run together: in English the parts are joined as English writes them.
  // Its own text stays when it sends no parts, or in Chinese.
  const PlaceLanguage language = PlaceLanguageOf(setting.Locale);
  if (std::string composed = ComposeAddress(place, language);
      !composed.empty() && (language == PlaceLanguage::kEnglish || place.addr.empty())) {
    place.addr = std::move(composed);
  }
  if (Status s = SaveAddress(record, place); !s.ok()) return s;
  return !place.addr.empty();
}

Status MediaSvc::SaveAddress(const Media& record, const Address& place) const {
  // Only the position and its address: a record removed meanwhile (the
  // locations job holds its list for long) stays removed, and other
  // columns keep what was saved since.
  return data_.Update({{"addr", Value(place.addr)},
                       {"country", Value(place.country)},
                       {"province", Value(place.province)},
                       {"city", Value(place.city)},
                       {"district", Value(place.district)},
                       {"street", Value(place.street)},
                       {"lat", Value(record.Lat)},
                       {"lon", Value(record.Lon)}},
                      Args().Where("id = ?", record.Id));
}

Result<int64_t> MediaSvc::ResetMediaLocations() const {
  // Only the records that have an address are written: their number is the
  // answer, and the search index is not rewritten for the others.
  const Args having = Args().Where(Quote("addr") + " != ?", std::string());
  auto count = data_.Count(having);
  if (!count.ok()) return count.status();
  if (Status s = data_.Update({{"addr", Value(std::string())}}, having); !s.ok()) return s;
  return *count;
}

Status MediaSvc::RemoveMedia(int64_t id) const {
  const Result<Setting> setting = settings_->ReadSetting();
  if (!setting.ok()) return setting.status();
  auto found = data_.Get(id);
  if (!found.ok()) return found.status();
  if (*found == nullptr)
    return Status::Error(std::string(kMediaNotFound) + ": " + std::to_string(id));
  // A file that is not there because its drive is not is not a file the
  // user deleted: the record stays.
  if (Status s = mark_.CheckStorage(setting->StorageDir, Making::kNever); !s.ok()) return s;
  const Media& m = **found;
  const std::string file = MediaPath(setting->StorageDir, m.Dir, m.Name);
  std::string recycled;
  if (Exist(file)) {
    if (Status s = Recycle(file, setting->StorageDir, &recycled); !s.ok()) return s;
  }
  if (Status s = data_.Purge(id); !s.ok()) {
    // The record stays (its database's drive may be full), and with it
    // its file: a removal that fails changes nothing.
    if (!recycled.empty()) {
      auto back = RenameFileIfAbsent(recycled, file);
      if (!back.ok() || !*back) {
        LogWarn("the record stays, but its file is in recyclebin",
                {{"path", recycled}, {"error", back.ok() ? "taken" : back.message()}});
      }
    }
    return s;
  }
  // The kept list of look-alikes would page through the removed photo.
  data_.svc().Delete(data_.svc().GetFullKey("similars"));
  return Status();
}

Status MediaSvc::RemoveSimilarMedia(int64_t id) const {
  return RemoveMedia(id);
}

MediaSvc::MediaSvc(DataSvc<Media> data, const SettingSvc& settings, const HtpClient* htp)
    : data_(std::move(data)),
      settings_(&settings),
      htp_(htp),
      indexes_(PrepareMediaIndexes(data_.session())),
      hashes_(std::make_shared<PhotoHashes>(data_.session(), indexes_.changes)) {}

std::shared_ptr<MediaSvc> NewMediaSvc(Db& db, IdGenerator& ids, const SettingSvc& settings,
                                      const HtpClient* htp) {
  return std::make_shared<MediaSvc>(NewDataSvc<Media>("olvan:medias", db, ids), settings, htp);
}

}  // namespace quillet
