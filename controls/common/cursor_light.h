// UIFXParent: a point light that follows the pointer over a source element,
// and an ambient light, both lighting the chosen target elements. Made only
// with composition support (API contract 3); without it every operation does
// nothing. UI thread; closing releases everything once.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ui/element.h"

namespace Quenda {

class UIFXParent {
 public:
  // The light sits at (0, 0, height) over the source until the pointer or
  // SetLightPosition moves it. With contract 5 the point light's intensity is
  // scaled by the point level and its quadratic attenuation is 0.5.
  UIFXParent(const vp::Ref<vp::ui::UIElement>& source, float ambientLevel, float pointLevel, float lightHeight);
  ~UIFXParent();
  UIFXParent(const UIFXParent&) = delete;
  UIFXParent& operator=(const UIFXParent&) = delete;

  // Lights the target too (several may be lit).
  void Start(const vp::Ref<vp::ui::UIElement>& target);
  // Lights no target any more; Start lights them again.
  void Stop();
  // Moves the point light to (x, y, 150) in the source's coordinates.
  void SetLightPosition(std::array<float, 2> xy);
  // Grey light colours, each level taken in 0..1 and scaled to 0..255.
  void SetLevels(float ambientLevel, float pointLevel);
  // Releases the lights and the targets; later calls do nothing.
  void Close();

  // What the lights are now (tests and tools read them).
  bool HasLight() const { return state_ != nullptr; }
  bool IsClosed() const { return closed_; }
  std::uint8_t AmbientGrey() const;
  std::uint8_t PointGrey() const;
  float Intensity() const;
  float QuadraticAttenuation() const;
  std::array<float, 3> LightPosition() const;
  std::size_t TargetCount() const;

  static constexpr float kPointerLightZ = 150.0f;

 private:
  struct State;
  std::shared_ptr<State> state_;
  bool closed_ = false;
};

}  // namespace Quenda
