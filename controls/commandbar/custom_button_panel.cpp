/*
 * Builds rows of command buttons from records and finds them again by command id. SetButtons fills
 * the first row and stores the one click callback for the whole panel, so SetSplitButtons, which
 * takes none, relies on it. CommandBarButtons turns a page role into a command id, looks for it in
 * its panels and passes the change to the button found, doing nothing when there is none. A refill
 * makes new buttons, so changes made to the old ones are lost.
 */
#include "controls/commandbar/custom_button_panel.h"

#include <algorithm>

#include "appshared/page_commands.h"

namespace Quenda {

using namespace vp::ui;

// The left row is there from the start. The rows added later share the same grid without any cell
// placement, so the horizontal alignment alone keeps them apart.
UcCustomButtonPanel::UcCustomButtonPanel() {
  root_ = vp::MakeRef<Grid>();
  first_ = vp::MakeRef<StackPanel>();
  first_->SetOrientation(Orientation::Horizontal);
  first_->SetHorizontalAlignment(HorizontalAlignment::Left);
  root_->Children().Append(first_);
  SetContent(root_);
}

std::shared_ptr<UcCustomButtonPanel> UcCustomButtonPanel::Make() { return vp::MakeRef<UcCustomButtonPanel>(); }

std::shared_ptr<UcCustomButton> UcCustomButtonPanel::MakeButton(const CustomButtonCommand& record) {
  // shared_from_this needs a panel that a shared handle already owns, so no button can be made in
  // the constructor.
  auto self = std::dynamic_pointer_cast<UcCustomButtonPanel>(shared_from_this());
  auto b = vp::MakeRef<UcCustomButton>(self);
  b->SetCommand(record);
  // click_ is read when the click comes, not when the button is made, so existing buttons follow a
  // callback set later.
  b->Click = [this](CBCommandEnum id) {
    if (click_) click_(id);
  };
  return b;
}

void UcCustomButtonPanel::SetButtons(CommandRow records, std::function<void(CBCommandEnum)> click) {
  click_ = std::move(click);
  first_->Children().Clear();
  for (const auto& r : records) first_->Children().Append(MakeButton(r));
}

void UcCustomButtonPanel::SetSplitButtons(CommandRow centre, CommandRow right) {
  // Both extra rows are made together on the first call, so testing one is enough; later calls
  // only refill them.
  if (!centred_) {
    centred_ = vp::MakeRef<StackPanel>();
    centred_->SetOrientation(Orientation::Horizontal);
    centred_->SetHorizontalAlignment(HorizontalAlignment::Center);
    right_ = vp::MakeRef<Controls::FlowStackPanel>();
    right_->SetOrientation(Orientation::Horizontal);
    right_->SetHorizontalAlignment(HorizontalAlignment::Right);
    right_->SetFlowDirection(Controls::FlowDirection::RightToLeft);
    root_->Children().Append(centred_);
    root_->Children().Append(right_);
  }
  auto fill = [this](StackPanel& row, const CommandRow& records) {
    row.Children().Clear();
    for (const auto& r : records) {
      // A row can end up with fewer buttons than records here; SetButtons has no such test and
      // shows what it is given.
      if (r.id == static_cast<std::uint32_t>(CBCommandEnum::LockTouch) && !IsTouchDevice()) continue;
      row.Children().Append(MakeButton(r));
    }
  };
  fill(*centred_, centre);
  fill(*right_, right);
}

std::shared_ptr<UcCustomButton> UcCustomButtonPanel::FindButton(std::uint32_t id) const {
  // The cast gives all three pointers one type, which the braced list needs. Rows not built yet
  // are null and skipped.
  for (StackPanel* row : {first_.get(), centred_.get(), static_cast<StackPanel*>(right_.get())}) {
    if (!row) continue;
    for (std::size_t i = 0; i < row->VisualChildCount(); ++i) {
      auto* b = dynamic_cast<UcCustomButton*>(row->VisualChild(i));
      if (b && b->Command().id == id) return std::static_pointer_cast<UcCustomButton>(b->shared_from_this());
    }
  }
  return nullptr;
}

bool UcCustomButtonPanel::SetButtonSize(std::uint32_t id, double width, double height, double glyphScale) {
  auto b = FindButton(id);
  if (!b) return false;
  // The margin fills a small button up to a 50 x 50 slot: 40 x 30 gets 5 left and right and 10
  // above and below. If either side is 50 or more, the margin stays as it was.
  if (width < 50 && height < 50) {
    const double h = std::max(0.0, (50 - width) * 0.5), v = std::max(0.0, (50 - height) * 0.5);
    b->SetMargin(Thickness(h, v, h, v));
  }
  b->SetWidth(width);
  b->SetMinWidth(width);
  b->SetHeight(height);
  b->SetMinHeight(height);
  if (glyphScale > 0) b->SetGlyphScale(glyphScale);
  return true;
}

// ---- CommandBarButtons

std::uint32_t CommandBarButtons::CommandOf(PageButton b) {
  switch (b) {
    case PageButton::Play: return 8;
    case PageButton::Stop: return 10;
    case PageButton::Previous: return 11;
    case PageButton::Next: return 12;
    case PageButton::Open: return 1;
    case PageButton::SecondaryPanel: return 7;
    case PageButton::Cast: return 21;
    case PageButton::HwSw: return 22;
    case PageButton::FullScreen: return 24;
    case PageButton::RotationLock: return 36;
  }
  // A value outside the listed roles gives id 0.
  return 0;
}

std::shared_ptr<UcCustomButton> CommandBarButtons::Find(PageButton b) const {
  std::shared_ptr<UcCustomButton> found;
  for (const auto* p : {&sub_, &top_, &main_})
    if (*p)
      if (auto x = (*p)->FindButton(CommandOf(b))) found = x;
  return found;
}

void CommandBarButtons::SetEnabled(PageButton b, bool enabled) {
  if (auto x = Find(b)) x->InnerButton().SetIsEnabled(enabled);
}
void CommandBarButtons::SetBlinking(PageButton b, bool blinking) {
  if (auto x = Find(b)) x->SetBlinking(blinking);
}
void CommandBarButtons::SetGlyph(PageButton b, wchar_t glyph) {
  if (auto x = Find(b)) x->SetGlyphText(std::wstring(1, glyph));
}
// The alpha value is part of the interface but is dropped, as the button takes only red, green and
// blue.
void CommandBarButtons::SetGlyphColor(PageButton b, std::uint8_t r, std::uint8_t g, std::uint8_t bl, std::uint8_t) {
  if (auto x = Find(b)) x->SetGlyphColor(r, g, bl);
}
void CommandBarButtons::SetText(PageButton b, const std::wstring& text) {
  if (auto x = Find(b)) x->SetGlyphText(text);
}

}  // namespace Quenda
