// UcBaseDialog: the base of the in-page panels that join their host panel's
// children when shown (as the topmost child) and leave them when hidden.
#pragma once
#include <memory>

#include "platform/ui/panels.h"

namespace Quenda {

class UcBaseDialog : public vp::ui::UserControl {
 public:
  static constexpr const wchar_t* kDefaultStyleKey = L"Quenda.UcBaseDialog";
  UcBaseDialog();
  const wchar_t* DefaultStyleKey() const { return kDefaultStyleKey; }

  // Shown: appended to the host's children unless already there, then
  // visible. Hidden: removed from the host's children when there, then
  // collapsed. Without a host only the visibility changes.
  void SetShown(bool shown);

  // The panel whose children the dialog joins; set by the owner (the main page
  // sets its overlay panel). Held weakly: a panel that is gone counts as none.
  std::weak_ptr<vp::ui::Panel> Host;
};

}  // namespace Quenda
