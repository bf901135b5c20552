// UcBackDrop: behind a panel's content, a Gaussian blur of what lies under the
// panel and an optional drop shadow, as composition records of the UI layer.
// Panels insert one as the first child of their root panel and Apply their
// parameters once. Without composition support (API contract 3) it stays an
// empty, transparent element.
// TcBackDrop: a templated control that only names its default style; the
// style ("Quenda.TcBackDrop", in GenericStyles below) gives it its whole look:
// the dimmed, blurred backdrop that covers a container behind an overlay
// dialog (the page's confirmation dialog stands on one).
#pragma once
#include <cstdint>

#include "platform/ui/controls.h"

namespace Quenda {

struct BackDropParams {
  float blurAmount = 0.0f;               // below 1: no blur; above 16: 16
  std::uint32_t tintColor = 0xFFFFFFFF;  // ARGB; kept, never drawn
  bool tintFlag = false;                 // kept, never drawn (8 bits in a 32-bit slot)
  float shadowRadius = 0.0f;             // a shadow only above 2
  float shadowOpacity = 1.0f;
  std::uint32_t shadowColor = 0xFF000000;  // ARGB; the alpha byte is ignored
};
static_assert(sizeof(BackDropParams) == 24);

class UcBackDrop : public vp::ui::UserControl {
 public:
  UcBackDrop();

  // Keeps the parameters and, with composition support, rebuilds the records:
  // a blur of the backdrop when blurAmount >= 1 (at most 16), a shadow when
  // shadowRadius > 2 (offset (0, radius / 4), the shadow colour opaque).
  void Apply(const BackDropParams& params);

  const BackDropParams& Params() const { return params_; }
  // The size of the drawn area: 16 x 16 when built, then the control's size.
  vp::ui::Size SpriteSize() const { return sprite_; }
  bool Built() const { return built_; }

 private:
  BackDropParams params_;
  vp::ui::Size sprite_{};
  bool built_ = false;
};

class TcBackDrop : public vp::ui::Control {
 public:
  static constexpr const wchar_t* kDefaultStyleKey = L"Quenda.TcBackDrop";
  TcBackDrop();
  const wchar_t* DefaultStyleKey() const { return kDefaultStyleKey; }
  bool TakesPointerInput() const override { return false; }
  bool IsFocusable() const override { return false; }
  // The root of the template the style gave it (the dimming layer).
  vp::ui::Grid* TemplateRoot() const { return root_.get(); }

 private:
  vp::Ref<vp::ui::Grid> root_;
};

// The application's generic resources: the default styles of the templated
// controls, by style key.
struct TcBackDropStyle {
  double blurAmount = 8;              // the Gaussian blur of what lies beneath (pixels)
  vp::ui::Color smoke{128, 0, 0, 0};  // the dimming over the blur (the template root's background)
};
struct GenericStyles {
  static const TcBackDropStyle& BackDrop();  // "Quenda.TcBackDrop"
};

}  // namespace Quenda
