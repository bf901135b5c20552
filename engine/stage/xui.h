// The engine's own scene-node UI elements: IXuiElement (an element with a show
// and hide animation), XuiPanel (owns buttons and shows or hides them one
// after another) and XuiButton (a mesh with an optional art-text caption that
// slides in and out, reacts to hover and press and can be dragged). They live
// in the 3D scene, take pointer input through the node extensions and animate
// in the scene's OnAnimate pass (render thread).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/stage/scene_node_ext.h"

struct FontStyle;

namespace ZuEngine {

class XuiPanel;

struct XuiDesc {
  std::uint32_t kind = 0;
  std::uint32_t id = 0;                    // the mesh node's id
  irr::scene::IMesh* mesh = nullptr;        // none: made from the shape
  irr::scene::IMesh* secondMesh = nullptr;  // the triangle selector's mesh when set
  std::uint32_t shape = 0;  // 0 cube, a buffer per face; 1 cube, one buffer; 2 the square "xbmsq1x1"
  std::wstring caption;     // empty: no caption
  irr::core::vector3df homePosition{0, 0, 0};
  irr::core::vector3df startPosition{0, 0, 0};
  irr::core::vector3df size{1, 1, 1};
  irr::video::ITexture* texture = nullptr;  // none: the caption is rendered into one
  std::uint32_t clearColour = 0;            // ARGB background of the caption texture
  std::uint64_t word = 0;
  std::uint8_t slideIn = 0;
  std::uint8_t selector = 0;  // a triangle selector for picking (touch word 1)
  std::uint8_t draggable = 0;
  std::uint8_t hideWhenDone = 1;
  float pressDepth = 1.0f;
  const FontStyle* style = nullptr;  // none: the built-in caption style
  std::uint8_t flag = 0;
  std::uint32_t initialState = 4;   // 3 shown, 4 hidden
  std::uint32_t animationFlags = 0;  // bit 0 flip in around x, bit 1 scale in and out

  XuiDesc() = default;
  XuiDesc(std::uint32_t id, std::wstring caption, const irr::core::vector3df& home, const irr::core::vector3df& size,
          bool selector, bool visible)
      : id(id), caption(std::move(caption)), homePosition(home), size(size), selector(selector ? 1 : 0),
        initialState(visible ? 3u : 4u) {}
};

struct XuiUpdate {
  std::uint32_t state = 1;  // 1 show, 2 hide
  float duration = 0.25f;   // seconds (at least 0.0001)
  float delay = 0;          // seconds
  std::uint8_t random = 0;  // panels: random delays
};

class IXuiElement : public NodeBase {
 public:
  IXuiElement(irr::scene::ISceneNode* parent, irr::scene::ISceneManager* manager, irr::s32 id = -1);

  // Advances the fade, then the node's own animation.
  void OnAnimate(irr::u32 timeMs) override;
  virtual void OnXuiUpdate(const XuiUpdate& request) { (void)request; }

  // progress += frame time / duration (at most 1); value = progress in 0..1.
  void FadeAdvance();
  std::uint32_t State() const { return ext.xuiState; }
  float Progress() const { return ext.fadeProgress; }
  float Value() const { return ext.fadeValue; }

  irr::video::SMaterial material;
  std::function<void(IXuiElement*)> OnXuiStep;
  std::function<void(IXuiElement*)> OnXuiFinished;
  std::uint64_t word = 0;
  XuiDesc desc;
  std::wstring text;
  irr::core::vector2df lastPointer{0, 0};
  irr::core::vector3df dragStart{0, 0, 0};
  irr::core::vector2df pressPoint{0, 0};
  irr::core::vector3df vector{0, 0, 0};
  XuiPanel* parentPanel = nullptr;
};

class XuiButton : public IXuiElement {
 public:
  XuiButton(irr::scene::ISceneNode* parent, irr::scene::ISceneManager* manager, const XuiDesc& desc);
  ~XuiButton() override;

  void OnAnimate(irr::u32 timeMs) override;
  bool OnTouchEvent(const irr::EngineInputEvent& event, int argument) override;
  void OnXuiUpdate(const XuiUpdate& request) override;
  // The animation step used when OnXuiStep is empty.
  void DefaultStep();

  irr::scene::IMeshSceneNode* meshNode = nullptr;
  std::unique_ptr<FontStyle> captionStyle;
  float depthValue = 0;
  irr::video::ITexture* captionTarget = nullptr;
  irr::video::ITexture* texture = nullptr;

 private:
  void MakeCaptionTexture();
};

class XuiPanel : public IXuiElement {
 public:
  // A new panel as a child of parent; the parent holds the only reference.
  static XuiPanel* Create(irr::scene::ISceneNode* parent, irr::scene::ISceneManager* manager);
  XuiPanel(irr::scene::ISceneNode* parent, irr::scene::ISceneManager* manager);

  // A new button from the description, owned by the panel.
  XuiButton* AddButton(const XuiDesc& description);
  void OnAnimate(irr::u32 timeMs) override;
  void OnXuiUpdate(const XuiUpdate& request) override;

  std::vector<XuiButton*> buttons;
  XuiButton* focused = nullptr;
  std::function<void(XuiPanel*, int index)> OnButtonShow;
  XuiUpdate lastRequest;
};

// The built-in caption style for a caption height.
void MakeBuiltInCaptionStyle(FontStyle& style, float height);

}  // namespace ZuEngine
