// The application package's folder (vp::sys::PackageFolder: the installed
// share/vorelplayer, the build tree's package folder, or the folder
// VORELPLAYER_ASSETS names). It stands for "ms-appx:///".
#pragma once
#include <string>
#include <string_view>

namespace Quenda {

std::string PackageFolder();
// A file of the package by its path inside it ("img/gesture.png").
std::string AssetPath(std::string_view relative);

}  // namespace Quenda
