/*
 * Keeps tool tip offsets in a mutex-guarded map keyed by element address. On a pointer move or
 * press, the follower sets the controller's offset from the entry of the element hit or of its
 * nearest recorded ancestor: Y comes from the entry, X from the fallback.
 */
#include "controls/common/tooltip_offset.h"

#include <map>
#include <mutex>

namespace Quenda::Controls {

namespace {
struct Entry {
  // An address can be used again after its element has gone; the weak reference tells such an
  // entry from a live one.
  vp::WeakRef<const vp::ui::UIElement> element;
  double offset;
};
std::mutex g_m;
std::map<const vp::ui::UIElement*, Entry> g_offsets;
}  // namespace

void SetToolTipVerticalOffset(const vp::ui::UIElement& element, double offset) {
  std::lock_guard<std::mutex> g(g_m);
  // Entries of elements that have gone are dropped as new ones come.
  std::erase_if(g_offsets, [](const auto& kv) { return kv.second.element.expired(); });
  g_offsets[&element] = Entry{element.weak_from_this(), offset};
}

std::optional<double> ToolTipVerticalOffset(const vp::ui::UIElement* element) {
  std::lock_guard<std::mutex> g(g_m);
  for (const vp::ui::UIElement* e = element; e; e = e->Parent()) {
    auto it = g_offsets.find(e);
    if (it != g_offsets.end() && !it->second.element.expired()) return it->second.offset;
  }
  return std::nullopt;
}

ToolTipOffsetFollower::ToolTipOffsetFollower(vp::ui::UIRoot& root, vp::ui::ToolTipController& controller,
                                             vp::ui::Point fallback)
    : root_(root) {
  token_ = root.PointerInputObserved.Add(
      [&controller, fallback](vp::ui::PointerInputKind kind, const vp::ui::PointerPoint&, vp::ui::UIElement* hit) {
        if (kind != vp::ui::PointerInputKind::Move && kind != vp::ui::PointerInputKind::Down) return;
        const auto offset = ToolTipVerticalOffset(hit);
        // Written on each such event, so moving off an element with an entry brings the fallback
        // back.
        controller.Offset = offset ? vp::ui::Point{fallback.X, *offset} : fallback;
      });
}

ToolTipOffsetFollower::~ToolTipOffsetFollower() { root_.PointerInputObserved.Remove(token_); }

}  // namespace Quenda::Controls
