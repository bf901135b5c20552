#include "shell/instance_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/core/appfolders.h"
#include "platform/core/trace.h"

namespace Quenda {

namespace {

constexpr std::size_t kMaxRequest = 256 * 1024;
constexpr int kAnswerDeadlineMs = 10000;

using Clock = std::chrono::steady_clock;

// An abstract socket's name is written with a leading '@' here.
bool IsAbstract(const std::string& path) { return !path.empty() && path[0] == '@'; }

bool FillAddress(const std::string& path, sockaddr_un* addr, socklen_t* len) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (path.size() >= sizeof addr->sun_path) return false;
  if (IsAbstract(path)) {
    // No closing NUL: the name is exactly the bytes after the leading NUL.
    std::memcpy(addr->sun_path + 1, path.data() + 1, path.size() - 1);
    *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  } else {
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    *len = sizeof *addr;
  }
  return true;
}

// The path itself when it fits a socket address, else an abstract name made
// from it (the same in every process of this user).
std::string Resolve(const std::string& path) {
  if (path.size() < sizeof(sockaddr_un::sun_path)) return path;
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : path) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char name[64];
  std::snprintf(name, sizeof name, "@vorelplayer-%u-%016llx", static_cast<unsigned>(::getuid()),
                static_cast<unsigned long long>(h));
  vp::TraceF("instance: the socket path %s is too long (%zu bytes, at most %zu); using the abstract socket %s",
             path.c_str(), path.size(), sizeof(sockaddr_un::sun_path) - 1, name);
  return name;
}

bool WriteAll(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads until the empty line that ends a request, the peer closes, the
// deadline passes or the wake descriptor (when given) becomes readable.
// true when the text ended with its empty line.
bool ReadRequest(int fd, Clock::time_point deadline, int wakeFd, std::string* in) {
  char buf[4096];
  while (in->size() < kMaxRequest) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;  // a slow or silent peer gets no more time
    pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int r = ::poll(p, wakeFd >= 0 ? 2 : 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || (wakeFd >= 0 && p[1].revents)) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    in->append(buf, static_cast<std::size_t>(n));
    if (in->size() >= 2 && in->compare(in->size() - 2, 2, "\n\n") == 0) return true;
  }
  return false;
}

// Handed-over files are opened as they are: only absolute paths are taken.
bool FilesAreAbsolute(const ActivationRequest& r) {
  for (const auto& f : r.files)
    if (f.empty() || f[0] != '/') return false;
  return true;
}

}  // namespace

std::string InstanceChannel::SocketPath(const std::string& runtimeFolder) {
  std::string dir = runtimeFolder.empty() ? vp::GetAppFolders().runtime.string() : runtimeFolder;
  return Resolve(dir + "/vorelplayer.sock");
}

bool InstanceChannel::Listen(Handler handler, const std::string& socketPath) {
  if (listenFd_ >= 0) return false;
  lockHeldElsewhere_ = false;
  error_.clear();
  path_ = socketPath.empty() ? SocketPath() : Resolve(socketPath);
  auto fail = [this](const std::string& why) {
    error_ = why;
    vp::TraceF("instance: cannot listen on %s: %s", path_.c_str(), why.c_str());
    lock_.reset();
    return false;
  };
  lock_ = std::make_unique<vp::NamedMutex>("vorelplayer-instance-" + path_);
  if (!lock_->TryLock()) {
    lock_.reset();
    lockHeldElsewhere_ = true;
    return false;
  }
  // Holding the lock, a socket file left here belongs to an instance that died.
  if (!IsAbstract(path_)) ::unlink(path_.c_str());
  sockaddr_un addr;
  socklen_t addrLen = 0;
  if (!FillAddress(path_, &addr, &addrLen)) return fail("the path does not fit a socket address");
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::strerror(errno));
  mode_t old = ::umask(0177);  // the socket is created 0600
  int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), addrLen);
  ::umask(old);
  if (rc != 0 || (!IsAbstract(path_) && ::chmod(path_.c_str(), 0600) != 0) || ::listen(fd, 16) != 0) {
    std::string why = std::strerror(errno);
    ::close(fd);
    return fail(why);
  }
  if (::pipe2(wakeFds_, O_CLOEXEC) != 0) {
    std::string why = std::strerror(errno);
    ::close(fd);
    return fail(why);
  }
  {
    std::lock_guard<std::mutex> g(deliverM_);
    handler_ = std::move(handler);
    queued_.clear();
  }
  listenFd_ = fd;
  thread_ = std::thread([this] { Serve(); });
  return true;
}

void InstanceChannel::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> g(deliverM_);
  handler_ = std::move(handler);
  while (handler_ && !queued_.empty()) {
    ActivationRequest r = std::move(queued_.front());
    queued_.pop_front();
    try {
      handler_(r);
    } catch (...) {
      vp::TraceLine("instance: the activation handler failed");
    }
  }
}

void InstanceChannel::Deliver(const ActivationRequest& request) {
  std::lock_guard<std::mutex> g(deliverM_);
  vp::TraceF("instance: activation handed over (kind %d, %zu files%s)", static_cast<int>(request.kind),
             request.files.size(), handler_ ? "" : ", queued");
  if (!handler_) {
    queued_.push_back(request);
    return;
  }
  try {
    handler_(request);
  } catch (...) {
    vp::TraceLine("instance: the activation handler failed");
  }
}

void InstanceChannel::Serve() {
  for (;;) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
      vp::TraceF("instance: refused a connection of uid %d", static_cast<int>(cred.uid));
      ::close(c);
      continue;
    }
    {
      std::lock_guard<std::mutex> g(connM_);
      if (serving_.size() >= static_cast<std::size_t>(kMaxConnections)) {
        // Idle peers cannot crowd out a real start: the one that has waited
        // longest without sending its request is dropped to make room.
        auto oldest = serving_.end();
        for (auto it = serving_.begin(); it != serving_.end(); ++it)
          if (it->second.reading && (oldest == serving_.end() || it->second.since < oldest->second.since)) oldest = it;
        if (oldest == serving_.end()) {
          vp::TraceLine("instance: too many connections at once; one refused");
          ::close(c);
          continue;
        }
        vp::TraceLine("instance: too many connections at once; the oldest idle one was dropped");
        ::shutdown(oldest->second.fd, SHUT_RDWR);  // its reader ends at once; it closes the descriptor
        serving_.erase(oldest);
      }
      serving_[c] = Serving{c, Clock::now(), true};
      ++connections_;
    }
    try {
      std::thread([this, c] { ServeConnection(c); }).detach();
    } catch (...) {
      std::lock_guard<std::mutex> g(connM_);
      serving_.erase(c);
      ::close(c);
      --connections_;
      connCv_.notify_all();
    }
  }
}

void InstanceChannel::ServeConnection(int c) {
  try {
    std::string text;
    bool whole = ReadRequest(c, Clock::now() + std::chrono::milliseconds(kRequestDeadlineMs), wakeFds_[0], &text);
    {
      std::lock_guard<std::mutex> g(connM_);
      if (auto it = serving_.find(c); it != serving_.end()) it->second.reading = false;
    }
    ActivationRequest request;
    if (!whole) {
      vp::TraceLine("instance: a connection ended without a whole request");
    } else if (!DeserializeActivation(text, &request)) {
      WriteAll(c, "NO\n");
      vp::TraceLine("instance: refused a malformed activation");
    } else if (!FilesAreAbsolute(request)) {
      WriteAll(c, "NO\n");
      vp::TraceLine("instance: refused an activation with a file that is not an absolute path");
    } else {
      Deliver(request);  // handed to the page or queued: only now is it safe to say so
      WriteAll(c, "OK\n");
    }
  } catch (...) {
    vp::TraceLine("instance: serving a connection failed");
  }
  // Closed under the lock: the server never shuts down a descriptor number
  // that was closed and given to someone else.
  std::lock_guard<std::mutex> g(connM_);
  serving_.erase(c);
  ::close(c);
  --connections_;
  connCv_.notify_all();
}

void InstanceChannel::Stop() {
  if (listenFd_ < 0) return;
  char b = 1;
  (void)!::write(wakeFds_[1], &b, 1);  // stays readable: ends the server and every connection
  if (thread_.joinable()) thread_.join();
  {
    std::unique_lock<std::mutex> g(connM_);
    connCv_.wait(g, [this] { return connections_ == 0; });
  }
  ::close(listenFd_);
  ::close(wakeFds_[0]);
  ::close(wakeFds_[1]);
  wakeFds_[0] = wakeFds_[1] = -1;
  listenFd_ = -1;
  if (!IsAbstract(path_)) ::unlink(path_.c_str());
  lock_.reset();
}

InstanceChannel::~InstanceChannel() { Stop(); }

bool InstanceChannel::HandOver(const ActivationRequest& request, const std::string& socketPath) {
  std::string path = socketPath.empty() ? SocketPath() : Resolve(socketPath);
  sockaddr_un addr;
  socklen_t addrLen = 0;
  if (!FillAddress(path, &addr, &addrLen)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), addrLen) == 0) {
    // The server must run under our uid too: never hand file names to another user.
    ucred cred{};
    socklen_t len = sizeof cred;
    std::string answer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid() &&
        WriteAll(fd, SerializeActivation(request))) {
      ReadRequest(fd, Clock::now() + std::chrono::milliseconds(kAnswerDeadlineMs), -1, &answer);
      ok = answer.rfind("OK\n", 0) == 0;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace Quenda
