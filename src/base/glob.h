// Finding media files below a folder. Runs on the caller's thread.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

/// The name patterns of the media extensions, "*" + extension, in the order
/// of kMediaExts.
std::vector<std::string> MediaPatterns();

/// Whether a link to a file counts as the file. Links to folders are never
/// walked.
enum class FileLinks { kTaken, kLeftOut };

/// The files below `root`, root included, whose names match one of
/// `patterns` (case-sensitive shell patterns over the name only), links to
/// regular files among them unless `links` leaves them out. Folders
/// are walked root first, each folder's entries in byte order of their
/// names, descending where a sub-folder comes in that order; within a
/// folder the matches are grouped by pattern, in the order of the
/// patterns. Folder names are taken literally, whatever they contain. A
/// folder that cannot be read, or a missing root, gives no paths.
std::vector<std::string> Glob(std::string_view root, std::span<const std::string> patterns,
                              FileLinks links = FileLinks::kTaken);

/// Whether a walk goes into names that start with ".".
enum class Hidden { kWalked, kSkipped };

/// Calls `visit` with the path of each file below `root` whose name
/// matches one of `patterns`, as Glob takes it (regular files, links to
/// them unless `links` leaves them out, links to folders never walked),
/// but in the plain byte order of the names of each folder, a sub-folder
/// walked where it comes in that order; with kSkipped, files and folders
/// whose names start with "." are passed over. Reads at most `limit`
/// entries of folders (files and folders, whatever their names), so that
/// a walk of a whole drive ends soon: false when it stopped there, true
/// when it read every entry. A folder that cannot be read gives nothing.
bool WalkFiles(std::string_view root, std::span<const std::string> patterns, FileLinks links,
               Hidden hidden, size_t limit, const std::function<void(const std::string&)>& visit);

}  // namespace quillet
