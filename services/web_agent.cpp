/*
 * Runs HTTP downloads and uploads on worker tasks and reports each result through a completion
 * callback. Download and Upload prepare their values on the caller's thread and hand a transfer
 * function to RunTransfer, which counts it, runs it and decides whether the completion is called.
 * The count lives in a shared block that the destructor waits on after cancelling. A process-wide
 * registry of live agents lets CancelAllWebTransfers reach them all, and its closing flag also
 * cancels agents made later.
 */
#include "services/web_agent.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "platform/core/appfolders.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/net/http.h"

namespace ZuEngine {
namespace {

// True while the current thread is inside a task of RunTransfer, completion included; the
// destructor uses it to avoid waiting for itself.
thread_local bool t_inTransfer = false;

// Every live agent, for CancelAllWebTransfers (never destroyed: agents may
// live in statics of their own).
struct AgentRegistry {
  std::mutex m;
  std::set<WebAgentWinRT*> agents;
  bool closing = false;
};
AgentRegistry& Agents() {
  static auto* r = new AgentRegistry;
  return *r;
}

// A plain file name inside the local folder: no separators, no "." or "..".
bool PlainName(const std::string& n) {
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos &&
         n.find('\\') == std::string::npos && n.find('\0') == std::string::npos;
}

}  // namespace

WebAgentWinRT::WebAgentWinRT() {
  AgentRegistry& r = Agents();
  std::lock_guard<std::mutex> g(r.m);
  // Checked under the same lock as the insert, so an agent made during CancelAllWebTransfers is
  // either in the set it walks or sees closing here.
  if (r.closing) cts_.Cancel();
  r.agents.insert(this);
}

WebAgentWinRT::~WebAgentWinRT() {
  {
    // Leaves the registry first, so CancelAllWebTransfers cannot reach an agent that is being
    // destroyed.
    AgentRegistry& r = Agents();
    std::lock_guard<std::mutex> g(r.m);
    r.agents.erase(this);
  }
  cts_.Cancel();
  // The count still includes the calling transfer, so waiting here would never end.
  if (t_inTransfer) return;  // destroyed from its own completion: that transfer is ending
  std::unique_lock<std::mutex> lock(shared_->m);
  shared_->cv.wait(lock, [this] { return shared_->running == 0; });
}

void WebAgentWinRT::Download(const wchar_t* url, const wchar_t* localFileName, std::function<void(int)> onDone) {
  DownloadExplained(url, localFileName, [onDone = std::move(onDone)](int status, const std::wstring&) {
    if (onDone) onDone(status);
  });
}

void WebAgentWinRT::DownloadExplained(const wchar_t* url, const wchar_t* localFileName,
                                      std::function<void(int, const std::wstring&)> onDone) {
  const std::string u = url ? vp::WideToUtf8(url) : std::string();
  const std::string name = localFileName ? vp::WideToUtf8(localFileName) : std::string();
  vp::net::HttpOptions o;
  o.noCache = true;
  o.totalTimeout = totalTimeout_;
  o.maxBodyBytes = maxBody_;
  // Bad input is noted here but reported from the worker, so the caller gets its completion the
  // same way as for a network failure. A null url or name became an empty string above and fails
  // this test.
  const bool valid = vp::net::IsHttpUrl(u) && PlainName(name);
  const std::string path = valid ? (vp::GetAppFolders().local / name).string() : std::string();
  vp::CancellationToken token = cts_.Token();
  // Shared between the two functions below: the transfer writes the reason, then the completion
  // reads it on the same thread, so no lock is needed.
  auto why = std::make_shared<std::wstring>();
  RunTransfer(
      [=]() -> std::optional<int> {
        if (!valid) {
          *why = vp::net::IsHttpUrl(u) ? L"the file name is not a plain name" : L"the address is not an http or https URL";
          return -1;
        }
        vp::net::HttpResult r = vp::net::GetToFile(u, path, o, token);
        if (!r.Ok()) vp::TraceF("web agent: download of %s failed: %s", u.c_str(), r.error.c_str());
        if (r.Ok()) return 0;
        *why = vp::Utf8ToWide(r.error);
        // An answer outside 2xx passes on its status, such as 404. A 2xx answer whose body could
        // not be stored falls through to -1, as does no answer.
        if (r.status >= 300 || (r.status > 0 && r.status < 200)) return static_cast<int>(r.status);
        return -1;
      },
      [why, onDone = std::move(onDone)](int status) {
        // A failure without its own text falls back to the words for its status.
        if (onDone) onDone(status, status == 0 ? std::wstring() : why->empty() ? DescribeDownloadStatus(status) : *why);
      });
}

// Default for agents that implement only Download: the reason can be derived from the status
// alone.
void IWebAgent::DownloadExplained(const wchar_t* url, const wchar_t* localFileName,
                                  std::function<void(int, const std::wstring&)> onDone) {
  Download(url, localFileName, [onDone = std::move(onDone)](int status) {
    if (onDone) onDone(status, DescribeDownloadStatus(status));
  });
}

std::wstring DescribeDownloadStatus(int status) {
  if (status == 0) return {};
  if (status < 0) return L"no answer came from the server";
  return L"the server answered with HTTP status " + std::to_wstring(status);
}

void CancelAllWebTransfers() {
  // The lock is held for the whole loop, so no agent can finish its destructor while it is being
  // cancelled. Nothing waits here for the transfers to end.
  AgentRegistry& r = Agents();
  std::lock_guard<std::mutex> g(r.m);
  r.closing = true;
  for (WebAgentWinRT* a : r.agents) a->cts_.Cancel();
}

void WebAgentWinRT::Upload(std::wstring url, std::wstring filePath, std::map<std::wstring, std::wstring> fields,
                           std::function<void(int)> onDone) {
  // Paths may come with either separator; this system's is '/'.
  std::replace(filePath.begin(), filePath.end(), L'\\', L'/');
  const std::string u = vp::WideToUtf8(url);
  vp::net::FormFile file{"file1", vp::WideToUtf8(filePath), "imagefile.png", ""};
  std::string ext = std::filesystem::path(file.path).extension().string();
  // Lower case, so that ".PNG" finds its entry too; an extension missing from the table leaves
  // contentType as initialised.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  static const std::map<std::string, std::string> kTypes = {
      {".png", "image/png"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".gif", "image/gif"},
      {".bmp", "image/bmp"}, {".txt", "text/plain"}, {".json", "application/json"}};
  if (auto it = kTypes.find(ext); it != kTypes.end()) file.contentType = it->second;
  std::vector<vp::net::FormField> parts;
  for (const auto& [k, v] : fields)  // key order; empty values are left out
    if (!v.empty()) parts.push_back({vp::WideToUtf8(k), vp::WideToUtf8(v)});
  vp::net::HttpOptions o;
  o.totalTimeout = totalTimeout_;
  o.maxBodyBytes = maxBody_;
  vp::CancellationToken token = cts_.Token();
  RunTransfer(
      [=]() -> std::optional<int> {
        vp::net::HttpResult r = vp::net::PostMultipart(u, parts, file, o, token);
        // An empty result makes RunTransfer skip the completion.
        if (r.status == 0) return std::nullopt;  // no answer at all: no completion
        return r.Ok() ? 0 : -1;
      },
      std::move(onDone));
}

void WebAgentWinRT::RunTransfer(std::function<std::optional<int>()> transfer, std::function<void(int)> onDone) {
  vp::CancellationToken token = cts_.Token();
  // The task holds its own reference, so the counter outlives an agent destroyed from its own
  // completion.
  auto shared = shared_;
  {
    std::lock_guard<std::mutex> lock(shared->m);
    // Counted before the task is queued; otherwise a destructor running right afterwards could see
    // 0 and not wait for it.
    ++shared->running;
  }
  vp::RunTask([=] {
    t_inTransfer = true;
    std::optional<int> result = transfer();
    // Cancellation is looked at again after the transfer, so one that finished just before the
    // cancel still calls nothing.
    if (result && !token.IsCanceled() && onDone) {
      // An exception leaving the completion would skip the decrement below and keep the destructor
      // waiting forever.
      try {
        onDone(*result);
      } catch (...) {
        vp::TraceLine("web agent: the completion raised an error");
      }
    }
    // Worker threads can be reused, so the flag must not stay set for the next task.
    t_inTransfer = false;
    std::lock_guard<std::mutex> lock(shared->m);
    --shared->running;
    shared->cv.notify_all();
  });
}

}  // namespace ZuEngine
