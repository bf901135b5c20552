// The page's openers:
//   - UcOpenButtons: the bar of three large buttons (files, media library,
//     folder) in shades of the accent colour, shown by the Open command; with
//     the option "ctrlOpenMenuAuto" also a hover menu that closes by itself
//     and runs the choice under the pointer when the pointer leaves it;
//   - UcOpenURL: an address box with an open and a paste button; the owner
//     gets the address through its callback.
// UI thread of the page's view.
#pragma once
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/ui/animation.h"
#include "platform/ui/controls.h"

class RtTimer;

namespace Quenda {

class IPageCommands;

// The bar's colours from an accent: "SystemAccentColor50" (x 0.5) and the
// three buttons (x 1.0, 0.9, 0.81), each channel truncated, alpha 255.
struct OpenButtonShades {
  vp::ui::Color accent50;
  std::array<vp::ui::Color, 3> buttons;
};
OpenButtonShades MakeOpenButtonShades(vp::ui::Color accent);

class UcOpenButtons : public vp::ui::UserControl {
 public:
  static constexpr int kIdleTickMs = 100, kIdleTicksToClose = 16;
  // Commands of the files, library and folder buttons.
  static constexpr std::array<std::uint32_t, 3> kCommands{3, 2, 4};

  // owner null: the current page (ExecutePageCommand).
  explicit UcOpenButtons(IPageCommands* owner = nullptr);
  ~UcOpenButtons() override;

  void SetShown(bool shown);

  // The parts the page, the tools and the tests reach.
  vp::ui::Button& ChoiceButton(int i) const { return *buttons_[static_cast<std::size_t>(i)]; }
  vp::ui::StackPanel& Container() const { return *container_; }
  vp::ui::Grid& Bar() const { return *bar_; }
  vp::ui::Rectangle& Decoration() const { return *decoration_; }
  vp::ui::Storyboard& ShowStoryboard() const { return *show_; }
  vp::ui::Storyboard& CloseStoryboard() const { return *close_; }
  vp::ui::Storyboard& LeaveStoryboard() const { return *leave_; }
  vp::ui::Storyboard& ReturnStoryboard() const { return *return_; }
  int HoveredChoice() const { return hovered_; }
  int IdleTicks() const { return idleTicks_; }
  bool IdleTimerRunning() const;
  // "DictionaryOpenButtonsAPI5" or "DictionaryOpenButtonsOld".
  const std::wstring& StyleSet() const { return styleSet_; }
  // The control's own resources ("SystemAccentColor50").
  const std::map<std::wstring, vp::ui::Color>& Resources() const { return resources_; }

 private:
  void Run(std::uint32_t command);
  void BeginClose();
  IPageCommands* owner_;
  std::wstring styleSet_;
  std::map<std::wstring, vp::ui::Color> resources_;
  vp::Ref<vp::ui::Grid> bar_;
  vp::Ref<vp::ui::Rectangle> decoration_;
  vp::Ref<vp::ui::StackPanel> container_;
  std::array<vp::Ref<vp::ui::Button>, 3> buttons_;
  vp::Ref<vp::ui::Storyboard> show_, close_, leave_, return_;
  std::unique_ptr<RtTimer> idle_;
  int hovered_ = 0, idleTicks_ = 0;
};

class UcOpenURL : public vp::ui::UserControl {
 public:
  static constexpr int kPasteBufferSize = 1024;
  UcOpenURL();

  // The address as typed or pasted, unchanged (the owner checks it).
  std::function<void(const std::wstring& address)> OnAddress;

  vp::ui::TextBox& AddressBox() const { return *box_; }
  vp::ui::Button& OpenButton() const { return *open_; }
  vp::ui::Button& PasteButton() const { return *paste_; }

 private:
  vp::Ref<vp::ui::TextBox> box_;
  vp::Ref<vp::ui::Button> open_, paste_;
};

}  // namespace Quenda
