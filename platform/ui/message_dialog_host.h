// The drawn dialog host of a view: shows message dialogs as the layer's
// ContentDialog on the view's UIRoot.
//
// Commands map onto the dialog's buttons: the cancel command becomes the close
// button (chosen by Escape and the back key), the others become the primary and
// secondary buttons in their order; Enter chooses the default command. No
// commands give a single close button. More than three commands cannot be shown.
// One dialog at a time per view: a request while any content dialog is open on
// the view is refused. onClosed is posted to the view's dispatcher.
#pragma once
#include <memory>
#include <mutex>
#include <string>

#include "platform/core/dispatcher.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog_host.h"
#include "platform/ui/root.h"

namespace vp::ui {

class MessageDialogHost final : public IDialogHost, public std::enable_shared_from_this<MessageDialogHost> {
 public:
  // The root and the dispatcher must outlive the host (Unregister before they go).
  MessageDialogHost(UIRoot& root, Dispatcher& dispatcher);

  // Creates a host for the view and registers it for the view's dispatcher.
  static std::shared_ptr<MessageDialogHost> RegisterFor(UIRoot& root, Dispatcher& dispatcher);
  // Removes the registration of this host's view (if it is still this host).
  void Unregister();

  // Called from the view's thread, shows the dialog at once. From another
  // thread the dialog is shown when the dispatcher runs the request; if a page
  // dialog has opened on the view meanwhile, onClosed gets the cancel command.
  bool ShowMessageDialog(const MessageDialogRequest& request, std::function<void(int)> onClosed) override;

  // The dialog this host shows now (nullptr when none); read on the view's thread.
  ContentDialog* Current() const { return current_.get(); }
  // Chooses command `index` of the request shown now (0 for the single close
  // button of a request without commands), as a click on its button does. On
  // the view's thread; false when no dialog of this host is open or the request
  // has no such command.
  bool PressCommand(int index);
  // Label of the single close button when a request has no commands.
  std::wstring CloseText = L"Close";

 private:
  struct Plan {
    std::wstring primary, secondary, close;
    int primaryIndex = -1, secondaryIndex = -1, closeIndex = 0;
    ContentDialogButton defaultButton = ContentDialogButton::None;
  };
  static bool MakePlan(const MessageDialogRequest& r, const std::wstring& closeText, Plan& plan);
  void Open(const MessageDialogRequest& request, const Plan& plan, std::function<void(int)> onClosed);

  UIRoot& root_;
  Dispatcher& dispatcher_;
  std::mutex m_;
  bool busy_ = false;  // a request of this host is open or on its way
  Ref<ContentDialog> current_;
  Plan currentPlan_;
};

}  // namespace vp::ui
