// Whether the application is in the foreground: some window of it is shown
// and not minimised. When the last such window goes (minimised or hidden) the
// application enters the background; when one comes back it leaves it.
#pragma once
#include <functional>
#include <map>

namespace Quenda {

class WindowPresence {
 public:
  // Raised on the GUI thread when the application enters / leaves the background.
  std::function<void()> enteredBackground, leavingBackground;

  // A window was shown or restored (visible) or minimised or hidden (not visible).
  void Update(int windowId, bool visible);
  // The window is gone (closed).
  void Forget(int windowId);
  bool InBackground() const { return background_; }
  int VisibleCount() const;

 private:
  void Settle();
  std::map<int, bool> windows_;
  bool background_ = false;
};

}  // namespace Quenda
