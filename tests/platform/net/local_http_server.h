// A tiny HTTP/1.1 server for tests, on 127.0.0.1 and a port of the kernel's choice.
// Each connection gets its own thread; the handler decides the answer from the
// request. A "stall" answer sends nothing until the server stops.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vp::test {

// headers holds the whole head as received, request line included and letter case kept, so tests
// can search it for a full header line.
struct HttpRequest {
  std::string method, path, headers, body;
};
// Filled in by position, so the order of the members matters: {200, "", true} stalls, and {200, x,
// false, 32} sends x 32 times.
struct HttpAnswer {
  int status = 200;
  std::string body;
  bool stall = false;             // never answer
  std::size_t repeatBody = 1;     // send the body this many times (large answers)
  std::string contentType = "application/octet-stream";
};

class LocalHttpServer {
 public:
  // The handler is called on connection threads without a lock, so it must bear calls from several
  // at once.
  explicit LocalHttpServer(std::function<HttpAnswer(const HttpRequest&)> handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    // Port 0 made the kernel choose, so the real port has to be read back, in network byte order.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, when the socket already listens. A client can therefore connect as soon as the
    // constructor returns.
    accept_ = std::thread([this] { AcceptLoop(); });
  }
  ~LocalHttpServer() {
    {
      // stop_ changes under the lock, so a stalled thread cannot check it, miss the notification
      // and then sleep on.
      std::lock_guard<std::mutex> l(m_);
      stop_ = true;
    }
    cv_.notify_all();
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // The accept thread is joined before conns_ is walked, since it is the one that adds to it.
    accept_.join();
    for (auto& t : conns_) t.join();
  }
  int Port() const { return port_; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Returns a copy, so the caller can read it while other connections add to the log.
  std::vector<HttpRequest> Requests() {
    std::lock_guard<std::mutex> l(m_);
    return requests_;
  }

  // A port on 127.0.0.1 where nothing listens (bound, then closed).
  static int ClosedPort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
  }

 private:
  void AcceptLoop() {
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      // Shutting down the listening socket in the destructor makes accept fail, which is how this
      // loop ends.
      if (c < 0) return;
      std::lock_guard<std::mutex> l(m_);
      // A connection that arrives during the stop is closed here, as no new thread may be added
      // once the destructor joins them.
      if (stop_) {
        ::close(c);
        return;
      }
      conns_.emplace_back([this, c] { Serve(c); });
    }
  }

  static bool SendAll(int c, const char* p, std::size_t n) {
    while (n > 0) {
      // A client may give up in mid answer, as on a body over its cap. MSG_NOSIGNAL turns that
      // into an error return, where SIGPIPE would end the whole test process. send may also take
      // just a part, so the loop moves on by what was taken.
      ssize_t k = ::send(c, p, n, MSG_NOSIGNAL);
      if (k <= 0) return false;
      p += k;
      n -= static_cast<std::size_t>(k);
    }
    return true;
  }

  void Serve(int c) {
    std::string in;
    char buf[4096];
    std::size_t headerEnd;
    while ((headerEnd = in.find("\r\n\r\n")) == std::string::npos) {
      ssize_t k = ::recv(c, buf, sizeof buf, 0);
      if (k <= 0) {
        ::close(c);
        return;
      }
      in.append(buf, static_cast<std::size_t>(k));
    }
    HttpRequest req;
    std::string head = in.substr(0, headerEnd);
    // For "GET /ok HTTP/1.1" the spaces are at 3 and 7, so the method is the first 3 characters
    // and the path the 3 from position 4.
    std::size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    req.method = head.substr(0, sp1);
    req.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    req.headers = head;
    std::size_t length = 0;
    std::string lower = head;
    // Header names may come in any letter case, so they are searched in a lowered copy.
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::size_t cl = lower.find("content-length:");
    // 15 is the length of "content-length:". stoul skips the space after it and stops at the line
    // end.
    if (cl != std::string::npos) length = std::stoul(lower.substr(cl + 15));
    if (lower.find("expect: 100-continue") != std::string::npos) SendAll(c, "HTTP/1.1 100 Continue\r\n\r\n", 25);
    // The reads above may have taken in part of the body, or all of it. The loop below fetches
    // what is lacking.
    req.body = in.substr(headerEnd + 4);
    while (req.body.size() < length) {
      ssize_t k = ::recv(c, buf, sizeof buf, 0);
      if (k <= 0) break;
      req.body.append(buf, static_cast<std::size_t>(k));
    }
    HttpAnswer a = handler_(req);
    {
      std::unique_lock<std::mutex> l(m_);
      // Logged before the stall and before the answer, because tests wait for this entry to know
      // that the request has arrived.
      requests_.push_back(req);
      if (a.stall) {
        // The wait gives up the lock, so other connections are still served while this one stalls.
        cv_.wait(l, [this] { return stop_; });
        ::close(c);
        return;
      }
    }
    std::string out = "HTTP/1.1 " + std::to_string(a.status) + " X\r\nContent-Type: " + a.contentType +
                      "\r\nContent-Length: " + std::to_string(a.body.size() * a.repeatBody) +
                      "\r\nConnection: close\r\n\r\n";
    if (SendAll(c, out.data(), out.size()))
      for (std::size_t i = 0; i < a.repeatBody; ++i)
        if (!SendAll(c, a.body.data(), a.body.size())) break;
    ::shutdown(c, SHUT_WR);
    // Reads until the client closes. Closing with unread data pending could reset the connection
    // and cost the client the end of the answer.
    while (::recv(c, buf, sizeof buf, 0) > 0) {
    }
    ::close(c);
  }

  std::function<HttpAnswer(const HttpRequest&)> handler_;
  int fd_ = -1;
  int port_ = 0;
  std::thread accept_;
  std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::vector<std::thread> conns_;
  std::vector<HttpRequest> requests_;
};

}  // namespace vp::test
