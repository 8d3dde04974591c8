// MediaSvc: the media library. Import takes one photo or video from
// anywhere, fingerprints it, reads its attributes, files it below the
// storage folder under its date and digest and records it; the folder
// tree and the statistics read the library. Keeps no state between calls;
// any thread, several imports at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/fd.h"
#include "base/status.h"
#include "data/data_svc.h"
#include "data/srec.h"
#include "media/attrs.h"
#include "net/htp.h"
#include "places/places.h"
#include "records/media.h"
#include "services/library_mark.h"
#include "services/media_index.h"
#include "services/photo_hashes.h"
#include "services/setting_svc.h"

namespace quillet {

/// What an import gives: the record (none when the file could not be
/// filed) and the error, which may come with a record: a duplicate whose
/// move to "recyclebin" failed, or a new record whose insert failed after
/// its file was filed.
/// The error of a folder and name from the pages that name no file of the
/// library; the pages show it through their message tables.
inline constexpr const char* kNotLibraryFile = "notLibraryFile";

/// The regular file `dir`/`name` below `storage`, opened for reading
/// through no link, or the kNotLibraryFile error (logged) when the folder
/// and name, which come from the pages, name anything else: "..", an
/// absolute path, a folder, a link (to a file or folder that may lie
/// anywhere), nothing.
Result<Fd> OpenLibraryFile(const std::string& storage, const std::string& dir,
                           const std::string& name);
/// The path of that file, as OpenLibraryFile finds it.
Result<std::string> LibraryFile(const std::string& storage, const std::string& dir,
                                const std::string& name);

/// Where the file an import was given went.
enum class Filing {
  kLeft,      // where it was: see the error, or source_kept
  kUnread,    // where it was: it could not be read
  kFiled,     // below the storage folder, under a new record
  kRecycled,  // its bytes were the library's already: into the recycle folder
  kInPlace,   // the library's own file, at its own place, recorded already
};

struct Imported {
  std::shared_ptr<Media> media;
  Status error;
  /// Filed and recorded, but the source could not be deleted (a read-only
  /// card or folder): it is still where it was.
  bool source_kept = false;
  Filing filing = Filing::kLeft;
};

/// A page of the look-alike list.
struct SimilarPage {
  Refs<Media> rows;
  std::vector<int64_t> groups;  // by row: its group's number in the whole list, from 0
  int64_t count = 0;            // photos in the whole list
};

/// Files and records of the library.
struct MediaStat {
  int64_t files = 0;
  int64_t medias = 0;
};

class MediaSvc {
 public:
  /// `htp` reaches the location service; without one, positions are
  /// resolved on this machine (places/places.h).
  /// Makes what the database keeps beside the media table for quick lists
  /// when it is missing (see media_index.h): once, at the first start.
  MediaSvc(DataSvc<Media> data, const SettingSvc& settings, const HtpClient* htp);

  /// Imports the file at `path`. A file already in the library at its own
  /// place answers its record; one whose content the library has goes to
  /// "recyclebin" and answers the record it duplicates. Otherwise the file
  /// moves to <storage>/<Dir>/<Name> and its new record is answered. The
  /// record may come with an error (see Imported).
  Imported ImportMedia(std::string_view path) const;

  /// The pages' list of media: `conditions` holds "fulltext" (a record
  /// matches when its name, make, model or address contains the text, "%"
  /// and "_" keeping their pattern meaning), "page", "size", "order" and
  /// containment tests on columns ("dir", "type"); records of equal order
  /// come by id, in the order's direction. The rows of the page and the
  /// number of matches.
  Result<Page<Media>> ListMedias(nlohmann::json conditions) const;
  /// The folder tree of the media of `type`: year nodes, newest first,
  /// each with its folders, newest first, described by their places.
  Result<Refs<Srec>> ListMediaDirs(std::string_view type) const;

  /// Media files in the storage folder (less "recyclebin" and
  /// "thumbnails") and media records.
  Result<MediaStat> StatMedias() const;

  /// Writes a copy of the media's file beside it with the record's date
  /// and position, imports the copy as a new media and locates it. The
  /// unedited media stays as it was. Answers the record of the copy as the
  /// library holds it: the new one, or, for a copy whose bytes the library
  /// had already, the record of those.
  Result<Media> SaveMedia(const Media& edited) const;
  /// Finds the address at the record's position, in the settings'
  /// language, through the location service or, without one, on this
  /// machine, and saves it in the record; a record without a position (or,
  /// on this machine, with one that is no number) is left alone. Whether
  /// an address was found (its text is not empty).
  Result<bool> UpdateMediaLocation(Media record) const;
  /// Empties the address text of every record, so that the next location
  /// job resolves them all again. The number of records that had one.
  Result<int64_t> ResetMediaLocations() const;
  /// Moves the media's file to "recyclebin" (a missing file is no error)
  /// and deletes its record.
  Status RemoveMedia(int64_t id) const;

  /// The photos that have a look-alike (picture hashes closer than
  /// `threshold` bits) in their look-alike groups, one page at a time, and
  /// how many photos there are. A group's photos come together, the one
  /// best worth keeping first (the largest picture, then the oldest by
  /// date taken and id), then the others in the same order; the groups
  /// come newest first by their first photo's date taken and id, which no
  /// removal in another group changes. Page 1 computes the list and keeps
  /// it for 300 s; later pages read the kept list.
  Result<SimilarPage> ListSimilarMedias(int64_t page, int64_t size, int64_t threshold) const;
  /// RemoveMedia, then forgets the kept list of look-alikes.
  Status RemoveSimilarMedia(int64_t id) const;

  const DataSvc<Media>& data() const { return data_; }
  /// Which of the parts of media_index.h the library has.
  const MediaIndexes& indexes() const { return indexes_; }
  const SettingSvc& settings() const { return *settings_; }
  /// The markers of the library's storage and backup folders.
  const LibraryMark& mark() const { return mark_; }

 private:
  // Saves the address fields and the position of `record`.
  Status SaveAddress(const Media& record, const Address& place) const;

  DataSvc<Media> data_;
  LibraryMark mark_{data_};
  const SettingSvc* settings_;
  const HtpClient* htp_;
  MediaIndexes indexes_;
  std::shared_ptr<PhotoHashes> hashes_;
};

/// Fills the fields that come from an image's attributes: camera, size,
/// orientation, date (and with it Dir and Name), exposure and position.
void SetImageFields(const Attrs& attrs, const std::string& digest, const std::string& ext,
                    Media& m);
/// Fills a video's date (and with it Dir and Name), then its size and
/// rotation, from its attributes.
void SetVideoFields(const Attrs& attrs, const std::string& digest, const std::string& ext,
                    Media& m);

/// The media service of the program on `db`, its table brought up to date.
std::shared_ptr<MediaSvc> NewMediaSvc(Db& db, IdGenerator& ids, const SettingSvc& settings,
                                      const HtpClient* htp);

}  // namespace quillet
