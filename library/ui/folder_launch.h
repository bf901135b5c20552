// Showing a file in the desktop's file manager: the file manager's ShowItems
// call on the session bus when a file manager owns its bus name, else the
// folder opened with xdg-open. Programs are started with argument vectors
// only, never through a shell.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/hresult.h"

namespace Quenda {

// The folder holding a file; nothing when that folder cannot be read.
std::optional<std::filesystem::path> GetParentFolder(const std::filesystem::path& file);

// "file://" URI of an absolute path, every byte outside the unreserved set and "/" percent-encoded.
std::string FileUri(const std::filesystem::path& path);

// Opens the folder with the given items selected. S_OK once the request was
// made; a failure when neither the bus call nor the start of xdg-open worked.
HRESULT LaunchFolder(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& itemsToSelect);

// Test hooks: the bus address to use (empty: the session bus) and the program
// starter (empty: posix_spawnp). Both apply to later calls.
void SetFolderLaunchBusAddress(std::string address);
using FolderLaunchSpawner = std::function<HRESULT(const std::vector<std::string>& argv)>;
void SetFolderLaunchSpawner(FolderLaunchSpawner spawner);

}  // namespace Quenda
