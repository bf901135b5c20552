/*
 * Answers questions about a path and opens or lists what it names. Name and type are cut from the
 * stored string alone, while the date and the file or folder checks ask the file system on each
 * call, so their answers can change. The open functions give null when their checks fail.
 */
#include "library/library_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "platform/core/text.h"
#include "platform/storage/file_kind.h"

namespace Quenda {
namespace {
constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000LL;

// FILETIME counts 100 ns steps, so a second adds 10,000,000 and nsec / 100 drops the rest: 1 s and
// 250 ns add 10,000,002 to the epoch offset.
std::int64_t ToFileTime(std::int64_t sec, std::int64_t nsec) {
  return kUnixEpochAsFileTime + sec * 10000000LL + nsec / 100;
}
}  // namespace

std::filesystem::path ToFsPath(const std::wstring& path) {
  return std::filesystem::path(vp::WideToUtf8(path));
}

std::wstring LibraryFile::Name() const {
  std::size_t slash = path_.find_last_of(L'/');
  std::wstring name = slash == std::wstring::npos ? path_ : path_.substr(slash + 1);
  if (name.empty() && !path_.empty()) {
    // "dir/": the name of the folder itself.
    std::wstring trimmed = path_;
    while (trimmed.size() > 1 && trimmed.back() == L'/') trimmed.pop_back();
    // For "/" the loop above stops at one character and nothing follows that slash, so the root
    // has an empty name, which PLItem refuses.
    std::size_t s = trimmed.find_last_of(L'/');
    name = s == std::wstring::npos ? trimmed : trimmed.substr(s + 1);
  }
  return name;
}

std::wstring LibraryFile::FileType() const {
  std::wstring name = Name();
  std::size_t dot = name.find_last_of(L'.');
  // A leading dot marks a hidden name, not an extension: ".profile" gives nothing, "a.tar.gz"
  // gives ".gz".
  if (dot == std::wstring::npos || dot == 0) return L"";
  return name.substr(dot);
}

std::int64_t LibraryFile::DateCreated() const {
  std::string p = vp::WideToUtf8(path_);
#ifdef STATX_BTIME
  struct statx sx {};
  if (::statx(AT_FDCWD, p.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) == 0) {
    // statx can succeed without a birth time; stx_mask tells whether the field was filled.
    if (sx.stx_mask & STATX_BTIME) return ToFileTime(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
    return ToFileTime(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  }
  return 0;
#else
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return ToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
#endif
}

bool LibraryFile::IsRegularFile() const {
  std::error_code ec;
  return !path_.empty() && std::filesystem::is_regular_file(ToFsPath(path_), ec);
}

bool LibraryFile::IsFolder() const {
  std::error_code ec;
  return !path_.empty() && std::filesystem::is_directory(ToFsPath(path_), ec);
}

LibraryFileRef OpenFileFromPath(const std::wstring& path) {
  // System calls stop at a null character, so a path with one inside would open a different file
  // than Path() reports.
  if (path.empty() || path.find(L'\0') != std::wstring::npos) return nullptr;
  auto f = vp::MakeRef<LibraryFile>(path);
  // Only a regular file with data opens: a pipe, a device or a file of /proc
  // named in a list would block its reader or never end.
  return f->IsRegularFile() && vp::ClassifyPath(ToFsPath(path)) == vp::FileKind::Regular ? f : nullptr;
}

LibraryFileRef OpenFolderFromPath(const std::wstring& path) {
  if (path.empty() || path.find(L'\0') != std::wstring::npos) return nullptr;
  auto f = vp::MakeRef<LibraryFile>(path);
  return f->IsFolder() ? f : nullptr;
}

std::vector<LibraryFileRef> ListFolderFiles(const std::wstring& folder) {
  std::vector<LibraryFileRef> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(ToFsPath(folder), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // A separate error code, so that one unreadable entry is skipped without ending the loop
    // through ec.
    std::error_code e2;
    if (it->is_regular_file(e2)) out.push_back(vp::MakeRef<LibraryFile>(vp::Utf8ToWide(it->path().string())));
  }
  std::sort(out.begin(), out.end(), [](const LibraryFileRef& a, const LibraryFileRef& b) { return a->Path() < b->Path(); });
  return out;
}

}  // namespace Quenda
