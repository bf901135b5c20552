// The engine's HTTP agent: downloads a URL into a file of the local folder and
// posts a file with string fields as a multipart form. Completions run on a
// worker thread. Destroying the agent cancels its transfers and waits for them;
// a cancelled transfer calls nothing.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/task.h"

namespace ZuEngine {

class IWebAgent {
 public:
  virtual ~IWebAgent() = default;
  // onDone: 0 when the whole body of a 2xx answer was stored; otherwise the HTTP
  // status of the answer, or -1 when none arrived (time-out, size cap, bad URL or name).
  virtual void Download(const wchar_t* url, const wchar_t* localFileName, std::function<void(int)> onDone) = 0;
  // As Download; why says in words what failed (empty on success). This form
  // words the status only; the program's agent names the cause.
  virtual void DownloadExplained(const wchar_t* url, const wchar_t* localFileName,
                                 std::function<void(int status, const std::wstring& why)> onDone);
  // onDone: 0 for a 2xx answer, -1 for any other answer; nothing when no answer arrives.
  virtual void Upload(std::wstring url, std::wstring filePath, std::map<std::wstring, std::wstring> fields,
                      std::function<void(int)> onDone) = 0;
};

class WebAgentWinRT final : public IWebAgent {
 public:
  WebAgentWinRT();
  ~WebAgentWinRT() override;
  void Download(const wchar_t* url, const wchar_t* localFileName, std::function<void(int)> onDone) override;
  void DownloadExplained(const wchar_t* url, const wchar_t* localFileName,
                         std::function<void(int status, const std::wstring& why)> onDone) override;
  void Upload(std::wstring url, std::wstring filePath, std::map<std::wstring, std::wstring> fields,
              std::function<void(int)> onDone) override;

  // Whole-transfer time-out (120 s by default) and body size cap (64 MiB by default).
  void SetTransferTimeout(std::chrono::milliseconds t) { totalTimeout_ = t; }
  void SetMaxBodyBytes(std::uint64_t n) { maxBody_ = n; }

 private:
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    int running = 0;
  };
  // Runs `transfer` on the pool, counted as running until it ends; its result
  // (none: no completion) goes to onDone unless the agent was cancelled.
  void RunTransfer(std::function<std::optional<int>()> transfer, std::function<void(int)> onDone);

  friend void CancelAllWebTransfers();
  vp::CancellationTokenSource cts_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::chrono::milliseconds totalTimeout_{120000};
  std::uint64_t maxBody_ = 64ull << 20;
};

// The words for a download's status (0: empty; -1: no answer arrived).
std::wstring DescribeDownloadStatus(int status);

// For the program's exit: cancels the transfers of every agent (a slow server
// cannot hold the exit), and every transfer started afterwards. Their
// completions do not run.
void CancelAllWebTransfers();

}  // namespace ZuEngine
