// UI texts by resource key. Every caption and message the shell shows is
// looked up here; the texts are the package's resource maps, the files
// "strings/en-US/<map>.strings" of the package folder (PackageFolder in
// services/package.h): "Resources" is the default map, "resources1" the
// second one. The files are read once, on first use; any thread may look up.
#pragma once
#include <string>

#include "platform/ui/resources.h"

namespace Quenda {

// The text of the default map for the key; empty (and traced) for an unknown key.
std::wstring GetLocalizedString(const std::wstring& key);
// The same from the map "resources1".
std::wstring GetResources1String(const std::wstring& key);

// The loader of the default map.
vp::ui::ResourceLoader& GetResourceLoader();
// The loader of the named map; throws PlatformError when the package has no
// such map.
vp::ui::ResourceLoader& GetNamedResourceLoader(const std::wstring& name);

}  // namespace Quenda
