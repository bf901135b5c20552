/*
 * Lights a set of target elements with one shared point light that tracks the pointer over a
 * source element, plus one ambient grey. The constructor builds the shared State and hooks the
 * source's PointerMoved; Start attaches the light to a target, and later moves just change the
 * light and ask the targets to redraw. Stop detaches the targets but keeps State for another
 * Start, while Close also unhooks the event and drops State. Without State the operations return
 * early and the getters give zero.
 */
#include "controls/common/cursor_light.h"

#include <algorithm>
#include <cmath>

#include "appshared/page_commands.h"

namespace Quenda {

using namespace vp::ui;

// One point light and one ambient colour shared by every target: the UI
// layer maps the light from the source's coordinates onto each target when it
// draws, so a move only has to redraw the targets.
struct UIFXParent::State {
  vp::WeakRef<UIElement> source;
  vp::EventToken moved{};
  std::shared_ptr<PointLight> light = std::make_shared<PointLight>();
  std::uint8_t ambient = 255, point = 255;
  struct Target {
    vp::WeakRef<UIElement> element;
    std::optional<Color> ambientDrawn;  // the ambient record this light put on it
  };
  std::vector<Target> targets;

  // Can run again on a target already lit, as Redraw does: the light is added just once, while the
  // ambient colour is written anew from the current level.
  void Draw(Target& t) {
    auto e = t.element.lock();
    if (!e) return;
    auto& comp = e->Composition();
    if (std::find(comp.PointLights.begin(), comp.PointLights.end(), light) == comp.PointLights.end())
      comp.PointLights.push_back(light);
    t.ambientDrawn = Color{255, ambient, ambient, ambient};
    comp.AmbientLight = t.ambientDrawn;
    e->InvalidateVisual();
  }
  void Undraw(Target& t, UIElement& e) {
    auto& comp = e.Composition();
    std::erase(comp.PointLights, light);
    // The ambient slot holds one colour, so it is cleared just when it still equals what Draw put
    // there; a different colour set since then stays.
    if (t.ambientDrawn && comp.AmbientLight == t.ambientDrawn) comp.AmbientLight.reset();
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
  void MoveTo(float x, float y, float z) {
    light->Position = Point{x, y};
    light->Height = z;
    for (auto& t : targets)
      if (auto e = t.element.lock()) e->InvalidateVisual();
  }
};

namespace {
// NaN fails the comparison and gives 0 too, and the fraction is cut: 0.5 becomes 127.5 and then
// 127, while 2.0 is held at 1.0 and gives 255.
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
  state_->light->CoordinateSpace = source;
  state_->light->Height = lightHeight;
  if (ApiContractPresent(5)) {
    // Applied once: SetLevels later changes the light's colour but not this scale.
    state_->light->Intensity *= pointLevel;
    state_->light->QuadraticAttenuation = 0.5;
  }
  SetLevels(ambientLevel, pointLevel);
  // The handler holds State weakly, so the subscription does not keep it alive after Close.
  std::weak_ptr<State> weak = state_;
  state_->moved = source->PointerMoved.Add([weak](UIElement* sender, PointerRoutedEventArgs& e) {
    auto s = weak.lock();
    if (!s) return;
    const Point p = e.GetPosition(sender);
    s->MoveTo(float(p.X), float(p.Y), kPointerLightZ);
  });
}

UIFXParent::~UIFXParent() { Close(); }

void UIFXParent::Start(const vp::Ref<UIElement>& target) {
  if (!state_ || !target) return;
  // A target already in the list is left alone, so TargetCount counts an element once.
  for (auto& t : state_->targets)
    if (t.element.lock() == target) return;
  state_->targets.push_back({target, std::nullopt});
  state_->Draw(state_->targets.back());
}

void UIFXParent::Stop() {
  if (state_) state_->Clear();
}

void UIFXParent::SetLightPosition(std::array<float, 2> xy) {
  if (!state_) return;
  state_->MoveTo(xy[0], xy[1], kPointerLightZ);
}

void UIFXParent::SetLevels(float ambientLevel, float pointLevel) {
  if (!state_) return;
  state_->ambient = LevelByte(ambientLevel);
  state_->point = LevelByte(pointLevel);
  state_->light->Color = Color{255, state_->point, state_->point, state_->point};
  state_->Redraw();
}

void UIFXParent::Close() {
  if (closed_) return;
  closed_ = true;
  if (!state_) return;
  state_->Clear();
  if (auto src = state_->source.lock()) src->PointerMoved.Remove(state_->moved);
  state_.reset();
}

std::uint8_t UIFXParent::AmbientGrey() const { return state_ ? state_->ambient : 0; }
std::uint8_t UIFXParent::PointGrey() const { return state_ ? state_->point : 0; }
float UIFXParent::Intensity() const { return state_ ? float(state_->light->Intensity) : 0.0f; }
float UIFXParent::QuadraticAttenuation() const { return state_ ? float(state_->light->QuadraticAttenuation) : 0.0f; }
std::array<float, 3> UIFXParent::LightPosition() const {
  if (!state_) return {0, 0, 0};
  const auto& l = *state_->light;
  return {float(l.Position.X), float(l.Position.Y), float(l.Height)};
}
std::size_t UIFXParent::TargetCount() const { return state_ ? state_->targets.size() : 0; }

}  // namespace Quenda
