// One running instance per user: the first start listens on a Unix socket in
// the runtime folder (XDG_RUNTIME_DIR); a later start hands its activation to
// it and exits. The socket is the user's only (mode 0600) and a connection is
// served only when its peer runs under the same user id. A runtime folder too
// long for a socket address gets an abstract socket named after it instead.
//
// Every connection is served on its own thread under a deadline, so a slow or
// silent peer never holds up another start. A request is answered "OK" only
// once it has been handed to the handler, or queued when no handler is set
// yet; the queue goes to the handler, in order of arrival, when it is set.
#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/core/sync.h"
#include "shell/activation.h"

namespace Quenda {

class InstanceChannel {
 public:
  // Called on a connection's thread, one request at a time, in order of
  // arrival. It must keep the request (post it to the page's dispatcher, say):
  // the sender is told "OK" as soon as it returns.
  using Handler = std::function<void(const ActivationRequest&)>;

  // How long a peer has from connecting to the end of its request.
  static constexpr int kRequestDeadlineMs = 3000;
  // Connections served at the same time. A further one takes the place of
  // the oldest that has not yet sent its request (that one is dropped); it is
  // refused only when every connection is past its request.
  static constexpr int kMaxConnections = 32;

  // The socket of a runtime folder (GetAppFolders().runtime by default). A
  // path that does not fit a socket address becomes an abstract socket
  // ("@vorelplayer-<uid>-<hash of the path>"), the same for every start.
  static std::string SocketPath(const std::string& runtimeFolder = "");

  // Becomes the running instance: takes the instance lock and listens. false
  // (and nothing listens) when another instance holds the lock
  // (LockHeldElsewhere()) or the socket cannot be made (Error() says why).
  // An empty handler queues requests until SetHandler.
  bool Listen(Handler handler = {}, const std::string& socketPath = "");
  // Sets the handler; requests queued meanwhile go to it first, in order.
  void SetHandler(Handler handler);
  void Stop();
  ~InstanceChannel();
  bool Listening() const { return listenFd_ >= 0; }
  bool LockHeldElsewhere() const { return lockHeldElsewhere_; }
  const std::string& Error() const { return error_; }

  // Sends the request to the running instance and waits for its answer.
  // false when no instance answered, or it refused the request (a handed-over
  // file must be an absolute path).
  static bool HandOver(const ActivationRequest& request, const std::string& socketPath = "");

 private:
  void Serve();
  void ServeConnection(int fd);
  void Deliver(const ActivationRequest& request);
  std::unique_ptr<vp::NamedMutex> lock_;
  std::string path_;
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  bool lockHeldElsewhere_ = false;
  std::string error_;
  std::thread thread_;

  std::mutex deliverM_;  // one delivery at a time, in order of arrival
  Handler handler_;
  std::deque<ActivationRequest> queued_;

  struct Serving {
    int fd = -1;
    std::chrono::steady_clock::time_point since;
    bool reading = true;  // its request has not been read yet
  };
  std::mutex connM_;
  std::condition_variable connCv_;
  int connections_ = 0;                  // threads serving a connection
  std::map<int, Serving> serving_;       // by descriptor; those that count against the limit
};

}  // namespace Quenda
