#include "shell/window_presence.h"

namespace Quenda {

int WindowPresence::VisibleCount() const {
  int n = 0;
  for (const auto& [id, visible] : windows_) n += visible ? 1 : 0;
  return n;
}

void WindowPresence::Update(int windowId, bool visible) {
  windows_[windowId] = visible;
  Settle();
}

void WindowPresence::Forget(int windowId) {
  if (windows_.erase(windowId)) Settle();
}

void WindowPresence::Settle() {
  // Nothing tracked (before the first window, or after the last one closed)
  // changes nothing: closing is suspension, not the background.
  if (windows_.empty()) return;
  bool none = VisibleCount() == 0;
  if (none && !background_) {
    background_ = true;
    if (enteredBackground) enteredBackground();
  } else if (!none && background_) {
    background_ = false;
    if (leavingBackground) leavingBackground();
  }
}

}  // namespace Quenda
