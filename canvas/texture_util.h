// The canvas's use of the engine's texture operations (clear, copy, resize).
#pragma once
#include "engine/driver/video_ext.h"

namespace canvas_util {

inline irr::video::ITextureExt* Ext(irr::video::ITexture* t) {
  return t ? dynamic_cast<irr::video::ITextureExt*>(t) : nullptr;
}

inline void ClearTexture(irr::video::ITexture* t, irr::video::SColor c = irr::video::SColor(0)) {
  if (irr::video::ITextureExt* e = Ext(t)) e->clear(c);
}

}  // namespace canvas_util
