// A tool's window for the panels that need no engine: its dispatcher bound to
// this thread, the message dialogs shown on it printed as "dialog: TEXT"
// (line breaks as spaces) and answered at once, and a scripted file picker.
// Link vp_platform_window to use it.
#pragma once
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "platform/core/text.h"
#include "platform/storage/pickers.h"
#include "platform/ui/dialog_host.h"
#include "platform/window/window.h"

namespace vp::tool {

class PrintingDialogs final : public vp::ui::IDialogHost {
 public:
  explicit PrintingDialogs(vp::Dispatcher* d) : d_(d) {}
  // The answer to the next dialog with commands (0: the first); then 0 again.
  int nextAnswer = 0;
  bool ShowMessageDialog(const vp::ui::MessageDialogRequest& r, std::function<void(int)> closed) override {
    std::string text = vp::WideToUtf8(r.content);
    for (auto& c : text)
      if (c == '\n') c = ' ';
    std::printf("dialog: %s\n", text.c_str());
    const int answer = r.commands.empty() ? 0 : nextAnswer;
    nextAnswer = 0;
    d_->RunAsync([closed, answer] { closed(answer); });
    return true;
  }

 private:
  vp::Dispatcher* d_;
};

// Binds the window's dispatcher to this thread and gives it the printing
// dialogs (returned) and the picker.
inline std::shared_ptr<PrintingDialogs> StartPrintingWindow(vp::window::AppWindow& win,
                                                            std::shared_ptr<vp::ScriptedPickerProvider> picker) {
  vp::Dispatcher& ui = win.GetDispatcher();
  ui.BindToCurrentThread();
  auto dialogs = std::make_shared<PrintingDialogs>(&ui);
  vp::ui::RegisterDialogHost(&ui, dialogs);
  vp::SetPickerProvider(std::move(picker));
  return dialogs;
}

}  // namespace vp::tool
