/*
 * Helpers for the 2D camera, paths, files, texture saving, value easing and GUI layering. They
 * keep no state of their own; the camera reads the screen size from Globals() and writes its
 * position back there.
 */
#include "engine/runtime/engine_util.h"

#include <cmath>
#include <filesystem>
#include <vector>

#include "engine/runtime/engine_globals.h"
#include "engine/runtime/gui_port.h"
#include "platform/core/path_text.h"
#include "platform/core/text.h"
#include "services/image_helpers.h"

namespace ZuEngine {

using namespace irr;

// Screens of 16:9 or wider keep a horizontal field of 60 degrees and derive the vertical one from
// it; narrower ones use a fixed 36 degrees. The two nearly meet at 16:9, and 2560 x 1080 gives
// about 0.478.
float FieldOfView2D(float w, float h) {
  float f = 0.62831855f;
  if (w * 0.0625f >= h / 9.0f) f = 2.0f * std::atan(std::tan(0.5235988f) * h / w);
  return f;
}

void Make2DCamera(scene::ISceneManager* smgr, scene::ICameraSceneNode** slot, float scale) {
  if (!smgr || !slot) return;
  if (!*slot) *slot = smgr->addCameraSceneNode(nullptr, core::vector3df(0, 0, 0), core::vector3df(0, 0, 0), -1, true);
  if (!*slot) return;
  EngineGlobals& g = Globals();
  const float w = float(g.screenWidth), h = float(g.screenHeight);
  const float f = FieldOfView2D(w, h);
  // At this distance half the screen height fills half the field of view: for 1920 x 1080, 540 /
  // 0.3248 is about 1663. A scale of 2 doubles the distance and halves the picture.
  const float d = float(g.screenHeight / 2) / std::tan(f / 2.0f);
  scene::ICameraSceneNode* cam = *slot;
  cam->setAspectRatio(h != 0.0f ? w / h : 1.0f);
  cam->setFOV(f);
  cam->setFarValue(50000.0f);
  cam->setPosition(core::vector3df(0, 0, -scale * d));
  cam->setTarget(core::vector3df(0, 0, 0));
  smgr->setActiveCamera(cam);
  g.camera2D[0] = 0.0f;
  g.camera2D[1] = 0.0f;
  g.camera2D[2] = -scale * d;
}

namespace {
template <class S>
bool IsSep(typename S::value_type c) {
  return c == '/' || c == '\\';
}
}  // namespace

// "a/" and "/b" give "a/b", as do "a" and "b". An empty path also gets the separator, so "b"
// becomes "/b"; an empty segment changes nothing.
void JoinPathSegment(std::wstring& path, const std::wstring& segment) {
  if (segment.empty()) return;
  const bool pathSep = !path.empty() && IsSep<std::wstring>(path.back());
  const bool segSep = IsSep<std::wstring>(segment.front());
  if (pathSep && segSep) {
    path.pop_back();
    path += segment;
  } else if (pathSep || segSep) {
    path += segment;
  } else {
    path += L'/';
    path += segment;
  }
}

void JoinPathSegment(io::path& path, const io::path& segment) {
  if (segment.size() == 0) return;
  const bool pathSep = path.size() > 0 && (path[path.size() - 1] == '/' || path[path.size() - 1] == '\\');
  const bool segSep = segment[0] == '/' || segment[0] == '\\';
  if (pathSep && segSep) {
    path = path.subString(0, path.size() - 1);
    path += segment;
  } else if (pathSep || segSep) {
    path += segment;
  } else {
    path += "/";
    path += segment;
  }
}

bool MakeDirectory(const std::wstring& path) {
  const std::filesystem::path p = vp::PathFromWide(path);
  std::error_code ec;
  if (std::filesystem::create_directory(p, ec)) return true;
  if (!ec) return false;  // it existed
  // A missing parent folder ends here, since one level is created at a time.
  throw std::filesystem::filesystem_error("create_directory", p, ec);
}

bool RemovePath(const std::wstring& path) {
  const std::filesystem::path p = vp::PathFromWide(path);
  std::error_code ec;
  if (std::filesystem::remove(p, ec)) return true;
  if (!ec) return false;
  throw std::filesystem::filesystem_error("remove", p, ec);
}

bool CopyEngineFile(io::IFileSystem* fs, const io::path& source, const io::path& destination) {
  if (!fs) return false;
  io::IReadFile* in = fs->createAndOpenFile(source);
  if (!in) return false;
  const long size = in->getSize();
  // The source is read whole and closed before the destination is opened, so a failed read leaves
  // the destination untouched. An empty source makes an empty file.
  std::vector<char> bytes(size > 0 ? size_t(size) : 0);
  bool ok = size <= 0 || in->read(bytes.data(), u32(size)) == s32(size);
  in->drop();
  if (!ok) return false;
  io::IWriteFile* out = fs->createAndWriteFile(destination, false);
  if (!out) return false;
  ok = bytes.empty() || out->write(bytes.data(), u32(bytes.size())) == s32(bytes.size());
  out->drop();
  return ok;
}

HRESULT SaveTextureImage(video::ITexture* texture, std::wstring path, bool flag) {
  const std::wstring consumed = std::move(path);
  if (!texture) return E_FAIL;
  auto* capture = dynamic_cast<ITextureCapture*>(texture);
  if (!capture) return E_FAIL;
  return SaveEngineImageFile(capture, consumed, flag);
}

int ApproachValue(float* value, float target, float rate, float rate2, float minimumStep) {
  float v = *value;
  if (v == target) return 0;
  if (std::fabs(v - target) < 0.001f) {
    v = target;
  } else {
    // The larger rate sets a step proportional to the distance left, and the minimum step keeps
    // the end from crawling. From 9.8 toward 10 at rate 0.2 with minimum 0.5, the step 0.04
    // becomes 0.5, and the overshoot to 10.3 is cut back to 10.
    float step = std::max(rate2, rate) * (target - v);
    const bool up = target > v;
    if (up)
      step = std::max(step, minimumStep);
    else
      step = std::min(step, -minimumStep);
    v += step;
    if ((up && v > target) || (!up && v < target)) v = target;
  }
  *value = v;
  // The call that lands on the target still returns 1; the next returns 0.
  return 1;
}

void AttachToAniOvlpLayer(IGuiWidget* widget) {
  if (!widget) return;
  widget->SetVisible(false);
  widget->SetVisible(true);
  widget->AttachToLayer("AniOvlp");
  widget->SetAppearAnimation(true, 1);
}

}  // namespace ZuEngine
