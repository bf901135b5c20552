// The user's command-bar layout: three editable rows (main, sub, top), the
// fixed centred rows, the side-area gestures and the quick-panel buttons, kept
// in "CbSettings.jss" of the local folder. UI thread of the main window.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "controls/commandbar/command_table.h"

class ZeJsonSetting;

namespace Quenda {

using CommandRow = std::vector<CustomButtonCommand>;

struct CustomButtonLayoutRows {
  // Editable rows, stored in the file ("PnlMain", "PnlSub", "PnlTop").
  CommandRow Main, Sub, Top;
  // The centred main panel (option "miscMainPnlMode" 1): left, centre and right group.
  CommandRow CentredLeft, CentredCentre, CentredRight;

  // Editable row 0 main, 1 sub, 2 top.
  CommandRow& Editable(int row) { return row == 1 ? Sub : row == 2 ? Top : Main; }
};
extern CustomButtonLayoutRows CustomButtonLayout;

struct CbGestureRecord {
  std::int32_t SAWidth = 2;   // index into kSideAreaFractions, left area
  std::int32_t SAWidthR = 2;  // the same for the right area
  std::int32_t SgDisBotHalf = 0;
  double SgMaxDis = 150.0;
  // slot = side x 4 + direction (0 left, 1 up, 2 right, 3 down); 99999 runs nothing.
  std::array<std::uint32_t, 8> SideGestures{50, 2, 5, 46, 11, 99999, 12, 99999};
  std::array<std::uint32_t, 9> PopMenuBtns{44, 68, 45, 6, 99999, 38, 18, 23, 17};
  bool operator==(const CbGestureRecord&) const = default;
};
extern CbGestureRecord CbGestureSettings;

// Width of a side area as a fraction of the page width, by SAWidth index 0..4.
inline constexpr double kSideAreaFractions[5] = {0.0, 0.1, 0.125, 0.167, 0.25};

// The stored file's name in the local folder.
inline constexpr const wchar_t* kCbSettingsFile = L"CbSettings.jss";
// The default rows (ids), the centred rows and the commands the editor offers.
extern const std::vector<std::uint32_t> kDefaultMainRow, kDefaultSubRow, kDefaultTopRow;
const std::vector<std::uint32_t>& DefaultRow(int row);

// Once, by the main window's page before it builds its panels: fills the
// table's sizes, builds the centred rows, loads the file or takes the defaults.
void InitCustomButtonLayouts();
// Every default back (rows by the device rules, gestures); with deleteFile the
// file goes first (a failure is ignored; the store in memory is kept).
void ResetCustomButtonSettings(bool deleteFile);
// Reads the file into the rows and gestures; false when it is missing,
// unparsable or rejected (what was read before the rejection stays).
bool LoadCustomButtonSettings();
// Writes the rows and gestures into the store and saves the file; false when
// the file could not be written.
bool SaveCustomButtonSettings();
// The store on "CbSettings.jss" (null before the first load or save).
ZeJsonSetting* CbSettingsStore();
// The file's full path in the local folder.
std::wstring CbSettingsPath();

// Whether the device rules leave a command in a default row.
bool OfferedInDefaultRows(std::uint32_t id);

// Back to the start of the process: empty rows, default gestures, no store,
// table sizes 0 (tests run several starts in one process).
void ResetCommandBarStateForTests();

}  // namespace Quenda
