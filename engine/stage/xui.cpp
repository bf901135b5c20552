/*
 * Builds mesh buttons and panels of buttons for the stage, and moves them in and out with timed
 * fades. A panel turns one show or hide request into a request per button with staggered delays; a
 * button keeps it as a state and a fade progress that stays below zero while its delay runs. While
 * a button appears or disappears, its step uses the current fade value first and the element base
 * advances the fade afterwards, for the next frame. The panel's state follows its buttons and
 * settles once all of them are shown or hidden. The scene graph's references keep the nodes alive;
 * the panel's list holds plain pointers.
 */
#include "engine/stage/xui.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "artfont/common/font_style.h"
#include "engine/runtime/engine_globals.h"
#include "engine/runtime/engine_util.h"
#include "engine/stage/art_text_port.h"
#include "platform/core/random.h"
#include "platform/core/text.h"

namespace ZuEngine {

using namespace irr;

namespace {

constexpr float kPi = 3.14159265358979f;

// A unit cube with one mesh buffer per face (made from the library's cube).
scene::IMesh* MakeFaceCube(scene::ISceneManager* smgr) {
  // The caller owns the returned mesh and must drop it. Separate buffers give each face its own
  // material in the scene node.
  scene::IMesh* cube = smgr->getGeometryCreator()->createCubeMesh(core::vector3df(1, 1, 1));
  if (!cube) return nullptr;
  auto* mesh = new scene::SMesh();
  scene::IMeshBuffer* source = cube->getMeshBuffer(0);
  if (source && source->getVertexType() == video::EVT_STANDARD) {
    const auto* vertices = static_cast<const video::S3DVertex*>(source->getVertices());
    const u16* indices = source->getIndices();
    // Six indices make one face, so 36 indices give 6 buffers. Vertices are copied through the
    // index list, which lets each buffer use the plain indices 0 to 5.
    for (u32 face = 0; face + 1 <= source->getIndexCount() / 6; ++face) {
      auto* buffer = new scene::SMeshBuffer();
      for (u32 k = 0; k < 6; ++k) {
        buffer->Vertices.push_back(vertices[indices[face * 6 + k]]);
        buffer->Indices.push_back(u16(k));
      }
      buffer->recalculateBoundingBox();
      mesh->addMeshBuffer(buffer);
      buffer->drop();
    }
  }
  cube->drop();
  mesh->recalculateBoundingBox();
  return mesh;
}

// The mesh stays in the scene manager's cache and is shared, so callers must not drop it. A cached
// mesh returns early because its vertices were already turned; turning them again would tip the
// square out of the xy plane.
scene::IMesh* SquareMesh(scene::ISceneManager* smgr) {
  if (scene::IAnimatedMesh* cached = smgr->getMeshCache()->getMeshByName("xbmsq1x1")) return cached->getMesh(0);
  scene::IAnimatedMesh* plane = smgr->addHillPlaneMesh("xbmsq1x1", core::dimension2d<f32>(1, 1),
                                                       core::dimension2d<u32>(1, 1));
  if (!plane) return nullptr;
  scene::IMesh* mesh = plane->getMesh(0);
  core::matrix4 m;
  m.setRotationRadians(core::vector3df(-kPi / 2.0f, 0, 0));
  // The video driver has no mesh manipulator object: the plane is turned and
  // its normals set here (it faces the camera, down the z axis).
  for (u32 b = 0; b < mesh->getMeshBufferCount(); ++b) {
    scene::IMeshBuffer* buffer = mesh->getMeshBuffer(b);
    if (buffer->getVertexType() != video::EVT_STANDARD) continue;
    auto* v = static_cast<video::S3DVertex*>(buffer->getVertices());
    for (u32 i = 0; i < buffer->getVertexCount(); ++i) {
      m.transformVect(v[i].Pos);
      v[i].Normal = core::vector3df(0, 0, -1);
    }
    buffer->recalculateBoundingBox();
    buffer->setDirty();
  }
  // Boxes are rebuilt from the inside out, buffers first, since the outer ones are computed from
  // them and the button takes its own box from the mesh.
  if (auto* animated = dynamic_cast<scene::SAnimatedMesh*>(plane)) animated->recalculateBoundingBox();
  if (auto* s = dynamic_cast<scene::SMesh*>(mesh)) s->recalculateBoundingBox();
  return mesh;
}

}  // namespace

void MakeBuiltInCaptionStyle(FontStyle& s, float height) {
  s = FontStyle();
  std::wcscpy(s.FontFace, L"Arial");
  const float size = height * 0.7f;
  s.fFontSize = size;
  s.iFontWeight = 100;
  s.iParagraphAlignment = 2;
  s.iColor = 2;
  s.Colors[0] = 0xFFFFFFFFu;
  s.Colors[1] = 0xFF808080u;
  s.xBackColor = 0x08FFFFFFu;
  s.bPattern = 1;
  s.fGlassBevel = 5.0f;
  s.fAzimuth = 300.0f;
  s.fElevation = 63.0f;
  s.fGlassExp = 20.0f;
  s.fGlassConst = 0.8f;
  s.fGlassScale = 1.2f;
  s.fLightMix[0] = 0.2f, s.fLightMix[1] = 0.8f, s.fLightMix[2] = 1.2f;
  // Widths are cut to whole numbers: a height of 100 gives size 70 and widths 5, 7 and 10. For
  // heights under 10 all three become 0.
  const float widths[3] = {float(int(size / 12)), float(int(size / 10)), float(int(size / 7))};
  const std::uint32_t colours[3] = {0xFFFFE010u, 0xFFC08F08u, 0xFF800000u};
  const float factors[3] = {2.0f, 2.0f, 1.0f};
  s.iOutlineCount = 3;
  for (int i = 0; i < 3; ++i) {
    OutlineLayer& o = s.Outlines[i];
    o.fOlWidth = widths[i];
    o.xOlColor0 = o.xOlColor1 = colours[i];
    o.iBandMode = 1;
    o.iBandCurve = 4;
    o.fBandParam = factors[i];
    o.bOlUseFillBr = i != 1 ? 1 : 0;
  }
}

// ---- element ----

IXuiElement::IXuiElement(scene::ISceneNode* parent, scene::ISceneManager* manager, s32 id)
    : NodeBase(parent, manager, id) {}

void IXuiElement::FadeAdvance() {
  // The lower limit keeps the division valid for a zero duration. Progress may be negative during
  // a delay, while the value handed to the steps is held within 0..1.
  const float duration = std::max(ext.fadeDuration, 0.0001f);
  ext.fadeProgress = std::min(1.0f, ext.fadeProgress + Globals().frameTime / duration);
  ext.fadeValue = std::clamp(ext.fadeProgress, 0.0f, 1.0f);
}

// The fade advances before the base call, so the delay of a button that is still invisible keeps
// running down.
void IXuiElement::OnAnimate(u32 timeMs) {
  FadeAdvance();
  NodeBase::OnAnimate(timeMs);
}

// ---- button ----

XuiButton::XuiButton(scene::ISceneNode* parent, scene::ISceneManager* manager, const XuiDesc& d)
    : IXuiElement(parent, manager, -1) {
  desc = d;
  ext.slideIn = d.slideIn;
  captionStyle = std::make_unique<FontStyle>();
  if (d.style)
    *captionStyle = *d.style;
  else
    MakeBuiltInCaptionStyle(*captionStyle, d.size.Y);
  scene::IMesh* mesh = d.mesh;
  bool made = false;
  if (!mesh && manager) {
    if (d.shape == 2) {
      mesh = SquareMesh(manager);
    } else if (d.shape == 0) {
      // A mesh created here carries a reference the constructor must drop; the square from the
      // cache does not, so it leaves "made" false.
      mesh = MakeFaceCube(manager);
      made = mesh != nullptr;
    } else if (d.shape == 1) {
      mesh = manager->getGeometryCreator()->createCubeMesh(core::vector3df(1, 1, 1));
      made = mesh != nullptr;
    }
  }
  if (mesh && manager) {
    meshNode = manager->addMeshSceneNode(mesh, this, s32(d.id));
    // Built meshes have unit size and are scaled to the button; a mesh supplied by the caller
    // keeps its own size.
    if (!d.mesh) meshNode->setScale(d.size);
    core::aabbox3df b = mesh->getBoundingBox();
    meshNode->getRelativeTransformation().transformBoxEx(b);
    box = b;
    if (d.selector) {
      // A second mesh, when given, replaces the drawn one for hit testing.
      scene::ITriangleSelector* sel = manager->createTriangleSelector(d.secondMesh ? d.secondMesh : mesh, meshNode);
      setTriangleSelector(sel);
      if (sel) sel->drop();
      ext.touchWord = 1;
    }
  }
  // The mesh node holds its own reference by now, so the creation reference can go.
  if (made) mesh->drop();
  setPosition(d.homePosition);
  texture = d.texture;
  if (!texture) MakeCaptionTexture();
  if (meshNode && texture) meshNode->setMaterialTexture(0, texture);
  ext.xuiState = d.initialState;
}

// Removes just the texture made for the caption; one supplied in the description is left to its
// owner.
XuiButton::~XuiButton() {
  if (captionTarget && SceneManager && SceneManager->getVideoDriver())
    SceneManager->getVideoDriver()->removeTexture(captionTarget);
}

void XuiButton::MakeCaptionTexture() {
  if (desc.caption.empty() || !SceneManager) return;
  video::IVideoDriver* driver = SceneManager->getVideoDriver();
  if (!driver) return;
  // The driver finds textures by name, so part of the object's address is added to keep buttons
  // with equal captions apart.
  const std::string name = vp::WideToUtf8(desc.caption) + "_XuiButtonMesh" +
                           std::to_string(std::uint32_t(reinterpret_cast<std::uintptr_t>(this)));
  const core::dimension2d<u32> size(u32(std::max(1, int(desc.size.X))), u32(std::max(1, int(desc.size.Y))));
  captionTarget = driver->addRenderTargetTexture(size, name.c_str());
  if (!captionTarget) return;
  driver->setRenderTarget(captionTarget, true, false, video::SColor(desc.clearColour));
  const ArtTextBinding& art = CurrentArtTextBinding();
  if (art.drawToTexture) art.drawToTexture(desc.caption, captionTarget, *captionStyle, nullptr, nullptr);
  // Returns to the default target without clearing it, so a frame already begun is kept.
  driver->setRenderTarget(static_cast<video::ITexture*>(nullptr), false, false, video::SColor(0));
  texture = captionTarget;
  // Blending is chosen only if both the clear colour and the style's back colour are not opaque;
  // the built-in style's back alpha is 8.
  if (meshNode && (desc.clearColour >> 24) < 0xFF && (captionStyle->xBackColor >> 24) < 0xFF)
    meshNode->setMaterialType(video::EMT_TRANSPARENT_ALPHA_CHANNEL);
}

void XuiButton::DefaultStep() {
  const float v = ext.fadeValue;
  if (ext.xuiState == kXuiAppearing) {
    // Sine easing, slow at both ends: v = 0.25 gives about 0.15, 0.5 gives 0.5 and 1 gives 1.
    // Disappearing below is linear.
    const float e = (std::sin(v * kPi - kPi / 2.0f) + 1.0f) / 2.0f;
    setPosition(desc.startPosition * (1.0f - e) + desc.homePosition * e);
    if (desc.animationFlags & 1u) setRotation(core::vector3df((1.0f - v) * 180.0f, 0, 0));
    if (desc.animationFlags & 2u) setScale(v);
  } else if (ext.xuiState == kXuiDisappearing) {
    setPosition(desc.homePosition * (1.0f - v) + desc.startPosition * v);
    if (desc.animationFlags & 2u) setScale(1.0f - v);
  }
}

// A request for the state already reached or under way is ignored, so repeating it does not
// restart the fade.
void XuiButton::OnXuiUpdate(const XuiUpdate& r) {
  const std::uint32_t s = ext.xuiState;
  if (r.state == 1 && (s == kXuiAppearing || s == kXuiShown)) return;
  if (r.state == 2 && (s == kXuiDisappearing || s == kXuiHidden)) return;
  if (r.state != 1 && r.state != 2) return;
  ext.fadeDuration = std::max(r.duration, 0.0001f);
  ext.xuiState = r.state;
  // The delay becomes negative progress: 0.5 s with a duration of 0.25 s starts at -2 and reaches
  // 0 after 0.5 s.
  ext.fadeProgress = -(r.delay / ext.fadeDuration);
  // Refreshes the fade value at once; otherwise the next step, which runs before the base
  // advances, would still use the previous fade's final value.
  FadeAdvance();
  if (r.state == 1) {
    setPosition(desc.homePosition);
    setRotation(core::vector3df(0, 0, 0));
    if (meshNode) meshNode->setRotation(core::vector3df(0, 0, 0));
    setScale(1.0f);
  }
}

void XuiButton::OnAnimate(u32 timeMs) {
  const auto step = [this] {
    // The default step is installed on first use, so a step set by the owner or copied from the
    // panel takes precedence.
    if (!OnXuiStep) OnXuiStep = [](IXuiElement* e) { static_cast<XuiButton*>(e)->DefaultStep(); };
    OnXuiStep(this);
  };
  if (ext.xuiState == kXuiAppearing) {
    // The button stays invisible until its delay has run out.
    if (ext.fadeProgress >= 0.0f && !IsVisible) ISceneNode::setVisible(true);
    step();
    if (ext.fadeProgress >= 1.0f) {
      ext.fadeValue = 1.0f;
      ext.xuiState = kXuiShown;
      if (OnXuiFinished) OnXuiFinished(this);
    }
  } else if (ext.xuiState == kXuiDisappearing) {
    step();
    if (ext.fadeProgress >= 1.0f) {
      ext.xuiState = kXuiHidden;
      // The callback runs before the pressed flag is cleared, so it can still see whether this
      // button was pressed.
      if (OnXuiFinished) OnXuiFinished(this);
      ext.pressed = 0;
      if (desc.hideWhenDone) setVisible(false);
    }
  } else if (desc.pressDepth > 0.1f) {
    // With a 160 x 80 button and press depth 1, tracking aims at a depth of 5 and hovering at
    // -2.5.
    const float side = std::min(desc.size.X, desc.size.Y);
    float target = 0;
    std::uint32_t emissive = 0;
    if (ext.tracking) {
      target = side / 16.0f, emissive = 0x141414;
    } else if (ext.pointerOver) {
      target = -side / 32.0f, emissive = 0x0A0A0A;
    }
    ApproachValue(&depthValue, target * desc.pressDepth, 10.0f * Globals().frameTime, 0.001f, 0.0f);
    // Depth 5 gives alpha 40; negative depths give 0, and the cap at 255 below keeps large depths
    // from overflowing the byte.
    const std::uint32_t alpha = std::uint32_t(std::fabs(std::max(0.0f, depthValue) / 16.0f) * 128.0f);
    if (meshNode)
      for (u32 i = 0; i < meshNode->getMaterialCount(); ++i)
        meshNode->getMaterial(i).EmissiveColor = video::SColor((std::min(alpha, 255u) << 24) | emissive);
    core::vector3df p = getPosition();
    // Only Z is rebuilt from the home position, so a dragged button keeps its X and Y.
    p.Z = desc.homePosition.Z + depthValue;
    setPosition(p);
  }
  IXuiElement::OnAnimate(timeMs);
}

bool XuiButton::OnTouchEvent(const irr::EngineInputEvent& event, int argument) {
  const bool taken = NodeBase::OnTouchEvent(event, argument);
  if (!taken || event.mouse.type != 1) return taken;
  const float x = event.mouse.x, y = event.mouse.y;
  lastPointer = core::vector2df(float(int(x)), float(int(y)));
  const std::uint32_t kind = event.mouse.kind;
  if (kind == 0 || kind == 1) {
    dragStart = getPosition();
    pressPoint = lastPointer;
  } else if (kind == 6 && ext.tracking && desc.draggable) {
    // The offset is measured from the press point, so rounding does not add up over moves. Y is
    // negated because pointer y runs down: from (100, 100) to (130, 80) moves the button by (30,
    // 20).
    setPosition(dragStart + core::vector3df(lastPointer.X - pressPoint.X, -(lastPointer.Y - pressPoint.Y), 0));
  }
  return taken;
}

// ---- panel ----

XuiPanel* XuiPanel::Create(scene::ISceneNode* parent, scene::ISceneManager* manager) {
  auto* panel = new XuiPanel(parent, manager);
  // The parent's child list keeps the panel alive after this drop, so the parent must not be null.
  panel->drop();
  return panel;
}

XuiPanel::XuiPanel(scene::ISceneNode* parent, scene::ISceneManager* manager) : IXuiElement(parent, manager, -1) {}

XuiButton* XuiPanel::AddButton(const XuiDesc& d) {
  auto* b = new XuiButton(this, SceneManager, d);
  // The step is copied now; changing the panel's step later does not reach buttons already added.
  b->OnXuiStep = OnXuiStep;
  b->ext.slideIn = d.slideIn;
  b->parentPanel = this;
  buttons.push_back(b);
  if (d.initialState == kXuiHidden) {
    b->setPosition(d.startPosition);
    b->setVisible(false);
  }
  b->drop();
  return b;
}

void XuiPanel::OnXuiUpdate(const XuiUpdate& r) {
  const std::uint32_t s = ext.xuiState;
  if (r.state == 1 && (s == kXuiAppearing || s == kXuiShown)) return;
  if (r.state == 2 && (s == kXuiDisappearing || s == kXuiHidden)) return;
  if (r.state != 1 && r.state != 2) return;
  lastRequest = r;
  // Irrlicht does not animate the children of a hidden node, so the panel must be visible before
  // its buttons' fades can run.
  ISceneNode::setVisible(true);
  ext.xuiState = r.state;
  const int n = int(buttons.size());
  for (int i = 0; i < n; ++i) {
    float delay;
    if (r.random)
      delay = float(vp::Rand15()) / 32767.0f * r.delay;
    else if (r.delay > 0)
      delay = float(i) * r.delay;
    else
      delay = float(i) * r.delay - float(n - 1) * r.delay;
    XuiUpdate each = r;
    each.delay = delay;
    buttons[size_t(i)]->OnXuiUpdate(each);
    if (r.state == 1 && OnButtonShow) OnButtonShow(this, i);
  }
  // Focus goes to the first button in list order that is still marked pressed, or to none.
  focused = nullptr;
  for (auto* b : buttons)
    if (b->ext.pressed) {
      focused = b;
      break;
    }
}

// Buttons are checked before the base call animates them, so the panel settles on the frame after
// its last button. An empty panel settles at once, as the test holds for an empty list.
void XuiPanel::OnAnimate(u32 timeMs) {
  if (ext.xuiState == kXuiDisappearing) {
    if (std::all_of(buttons.begin(), buttons.end(), [](XuiButton* b) { return b->State() == kXuiHidden; })) {
      if (desc.hideWhenDone) ISceneNode::setVisible(false);
      ext.xuiState = kXuiHidden;
    }
  } else if (ext.xuiState == kXuiAppearing) {
    if (std::all_of(buttons.begin(), buttons.end(), [](XuiButton* b) { return b->State() == kXuiShown; }))
      ext.xuiState = kXuiShown;
  }
  IXuiElement::OnAnimate(timeMs);
}

}  // namespace ZuEngine
