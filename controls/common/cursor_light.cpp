#include "controls/common/cursor_light.h"

#include <algorithm>
#include <cmath>

#include "shell/page_commands.h"

namespace Quenda {

using namespace vp::ui;

struct UIFXParent::State {
  vp::WeakRef<UIElement> source;
  vp::EventToken moved{}, sized{};
  std::array<float, 3> position{0, 0, 0};
  float intensity = 1.0f;
  float quadratic = 0.0f;
  std::uint8_t ambient = 255, point = 255;
  struct Target {
    vp::WeakRef<UIElement> element;
    std::optional<PointLight> drawn;  // the record this light put on it
    std::optional<Color> ambientDrawn;
  };
  std::vector<Target> targets;

  // The record of the point light as the target draws it: the position mapped
  // into the target's coordinates, a reach that grows with the height, and
  // the colour scaled by the intensity.
  std::optional<PointLight> RecordFor(const UIElement& target) const {
    auto src = source.lock();
    if (!src) return std::nullopt;
    PointLight l;
    l.Position = src->TransformPoint(Point{position[0], position[1]}, &target);
    const double falloff = 1.0 + quadratic * 0.002 * position[2];
    l.Radius = std::max(1.0, 1.5 * position[2] / falloff);
    const auto g = std::uint8_t(std::clamp(point * intensity, 0.0f, 255.0f));
    l.Color = Color{255, g, g, g};
    return l;
  }
  void Draw(Target& t) {
    auto e = t.element.lock();
    if (!e) return;
    Undraw(t, *e);
    t.drawn = RecordFor(*e);
    if (t.drawn) e->Composition().PointLights.push_back(*t.drawn);
    t.ambientDrawn = Color{255, ambient, ambient, ambient};
    e->Composition().AmbientLight = t.ambientDrawn;
    e->InvalidateVisual();
  }
  static void Undraw(Target& t, UIElement& e) {
    auto& lights = e.Composition().PointLights;
    if (t.drawn) {
      auto it = std::find_if(lights.begin(), lights.end(), [&](const PointLight& l) {
        return l.Position == t.drawn->Position && l.Radius == t.drawn->Radius && l.Color == t.drawn->Color;
      });
      if (it != lights.end()) lights.erase(it);
    }
    if (t.ambientDrawn && e.Composition().AmbientLight == t.ambientDrawn) e.Composition().AmbientLight.reset();
    t.drawn.reset();
    t.ambientDrawn.reset();
    e.InvalidateVisual();
  }
  void Redraw() {
    std::erase_if(targets, [](const Target& t) { return t.element.expired(); });
    for (auto& t : targets) Draw(t);
  }
  void Clear() {
    for (auto& t : targets)
      if (auto e = t.element.lock()) Undraw(t, *e);
    targets.clear();
  }
};

namespace {
std::uint8_t LevelByte(float level) {
  // Out-of-range levels are clamped first: the byte conversion is only defined inside 0..255.
  if (!(level > 0.0f)) return 0;
  return static_cast<std::uint8_t>(std::min(level, 1.0f) * 255.0f);
}
}  // namespace

UIFXParent::UIFXParent(const vp::Ref<UIElement>& source, float ambientLevel, float pointLevel, float lightHeight) {
  if (!ApiContractPresent(3) || !source) return;
  state_ = std::make_shared<State>();
  state_->source = source;
  state_->position = {0, 0, lightHeight};
  if (ApiContractPresent(5)) {
    state_->intensity *= pointLevel;
    state_->quadratic = 0.5f;
  }
  SetLevels(ambientLevel, pointLevel);
  std::weak_ptr<State> weak = state_;
  state_->moved = source->PointerMoved.Add([weak](UIElement* sender, PointerRoutedEventArgs& e) {
    auto s = weak.lock();
    if (!s) return;
    const Point p = e.GetPosition(sender);
    s->position = {float(p.X), float(p.Y), kPointerLightZ};
    s->Redraw();
  });
  // A layout pass moves the targets under the source: map the light again.
  if (auto* fe = dynamic_cast<FrameworkElement*>(source.get()))
    state_->sized = fe->SizeChanged.Add([weak](UIElement*, SizeChangedEventArgs&) {
      if (auto s = weak.lock()) s->Redraw();
    });
}

UIFXParent::~UIFXParent() { Close(); }

void UIFXParent::Start(const vp::Ref<UIElement>& target) {
  if (!state_ || !target) return;
  for (auto& t : state_->targets)
    if (t.element.lock() == target) return;
  state_->targets.push_back({target, std::nullopt, std::nullopt});
  state_->Draw(state_->targets.back());
}

void UIFXParent::Stop() {
  if (state_) state_->Clear();
}

void UIFXParent::SetLightPosition(std::array<float, 2> xy) {
  if (!state_) return;
  state_->position = {xy[0], xy[1], kPointerLightZ};
  state_->Redraw();
}

void UIFXParent::SetLevels(float ambientLevel, float pointLevel) {
  if (!state_) return;
  state_->ambient = LevelByte(ambientLevel);
  state_->point = LevelByte(pointLevel);
  state_->Redraw();
}

void UIFXParent::Close() {
  if (closed_) return;
  closed_ = true;
  if (!state_) return;
  state_->Clear();
  if (auto src = state_->source.lock()) {
    src->PointerMoved.Remove(state_->moved);
    if (auto* fe = dynamic_cast<FrameworkElement*>(src.get())) fe->SizeChanged.Remove(state_->sized);
  }
  state_.reset();
}

std::uint8_t UIFXParent::AmbientGrey() const { return state_ ? state_->ambient : 0; }
std::uint8_t UIFXParent::PointGrey() const { return state_ ? state_->point : 0; }
float UIFXParent::Intensity() const { return state_ ? state_->intensity : 0.0f; }
float UIFXParent::QuadraticAttenuation() const { return state_ ? state_->quadratic : 0.0f; }
std::array<float, 3> UIFXParent::LightPosition() const {
  return state_ ? state_->position : std::array<float, 3>{0, 0, 0};
}
std::size_t UIFXParent::TargetCount() const { return state_ ? state_->targets.size() : 0; }

}  // namespace Quenda
