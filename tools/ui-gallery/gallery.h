// The gallery page: one of every control.
#pragma once
#include "platform/ui/controls.h"
#include "platform/ui/listview.h"

namespace gallery {
struct Page {
  vp::Ref<vp::ui::Grid> root;
  vp::Ref<vp::ui::ToggleButton> loop;
  vp::Ref<vp::ui::CheckBox> check;
};
Page Build();
}  // namespace gallery
