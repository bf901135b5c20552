// What a path names, for the open road, and the temporaries earlier runs left.
#pragma once
#include <filesystem>
#include <string>

namespace vp {

// A regular file (or a folder) is opened; anything else is refused before it
// is opened, since a pipe, a device or a file of the kernel's pseudo file
// systems (/proc, /sys, ...) can block a reader for ever or never end.
enum class FileKind { Regular, Folder, Missing, Pipe, Device, Socket, Special, Unreadable };
// The kind of path; why (when given) says in words what it is when it is not
// Regular or Folder, e.g. "it is a pipe (FIFO), not a file". Nothing is opened.
FileKind ClassifyPath(const std::filesystem::path& path, std::string* why = nullptr);

// Removes, from the folder itself (not its sub-folders), the temporaries that
// a killed save or download left: ".<name>.tmp.XXXXXX", ".<name>.<pid>.<n>.tmp",
// "<name>.dl<n>.part" and "DlStyle.eqvdat.new" / "DlStyle.eqvdat.part", when
// they are older than this process. The number removed.
int RemoveLeftTemporaries(const std::filesystem::path& folder);

}  // namespace vp
