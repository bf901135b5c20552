// One running instance per user: the first start listens on a Unix socket in
// the runtime folder (XDG_RUNTIME_DIR); a later start hands its activation to
// it and exits. The socket is the user's only (mode 0600) and a connection is
// served only when its peer runs under the same user id.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/core/sync.h"
#include "shell/activation.h"

namespace Quenda {

class InstanceChannel {
 public:
  using Handler = std::function<void(const ActivationRequest&)>;

  // The socket of a runtime folder (GetAppFolders().runtime by default).
  static std::string SocketPath(const std::string& runtimeFolder = "");

  // Becomes the running instance: takes the instance lock and listens. false
  // (and nothing listens) when another instance holds the lock.
  bool Listen(Handler handler, const std::string& socketPath = "");
  void Stop();
  ~InstanceChannel();
  bool Listening() const { return listenFd_ >= 0; }

  // Sends the request to the running instance and waits for its answer.
  // false when no instance answered.
  static bool HandOver(const ActivationRequest& request, const std::string& socketPath = "");

 private:
  void Serve();
  std::unique_ptr<vp::NamedMutex> lock_;
  std::string path_;
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  Handler handler_;
  std::thread thread_;
};

}  // namespace Quenda
