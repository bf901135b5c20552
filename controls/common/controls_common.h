// What the controls of several folders share (the command bar, the media and
// library panels):
//   - icon glyphs: the designed icon code points drawn from the installed icon
//     font (IconGlyphText, HasIconGlyph), in glyph.h;
//   - FlowStackPanel: a horizontal stack panel that can flow right to left
//     (flow_panel.h);
//   - per-element tool tip offsets (tooltip_offset.h).
#pragma once
#include "controls/common/flow_panel.h"
#include "controls/common/glyph.h"
#include "controls/common/tooltip_offset.h"
