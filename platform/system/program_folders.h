// Where the running program's own files are, found from its executable's
// folder so that no build folder is needed at run time:
//   installed (PREFIX/bin/vorelplayer): the package folder PREFIX/share/vorelplayer
//     and the effect plug-ins with their manifest in PREFIX/lib/vorelplayer;
//   in the build tree (build/vorelplayer): build/package and the plug-ins
//     beside the program; another program of the build tree reads the build's
//     package when it was named (SetBuildTreePackage), else the source tree's assets.
// VORELPLAYER_ASSETS names another package folder and goes before all of these.
#pragma once
#include <filesystem>
#include <string>

namespace vp::sys {

// The running executable's folder (/proc/self/exe); empty when it cannot be read.
std::filesystem::path ExecutableFolder();

// The package folder (layouts, skins, shaders, strings, particle data).
std::string PackageFolder();
// The folder of the effect plug-ins and their manifest "effects.json".
std::string PluginFolder();

// The build tree's package folder, looked at after the executable's own places
// and before the source tree's assets: the program's composition names it for
// the build's programs that do not sit beside it (page-sim). Empty: none.
void SetBuildTreePackage(const std::string& folder);

// The lookup above from a given executable folder, without the environment;
// a test gives it a made-up layout.
std::string PackageFolderFrom(const std::filesystem::path& executableFolder);
std::string PluginFolderFrom(const std::filesystem::path& executableFolder);

}  // namespace vp::sys
