// The look the media panels share: the dark panel background, the backdrop
// parameters, title and button makers, and enabling a whole subtree.
#pragma once
#include <string>

#include "controls/common/backdrop.h"
#include "platform/ui/controls.h"

namespace Quenda {

// Under the backdrop: ARGB (32, 8, 8, 8); without one the panel is opaque.
inline constexpr vp::ui::Color kPanelBackdropTint{32, 8, 8, 8};
inline constexpr vp::ui::Color kPanelBackground{240, 24, 26, 32};
inline constexpr BackDropParams kPanelBackDrop{8.0f, 0xFFFFFFFF, false, 20.0f, 0.6f, 0xFF000000};

vp::Ref<vp::ui::TextBlock> PanelTitle(const std::wstring& text);
vp::Ref<vp::ui::TextBlock> PanelText(const std::wstring& text, double size = 13);
vp::Ref<vp::ui::Button> PanelButton(const std::wstring& text);
// Every control under the element enabled or disabled.
void SetSubtreeEnabled(vp::ui::UIElement& element, bool enabled);
// Opacity and hit testing of an area that "ignores input" while dimmed.
void SetAreaActive(vp::ui::UIElement& area, bool active, double dimmedOpacity);

}  // namespace Quenda
