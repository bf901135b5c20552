// What the controls of several folders share (the command bar, the media and
// library panels, the page's pop-ups):
//   - icon glyphs: the designed icon code points drawn from the installed icon
//     font (IconGlyphText, HasIconGlyph), in glyph.h;
//   - FlowStackPanel: a horizontal stack panel that can flow right to left
//     (flow_panel.h);
//   - per-element tool tip offsets (tooltip_offset.h);
//   - UcBaseDialog, the in-page panel base over its host's children (base_dialog.h);
//   - UcBackDrop with BackDropParams and TcBackDrop: the blurred backdrop and
//     drop shadow behind a panel (backdrop.h);
//   - UcConfirmDialog: the page's one-button message overlay (confirm_dialog.h);
//   - UIFXParent: the pointer light over chosen elements (cursor_light.h);
//   - UcTitleValueSlider, UcEQSlider with IEqSliderOwner, S2Formatter (sliders.h);
//   - TrimWhitespace and DefaultNumberText (text_util.h).
#pragma once
#include "controls/common/backdrop.h"
#include "controls/common/base_dialog.h"
#include "controls/common/confirm_dialog.h"
#include "controls/common/cursor_light.h"
#include "controls/common/flow_panel.h"
#include "controls/common/glyph.h"
#include "controls/common/sliders.h"
#include "controls/common/text_util.h"
#include "controls/common/tooltip_offset.h"
