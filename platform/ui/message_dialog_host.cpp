/*
 * Shows a message dialog request as a ContentDialog on the view's root and answers with the index
 * of the chosen command. ShowMessageDialog makes a Plan, claims the host through busy_, then opens
 * the dialog at once or posts that step to the dispatcher. The result returns through the
 * dispatcher, where the plan turns the button back into an index. busy_ is shared between threads
 * under m_.
 */
#include "platform/ui/message_dialog_host.h"

namespace vp::ui {

MessageDialogHost::MessageDialogHost(UIRoot& root, Dispatcher& dispatcher) : root_(root), dispatcher_(dispatcher) {}

std::shared_ptr<MessageDialogHost> MessageDialogHost::RegisterFor(UIRoot& root, Dispatcher& dispatcher) {
  auto h = std::make_shared<MessageDialogHost>(root, dispatcher);
  RegisterDialogHost(&dispatcher, h);
  return h;
}

void MessageDialogHost::Unregister() {
  if (DialogHostFor(&dispatcher_).get() == this) RegisterDialogHost(&dispatcher_, nullptr);
}

bool MessageDialogHost::MakePlan(const MessageDialogRequest& r, const std::wstring& closeText, Plan& plan) {
  int n = int(r.commands.size());
  if (n == 0) {
    plan.close = closeText;
    plan.closeIndex = 0;
    plan.defaultButton = ContentDialogButton::Close;
    return true;
  }
  if (n > 3 || r.cancelCommandIndex < 0 || r.cancelCommandIndex >= n || r.defaultCommandIndex < 0 ||
      r.defaultCommandIndex >= n)
    return false;
  plan.close = r.commands[std::size_t(r.cancelCommandIndex)];
  plan.closeIndex = r.cancelCommandIndex;
  // With three commands, cancel index 1 and default index 2, command 0 becomes primary, command 2
  // secondary and command 1 close; the default button is then Secondary.
  for (int i = 0; i < n; ++i) {
    if (i == r.cancelCommandIndex) continue;
    if (plan.primaryIndex < 0) {
      plan.primaryIndex = i;
      plan.primary = r.commands[std::size_t(i)];
    } else {
      plan.secondaryIndex = i;
      plan.secondary = r.commands[std::size_t(i)];
    }
  }
  if (r.defaultCommandIndex == plan.primaryIndex) plan.defaultButton = ContentDialogButton::Primary;
  else if (r.defaultCommandIndex == plan.secondaryIndex) plan.defaultButton = ContentDialogButton::Secondary;
  else plan.defaultButton = ContentDialogButton::Close;
  return true;
}

bool MessageDialogHost::ShowMessageDialog(const MessageDialogRequest& request, std::function<void(int)> onClosed) {
  Plan plan;
  if (!MakePlan(request, CloseText, plan)) return false;
  bool onThread = dispatcher_.HasThreadAccess();
  {
    // Testing and setting busy_ under one lock lets a single request through when two threads ask
    // at once. The root is asked only on its own thread; a posted request asks when it runs.
    std::lock_guard<std::mutex> g(m_);
    if (busy_) return false;
    if (onThread && root_.OpenDialog()) return false;
    busy_ = true;
  }
  if (onThread) {
    Open(request, plan, std::move(onClosed));
    return true;
  }
  // The posted request holds the host, which must therefore be owned by a shared_ptr.
  auto self = shared_from_this();
  dispatcher_.RunAsync([self, request, plan, onClosed = std::move(onClosed)]() mutable {
    if (self->root_.OpenDialog()) {
      {
        std::lock_guard<std::mutex> g(self->m_);
        self->busy_ = false;
      }
      if (onClosed) onClosed(plan.closeIndex);
      return;
    }
    self->Open(request, plan, std::move(onClosed));
  });
  return true;
}

void MessageDialogHost::Open(const MessageDialogRequest& request, const Plan& plan, std::function<void(int)> onClosed) {
  auto d = MakeRef<ContentDialog>();
  auto text = MakeRef<TextBlock>(request.content);
  text->Style.Wrapping = TextWrapping::Wrap;
  d->SetContent(text);
  d->PrimaryButtonText = plan.primary;
  d->SecondaryButtonText = plan.secondary;
  d->CloseButtonText = plan.close;
  d->DefaultButton = plan.defaultButton;
  current_ = d;
  currentPlan_ = plan;
  auto task = d->ShowAsync(root_);
  // The weak reference lets the host go while its dialog is open; onClosed still gets its index,
  // from the copied plan.
  std::weak_ptr<MessageDialogHost> weak = weak_from_this();
  task.Then(dispatcher_, [weak, plan, onClosed = std::move(onClosed)](ContentDialogResult r) {
    int index = plan.closeIndex;
    if (r == ContentDialogResult::Primary) index = plan.primaryIndex;
    else if (r == ContentDialogResult::Secondary) index = plan.secondaryIndex;
    // The lock ends with this block, before onClosed runs, so a handler can ask for the next
    // dialog without a deadlock on m_.
    if (auto self = weak.lock()) {
      std::lock_guard<std::mutex> g(self->m_);
      self->busy_ = false;
      self->current_.reset();
    }
    if (onClosed) onClosed(index);
  });
}

bool MessageDialogHost::PressCommand(int index) {
  // A negative index must stop here: -1 marks an unused button in the plan and would match it
  // below.
  if (!current_ || !current_->IsOpen() || index < 0) return false;
  const Ref<ContentDialog> d = current_;  // the press may close it and reset current_
  if (index == currentPlan_.closeIndex) d->PressButton(ContentDialogResult::None);
  else if (index == currentPlan_.primaryIndex) d->PressButton(ContentDialogResult::Primary);
  else if (index == currentPlan_.secondaryIndex) d->PressButton(ContentDialogResult::Secondary);
  else return false;
  return true;
}

}  // namespace vp::ui
