#include "shell/instance_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/core/appfolders.h"
#include "platform/core/trace.h"

namespace Quenda {

namespace {

constexpr std::size_t kMaxRequest = 256 * 1024;

bool FillAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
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

// Reads until the empty line that ends a request (or the peer closes).
std::string ReadRequest(int fd) {
  std::string in;
  char buf[4096];
  while (in.size() < kMaxRequest) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;  // a silent peer does not hold the server
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    in.append(buf, static_cast<std::size_t>(n));
    if (in.size() >= 2 && in.compare(in.size() - 2, 2, "\n\n") == 0) break;
  }
  return in;
}

}  // namespace

std::string InstanceChannel::SocketPath(const std::string& runtimeFolder) {
  std::string dir = runtimeFolder.empty() ? vp::GetAppFolders().runtime.string() : runtimeFolder;
  return dir + "/vorelplayer.sock";
}

bool InstanceChannel::Listen(Handler handler, const std::string& socketPath) {
  path_ = socketPath.empty() ? SocketPath() : socketPath;
  lock_ = std::make_unique<vp::NamedMutex>("vorelplayer-instance-" + path_);
  if (!lock_->TryLock()) {
    lock_.reset();
    return false;
  }
  // Holding the lock, a socket file left here belongs to an instance that died.
  ::unlink(path_.c_str());
  sockaddr_un addr;
  if (!FillAddress(path_, &addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  mode_t old = ::umask(0177);  // the socket is created 0600
  int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (rc != 0 || ::chmod(path_.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
    vp::TraceF("instance: cannot listen on %s: %s", path_.c_str(), std::strerror(errno));
    ::close(fd);
    return false;
  }
  if (::pipe2(wakeFds_, O_CLOEXEC) != 0) {
    ::close(fd);
    return false;
  }
  listenFd_ = fd;
  handler_ = std::move(handler);
  thread_ = std::thread([this] { Serve(); });
  return true;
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
    std::string text = ReadRequest(c);
    ActivationRequest request;
    if (DeserializeActivation(text, &request)) {
      WriteAll(c, "OK\n");
      vp::TraceF("instance: activation handed over (kind %d, %zu files)", static_cast<int>(request.kind),
                 request.files.size());
      try {
        if (handler_) handler_(request);
      } catch (...) {
        vp::TraceLine("instance: the activation handler failed");
      }
    } else {
      WriteAll(c, "NO\n");
      vp::TraceLine("instance: refused a malformed activation");
    }
    ::close(c);
  }
}

void InstanceChannel::Stop() {
  if (listenFd_ < 0) return;
  char b = 1;
  (void)!::write(wakeFds_[1], &b, 1);
  if (thread_.joinable()) thread_.join();
  ::close(listenFd_);
  ::close(wakeFds_[0]);
  ::close(wakeFds_[1]);
  listenFd_ = -1;
  ::unlink(path_.c_str());
  lock_.reset();
}

InstanceChannel::~InstanceChannel() { Stop(); }

bool InstanceChannel::HandOver(const ActivationRequest& request, const std::string& socketPath) {
  std::string path = socketPath.empty() ? SocketPath() : socketPath;
  sockaddr_un addr;
  if (!FillAddress(path, &addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    // The server must run under our uid too: never hand file names to another user.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid() &&
        WriteAll(fd, SerializeActivation(request))) {
      std::string answer = ReadRequest(fd);
      ok = answer.rfind("OK\n", 0) == 0;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace Quenda
