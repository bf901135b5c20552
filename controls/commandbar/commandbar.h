// The command bar the user customises:
//   - command_table.h: the 54 commands (CBCommandEnum, CustomButtonCommand,
//     CustomButtonCommandTable, FindCustomButtonCommand, GetGlyphFontFamily);
//   - layout_store.h: the rows, side gestures and quick-panel buttons kept in
//     "CbSettings.jss" (CustomButtonLayout, CbGestureSettings,
//     InitCustomButtonLayouts, Reset/Load/SaveCustomButtonSettings);
//   - custom_button.h, custom_button_panel.h: UcCustomButton and
//     UcCustomButtonPanel, with CommandBarButtons (the page's buttons by role);
//   - button_manager.h: the editor UcCustomButtonManager over CbmEditorModel.
#pragma once
#include "controls/commandbar/button_manager.h"
#include "controls/commandbar/command_table.h"
#include "controls/commandbar/custom_button.h"
#include "controls/commandbar/custom_button_panel.h"
#include "controls/commandbar/layout_store.h"
