// Pango layouts of text elements, shared by measuring and drawing.
#pragma once
#include <pango/pangocairo.h>

#include "platform/ui/text.h"

namespace vp::ui {

// Builds a layout on cr for the runs (caller unrefs). maxWidth <= 0 or infinite: no width limit.
// Run colours become attributes when a run has its own foreground.
PangoLayout* BuildTextLayout(cairo_t* cr, const std::vector<Run>& runs, const TextStyle& style, double maxWidth,
                             double maxHeight = kInf);

}  // namespace vp::ui
