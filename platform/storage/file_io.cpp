/*
 * Reads, writes, decodes and classifies files, and clears away temporaries that earlier runs left
 * behind. Failed system calls in reading and writing come back as an HRESULT made from errno, so
 * errno is used or saved before another call can change it. Reading takes a size limit and fills
 * the result only on success; writing goes through a temporary file and a rename. The decoders
 * refuse malformed text instead of substituting characters.
 */
#include "platform/storage/file_io.h"
#include "platform/storage/file_kind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>

#include "platform/core/text.h"

namespace vp {

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Returns false with errno as the failed write left it, which WriteFileAtomic relies on.
bool WriteAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take only part of the bytes; go on with the rest.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

HRESULT GetFileSize(const std::filesystem::path& path, std::uint64_t& size) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return HrFromErrno(errno);
  if (!S_ISREG(st.st_mode)) return E_ACCESSDENIED;
  size = static_cast<std::uint64_t>(st.st_size);
  return S_OK;
}

HRESULT ReadFileBytes(const std::filesystem::path& path, std::string& out, std::uint64_t maxBytes) {
  out.clear();
  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) return HrFromErrno(errno);
  struct stat st;
  if (::fstat(f.fd, &st) != 0) return HrFromErrno(errno);
  if (S_ISDIR(st.st_mode)) return E_ACCESSDENIED;
  std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  // Tested before the buffer is allocated, so a file over the limit costs no memory; the caller
  // gets the same code as for a failed allocation.
  if (size > maxBytes || size > out.max_size()) return E_OUTOFMEMORY;
  // A local buffer, so out stays empty when a read fails midway.
  std::string buf;
  try {
    buf.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  std::size_t got = 0;
  // read may return less than asked, so it repeats up to the size fstat gave; bytes appended to
  // the file later are left out.
  while (got < buf.size()) {
    ssize_t n = ::read(f.fd, buf.data() + got, buf.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return HrFromErrno(errno);
    }
    if (n == 0) break;  // the file shrank meanwhile
    got += static_cast<std::size_t>(n);
  }
  buf.resize(got);
  out = std::move(buf);
  return S_OK;
}

HRESULT WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  // The temporary lies in the target's folder because rename can't cross file systems. mkostemp
  // replaces the six X in place, so tmpl then holds the real name.
  std::string tmpl = (folder / ("." + path.filename().string() + ".tmp.XXXXXX")).string();
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return HrFromErrno(errno);
  struct stat st;
  // mkostemp gives access to the owner alone, so the file gets the permission bits of the one it
  // replaces, or 0644 when there is none.
  mode_t mode = 0644;
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  ::fchmod(fd, mode);
  // Flushed before the rename, so that after a crash the name doesn't lead to contents that never
  // reached the disk.
  bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0;
  // Saved now, since close and unlink may change errno.
  int err = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && ::rename(tmpl.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(tmpl.c_str());
    return err ? HrFromErrno(err) : E_FAIL;
  }
  // The new name is an entry of the folder and is flushed separately. The file is already in
  // place, so a failure here is not reported.
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return S_OK;
}

namespace {

bool DecodeUtf8Strict(std::string_view s, std::wstring& out) {
  out.clear();
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<wchar_t>(c));
      ++i;
      continue;
    }
    int len;
    char32_t cp;
    // C0 and C1 could start only overlong forms, and bytes above F4 only values past 10FFFF, so
    // neither is accepted as a first byte.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (int k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      // Each further byte adds 6 bits: E2 82 AC gives 2, then 82, then 20AC in hex.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses forms longer than needed, values above 10FFFF and surrogates, which UTF-8 may not
    // encode.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    out.push_back(static_cast<wchar_t>(cp));
    i += static_cast<std::size_t>(len);
  }
  return true;
}

bool DecodeUtf16Strict(std::string_view s, bool bigEndian, std::wstring& out) {
  if (s.size() % 2 != 0) return false;
  out.clear();
  auto unit = [&](std::size_t i) -> char16_t {
    unsigned char a = static_cast<unsigned char>(s[i]), b = static_cast<unsigned char>(s[i + 1]);
    return bigEndian ? static_cast<char16_t>((a << 8) | b) : static_cast<char16_t>((b << 8) | a);
  };
  for (std::size_t i = 0; i < s.size(); i += 2) {
    char16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 2 >= s.size()) return false;
      char16_t lo = unit(i + 2);
      if (lo < 0xDC00 || lo > 0xDFFF) return false;
      // Joins a surrogate pair: D83D DE00 gives 10000 + F400 + 200 = 1F600 in hex. The extra step
      // below skips the low half.
      out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00)));
      i += 2;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return false;
    } else {
      out.push_back(static_cast<wchar_t>(u));
    }
  }
  return true;
}

}  // namespace

bool DecodeTextStrict(std::string_view bytes, std::wstring& out) {
  // A byte-order mark chooses the decoding and is cut off; text without one is taken as UTF-8.
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return DecodeUtf8Strict(bytes.substr(3), out);
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") return DecodeUtf16Strict(bytes.substr(2), false, out);
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") return DecodeUtf16Strict(bytes.substr(2), true, out);
  return DecodeUtf8Strict(bytes, out);
}

// stat follows links, so a link is judged by its target and a dangling one is Missing. why is left
// untouched for a folder and for a regular file.
FileKind ClassifyPath(const std::filesystem::path& path, std::string* why) {
  auto say = [&](FileKind kind, std::string text) {
    if (why) *why = std::move(text);
    return kind;
  };
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    const int e = errno;
    if (e == ENOENT || e == ENOTDIR) return say(FileKind::Missing, "it does not exist");
    return say(FileKind::Unreadable, std::string("it cannot be looked at (") + std::strerror(e) + ")");
  }
  if (S_ISDIR(st.st_mode)) return FileKind::Folder;
  if (S_ISFIFO(st.st_mode)) return say(FileKind::Pipe, "it is a pipe (FIFO), not a file");
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return say(FileKind::Device, "it is a device, not a file");
  if (S_ISSOCK(st.st_mode)) return say(FileKind::Socket, "it is a socket, not a file");
  if (!S_ISREG(st.st_mode)) return say(FileKind::Special, "it is not a regular file");
  // The kernel's pseudo file systems show regular files that are no data.
  struct statfs fs;
  if (::statfs(path.c_str(), &fs) == 0) {
    switch (static_cast<unsigned long>(fs.f_type)) {
      case 0x9fa0UL:      // proc
      case 0x62656572UL:  // sysfs
      case 0x64626720UL:  // debugfs
      case 0x74726163UL:  // tracefs
      case 0x73636673UL:  // securityfs
      case 0x62656570UL:  // configfs
      case 0x27e0ebUL:    // cgroup
      case 0x63677270UL:  // cgroup2
      case 0xcafe4a11UL:  // bpf
      case 0xde5e81e4UL:  // efivarfs
      case 0x1cd1UL:      // devpts
        return say(FileKind::Special, "it is a special file of the system, not a media file");
      default: break;
    }
  }
  if (::access(path.c_str(), R_OK) != 0)
    return say(FileKind::Unreadable, std::string("it cannot be read (") + std::strerror(errno) + ")");
  return FileKind::Regular;
}

namespace {
// Set during static initialisation. RemoveLeftTemporaries keeps files written from this moment on,
// as this run may still be using them.
const std::filesystem::file_time_type g_processStart = std::filesystem::file_time_type::clock::now();

// An empty part fails, so a name with nothing between its dots is not taken for a number.
bool AllOf(std::string_view s, bool (*pred)(unsigned char)) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!pred(c)) return false;
  return true;
}
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(unsigned char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The names of temporaries our writers make.
bool IsLeftTemporary(std::string_view n) {
  // ".<name>.tmp.XXXXXX" (mkostemp)
  if (n.size() > 12 && n[0] == '.' && n.substr(n.size() - 11, 5) == ".tmp." && AllOf(n.substr(n.size() - 6), IsAlnum))
    return true;
  // ".<name>.<pid>.<n>.tmp"
  if (n.size() > 8 && n[0] == '.' && EndsWith(n, ".tmp")) {
    // For ".a.123.0.tmp" rest is ".a.123.0", b is 6 and a is 2, so "123" and "0" are tested for
    // digits. Requiring a > 0 rules out a match on the leading dot.
    std::string_view rest = n.substr(0, n.size() - 4);
    const std::size_t b = rest.rfind('.');
    if (b != std::string_view::npos && b > 0 && AllOf(rest.substr(b + 1), IsDigit)) {
      const std::size_t a = rest.rfind('.', b - 1);
      if (a != std::string_view::npos && a > 0 && AllOf(rest.substr(a + 1, b - a - 1), IsDigit)) return true;
    }
  }
  // "<name>.dl<n>.part" (downloads)
  if (EndsWith(n, ".part")) {
    std::string_view rest = n.substr(0, n.size() - 5);
    const std::size_t d = rest.rfind(".dl");
    if (d != std::string_view::npos && d > 0 && AllOf(rest.substr(d + 3), IsDigit)) return true;
  }
  // a style archive being checked or copied
  return n == "DlStyle.eqvdat.new" || n == "DlStyle.eqvdat.part";
}
}  // namespace

// Returns how many files were removed. Files that can't be examined or removed are passed over; an
// error in listing the folder ends the loop.
int RemoveLeftTemporaries(const std::filesystem::path& folder) {
  int removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!IsLeftTemporary(name)) continue;
    std::error_code ec2;
    if (!it->is_regular_file(ec2) || ec2) continue;
    const auto when = it->last_write_time(ec2);
    if (ec2 || when >= g_processStart) continue;
    if (std::filesystem::remove(it->path(), ec2)) ++removed;
  }
  return removed;
}

}  // namespace vp
