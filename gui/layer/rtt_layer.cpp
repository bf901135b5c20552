/*
 * Shows and hides a layer's top-level widgets by drawing them into a texture and drawing that
 * texture on a grid of quads that animators move and colour. The layer keeps a copy of its
 * definition and builds separate animators from it for each node it creates. While the texture is
 * in use, the node runs its animators in turn over one shared quad list, writes the result to a
 * vertex buffer and redraws the texture when it is stale. Destroying a top-level node only marks
 * it; the layer deletes it once its animation has ended, or at the next full update.
 */
#include "gui/layer/rtt_layer.h"

#include <MYGUI/MyGUI.h>
#include <MYGUI/MyGUI_ITexture.h>
#include <MYGUI/MyGUI_IVertexBuffer.h>
#include <MYGUI/MyGUI_TextureUtility.h>

#include <algorithm>
#include <cmath>

#include "gui/platform/render_manager.h"
#include "gui/widgets/appear_animation.h"
#include "platform/core/clock.h"
#include "platform/core/random.h"

namespace MyGUI {

namespace {

constexpr float kPi = 3.14159f;

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(vp::DefaultClock().Now()).count();
}

// A pixel rectangle of the GUI view in normalised device units (y up: the
// height is negative).
RttRect ToNdc(const IntCoord& c, const RenderTargetInfo& info) {
  // Each edge goes from pixels to 0..1 and then to -1..1, with y negated. With pixScaleX at 1/800
  // and no offsets, a box at left 200 and 400 wide gets l = -0.5 and r = 0.5, so a width of 1.
  const float l = 2.0f * (float(c.left - info.leftOffset) * info.pixScaleX + info.hOffset) - 1.0f;
  const float t = -(2.0f * (float(c.top - info.topOffset) * info.pixScaleY + info.vOffset) - 1.0f);
  const float r = 2.0f * (float(c.left + c.width - info.leftOffset) * info.pixScaleX + info.hOffset) - 1.0f;
  const float b = -(2.0f * (float(c.top + c.height - info.topOffset) * info.pixScaleY + info.vOffset) - 1.0f);
  return {l, t, r - l, b - t};
}

// Blends two rectangles field by field; k is not clamped, 0 gives a and 1 gives b.
RttRect Lerp(const RttRect& a, const RttRect& b, float k) {
  return {a.left + (b.left - a.left) * k, a.top + (b.top - a.top) * k, a.width + (b.width - a.width) * k,
          a.height + (b.height - a.height) * k};
}

// Places the corners of a columns x rows grid on a rectangle.
void PlaceGrid(std::vector<RttQuad>& quads, int columns, int rows, const RttRect& r) {
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < columns; ++i) {
      RttQuad& q = quads[size_t(j * columns + i)];
      for (int k = 0; k < 4; ++k) {
        // Bit 0 of k steps right and bit 1 steps down, which yields the corner order of RttQuad.
        // Neighbouring quads compute a shared corner from the same ci and cj, so no gap opens
        // between them.
        const int ci = i + (k & 1), cj = j + (k >> 1);
        q[size_t(k)].x = r.left + float(ci) / float(columns) * r.width;
        q[size_t(k)].y = r.top + float(cj) / float(rows) * r.height;
      }
    }
}

// The match is exact, so other spellings such as "TRUE" count as false.
bool IsTrueText(const std::string& v) { return v == "True" || v == "true" || v == "1"; }

// Shared by all wobble animators and kept between 0 and 2. It lets a drag outlast the mouse
// capture by a moving frame: from 2, the first uncaptured move leaves 1, still a drag, and the
// next leaves 0.
int gWobbleCaptures = 0;

}  // namespace

// ---------------------------------------------------------------- animators

void LayerNodeAnimation::read(xml::ElementPtr, Version) {}

// Hands the animator over to the node, which deletes it in its destructor.
void LayerNodeAnimation::attach(RTTLayerNode* node) {
  node->addAnimator(this);
  node->setChanged();
}

// The first Property with the key wins, even if its value is empty; the fallback serves only when
// no such key exists.
std::string LayerNodeAnimation::property(xml::ElementPtr node, const std::string& key, const std::string& fallback) {
  xml::ElementEnumerator e = node->getElementEnumerator();
  while (e.next("Property"))
    if (e->findAttribute("key") == key) return e->findAttribute("value");
  return fallback;
}

size_t LayerNodeAnimation::tesselate(size_t quadCount, std::vector<RttQuad>& quads, const RttRect& r,
                                     const IntCoord& node, int texW, int texH) const {
  const size_t want = size_t(mColumns) * size_t(mRows);
  // A matching count means an earlier step already laid this grid, so its corners and colours are
  // kept. Otherwise the whole list is rebuilt in white, which drops what an animator with a
  // different grid did before.
  if (quadCount == want && quads.size() >= want) return want;
  quads.assign(want, RttQuad{});
  // The texture can be larger than the node, so the coordinates stop at the used part: a node 300
  // wide in a texture 512 wide ends at u = 0.586.
  const float su = texW > 0 ? float(node.width) / float(texW) : 0.0f;
  const float sv = texH > 0 ? float(node.height) / float(texH) : 0.0f;
  for (int j = 0; j < mRows; ++j)
    for (int i = 0; i < mColumns; ++i) {
      RttQuad& q = quads[size_t(j * mColumns + i)];
      for (int k = 0; k < 4; ++k) {
        const int ci = i + (k & 1), cj = j + (k >> 1);
        RttVertex& v = q[size_t(k)];
        v.colour = 0xFFFFFFFF;
        v.u = float(ci) / float(mColumns) * su;
        v.v = float(cj) / float(mRows) * sv;
      }
    }
  PlaceGrid(quads, mColumns, mRows, r);
  return want;
}

void FadeNodeAnimator::read(xml::ElementPtr node, Version) {
  // The duration is in seconds, like the frame time. A missing or non-numeric value becomes 0,
  // which animate() treats as an immediate change.
  mFadeDuration = float(std::atof(property(node, "FadeDuration", "0").c_str()));
  mFadeType = std::atoi(property(node, "FadeType", "0").c_str());
}

// Runs whenever an item is attached to the node, so a new widget fades in from nothing. Each quad
// gets a random exponent from 1 to 4 for fade type 1.
void FadeNodeAnimator::create() {
  mProgress = 0.0f;
  mExponents.assign(size_t(mColumns * mRows), 1);
  for (int& e : mExponents) e = (vp::Rand15() & 3) + 1;
}

void FadeNodeAnimator::start() {
  // Integer division: sizes count in whole hundreds of pixels, and anything below 100 becomes 0,
  // which the floor of 0.9 then lifts.
  const int w = mFromCoord.width / 100, h = mFromCoord.height / 100;
  const float s = std::max(0.9f, float(h)) * std::max(0.9f, float(w));
  if (mState == Hiding) {
    // Larger windows take longer to hide. One of 400 x 300 has s = 12, capped to 1.25, so the
    // factor is 1.075; a tiny one has s = 0.81 and gets 0.767.
    mDurationFactor = std::min(s, 1.25f) * 0.7f + 0.2f;
  } else {
    auto dist = [](float dx, float dy) { return std::sqrt(dx * dx + dy * dy); };
    // Adds the distances travelled by the top-left and bottom-right corners, so growing counts as
    // well as moving.
    const float d = dist(float(mToCoord.left - mFromCoord.left), float(mToCoord.top - mFromCoord.top)) +
                    dist(float(mToCoord.right() - mFromCoord.right()), float(mToCoord.bottom() - mFromCoord.bottom()));
    // Keeps the factor between 0.33 and 1. If both corners of a large window travel 300 pixels, d
    // is 600, 600 / 1500 * 1.1 is 0.44, and the factor is about 0.62.
    mDurationFactor = std::min(d / 1500.0f * std::min(s, 1.1f), 1.0f) * 0.67f + 0.33f;
  }
}

// Moves mProgress towards 1 when showing and towards 0 when hiding, then derives both position and
// colour from it. The progress survives a change of direction, so a window hidden halfway through
// its appearance fades from there. At either end the quads are returned untouched and *animating
// is not set, which tells the node that this animator is done.
size_t FadeNodeAnimator::animate(bool, size_t quadCount, std::vector<RttQuad>& quads, float dt,
                                 const RenderTargetInfo& info, const IntCoord& node, int texW, int texH,
                                 bool* animating) {
  if (mState == Idle || mState == Shown) return quadCount;
  const float t = mFadeDuration * mDurationFactor;
  // A fade without a duration is over in the frame it starts.
  const float step = t > 0.0f ? dt / t : 2.0f;
  if (mState == Hiding) {
    mProgress -= step;
    if (mProgress <= 0.0f) {
      mProgress = 0.0f;
      mState = Idle;
      return quadCount;
    }
  } else {
    mProgress = std::min(mProgress + step, 1.0f);
    if (mProgress >= 1.0f) {
      mState = Shown;
      return quadCount;
    }
  }
  *animating = true;
  const RttRect r = ToNdc(node, info);
  const size_t count = tesselate(quadCount, quads, r, node, texW, texH);
  const float p = mProgress;
  const bool showing = mState == Showing;
  const float k = showing ? mDurationFactor * mDurationFactor : 0.5f;
  // The cosine term is 0 at both ends and 2 in the middle, so the swelling vanishes when the
  // motion ends. At p = 0.5, a is 0.1 when hiding and 0.2 * k when showing.
  const float a = (std::cos(2.0f * kPi * p + kPi) + 1.0f) * p * 0.2f * k;
  // Grows the rectangle by the share a around its centre.
  const RttRect target{r.left - r.width * a / 2.0f, r.top - r.height * a / 2.0f, r.width * (1.0f + a),
                       r.height * (1.0f + a)};
  RttRect placed;
  if (showing) {
    // Appearing starts at the recorded rectangle, held in mToCoord despite its name, and ends at
    // the node's own. The sine makes it fast at first and slow at the end.
    placed = Lerp(ToNdc(mToCoord, info), target, std::sin(p * kPi / 2.0f));
  } else {
    // Hiding shrinks towards a rectangle inset by a sixteenth on each side, so it is 87.5% of the
    // size in both directions when p reaches 0.
    const RttRect from{r.left + r.width * 0.0625f, r.top + r.height * 0.0625f, r.width * 0.875f, r.height * 0.875f};
    placed = Lerp(from, target, (a + 1.0f) * p);
  }
  PlaceGrid(quads, mColumns, mRows, placed);
  for (size_t qi = 0; qi < count; ++qi)
    for (int vi = 0; vi < 4; ++vi) {
      RttVertex& v = quads[qi][size_t(vi)];
      // Turns the quad and corner indices into a grid point, so corners shared by two quads get
      // the same colour in the radial types.
      const int i = int(qi) % mColumns + (vi & 1), j = int(qi) / mColumns + (vi >> 1);
      auto alphaFor = [&](double e) { return std::uint32_t(255.0 * std::pow(double(p), e)); };
      switch (mFadeType) {
        case 0: {
          // Appearing starts at 20% opacity rather than 0, and the grey level brightens along with
          // it. At p = 0.25, c is 0.6, giving alpha 153 and grey 203.
          const float c = showing ? std::sqrt(p) * 0.8f + 0.2f : p;
          const std::uint32_t al = std::uint32_t(c * 255.0f), g = std::uint32_t(c * 128.0f + 127.0f);
          v.colour = (al << 24) | (g << 16) | (g << 8) | g;
          break;
        }
        case 1:
          v.colour = (alphaFor(mExponents.empty() ? 1 : mExponents[qi % mExponents.size()]) << 24) | 0xFFFFFF;
          break;
        case 2:
        case 3: {
          // The exponent is 0 at the centre of the grid and grows outwards, so the middle stays
          // opaque while the edges follow p. On a 1 x 1 grid all four points are corners with e =
          // 1.41, and the fade is even.
          const double u = (double(i) - mColumns / 2.0) / mColumns, w = (double(j) - mRows / 2.0) / mRows;
          const double e = mFadeType == 2 ? std::sqrt(std::pow(2 * u, 2) + std::pow(2 * w, 2))
                                          : std::sqrt(std::pow(2 * u, 4) + std::pow(2 * w, 2));
          v.colour = (alphaFor(e) << 24) | 0xFFFFFF;
          break;
        }
        default:
          break;
      }
    }
  return count;
}

void WobbleNodeAnimator::read(xml::ElementPtr node, Version) {
  mDragStrength = float(std::atof(property(node, "DragStrength", "0.001").c_str()));
  mResizeStrength = float(std::atof(property(node, "ResizeStrength", "0.0009").c_str()));
  mAutoStop = IsTrueText(property(node, "AutoStop", "true"));
}

void WobbleNodeAnimator::create() {
  mStopped = false;
  mKicked = false;
  mInertia = mOffset = FloatPoint();
  mLast = IntCoord();
}

// Shortens the inertia to a length of 100 and keeps its direction: (300, 400) becomes (60, 80).
void WobbleNodeAnimator::limitInertia() {
  const float len = std::sqrt(mInertia.left * mInertia.left + mInertia.top * mInertia.top);
  if (len > 100.0f) {
    mInertia.left *= 100.0f / len;
    mInertia.top *= 100.0f / len;
  }
}

// Treats the node as a mass on a damped spring. Changes of its rectangle add to mInertia, which
// drives mOffset, and each grid point is then displaced by the offset times a weight that grows
// with its distance from the held point.
size_t WobbleNodeAnimator::animate(bool, size_t quadCount, std::vector<RttQuad>& quads, float frameTime,
                                   const RenderTargetInfo& info, const IntCoord& node, int texW, int texH,
                                   bool* animating) {
  if (mStopped) return quadCount;
  mStrength = 1.0f;
  // An all-zero rectangle means no earlier frame is known. It is only recorded, otherwise the
  // node's whole position would count as movement.
  if (mLast.left == 0 && mLast.top == 0 && mLast.width == 0 && mLast.height == 0) {
    mLast = node;
  } else {
    const bool sized = node.width != mLast.width || node.height != mLast.height;
    const bool moved = node.left != mLast.left || node.top != mLast.top;
    if (sized && moved) {
      mDrag = FloatPoint(0.5f, 0.5f);
      mResize = false;
      mInertia.left += float(node.left - mLast.left);
      mInertia.top += float(node.top - mLast.top);
    } else if (sized) {
      mResize = true;
      mInertia.left += float(node.width - mLast.width);
      mInertia.top += float(node.height - mLast.height);
    } else if (!moved) {
      // The first still frame after creation or a plain move gives one sideways nudge of -25 to
      // 25; mKicked holds back further ones until the node moves again.
      if (!mKicked) {
        mKicked = true;
        mInertia.left += float(vp::Rand15() % 51 - 25);
      }
    } else {
      InputManager* in = InputManager::getInstancePtr();
      if (in && in->isCaptureMouse()) gWobbleCaptures = std::min(gWobbleCaptures + 1, 2);
      else gWobbleCaptures = std::max(gWobbleCaptures - 1, 0);
      if (gWobbleCaptures > 0 && in && node.width > 0 && node.height > 0) {
        const IntPoint m = in->getMousePosition();
        // The held point is the mouse as a fraction of the node, so the grid bends least under the
        // cursor.
        mDrag = FloatPoint(float(m.left - node.left) / float(node.width), float(m.top - node.top) / float(node.height));
      } else {
        // A move without the mouse holds the bottom centre instead and doubles the bend.
        mDrag = FloatPoint(0.5f, 1.0f);
        mStrength = 2.0f;
      }
      mInertia.left += float(node.left - mLast.left);
      mInertia.top += float(node.top - mLast.top);
      mKicked = false;
    }
    limitInertia();
    mLast = node;
  }
  // Caps the step after a long frame. At 0.05 the damping share is 17.2 * 0.05 = 0.86; above 1 it
  // would reverse the inertia instead of slowing it.
  const float dt = std::min(frameTime, 0.05f);
  // The spring pulls on the offset from before this step, so it must be saved before mOffset
  // changes.
  const FloatPoint previous = mOffset;
  mOffset.left += mInertia.left * 20.0f * dt;
  mOffset.top += mInertia.top * 20.0f * dt;
  mInertia.left -= mInertia.left * 17.2f * dt + previous.left * 14.8f * dt;
  mInertia.top -= mInertia.top * 17.2f * dt + previous.top * 14.8f * dt;
  // An offset shorter than about 0.55 counts as rest: the quads stay as they came, and the node is
  // not told of any motion.
  if (mOffset.left * mOffset.left + mOffset.top * mOffset.top < 0.3f) return quadCount;
  *animating = true;
  const RttRect r = ToNdc(node, info);
  const size_t count = tesselate(quadCount, quads, r, node, texW, texH);
  for (int j = 0; j < mRows; ++j)
    for (int i = 0; i < mColumns; ++i)
      for (int k = 0; k < 4; ++k) {
        const float u = float(i + (k & 1)) / float(mColumns), v = float(j + (k >> 1)) / float(mRows);
        // For a resize the weight is 0 at the top-left and bottom-right corners and largest at the
        // other two, so the sheet skews between fixed ends.
        const float w = mResize ? std::min(u * u + v * v, (1 - u) * (1 - u) + (1 - v) * (1 - v)) * mResizeStrength
                                : ((u - mDrag.left) * (u - mDrag.left) + (v - mDrag.top) * (v - mDrag.top)) *
                                      mDragStrength * mStrength;
        RttVertex& vx = quads[size_t(j * mColumns + i)][size_t(k)];
        // The offset is subtracted from x but added to y because y points up here; either way the
        // sheet trails behind the movement.
        vx.x = u * r.width + r.left - w * mOffset.left;
        vx.y = v * r.height + r.top + w * mOffset.top;
      }
  return count;
}

// ---------------------------------------------------------------- node

RTTLayerNode::RTTLayerNode(ILayer* layer, ILayerNode* parent) : LayerNode(layer, parent), mLastTick(NowMs()) {}

RTTLayerNode::~RTTLayerNode() {
  // The render manager may already be gone at shutdown, so it is fetched as a pointer and checked.
  // The animators belong to the node and go with it.
  RenderManager* rm = RenderManager::getInstancePtr();
  if (rm && mVertexBuffer) rm->destroyVertexBuffer(mVertexBuffer);
  if (rm && mTexture) rm->destroyTexture(mTexture);
  for (LayerNodeAnimation* a : mAnimators) delete a;
}

void RTTLayerNode::addAnimator(LayerNodeAnimation* a) { mAnimators.push_back(a); }

void RTTLayerNode::attachLayerItem(ILayerItem* item) {
  // Resets the animators before the item joins, so no progress or inertia is left from an earlier
  // widget.
  for (LayerNodeAnimation* a : mAnimators) a->create();
  LayerNode::attachLayerItem(item);
}

void RTTLayerNode::detachLayerItem(ILayerItem* item) {
  // Saves the state while the item is still there; renderToTarget() works on this copy when it
  // fades a node that has lost its widget.
  if (!mLayerItems.empty() && mLayerItems.front() == item) mDetached = LayerItemOf(item);
  for (LayerNodeAnimation* a : mAnimators) a->destroy();
  LayerNode::detachLayerItem(item);
}

void RTTLayerNode::outOfDate(RenderItem* item) {
  LayerNode::outOfDate(item);
  mOutOfDate = true;
}

// Expands each quad into two triangles, six vertices in all, with colours converted to the
// renderer's format. If the lock yields nothing, no vertices are written.
void RTTLayerNode::writeQuads(size_t count) {
  mVertexBuffer->setVertexCount(count * 6);
  Vertex* v = mVertexBuffer->lock();
  if (!v) return;
  const VertexColourType format = RenderManager::getInstance().getVertexFormat();
  for (size_t q = 0; q < count; ++q) {
    const RttQuad& quad = mQuads[q];
    const int order[6] = {0, 1, 2, 1, 3, 2};
    for (int k = 0; k < 6; ++k) {
      const RttVertex& s = quad[size_t(order[k])];
      std::uint32_t c = s.colour;
      texture_utility::convertColour(c, format);
      v[q * 6 + size_t(k)].set(s.x, s.y, s.z, s.u, s.v, c);
    }
  }
  mVertexBuffer->unlock();
}

// Decides between drawing the widget directly and through the texture. A change of visibility sets
// mFrame to 0, which starts the animators; once none reports motion, the node can return to direct
// drawing.
void RTTLayerNode::renderToTarget(IRenderTarget* target, bool update) {
  const std::int64_t now = NowMs();
  const float dt = float(now - mLastTick) / 1000.0f;
  mLastTick = now;
  if (update) {
    mOutOfDate = true;
    // Clearing the stored rectangle makes the comparison below see a change, so texture size and
    // offsets are worked out again.
    mCoord = IntCoord();
  }
  if (mChanged) {
    update = true;
    mChanged = false;
  }
  // A node whose widget went while it was on screen keeps fading its texture
  // out until the animation is over; then the layer lets it go.
  ILayerItem* item = mLayerItems.empty() ? nullptr : mLayerItems.front();
  // Clearing mAnimating here lets the layer delete a pending node that has nothing to fade.
  if (!item && !(mDestroyPending && mTexture)) {
    mAnimating = false;
    return;
  }
  auto* widget = dynamic_cast<Widget*>(item);
  LayerItemState& state = item ? LayerItemOf(item) : mDetached;
  const bool visible = widget ? widget->getVisible() : (item != nullptr);
  // mLastVisible starts false, so the first visible frame counts as a change and plays the
  // appearance. A lost item counts as invisible and so starts the hiding.
  if (visible != mLastVisible) {
    mVisibilityChanged = mChanged = mUseTexture = true;
    mFrame = 0;
    mLastVisible = visible;
  }
  if ((!visible && !mUseTexture) || mFrame < 0) return;
  if (!mUseTexture) {
    state.mRttAnimating = false;
    LayerNode::renderToTarget(target, update);
    return;
  }
  state.mRttAnimating = true;
  RenderManager& rm = RenderManager::getInstance();
  if (!mVertexBuffer) {
    mVertexBuffer = rm.createVertexBuffer();
    mVertexBuffer->setVertexCount(6);
    mQuads.resize(1);
    mOutOfDate = true;
    update = true;
  }
  // Without a widget the last rectangle is kept, so the texture fades out where the window stood.
  const IntCoord coord = widget ? widget->getAbsoluteCoord() : mCoord;
  if (mOutOfDate && coord != mCoord) {
    mCoord = coord;
    auto pow2 = [](int v) {
      int p = 1;
      while (p < v) p <<= 1;
      return p;
    };
    // The texture is replaced only when too small in one direction, with sizes rounded up to
    // powers of two: 300 x 200 gets 512 x 256. Small resizes thus reuse it.
    if (!mTexture || mTextureWidth < coord.width || mTextureHeight < coord.height) {
      if (mTexture) rm.destroyTexture(mTexture);
      mTextureWidth = pow2(std::max(coord.width, 1));
      mTextureHeight = pow2(std::max(coord.height, 1));
      mTexture = rm.createTexture(utility::toString(static_cast<const void*>(this)) + "rtt_texture_node");
      mTexture->createManual(mTextureWidth, mTextureHeight, TextureUsage::RenderTarget, PixelFormat::R8G8B8A8);
    }
    if (auto* rt = dynamic_cast<DirectX11RTTexture*>(mTexture->getRenderTarget())) rt->setOffsets(coord.left, coord.top);
    update = true;
  }
  const RenderTargetInfo& info = target->getInfo();
  if (update) {
    const RttRect r = ToNdc(mCoord, info);
    const float u = mTextureWidth ? float(mCoord.width) / float(mTextureWidth) : 0.0f;
    const float v = mTextureHeight ? float(mCoord.height) / float(mTextureHeight) : 0.0f;
    mBase[0] = {r.left, r.top, 0, 0xFFFFFFFF, 0, 0};
    mBase[1] = {r.left + r.width, r.top, 0, 0xFFFFFFFF, u, 0};
    mBase[2] = {r.left, r.top + r.height, 0, 0xFFFFFFFF, 0, v};
    mBase[3] = {r.left + r.width, r.top + r.height, 0, 0xFFFFFFFF, u, v};
  }
  const bool wasAnimating = mAnimating;
  mAnimating = false;
  // Animators start from the resting quad in each frame, so displacements do not pile up.
  mQuads.assign(1, mBase);
  size_t count = 1;
  for (LayerNodeAnimation* a : mAnimators) {
    // One animator with AutoStop off is enough to clear the flag, and a visible node then stays on
    // its texture after the motion.
    state.mAutoReturn = state.mAutoReturn && a->mAutoStop;
    if (mFrame == 0) {
      a->mState = visible ? LayerNodeAnimation::Showing : LayerNodeAnimation::Hiding;
      a->mToCoord = state.mRecordedCoord;
      a->mFromCoord = coord;
      a->start();
    }
    count = a->animate(update, count, mQuads, dt, info, mCoord, mTextureWidth, mTextureHeight, &mAnimating);
  }
  if (mAnimating) {
    ++mFrame;
    mQuadCount = count;
    // The buffer must hold as many quads as mQuadCount says, since the draw call below uses that
    // count.
    writeQuads(count);
  } else if (update || wasAnimating) {
    // The first frame after the motion writes the plain quad back, otherwise the last bent grid
    // would stay on screen.
    mQuads.assign(1, mBase);
    mQuadCount = 1;
    writeQuads(1);
  }
  // During a fade-out the texture is left alone, because the widget is hidden or gone and could
  // not be drawn again. Once the fade is over, a pass without any widget is run on it.
  if (update || mOutOfDate || (!visible && !mAnimating)) {
    if (IRenderTarget* rt = mTexture ? mTexture->getRenderTarget() : nullptr) {
      if (visible) {
        rt->begin();
        LayerNode::renderToTarget(rt, true);
        rt->end();
      } else if (!mAnimating) {
        rt->begin();
        rt->end();
      }
    }
    mOutOfDate = false;
  }
  if (mTexture && (mAnimating || !mDestroyPending)) target->doRender(mVertexBuffer, mTexture, mQuadCount * 6);
  if (mAnimating) return;
  if (state.mAutoReturn || !visible) {
    // Makes the next frame pass update = true to the base class when it draws the widget directly.
    mChanged = true;
    mUseTexture = false;
  }
}

// ---------------------------------------------------------------- layer

RTTLayer::~RTTLayer() = default;

void RTTLayer::deserialization(xml::ElementPtr node, Version version) {
  OverlappedLayer::deserialization(node, version);
  mVersion = version;
  // Nodes are created later than the definition is read, so the layer keeps its own copy to build
  // their animators from.
  mDefinition.reset(node->createCopy());
}

ILayerNode* RTTLayer::createChildItemNode() {
  auto* node = new RTTLayerNode(this);
  mChildItems.push_back(node);
  if (mDefinition) {
    xml::ElementEnumerator e = mDefinition->getElementEnumerator();
    while (e.next()) {
      IObject* object = FactoryManager::getInstance().createObject(e->getName(), e->findAttribute("type"));
      if (!object) continue;
      // Objects of another type are deleted at once; animators pass to the node through attach().
      if (auto* a = object->castType<LayerNodeAnimation>(false)) {
        a->read(e.current(), mVersion);
        a->attach(node);
      } else {
        delete object;
      }
    }
  }
  mOutOfDate = true;
  return node;
}

void RTTLayer::destroyChildItemNode(ILayerNode* node) {
  // Only top-level nodes wait for their animation; a child is handed to its parent.
  if (ILayerNode* parent = node->getParent()) {
    parent->destroyChildItemNode(node);
    return;
  }
  for (ILayerNode* n : mChildItems)
    if (n == node) {
      // It goes when its animation is over.
      if (auto* rtt = node->castType<RTTLayerNode>(false)) rtt->setDestroyPending();
      mOutOfDate = true;
      return;
    }
  MYGUI_EXCEPT("item node not found");
}

ILayerItem* RTTLayer::getLayerItemByPoint(int left, int top) const {
  if (!mIsPick) return nullptr;
  // Searches in reverse drawing order, so the item drawn last, on top, is found first.
  for (auto it = mChildItems.rbegin(); it != mChildItems.rend(); ++it) {
    if (!*it) continue;
    if (ILayerItem* item = (*it)->getLayerItemByPoint(left, top)) return item;
  }
  return nullptr;
}

void RTTLayer::renderToTarget(IRenderTarget* target, bool update) {
  mChildItems.erase(std::remove(mChildItems.begin(), mChildItems.end(), nullptr), mChildItems.end());
  for (size_t i = 0; i < mChildItems.size();) {
    auto* node = mChildItems[i]->castType<RTTLayerNode>(false);
    // On a full update a pending node goes at once: it would clear its rectangle and, with no
    // widget left, could not get it back.
    if (node && update && node->destroyPending()) {
      delete node;
      mChildItems.erase(mChildItems.begin() + std::ptrdiff_t(i));
      continue;
    }
    mChildItems[i]->renderToTarget(target, update);
    // Checked after drawing, so a node goes in the same frame its animation ends. The index stays
    // put after an erase because the next node has moved into its place.
    if (node && node->destroyPending() && !node->animating()) {
      delete node;
      mChildItems.erase(mChildItems.begin() + std::ptrdiff_t(i));
      continue;
    }
    ++i;
  }
  mOutOfDate = false;
}

// ---------------------------------------------------------------- registration

void RegisterRttLayer() {
  FactoryManager& f = FactoryManager::getInstance();
  const std::string& layers = LayerManager::getInstance().getCategoryName();
  // Each type is registered only if its factory is absent, so a repeated call changes nothing.
  if (!f.isFactoryExist(layers, RTTLayer::getClassTypeName())) f.registerFactory<RTTLayer>(layers);
  if (!f.isFactoryExist("NodeAnimator", FadeNodeAnimator::getClassTypeName()))
    f.registerFactory<FadeNodeAnimator>("NodeAnimator");
  if (!f.isFactoryExist("NodeAnimator", WobbleNodeAnimator::getClassTypeName()))
    f.registerFactory<WobbleNodeAnimator>("NodeAnimator");
}

void UnregisterRttLayer() {
  FactoryManager* f = FactoryManager::getInstancePtr();
  // At shutdown the factory manager may already be gone, and then there is nothing to remove.
  if (!f) return;
  const std::string& layers = LayerManager::getInstance().getCategoryName();
  if (f->isFactoryExist(layers, RTTLayer::getClassTypeName())) f->unregisterFactory<RTTLayer>(layers);
  if (f->isFactoryExist("NodeAnimator", FadeNodeAnimator::getClassTypeName()))
    f->unregisterFactory<FadeNodeAnimator>("NodeAnimator");
  if (f->isFactoryExist("NodeAnimator", WobbleNodeAnimator::getClassTypeName()))
    f->unregisterFactory<WobbleNodeAnimator>("NodeAnimator");
}

}  // namespace MyGUI
