/*
 * Moves whole files between disk and memory with POSIX calls, reports errno failures as HRESULTs,
 * and cuts wide text into lines. A read gathers its bytes in a local string and hands them over at
 * the end. A write sends them through WriteAll to a temporary file, then flushes, closes and
 * renames it, in that order.
 */
#include "library/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>

namespace Quenda {
namespace {

HRESULT HrFromErrno(int e) {
  switch (e) {
    case ENOENT: return HR_FILE_NOT_FOUND;
    case ENOTDIR: return HR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return E_ACCESSDENIED;
    case ENOSPC:
    case EDQUOT: return HR_DISK_FULL;
    case ENOMEM: return E_OUTOFMEMORY;
    default: return E_FAIL;
  }
}

// write may take fewer bytes than asked: if 4 of 10 go out, the next call starts at p + 4 with n =
// 6. On false, errno still holds the code that WriteFileAtomically reads.
bool WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

HRESULT ReadWholeFile(const std::filesystem::path& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return HrFromErrno(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return HrFromErrno(e);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return E_FAIL;
  }
  std::string data;
  try {
    // The size is only a hint; the loop reads until read returns 0, so a file that grows meanwhile
    // is still taken to its end.
    data.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
      ssize_t r = ::read(fd, buf, sizeof buf);
      if (r < 0) {
        if (errno == EINTR) continue;
        int e = errno;
        ::close(fd);
        return HrFromErrno(e) == E_OUTOFMEMORY ? E_OUTOFMEMORY : E_FAIL;
      }
      if (r == 0) break;
      data.append(buf, static_cast<std::size_t>(r));
    }
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return E_OUTOFMEMORY;
  } catch (const std::length_error&) {
    ::close(fd);
    return E_OUTOFMEMORY;
  }
  ::close(fd);
  out.swap(data);
  return S_OK;
}

HRESULT WriteFileAtomically(const std::filesystem::path& path, const std::string& bytes) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path dir = path.parent_path();
  // A bare file name has no parent; rename needs both names on one file system, so the temporary
  // file goes beside the target.
  if (dir.empty()) dir = ".";
  std::string tmpName = "." + path.filename().string() + "." + std::to_string(::getpid()) + "." +
                        std::to_string(counter.fetch_add(1)) + ".tmp";
  std::filesystem::path tmp = dir / tmpName;

  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return HrFromErrno(errno);
  bool ok = WriteAll(fd, bytes.data(), bytes.size());
  // Saved at once, because the later close and unlink may overwrite errno.
  int e = errno;
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    e = errno;
  }
  // close can report a late write error; it counts only when nothing failed earlier, so the first
  // error is returned.
  if (::close(fd) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return HrFromErrno(e);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    e = errno;
    ::unlink(tmp.c_str());
    return HrFromErrno(e);
  }
  // Make the rename itself durable.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return S_OK;
}

std::vector<std::wstring> SplitTextLines(std::wstring_view text, bool dropEmpty) {
  std::vector<std::wstring> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find(L'\n', start);
    std::size_t end = lf == std::wstring_view::npos ? text.size() : lf;
    std::wstring line(text.substr(start, end - start));
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    if (!dropEmpty || !line.empty()) out.push_back(std::move(line));
    // Without this, npos + 1 would wrap to 0 and the text would be split again from its start.
    if (lf == std::wstring_view::npos) break;
    start = lf + 1;
  }
  return out;
}

}  // namespace Quenda
