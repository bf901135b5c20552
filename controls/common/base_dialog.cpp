/*
 * Shows a panel by adding it to its host's children and hides it by removing it, testing
 * membership first so that repeated calls do no harm.
 */
#include "controls/common/base_dialog.h"

namespace Quenda {

using namespace vp::ui;

UcBaseDialog::UcBaseDialog() = default;

void UcBaseDialog::SetShown(bool shown) {
  auto host = Host.lock();
  std::size_t index = 0;
  const bool inHost = host && host->Children().IndexOf(this, index);
  if (shown) {
    if (host && !inHost) host->Children().Append(shared_from_this());
    SetVisibility(Visibility::Visible);
  } else {
    // The owner needs its own handle to the dialog, which is still used after the host lets go.
    if (inHost) host->Children().RemoveAt(index);
    SetVisibility(Visibility::Collapsed);
  }
}

}  // namespace Quenda
