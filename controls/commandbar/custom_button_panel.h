// A strip of command buttons built from a row of records; every click goes
// to one callback. The centred main panel adds a centred and a right row.
#pragma once
#include <functional>
#include <memory>

#include "controls/common/flow_panel.h"
#include "controls/commandbar/custom_button.h"
#include "controls/commandbar/layout_store.h"
#include "appshared/page_neighbours.h"

namespace Quenda {

class UcCustomButtonPanel : public vp::ui::UserControl {
 public:
  UcCustomButtonPanel();
  // The owner handed to the buttons (the panel's own handle; may be empty).
  static std::shared_ptr<UcCustomButtonPanel> Make();

  void SetButtons(CommandRow records, std::function<void(CBCommandEnum)> click);
  void SetSplitButtons(CommandRow centre, CommandRow right);
  // The first button of the command: the first row, then the centred row,
  // then the right row.
  std::shared_ptr<UcCustomButton> FindButton(std::uint32_t id) const;
  bool SetButtonSize(std::uint32_t id, double width, double height, double glyphScale);

  vp::ui::StackPanel& FirstRow() const { return *first_; }
  vp::ui::StackPanel* CentredRow() const { return centred_.get(); }
  Controls::FlowStackPanel* RightRow() const { return right_.get(); }

 private:
  std::shared_ptr<UcCustomButton> MakeButton(const CustomButtonCommand& record);
  std::function<void(CBCommandEnum)> click_;
  vp::Ref<vp::ui::Grid> root_;
  vp::Ref<vp::ui::StackPanel> first_, centred_;
  vp::Ref<Controls::FlowStackPanel> right_;
};

// The page's buttons by role over its three panels (secondary, top, main:
// the one found last wins, as the page's lookups do).
class CommandBarButtons final : public ICommandButtons {
 public:
  CommandBarButtons(std::shared_ptr<UcCustomButtonPanel> main, std::shared_ptr<UcCustomButtonPanel> sub,
                    std::shared_ptr<UcCustomButtonPanel> top)
      : main_(std::move(main)), sub_(std::move(sub)), top_(std::move(top)) {}
  static std::uint32_t CommandOf(PageButton b);
  std::shared_ptr<UcCustomButton> Find(PageButton b) const;
  bool Exists(PageButton b) const override { return Find(b) != nullptr; }
  void SetEnabled(PageButton b, bool enabled) override;
  void SetBlinking(PageButton b, bool blinking) override;
  void SetGlyph(PageButton b, wchar_t glyph) override;
  void SetGlyphColor(PageButton b, std::uint8_t r, std::uint8_t g, std::uint8_t bl, std::uint8_t a) override;
  void SetText(PageButton b, const std::wstring& text) override;

 private:
  std::shared_ptr<UcCustomButtonPanel> main_, sub_, top_;
};

}  // namespace Quenda
