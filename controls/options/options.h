// The settings view and its option pages, with the screen-overlay dialog.
//   SettingsPage        the hub (split view, section list, content frame)
//   MiscPage, SubtitleSettingsPage, ControlPage, CodecPage, AboutPage, ExpertPage
//   CdScreenInfo        the screen overlay's set-up dialog
//   RegisterOptionPages the page types for vp::ui::Frame ("Quenda." + class name)
//   OptionHooks         neighbouring controls and the file agent the pages use
#pragma once
#include "controls/options/option_page.h"
#include "controls/options/option_pages.h"
#include "controls/options/screen_info_dialog.h"
#include "controls/options/settings_page.h"
