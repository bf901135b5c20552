// The keys of the driver's state caches: equal descriptions give equal keys
// whatever their padding bytes hold, and one changed member gives another key.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/engine.h"

using irr::video::MakeKey;

namespace {

template <class D>
bool SameKey(const D& a, const D& b) {
  auto ka = MakeKey(a), kb = MakeKey(b);
  return !(ka < kb) && !(kb < ka);
}

// The description's members written over bytes full of 0xAB, as a copy from
// an uninitialised temporary may leave the padding.
template <class D>
D Dirty(const D& clean) {
  D d;
  std::memset(static_cast<void*>(&d), 0xAB, sizeof d);
  return d = clean, d;
}

TEST(DriverStateKey, PaddingIsNotPartOfTheKey) {
  D3D11_BLEND_DESC blend{};
  blend.RenderTarget[0].BlendEnable = 1;
  blend.RenderTarget[0].RenderTargetWriteMask = 0x7;
  D3D11_BLEND_DESC dirtyBlend;
  std::memset(static_cast<void*>(&dirtyBlend), 0xAB, sizeof dirtyBlend);
  dirtyBlend.AlphaToCoverageEnable = blend.AlphaToCoverageEnable;
  dirtyBlend.IndependentBlendEnable = blend.IndependentBlendEnable;
  for (int i = 0; i < 8; ++i) {
    auto& t = dirtyBlend.RenderTarget[i];
    const auto& s = blend.RenderTarget[i];
    t.BlendEnable = s.BlendEnable, t.SrcBlend = s.SrcBlend, t.DestBlend = s.DestBlend, t.BlendOp = s.BlendOp;
    t.SrcBlendAlpha = s.SrcBlendAlpha, t.DestBlendAlpha = s.DestBlendAlpha, t.BlendOpAlpha = s.BlendOpAlpha;
    t.RenderTargetWriteMask = s.RenderTargetWriteMask;
  }
  EXPECT_TRUE(SameKey(blend, dirtyBlend));
  dirtyBlend.RenderTarget[7].RenderTargetWriteMask = 0x3;
  EXPECT_FALSE(SameKey(blend, dirtyBlend));

  D3D11_DEPTH_STENCIL_DESC depth{};
  depth.StencilWriteMask = 0x0F;
  D3D11_DEPTH_STENCIL_DESC dirtyDepth;
  std::memset(static_cast<void*>(&dirtyDepth), 0xAB, sizeof dirtyDepth);
  dirtyDepth.DepthEnable = depth.DepthEnable, dirtyDepth.DepthWriteMask = depth.DepthWriteMask;
  dirtyDepth.DepthFunc = depth.DepthFunc, dirtyDepth.StencilEnable = depth.StencilEnable;
  dirtyDepth.StencilReadMask = depth.StencilReadMask, dirtyDepth.StencilWriteMask = depth.StencilWriteMask;
  dirtyDepth.FrontFace = depth.FrontFace;
  dirtyDepth.BackFace = depth.BackFace;
  EXPECT_TRUE(SameKey(depth, dirtyDepth));
  dirtyDepth.BackFace.StencilFunc = D3D11_COMPARISON_NEVER;
  EXPECT_FALSE(SameKey(depth, dirtyDepth));

  D3D11_SAMPLER_DESC sampler{};
  EXPECT_TRUE(SameKey(sampler, Dirty(sampler)));
  D3D11_SAMPLER_DESC other = sampler;
  other.MaxLOD = 0;
  EXPECT_FALSE(SameKey(sampler, other));
}

}  // namespace
