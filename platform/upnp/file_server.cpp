// A small HTTP/1.1 file server: GET and HEAD of published files only, a GET's
// byte ranges served as one part, one connection per thread, bounded.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>

#include "platform/upnp/upnp.h"

namespace vp::upnp {
namespace {

constexpr int kMaxConnections = 16;
constexpr std::size_t kMaxRequestBytes = 16 * 1024;
// Applies to each wait for request bytes, not to the connection as a whole.
constexpr int kIdleMs = 10000;

// A send may take only part of the data, so it loops until all n bytes are handed over. False
// means the connection is of no further use.
bool SendAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error; otherwise SIGPIPE could end the
    // process.
    ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= std::size_t(w);
  }
  return true;
}

// Works byte by byte on everything but unreserved characters: a space becomes %20, and a slash
// becomes %2F, so a name stays a single path segment.
std::string PercentEncode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a negative char would be invalid for isalnum and would index
  // outside hex.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The value of a request header (the first of that name, names compared without case), trimmed.
std::optional<std::string> HeaderValue(const std::string& head, const std::string& lowerName) {
  // Starts at the first line end, which skips the request line.
  std::size_t at = head.find("\r\n");
  while (at != std::string::npos && at + 2 < head.size()) {
    const std::size_t begin = at + 2, end = head.find("\r\n", begin);
    const std::string line = head.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    const auto colon = line.find(':');
    // The lengths must agree before letters are compared: in "Range: bytes=0-" the colon is at 5,
    // the length of "range". The caller passes the name in lower case.
    if (colon == lowerName.size()) {
      bool same = true;
      for (std::size_t i = 0; i < colon && same; ++i)
        same = std::tolower(static_cast<unsigned char>(line[i])) == lowerName[i];
      if (same) {
        std::string v = line.substr(colon + 1);
        const auto b = v.find_first_not_of(" \t");
        // A header that is present but blank gives an empty string, which callers can tell from a
        // missing one.
        if (b == std::string::npos) return std::string();
        return v.substr(b, v.find_last_not_of(" \t") - b + 1);
      }
    }
    at = end;
  }
  return std::nullopt;
}

}  // namespace

// Four 32-bit draws of eight digits each give 32 digits. The low digit of each draw comes first,
// so 0x12345678 is written as "87654321".
std::string RandomHex128() {
  std::random_device rd;
  std::string out;
  static const char* hex = "0123456789abcdef";
  for (int i = 0; i < 4; ++i) {
    std::uint32_t v = rd();
    for (int k = 0; k < 8; ++k) out += hex[(v >> (k * 4)) & 15];
  }
  return out;
}

HttpFileServer::~HttpFileServer() { Stop(); }

HRESULT HttpFileServer::Start(const std::string& address) {
  // A running server keeps its address; the argument is ignored until Stop has been called.
  if (listenFd_ >= 0) return S_OK;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return HrFromErrno(errno);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
    ::close(fd);
    return E_INVALIDARG;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 16) != 0) {
    // Saved first, because close may overwrite errno.
    int e = errno;
    ::close(fd);
    return HrFromErrno(e);
  }
  // The port was left at zero, so the system picked a free one, and it is read back here for
  // BaseUrl.
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  address_ = address;
  // The descriptor and the flag are set before the thread starts, because AcceptLoop reads both.
  listenFd_ = fd;
  stop_ = false;
  accept_ = std::thread([this] { AcceptLoop(); });
  return S_OK;
}

void HttpFileServer::Stop() {
  if (listenFd_ < 0) return;
  // The order matters: the flag is set before shutdown wakes the accept call, and the descriptor
  // is closed only after the join, so the loop cannot use a reused number. Serving threads use
  // this object, so they are waited for as well; an idle one notices the flag only when its poll
  // ends, which can take up to kIdleMs.
  stop_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);
  if (accept_.joinable()) accept_.join();
  ::close(listenFd_);
  listenFd_ = -1;
  while (active_.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::lock_guard<std::mutex> g(m_);
  files_.clear();
}

std::string HttpFileServer::BaseUrl() const { return "http://" + address_ + ":" + std::to_string(port_); }

// The random segment gives each call its own URL, even for the same file. A name such as "My
// Song.mp3" ends the path as "My%20Song.mp3".
std::string HttpFileServer::Publish(const std::string& filePath, const std::string& mimeType, const std::string& name) {
  return PublishAt("/cast/" + RandomHex128() + "/" + PercentEncode(name), filePath, mimeType);
}

// Serve looks up the request target without decoding it, so urlPath must be in its encoded form
// and begin with a slash. Publishing at a path already in use replaces its entry.
std::string HttpFileServer::PublishAt(const std::string& urlPath, const std::string& filePath, const std::string& mimeType) {
  std::lock_guard<std::mutex> g(m_);
  files_[urlPath] = {filePath, mimeType};
  return BaseUrl() + urlPath;
}

// Takes a full URL or just its path and ignores an unknown one. A transfer already under way goes
// on, since Serve works on a copy of the entry.
void HttpFileServer::Unpublish(const std::string& url) {
  std::string base = BaseUrl();
  std::string path = url.rfind(base, 0) == 0 ? url.substr(base.size()) : url;
  std::lock_guard<std::mutex> g(m_);
  files_.erase(path);
}

void HttpFileServer::AcceptLoop() {
  while (!stop_) {
    int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR) continue;
      if (stop_) break;
      // Keeps a lasting failure, such as running out of descriptors, from spinning the loop.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // Only this thread raises the count, so checking first and adding later cannot overshoot the
    // limit. Connections beyond it are closed without an answer.
    if (active_.load() >= kMaxConnections) {
      ::close(c);
      continue;
    }
    // Counted before the thread exists, so that Stop cannot miss a connection that is just
    // starting.
    ++active_;
    std::thread([this, c] {
      try {
        Serve(c);
      } catch (...) {
      }
      ::close(c);
      // Must stay the last use of this: once the count is zero, Stop can return and the server may
      // be destroyed.
      --active_;
    }).detach();
  }
}

// Answers requests on one connection in turn. Returning ends the connection, as the caller closes
// the descriptor.
void HttpFileServer::Serve(int fd) {
  for (;;) {
    // One request head.
    std::string head;
    char buf[2048];
    while (head.find("\r\n\r\n") == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (stop_ || ::poll(&p, 1, kIdleMs) <= 0) return;
      ssize_t r = ::recv(fd, buf, sizeof buf, 0);
      if (r <= 0) return;
      head.append(buf, std::size_t(r));
      if (head.size() > kMaxRequestBytes) return;
    }
    std::string line = head.substr(0, head.find("\r\n"));
    std::string method = line.substr(0, line.find(' '));
    // From "GET /a/b.mp3?x=1 HTTP/1.1" this and the next two lines leave "/a/b.mp3".
    std::string target = line.size() > method.size() + 1 ? line.substr(method.size() + 1) : "";
    target = target.substr(0, target.find(' '));
    target = target.substr(0, target.find('?'));
    std::string lower = head;
    for (auto& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    // HTTP/1.1 connections stay open unless the client asks otherwise, while a 1.0 request gets a
    // single answer.
    bool close = lower.find("\r\nconnection: close") != std::string::npos || line.find("HTTP/1.0") != std::string::npos;

    // Announces a close, so callers return right after it.
    auto reply = [&](int status, const char* text) {
      std::string r = "HTTP/1.1 " + std::to_string(status) + " " + text +
                      "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      SendAll(fd, r.data(), r.size());
      if (OnServed) OnServed(method, target, status, 0);
    };
    if (method != "GET" && method != "HEAD") return reply(405, "Method Not Allowed");
    Entry e;
    {
      std::lock_guard<std::mutex> g(m_);
      auto it = files_.find(target);
      if (it == files_.end()) return reply(404, "Not Found");
      // Copied under the lock, so a long transfer does not block publishing.
      e = it->second;
    }
    struct stat st {};
    if (::stat(e.filePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return reply(404, "Not Found");
    std::uint64_t size = std::uint64_t(st.st_size);
    std::uint64_t first = 0, last = size ? size - 1 : 0;
    bool ranged = false;
    // A HEAD request ignores the header and reports the whole file with status 200.
    if (auto value = HeaderValue(head, "range"); value && method == "GET") {
      ByteRange range;
      switch (ParseRangeHeader(*value, size, &range)) {
        case RangeAnswer::Whole:
          break;
        case RangeAnswer::Partial:
          first = range.first;
          last = range.last;
          ranged = true;
          break;
        // The zero Content-Length marks the end of this answer, so the connection can carry
        // another request.
        case RangeAnswer::Unsatisfiable: {
          std::string r = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(size) +
                          "\r\nContent-Length: 0\r\n\r\n";
          SendAll(fd, r.data(), r.size());
          if (OnServed) OnServed(method, target, 416, 0);
          if (close) return;
          continue;
        }
      }
    }
    // Both ends are inclusive: 100 to 199 is 100 bytes. An empty file needs its own case, because
    // first and last are both 0 there and would give 1.
    std::uint64_t length = size ? last - first + 1 : 0;
    std::string r = std::string("HTTP/1.1 ") + (ranged ? "206 Partial Content" : "200 OK") +
                    "\r\nContent-Type: " + e.mimeType + "\r\nContent-Length: " + std::to_string(length) +
                    "\r\nAccept-Ranges: bytes\r\n";
    if (ranged) r += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                     std::to_string(size) + "\r\n";
    r += "transferMode.dlna.org: Streaming\r\n";
    r += close ? "Connection: close\r\n\r\n" : "\r\n";
    if (!SendAll(fd, r.data(), r.size())) return;
    std::uint64_t sent = 0;
    if (method == "GET" && length) {
      std::FILE* f = std::fopen(e.filePath.c_str(), "rb");
      // The header has already promised length bytes, so a failure from here on can only be shown
      // by closing the connection.
      if (!f) return;
      if (::fseeko(f, off_t(first), SEEK_SET) != 0) {
        std::fclose(f);
        return;
      }
      char chunk[64 * 1024];
      while (sent < length && !stop_) {
        // A length of 100000 is read as 65536 and then 34464 bytes, so nothing past the range is
        // sent.
        std::size_t want = std::size_t(std::min<std::uint64_t>(sizeof chunk, length - sent));
        std::size_t got = std::fread(chunk, 1, want, f);
        if (got == 0 || !SendAll(fd, chunk, got)) break;
        sent += got;
      }
      std::fclose(f);
      // Reached when the file was shorter than expected, the client left or the server is
      // stopping. Keeping the connection open would make the client take the next answer for
      // missing data; OnServed is not called.
      if (sent < length) return;
    }
    if (OnServed) OnServed(method, target, ranged ? 206 : 200, sent);
    if (close) return;
  }
}

}  // namespace vp::upnp
