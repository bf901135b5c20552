// The dialog host of a view: what message dialogs are shown on. One dialog at
// a time per view; Enter chooses the default command, Escape and the back
// action choose the cancel command. The UI layer provides the drawn host and
// registers it for its view's dispatcher; tests register a scripted one.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vp {
class Dispatcher;
}

namespace vp::ui {

class UIElement;

struct MessageDialogRequest {
  std::wstring content;
  // Button labels in order; empty means the host's single close button.
  std::vector<std::wstring> commands;
  int defaultCommandIndex = 0;  // chosen by Enter
  int cancelCommandIndex = 0;   // chosen by Escape and back
};

class IDialogHost {
 public:
  virtual ~IDialogHost() = default;
  // Shows the dialog and returns at once. false when the host refuses (a
  // dialog is already open on the view) or cannot show it; onClosed is then
  // never called. Otherwise onClosed runs on the view's thread with the index
  // of the chosen command (0 for the single close button).
  virtual bool ShowMessageDialog(const MessageDialogRequest& request, std::function<void(int)> onClosed) = 0;
};

// Tooltips attached through the UI layer.
class IToolTipService {
 public:
  virtual ~IToolTipService() = default;
  virtual void SetToolTip(UIElement& element, const std::wstring& text) = 0;
};

namespace detail {
struct HostRegistry {
  std::mutex m;
  std::map<const Dispatcher*, std::shared_ptr<IDialogHost>> hosts;
  std::shared_ptr<IToolTipService> toolTips;
};
inline HostRegistry& Registry() {
  static HostRegistry r;
  return r;
}
}  // namespace detail

// The host of the view whose dispatcher is given (nullptr host: unregister).
inline void RegisterDialogHost(const Dispatcher* view, std::shared_ptr<IDialogHost> host) {
  auto& r = detail::Registry();
  std::lock_guard<std::mutex> g(r.m);
  if (host)
    r.hosts[view] = std::move(host);
  else
    r.hosts.erase(view);
}

inline std::shared_ptr<IDialogHost> DialogHostFor(const Dispatcher* view) {
  auto& r = detail::Registry();
  std::lock_guard<std::mutex> g(r.m);
  auto it = r.hosts.find(view);
  return it == r.hosts.end() ? nullptr : it->second;
}

inline void SetToolTipService(std::shared_ptr<IToolTipService> service) {
  auto& r = detail::Registry();
  std::lock_guard<std::mutex> g(r.m);
  r.toolTips = std::move(service);
}

inline std::shared_ptr<IToolTipService> GetToolTipService() {
  auto& r = detail::Registry();
  std::lock_guard<std::mutex> g(r.m);
  return r.toolTips;
}

}  // namespace vp::ui
