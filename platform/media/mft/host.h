// The transform host: the objects of the transform ABI (attributes, media
// types, samples, buffers, property sets, a sample allocator) and the loading
// of effects by class id through the effects manifest ("effects.json" in the
// program's plug-in folder, vp::sys::PluginFolder: {"<class id>": "<library
// file>"}; library names are relative to the manifest's folder and may not leave it).
#pragma once
#include <string>

#include "platform/media/mft/mft.h"

namespace vp::media::mft {

const VpMediaHostApi* HostApi();

vp::ComPtr<IPropertySet> CreatePropertySet();
vp::ComPtr<IPropertyValue> CreateStringValue(const std::wstring& text);
vp::ComPtr<IMFMediaType> CreateMediaType();
vp::ComPtr<IMFSample> CreateSample();
vp::ComPtr<IMFMediaBuffer> CreateMemoryBuffer(DWORD maxLength);

// The manifest used by ActivateEffect (default: effects.json in the plug-in folder).
void SetEffectsManifestPath(const std::string& path);
std::string EffectsManifestPath();

// Finds the class id in the manifest, loads its library (once per process) and
// creates the effect. MF_E_NOT_FOUND when no manifest entry or no such class,
// MF_E_UNSUPPORTED_SERVICE when the library does not load or lacks the factory.
HRESULT ActivateEffect(const std::string& classId, IMFTransform** transform);

}  // namespace vp::media::mft
