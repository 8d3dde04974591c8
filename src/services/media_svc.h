// MediaSvc: the media library. Import takes one photo or video from
// anywhere, fingerprints it, reads its attributes, files it below the
// storage folder under its date and digest and records it; the folder
// tree and the statistics read the library. Keeps no state between calls;
// any thread, several imports at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/registry.h"
#include "base/status.h"
#include "data/data_svc.h"
#include "data/srec.h"
#include "records/media.h"
#include "services/setting_svc.h"

namespace quillet {

/// What an import gives: the record (none when the file could not be
/// filed) and the error, which may come with a record: a duplicate whose
/// move to "recyclebin" failed, or a new record whose insert failed after
/// its file was filed.
struct Imported {
  std::shared_ptr<Media> media;
  Status error;
};

/// Files and records of the library.
struct MediaStat {
  int64_t files = 0;
  int64_t medias = 0;
};

class MediaSvc {
 public:
  MediaSvc(DataSvc<Media> data, const SettingSvc& settings)
      : data_(std::move(data)), settings_(&settings) {}

  /// Imports the file at `path`. A file already in the library at its own
  /// place answers its record; one whose content the library has goes to
  /// "recyclebin" and answers the record it duplicates. Otherwise the file
  /// moves to <storage>/<Dir>/<Name> and its new record is answered. The
  /// record may come with an error (see Imported).
  Imported ImportMedia(std::string_view path) const;

  /// The folder tree of the media of `type`: year nodes, newest first,
  /// each with its folders, newest first, described by their places.
  Result<Refs<Srec>> ListMediaDirs(std::string_view type) const;

  /// Media files in the storage folder (less "recyclebin" and
  /// "thumbnails") and media records.
  Result<MediaStat> StatMedias() const;

  const DataSvc<Media>& data() const { return data_; }
  const SettingSvc& settings() const { return *settings_; }

 private:
  DataSvc<Media> data_;
  const SettingSvc* settings_;
};

/// Fills the fields that come from an image's attributes: camera, size,
/// orientation, date (and with it Dir and Name), exposure and position.
void SetImageFields(const std::map<std::string, std::string>& attrs, const std::string& digest,
                    const std::string& ext, Media& m);
/// Fills a video's date (and with it Dir and Name), then its size and
/// rotation, from its attributes.
void SetVideoFields(const std::map<std::string, std::string>& attrs, const std::string& digest,
                    const std::string& ext, Media& m);

/// The provider of the service registry.
Result<std::shared_ptr<MediaSvc>> NewMediaSvc(Registry& registry);

}  // namespace quillet
