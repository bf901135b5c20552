// A layer whose top-level widgets appear and disappear through a render
// texture: the node draws its widget into a texture and draws that through a
// grid of quads that node animators move and colour (a zoom-and-fade, a
// spring wobble); when the motion is over the node draws the widget directly.
#pragma once
#include <MYGUI/MyGUI_IObject.h>
#include <MYGUI/MyGUI_LayerNode.h>
#include <MYGUI/MyGUI_OverlappedLayer.h>
#include <MYGUI/MyGUI_RenderFormat.h>
#include <MYGUI/MyGUI_XmlDocument.h>

#include "gui/widgets/appear_animation.h"

#include <array>
#include <memory>
#include <cstdint>
#include <vector>

namespace MyGUI {

class IVertexBuffer;
class ITexture;
class RTTLayerNode;

// One quad: four corners (top-left, top-right, bottom-left, bottom-right).
struct RttVertex {
  float x = 0, y = 0, z = 0;
  std::uint32_t colour = 0xFFFFFFFF;  // ARGB
  float u = 0, v = 0;
};
using RttQuad = std::array<RttVertex, 4>;

// The node's rectangle in normalised device units.
struct RttRect {
  float left = 0, top = 0, width = 0, height = 0;
};

class LayerNodeAnimation : public IObject {
  MYGUI_RTTI_DERIVED(LayerNodeAnimation)
 public:
  enum State { Showing = 0, Shown = 1, Hiding = 2, Idle = 3 };
  ~LayerNodeAnimation() override = default;
  virtual void read(xml::ElementPtr node, Version version);
  virtual void attach(RTTLayerNode* node);
  virtual void create() {}
  virtual void destroy() {}
  // Answers the number of quads to draw.
  virtual size_t animate(bool update, size_t quadCount, std::vector<RttQuad>& quads, float frameTime,
                         const RenderTargetInfo& info, const IntCoord& nodeCoord, int textureWidth,
                         int textureHeight, bool* animating) = 0;
  virtual void start() {}

  bool mAutoStop = true;
  int mState = Idle;
  IntCoord mFromCoord;
  IntCoord mToCoord;
  float mDurationFactor = 1.0f;
  int mColumns = 1, mRows = 1;

 protected:
  // Lays a columns x rows grid over the node's rectangle (nothing when the count matches).
  size_t tesselate(size_t quadCount, std::vector<RttQuad>& quads, const RttRect& r, const IntCoord& nodeCoord,
                   int textureWidth, int textureHeight) const;
  // The property values of a definition element.
  static std::string property(xml::ElementPtr node, const std::string& key, const std::string& fallback);
};

class FadeNodeAnimator final : public LayerNodeAnimation {
  MYGUI_RTTI_DERIVED(FadeNodeAnimator)
 public:
  FadeNodeAnimator() { mColumns = mRows = 1; }
  void read(xml::ElementPtr node, Version version) override;
  void create() override;
  size_t animate(bool update, size_t quadCount, std::vector<RttQuad>& quads, float frameTime,
                 const RenderTargetInfo& info, const IntCoord& nodeCoord, int textureWidth, int textureHeight,
                 bool* animating) override;
  void start() override;

  float mFadeDuration = 0.0f;
  int mFadeType = 0;
  float mProgress = 0.0f;

 private:
  std::vector<int> mExponents;
};

class WobbleNodeAnimator final : public LayerNodeAnimation {
  MYGUI_RTTI_DERIVED(WobbleNodeAnimator)
 public:
  WobbleNodeAnimator() { mColumns = mRows = 8; }
  void read(xml::ElementPtr node, Version version) override;
  void create() override;
  void destroy() override { mStopped = true; }
  size_t animate(bool update, size_t quadCount, std::vector<RttQuad>& quads, float frameTime,
                 const RenderTargetInfo& info, const IntCoord& nodeCoord, int textureWidth, int textureHeight,
                 bool* animating) override;

  float mDragStrength = 0.001f;
  float mResizeStrength = 0.0009f;
  FloatPoint mInertia, mOffset;

 private:
  void limitInertia();
  FloatPoint mDrag{0.5f, 0.5f};
  bool mResize = false;
  float mStrength = 1.0f;
  bool mStopped = true;
  bool mKicked = false;
  IntCoord mLast;
};

class RTTLayerNode final : public LayerNode {
  MYGUI_RTTI_DERIVED(RTTLayerNode)
 public:
  explicit RTTLayerNode(ILayer* layer, ILayerNode* parent = nullptr);
  ~RTTLayerNode() override;
  void attachLayerItem(ILayerItem* item) override;
  void detachLayerItem(ILayerItem* item) override;
  void outOfDate(RenderItem* item) override;
  void renderToTarget(IRenderTarget* target, bool update) override;

  void addAnimator(LayerNodeAnimation* a);
  bool destroyPending() const { return mDestroyPending; }
  void setDestroyPending() { mDestroyPending = true; }
  bool animating() const { return mAnimating; }
  bool usingTexture() const { return mUseTexture; }
  ITexture* texture() const { return mTexture; }
  const std::vector<LayerNodeAnimation*>& animators() const { return mAnimators; }
  void setChanged() { mChanged = true; }

 private:
  void writeQuads(size_t count);
  IVertexBuffer* mVertexBuffer = nullptr;
  ITexture* mTexture = nullptr;
  int mTextureWidth = 0, mTextureHeight = 0;
  IntCoord mCoord;
  bool mOutOfDate = false;
  bool mChanged = false;
  bool mUseTexture = true;
  bool mDestroyPending = false;
  bool mAnimating = false;
  int mFrame = -1;
  std::vector<LayerNodeAnimation*> mAnimators;
  std::vector<RttQuad> mQuads;
  RttQuad mBase;
  std::int64_t mLastTick = 0;
  bool mLastVisible = false;
  bool mVisibilityChanged = false;
  size_t mQuadCount = 1;
  // The first item's fields as they were when it left the node.
  LayerItemState mDetached;
};

class RTTLayer final : public OverlappedLayer {
  MYGUI_RTTI_DERIVED(RTTLayer)
 public:
  RTTLayer() = default;
  ~RTTLayer() override;
  void deserialization(xml::ElementPtr node, Version version) override;
  ILayerNode* createChildItemNode() override;
  void destroyChildItemNode(ILayerNode* node) override;
  ILayerItem* getLayerItemByPoint(int left, int top) const override;
  void renderToTarget(IRenderTarget* target, bool update) override;

 private:
  Version mVersion;
  std::unique_ptr<xml::Element> mDefinition;
};

// The layer type and the two animators in the library's factories.
void RegisterRttLayer();
void UnregisterRttLayer();

}  // namespace MyGUI
