/*
 * Loads a layout file, or wraps an existing widget, and finds its widgets by name. Names carry a
 * prefix made from the object's address, so several copies of one layout can exist side by side.
 * initialise() has to run first, since it sets the prefix and the root list that findOrThrow()
 * searches and shutdown() takes down.
 */
#include "gui/layout/base_layout.h"

#include <MYGUI/MyGUI_Gui.h>
#include <MYGUI/MyGUI_ILayer.h>
#include <MYGUI/MyGUI_LayoutManager.h>
#include <MYGUI/MyGUI_RenderManager.h>
#include <MYGUI/MyGUI_SkinManager.h>

#include <sstream>

#include "gui/platform/platform_log.h"

namespace wraps {

namespace {

// Climbs from the widget itself through its parents and takes the nearest stored prefix.
std::string InheritedPrefix(MyGUI::Widget* w) {
  for (; w; w = w->getParent()) {
    const std::string& p = w->getUserString("BaseLayoutPrefix");
    if (!p.empty()) return p;
  }
  return {};
}

}  // namespace

// Places a widget by its SnapTo value within its parent, its layer or the whole view, in that
// order. An axis without a side or stretch is centred: 200 wide in 800 gives left = 300.
void snapToParent(MyGUI::Widget* widget) {
  if (!widget || !widget->isUserString("SnapTo")) return;
  const MyGUI::Align align = MyGUI::Align::parse(widget->getUserString("SnapTo"));
  MyGUI::IntSize parent;
  if (widget->getParent()) parent = widget->getParent()->getSize();
  else if (widget->getLayer()) parent = widget->getLayer()->getSize();
  else parent = MyGUI::RenderManager::getInstance().getViewSize();
  MyGUI::IntCoord c = widget->getCoord();
  if (align.isHStretch()) {
    c.left = 0;
    c.width = parent.width;
  } else if (align.isLeft()) {
    c.left = 0;
  } else if (align.isRight()) {
    c.left = parent.width - c.width;
  } else {
    c.left = (parent.width - c.width) / 2;
  }
  if (align.isVStretch()) {
    c.top = 0;
    c.height = parent.height;
  } else if (align.isTop()) {
    c.top = 0;
  } else if (align.isBottom()) {
    c.top = parent.height - c.height;
  } else {
    c.top = (parent.height - c.height) / 2;
  }
  widget->setCoord(c);
}

void BaseLayout::initialise(const std::string& layout, MyGUI::Widget* parent) {
  mLayoutName = layout;
  // Without a layout name the given widget is only wrapped, and the inherited prefix lets names
  // from the enclosing layout be found.
  if (layout.empty()) {
    mMainWidget = parent;
    if (!parent) return;
    mListWindowRoot.push_back(parent);
    mPrefix = InheritedPrefix(parent);
    return;
  }
  std::ostringstream p;
  p << static_cast<const void*>(this) << "_";
  mPrefix = p.str();
  mListWindowRoot = MyGUI::LayoutManager::getInstance().loadLayout(layout, mPrefix, parent);
  // mPrefix already ends in an underscore, so the first name has two before Main and the second
  // has one before Root.
  const std::string main = mPrefix + "_Main";
  const std::string root = mPrefix + "Root";
  for (MyGUI::Widget* w : mListWindowRoot) {
    if (w->getName() == main || w->getName() == root) {
      mMainWidget = w;
      break;
    }
  }
  if (!mMainWidget) {
    MyGUI::platform::Log("Core", MyGUI::LogLevel::Warning,
                         "Root widget with name '" + main + "' or '" + root + "'  not found. [" + layout + "]");
    // Fail() must not return, as the lines below use mMainWidget.
    MyGUI::platform::Fail("Core", "No root widget. ['" + layout + "]");
  }
  snapToParent(mMainWidget);
  // Stored for InheritedPrefix(), which reads it when a widget inside this layout is wrapped.
  mMainWidget->setUserString("BaseLayoutPrefix", mPrefix);
}

void BaseLayout::shutdown() {
  // A wrapped widget belongs to someone else, so it is only forgotten, not destroyed.
  if (!mLayoutName.empty()) {
    for (MyGUI::Widget* w : mListWindowRoot) {
      // The library destroys a child through its parent and a root widget at the root.
      MyGUI::Gui::getInstance().destroyWidget(w);
    }
  }
  mListWindowRoot.clear();
}

// Searches the roots in order and returns the first match; a missing name ends in Fail(), so
// callers need no null check.
MyGUI::Widget* BaseLayout::findOrThrow(const std::string& name) {
  const std::string full = mPrefix + name;
  for (MyGUI::Widget* w : mListWindowRoot) {
    if (MyGUI::Widget* found = w->findWidget(full)) return found;
  }
  MyGUI::platform::Log("Core", MyGUI::LogLevel::Warning,
                       "Widget with name '" + name + "' not found. [" + mLayoutName + "]");
  MyGUI::platform::Fail("Core", "Can't assign widget with name '" + name + "'. [" + mLayoutName + "]");
}

// Makes a zero-sized widget with the default skin, under the parent if there is one and through
// the Gui otherwise.
MyGUI::Widget* BaseLayout::createFakeWidget(const std::string& className, MyGUI::Widget* parent) {
  const MyGUI::IntCoord none(0, 0, 0, 0);
  if (parent) return parent->createWidgetT(className, MyGUI::SkinManager::getInstance().getDefaultSkin(), none,
                                           MyGUI::Align::Default);
  return MyGUI::Gui::getInstance().createWidgetT(className, MyGUI::SkinManager::getInstance().getDefaultSkin(), none,
                                                 MyGUI::Align::Default, "");
}

}  // namespace wraps
