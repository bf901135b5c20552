// UcConfirmDialog: the page's one-button message overlay. The page makes it
// once, appends it to its full-dialog grid and calls Show with each message.
#pragma once
#include <string>

#include "platform/ui/animation.h"
#include "platform/ui/controls.h"

namespace Quenda {

class TcBackDrop;

class UcConfirmDialog : public vp::ui::UserControl {
 public:
  UcConfirmDialog();

  // Visible, with the text and the localized "a_OK" on the button.
  void Show(const std::wstring& text);

  vp::ui::TextBlock& MessageText() const { return *message_; }
  vp::ui::Button& OkButton() const { return *ok_; }
  // The smoke around the panel: a tap on it draws attention to the panel.
  vp::ui::Grid& TapArea() const { return *smoke_; }
  vp::ui::Storyboard& AttentionStoryboard() const { return *attention_; }
  // The blurred backdrop the dialog stands on (TcBackDrop's default style).
  TcBackDrop& BackDrop() const { return *backdrop_; }

 private:
  vp::Ref<vp::ui::Grid> smoke_;
  vp::Ref<TcBackDrop> backdrop_;
  vp::Ref<vp::ui::Border> panel_;
  vp::Ref<vp::ui::TextBlock> message_;
  vp::Ref<vp::ui::Button> ok_;
  vp::Ref<vp::ui::Storyboard> attention_;
};

}  // namespace Quenda
