// The layout of a storage folder, named in one place: where a media's file
// lies, where removed and duplicate files go, where video posters are kept,
// and which media files are the library's. Pure functions of paths; any
// thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/glob.h"

namespace quillet {

/// Removed media and duplicates found at import.
inline constexpr std::string_view kRecycleFolder = "recyclebin";
/// Video posters, made once by the media handler.
inline constexpr std::string_view kPosterFolder = "thumbnails";

/// The hidden files that mark a library's storage folder and its backup
/// folder as its own; no media pattern takes them.
inline constexpr std::string_view kLibraryMarker = ".quillet-library";
inline constexpr std::string_view kBackupMarker = ".quillet-backup";

/// The file of the media filed as `dir`/`name` in `storage`.
std::string MediaPath(std::string_view storage, std::string_view dir, std::string_view name);
/// Where a file named `name` goes when it is removed or found twice.
std::string RecyclePath(std::string_view storage, std::string_view name);
/// The poster of the video at `video` below the storage folder (such as
/// "2024/05/v.mp4"), below the storage folder: the poster folder, the
/// video's path, ".png". Two videos of one name in two folders have two
/// posters; a video directly in the storage folder keeps the poster it
/// always had.
std::string PosterBelow(std::string_view video);
/// PosterBelow joined to `storage`.
std::string PosterPath(std::string_view storage, std::string_view video);

/// Whether the library's files include the posters.
enum class Posters { kLeftOut, kKept };

/// Whether LibraryFiles leaves out the media file at `path`.
bool LeftOutOfLibrary(std::string_view path, Posters posters = Posters::kLeftOut);

/// The media files below `folder`, less any path that holds the recycle
/// folder's name and, unless kept, the poster folder's. Links are left out
/// unless taken: a link in the storage folder is no media of the library
/// (its target may be any file of the machine); a chosen import folder
/// takes links to files as the files.
std::vector<std::string> LibraryFiles(const std::string& folder,
                                      Posters posters = Posters::kLeftOut,
                                      FileLinks links = FileLinks::kLeftOut);

}  // namespace quillet
