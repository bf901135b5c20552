// The start screen and the application view as records. Linux has no start
// screen with tiles and jump lists, and no system title bar or full-screen
// overlay setting for a view, so what the player asks of them is kept here:
// secondary tiles, the live tile and the jump list as files in the local
// folder (each written atomically), the title-bar and overlay-mode choices of
// the view in memory for the window layer to read. No desktop entry is made.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/hresult.h"

namespace vp::sys {

// ---- Secondary tiles ("SecondaryTiles.json" in the local folder, by tile id)

struct SecondaryTile {
  std::string tileId;
  std::string displayName;
  std::string arguments;          // handed to the application when it is started from the tile
  std::string square150x150Logo;  // "ms-appdata:///local/..." or "ms-appx:///..."
  std::string desiredSize = "Square150x150";
  std::string foregroundText = "Light";  // "Light" or "Dark"
  bool showNameOnSquare150x150Logo = false;
  bool showNameOnWide310x150Logo = false;
  bool showNameOnSquare310x310Logo = false;
  bool roamingEnabled = false;
  bool operator==(const SecondaryTile&) const = default;
};

// The pin request: the record replaces an earlier tile of the same id. It
// completes as pinned (true) once the record is written; false when it could
// not be written (the earlier records are then unchanged).
bool RequestCreateSecondaryTile(const SecondaryTile& tile);
// The stored tile of that id; nullopt when none (or the file cannot be read).
std::optional<SecondaryTile> FindSecondaryTile(const std::string& tileId);
// How many times the pin request was made in this process (for tools and tests).
int SecondaryTilePinRequests();

// ---- The application's live tile ("LiveTile.xml" in the local folder)

// Writes the tile description (the tile XML) atomically.
HRESULT UpdateLiveTile(std::string_view tileXml);
// The tile updater's clear: the live tile shows the plain logo again (the
// record is removed). S_OK also when there was none.
HRESULT ClearLiveTile();
std::optional<std::string> LiveTileRecord();

// ---- The jump list ("JumpList.json" in the local folder)

enum class JumpListSystemGroupKind { None, Frequent, Recent };
struct JumpListItem {
  std::string arguments;
  std::string displayName;
  std::string description;
  std::string groupName;
  bool operator==(const JumpListItem&) const = default;
};
struct JumpList {
  JumpListSystemGroupKind systemGroupKind = JumpListSystemGroupKind::Recent;
  std::vector<JumpListItem> items;
};
// Jump lists are always supported (they are records).
bool JumpListIsSupported();
// The stored list; a missing or unreadable record gives the platform's default
// (recent group, no items).
JumpList LoadCurrentJumpList();
HRESULT SaveJumpList(const JumpList& list);

// ---- The application view (in memory, read by the window layer)

// The view extends into the title bar (the window draws no title bar of its own).
void SetExtendViewIntoTitleBar(bool extend);
bool ExtendViewIntoTitleBar();

enum class FullScreenSystemOverlayMode { Standard, Minimal };
void SetFullScreenSystemOverlayMode(FullScreenSystemOverlayMode mode);
FullScreenSystemOverlayMode GetFullScreenSystemOverlayMode();

// Back to the start-of-process values of the in-memory records and the pin
// count (tests).
void ResetShellRecordsForTest();

}  // namespace vp::sys
