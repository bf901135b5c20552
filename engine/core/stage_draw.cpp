/*
 * Letterboxes one texture inside another: it notes the bound render target, which it can learn
 * just from a CNullDriver, draws the source scaled, then restores that target without clearing it.
 */
#include "engine/core/stage_draw.h"

#include <algorithm>

#include "engine/driver/video_ext.h"

namespace ZuEngine {

using namespace irr;

void DrawTextureFitted(video::IVideoDriver* driver, video::ITexture* target, video::ITexture* source) {
  if (!driver || !target || !source) return;
  auto* ext = dynamic_cast<video::CNullDriver*>(driver);
  video::ITexture* previous = ext ? ext->getCurrentRenderTargetTexture() : nullptr;
  const core::dimension2d<u32> ts = target->getSize(), ss = source->getSize();
  if (ss.Width == 0 || ss.Height == 0) return;
  driver->setRenderTarget(target, true, false, video::SColor(0, 0, 0, 0));
  // The tighter axis sets the scale: 1000x500 into 200x200 gives 0.2, so 200x100 drawn at y = 50.
  const double scale = std::min(double(ts.Width) / ss.Width, double(ts.Height) / ss.Height);
  const s32 w = s32(ss.Width * scale + 0.5), h = s32(ss.Height * scale + 0.5);
  const s32 x = (s32(ts.Width) - w) / 2, y = (s32(ts.Height) - h) / 2;
  driver->draw2DImage(source, core::rect<s32>(x, y, x + w, y + h), core::rect<s32>(0, 0, s32(ss.Width), s32(ss.Height)),
                      nullptr, nullptr, false);
  driver->setRenderTarget(previous, false, false, video::SColor(0));
}

}  // namespace ZuEngine
