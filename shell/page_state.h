// What the page's saved state and prompts read of the world besides the
// stores: today's day of month (the daily counters) and the live tile's
// description. Tests replace the day.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace Quenda {

// Today's day of month (1..31) in local time; a test may install its own.
std::function<int()>& PageDayOfMonth();

// The tile description the live tile is given: three sizes, one local picture.
extern const char* const kLiveTileXml;
// The picture's file in the local folder.
inline constexpr const char* kLiveTilePicture = "thumbnailTile310s.jpg";

// The mount points of removable storage of the user: the folders under
// /media/USER and /run/media/USER (USER from the password database, else $USER).
std::vector<std::string> ListUserRemovableStorage();

}  // namespace Quenda
