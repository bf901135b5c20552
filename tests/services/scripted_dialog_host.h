// A dialog host for tests: keeps the one open dialog of its view and answers
// it when the test presses Enter, Escape or a button.
#pragma once
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "platform/ui/dialog_host.h"

class ScriptedDialogHost : public vp::ui::IDialogHost {
 public:
  bool ShowMessageDialog(const vp::ui::MessageDialogRequest& request, std::function<void(int)> onClosed) override {
    ++showCalls;
    if (open_) {
      ++refused;
      return false;
    }
    open_ = request;
    closed_ = std::move(onClosed);
    shown.push_back(request);
    return true;
  }

  bool IsOpen() const { return open_.has_value(); }
  const vp::ui::MessageDialogRequest& Open() const { return *open_; }
  void PressEnter() { Choose(open_->defaultCommandIndex); }
  void PressEscape() { Choose(open_->cancelCommandIndex); }
  void Click(int index) { Choose(index); }

  std::vector<vp::ui::MessageDialogRequest> shown;
  int showCalls = 0;
  int refused = 0;

 private:
  void Choose(int index) {
    auto done = std::move(closed_);
    open_.reset();
    if (done) done(index);
  }
  std::optional<vp::ui::MessageDialogRequest> open_;
  std::function<void(int)> closed_;
};
