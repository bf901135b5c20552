// The drawn dialog host: message dialogs as content dialogs, one per view,
// answered with Enter (default command), Escape and back (cancel command) and
// clicks through the element tree; registration for a view's dispatcher.
#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "platform/core/dispatcher.h"
#include "platform/ui/controls.h"
#include "platform/ui/message_dialog_host.h"
#include "platform/ui/root.h"

using namespace vp;
using namespace vp::ui;

namespace {

// One view as the tests need it: a dispatcher, an element tree and the dialog host that ties the
// two together. The constructor registers the host and the destructor withdraws it, so a test that
// creates a View leaves no registration behind.
struct View {
  Dispatcher dispatcher;
  UIRoot root;
  std::shared_ptr<MessageDialogHost> host;
  View() {
    // The root gets its content, its size and a first layout pass before the host is registered,
    // so dialogs open on a view that is already laid out.
    auto g = MakeRef<Grid>();
    g->SetBackground(kTransparent);
    root.SetContent(g);
    root.SetSize({640, 480});
    root.UpdateLayout();
    host = MessageDialogHost::RegisterFor(root, dispatcher);
  }
  // Runs before the members are destroyed, so the host is withdrawn while the root and dispatcher
  // it was registered with still exist. One test has already unregistered its host by then, so a
  // second call must be harmless.
  ~View() { host->Unregister(); }
};

// One row of the key table. The expected answer is an index into commands, not the position of a
// drawn button: with {Cancel, OK} and cancel index 0, OK is drawn as the primary button but still
// answers 1.
struct Case {
  const char* name;
  std::vector<std::wstring> commands;
  int defaultIndex, cancelIndex;
  VirtualKey key;
  int expected;
  // Buttons as drawn: primary, secondary, close (empty when absent).
  std::wstring primary, secondary, close;
};

TEST(MessageDialogHost, KeysAnswerThroughTheElementTree) {
  // The command at the cancel index is drawn as the close button, and the others fill primary and
  // then secondary in list order. {Save, Don't save, Cancel} with cancel 2 uses three buttons,
  // while a single OK with cancel 0 is drawn as the close button alone. Enter follows the default
  // index even when that is the cancel command, as in the last row.
  const std::vector<Case> cases = {
      {"yes/no, Enter", {L"Yes", L"No"}, 0, 1, VirtualKey::Enter, 0, L"Yes", L"", L"No"},
      {"yes/no, Escape", {L"Yes", L"No"}, 0, 1, VirtualKey::Escape, 1, L"Yes", L"", L"No"},
      {"yes/no, back", {L"Yes", L"No"}, 0, 1, VirtualKey::GoBack, 1, L"Yes", L"", L"No"},
      {"no commands, Enter", {}, 0, 0, VirtualKey::Enter, 0, L"", L"", L"Close"},
      {"no commands, Escape", {}, 0, 0, VirtualKey::Escape, 0, L"", L"", L"Close"},
      {"single OK, Enter", {L"OK"}, 0, 0, VirtualKey::Enter, 0, L"", L"", L"OK"},
      {"three, Enter", {L"Save", L"Don't save", L"Cancel"}, 0, 2, VirtualKey::Enter, 0, L"Save", L"Don't save",
       L"Cancel"},
      {"three, Escape", {L"Save", L"Don't save", L"Cancel"}, 0, 2, VirtualKey::Escape, 2, L"Save", L"Don't save",
       L"Cancel"},
      {"three, default second", {L"Save", L"Don't save", L"Cancel"}, 1, 2, VirtualKey::Enter, 1, L"Save",
       L"Don't save", L"Cancel"},
      {"cancel first, Enter", {L"Cancel", L"OK"}, 1, 0, VirtualKey::Enter, 1, L"OK", L"", L"Cancel"},
      {"cancel first, Escape", {L"Cancel", L"OK"}, 1, 0, VirtualKey::Escape, 0, L"OK", L"", L"Cancel"},
      {"default is cancel", {L"Yes", L"No"}, 1, 1, VirtualKey::Enter, 1, L"Yes", L"", L"No"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    View v;
    // The host is looked up by the dispatcher's address, and the same shared object must come
    // back.
    ASSERT_EQ(DialogHostFor(&v.dispatcher), v.host);
    std::vector<int> answers;
    MessageDialogRequest r;
    r.content = L"Delete the playlist?";
    r.commands = c.commands;
    r.defaultCommandIndex = c.defaultIndex;
    r.cancelCommandIndex = c.cancelIndex;
    // Called on the view's own thread, so the dialog is open as soon as this returns; the lines
    // below look at it without running the dispatcher first.
    ASSERT_TRUE(v.host->ShowMessageDialog(r, [&](int i) { answers.push_back(i); }));
    ContentDialog* d = v.root.OpenDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d, v.host->Current());
    // Focus sits on the dialog element itself, which is how keys sent to the root reach it.
    EXPECT_EQ(v.root.FocusedElement(), d);
    EXPECT_EQ(d->PrimaryButtonText, c.primary);
    EXPECT_EQ(d->SecondaryButtonText, c.secondary);
    EXPECT_EQ(d->CloseButtonText, c.close);
    // The request's plain text is wrapped in a TextBlock. Any other kind of content makes the cast
    // null and stops the test here.
    auto* text = dynamic_cast<TextBlock*>(d->Content());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->Text(), L"Delete the playlist?");
    // One at a time on the view.
    EXPECT_FALSE(v.host->ShowMessageDialog(r, [&](int i) { answers.push_back(100 + i); }));
    // Other keys do not answer.
    v.root.KeyDown(VirtualKey::A);
    // The queue is drained before the check, so an answer that was merely posted would show up.
    // That covers the refused request too, whose callback would push 100 or more.
    v.dispatcher.ProcessPending();
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(v.root.OpenDialog(), d);

    v.root.KeyDown(c.key);
    // The key closes the dialog at once, but the answer waits in the dispatcher's queue. The
    // checks before and after ProcessPending tell the two steps apart.
    EXPECT_EQ(v.root.OpenDialog(), nullptr);
    EXPECT_TRUE(answers.empty());  // posted to the view's dispatcher
    v.dispatcher.ProcessPending();
    // Comparing the whole vector also catches a second answer or one from the refused request.
    EXPECT_EQ(answers, std::vector<int>{c.expected});
    EXPECT_EQ(v.host->Current(), nullptr);
    // The next dialog can be shown.
    EXPECT_TRUE(v.host->ShowMessageDialog(r, [&](int i) { answers.push_back(i); }));
    v.root.KeyDown(VirtualKey::Escape);
    v.dispatcher.ProcessPending();
    // Escape answers the second dialog with the cancel index, after the first answer: "three,
    // default second" ends as {1, 2}.
    EXPECT_EQ(answers, (std::vector<int>{c.expected, c.commands.empty() ? 0 : c.cancelIndex}));
  }
}

TEST(MessageDialogHost, ClickOnAButtonAnswersIt) {
  View v;
  std::optional<int> answer;
  MessageDialogRequest r{L"Replace the file?", {L"Replace", L"Skip", L"Cancel"}, 0, 2};
  ASSERT_TRUE(v.host->ShowMessageDialog(r, [&](int i) { answer = i; }));
  // The dialog opened after the View's own layout pass, so another pass is needed before the
  // button boxes are read.
  v.root.UpdateLayout();
  ContentDialog* d = v.root.OpenDialog();
  ASSERT_NE(d, nullptr);
  auto buttons = d->Buttons();
  ASSERT_EQ(buttons.size(), 3u);
  ASSERT_EQ(buttons[1].Text, L"Skip");
  // The box is relative to the dialog, while PointerDown takes root coordinates, hence the
  // transform. The offset of 5 moves the point off the button's corner to its inside.
  Point at = d->TransformPoint({buttons[1].Box.X + 5, buttons[1].Box.Y + 5}, nullptr);
  PointerPoint p;
  p.Position = at;
  p.Properties.IsLeftButtonPressed = true;
  v.root.PointerDown(p);
  p.Properties.IsLeftButtonPressed = false;
  v.root.PointerUp(p);
  v.dispatcher.ProcessPending();
  // An empty optional does not equal 1, so this also proves that the callback ran. 1 is the index
  // of Skip in the request.
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(v.root.OpenDialog(), nullptr);
}

TEST(MessageDialogHost, RefusesWhatItCannotShow) {
  View v;
  // The refused requests share this counter, which must stay 0 until a dialog is really shown.
  int calls = 0;
  auto count = [&](int) { ++calls; };
  // Too many commands, indices out of range.
  EXPECT_FALSE(v.host->ShowMessageDialog({L"x", {L"a", L"b", L"c", L"d"}, 0, 3}, count));
  // With two commands the valid indices are 0 and 1, so a default of 2 is refused. The next line
  // does the same for a cancel index of -1: there is no value for "no cancel command".
  EXPECT_FALSE(v.host->ShowMessageDialog({L"x", {L"a", L"b"}, 2, 1}, count));
  EXPECT_FALSE(v.host->ShowMessageDialog({L"x", {L"a", L"b"}, 0, -1}, count));
  EXPECT_EQ(v.root.OpenDialog(), nullptr);
  // A page's content dialog already open on the view.
  auto page = MakeRef<ContentDialog>();
  page->CloseButtonText = L"Close";
  auto t = page->ShowAsync(v.root);
  EXPECT_FALSE(v.host->ShowMessageDialog({L"x", {}, 0, 0}, count));
  page->Hide();
  // Run the queue before counting, so that a late answer from a refused request could not go
  // unnoticed.
  v.dispatcher.ProcessPending();
  EXPECT_EQ(calls, 0);
  // The page cannot open a dialog over the host's one either.
  ASSERT_TRUE(v.host->ShowMessageDialog({L"x", {L"OK"}, 0, 0}, count));
  auto page2 = MakeRef<ContentDialog>();
  // A page gets an exception where the host returns false. The Enter below then answers the host's
  // dialog, which shows that the failed attempt did not displace it.
  EXPECT_THROW(page2->ShowAsync(v.root), PlatformError);
  v.root.KeyDown(VirtualKey::Enter);
  v.dispatcher.ProcessPending();
  EXPECT_EQ(calls, 1);
}

TEST(MessageDialogHost, ViewsAreIndependentAndOtherThreadsArePosted) {
  View a, b;
  EXPECT_EQ(DialogHostFor(&a.dispatcher), a.host);
  EXPECT_EQ(DialogHostFor(&b.dispatcher), b.host);
  std::vector<int> got;
  ASSERT_TRUE(a.host->ShowMessageDialog({L"a", {L"Yes", L"No"}, 0, 1}, [&](int i) { got.push_back(i); }));
  // Another view can show its own at the same time.
  bool fromThread = false;
  std::thread([&] {
    // The main thread waits in join and does not run b's dispatcher meanwhile, so the call has to
    // return without waiting for the dialog to open. The join also makes fromThread readable
    // afterwards.
    fromThread = b.host->ShowMessageDialog({L"b", {L"Yes", L"No"}, 0, 1}, [&](int i) { got.push_back(10 + i); });
  }).join();
  EXPECT_TRUE(fromThread);
  EXPECT_EQ(b.root.OpenDialog(), nullptr);  // shown when b's dispatcher runs
  b.dispatcher.ProcessPending();
  ASSERT_NE(b.root.OpenDialog(), nullptr);
  EXPECT_FALSE(b.host->ShowMessageDialog({L"b2", {}, 0, 0}, [&](int) { got.push_back(99); }));
  b.root.KeyDown(VirtualKey::Escape);
  a.root.KeyDown(VirtualKey::Enter);
  a.dispatcher.ProcessPending();
  b.dispatcher.ProcessPending();
  // The order follows the dispatchers, not the keys. Escape went to b first, but a's queue runs
  // first and gives 0 for Yes; b's then gives 10 + 1 = 11 for No.
  EXPECT_EQ(got, (std::vector<int>{0, 11}));
  b.host->Unregister();
  EXPECT_EQ(DialogHostFor(&b.dispatcher), nullptr);
}

}  // namespace
