// The page's pop-ups, built on the shared widgets (controls/common) and the
// command vocabulary (controls/commandbar):
//   - quick_panel.h: UcQuickButton, UcQuickPanel (the 3 x 3 command grid at
//     the pointer) and UcPopButton (the transient button after a gesture);
//   - swipe_text.h: UcSwipeText, the read-out of seek, volume, brightness and
//     side-area swipes;
//   - open_buttons.h: UcOpenButtons (the open bar and its hover menu) and
//     UcOpenURL (the address entry).
#pragma once
#include "controls/widgets/open_buttons.h"
#include "controls/widgets/quick_panel.h"
#include "controls/widgets/swipe_text.h"
