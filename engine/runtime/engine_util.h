// Small operations several engine parts use: the pixel-exact 2D camera, path
// joining and directory operations on the engine's wide paths, copying a file
// through the engine's file system, saving a texture as a picture, moving a
// value toward a target and putting a GUI widget on the animated overlapped layer.
#pragma once
#include <string>

#include "engine/irr.h"
#include "platform/core/hresult.h"

namespace ZuEngine {

class IGuiWidget;

// Makes the camera when the slot is empty and places it so that one scene unit
// is one pixel on the plane z = 0 (EngineGlobals' screen size); the position
// goes to EngineGlobals camera2D.
void Make2DCamera(irr::scene::ISceneManager* smgr, irr::scene::ICameraSceneNode** slot, float scale);
// The vertical field of view Make2DCamera uses for a w x h screen.
float FieldOfView2D(float w, float h);

// Appends segment with exactly one separator ('/' or '\' count; '/' is inserted).
void JoinPathSegment(std::wstring& path, const std::wstring& segment);
void JoinPathSegment(irr::io::path& path, const irr::io::path& segment);

// true when created, false when it existed; other failures throw filesystem_error.
bool MakeDirectory(const std::wstring& path);
// true when a file or an empty folder was removed, false when nothing was there.
bool RemovePath(const std::wstring& path);
// Copies through the engine's file system: false when the source cannot be read
// or the destination cannot be written.
bool CopyEngineFile(irr::io::IFileSystem* fs, const irr::io::path& source, const irr::io::path& destination);
// E_FAIL without a texture (or one that cannot be read back), else the result
// of saving its pixels by the path's extension.
HRESULT SaveTextureImage(irr::video::ITexture* texture, std::wstring path, bool flag);

// Moves *value toward target; 0 when it was there already, else 1.
int ApproachValue(float* value, float target, float rate, float rate2, float minimumStep);

// Re-shows the widget on the layer "AniOvlp" with its appear animation on.
void AttachToAniOvlpLayer(IGuiWidget* widget);

}  // namespace ZuEngine
