/*
 * Centres a dialog's main widget, hides it when a window button is pressed and slides it downwards
 * a little each frame. startSlide only records the target; the movement happens in updateSlide,
 * which DialogManager::updateSlides calls for the dialogs on its list. The manager is reached
 * through one global pointer, and a dialog takes itself off the list when destroyed.
 */
#include "gui/layout/dialog.h"

#include <algorithm>
#include <cmath>

#include <MYGUI/MyGUI_RenderManager.h>

namespace MyGUI {

namespace {
DialogManager* g_dialogs = nullptr;
}

Dialog::~Dialog() {
  if (g_dialogs) g_dialogs->remove(this);
}

void Dialog::bindWindowButtons() {
  Window* window = mMainWidget ? mMainWidget->castType<Window>(false) : nullptr;
  if (!window) return;
  // Assignment replaces every handler the event had (the library marks the
  // assignment obsolete in favour of adding, which would keep the others).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  window->eventWindowButtonPressed = newDelegate(this, &Dialog::notifyWindowButtonPressed);
#pragma GCC diagnostic pop
}

void Dialog::onDoModal() {
  if (!mMainWidget) return;
  IntSize parent = mMainWidget->getParent() ? mMainWidget->getParent()->getSize()
                                            : RenderManager::getInstance().getViewSize();
  mMainWidget->setPosition((parent.width - mMainWidget->getWidth()) / 2,
                           (parent.height - mMainWidget->getHeight()) / 2);
}

void Dialog::notifyWindowButtonPressed(Window*, const std::string&) {
  if (mMainWidget) mMainWidget->setVisible(false);
}

void Dialog::startSlide(int x, int y) {
  mSlideX = x;
  mSlideY = y;
  mSlideActive = true;
  mSlideFrames = 0;
}

void Dialog::updateSlide(float dt) {
  if (!mSlideActive) return;
  // The first update after startSlide moves nothing: the counter is still 0 then, so movement
  // starts with the second.
  if (mSlideFrames++ == 0 || !mMainWidget) return;
  const int top = mMainWidget->getTop();
  if (top < mSlideY) {
    // The widget falls 7000 pixels a second and stops at the target: from top -200 with dt 0.016
    // the step is 112, giving -88; the next would give 24 and is cut to a target of 0.
    const float y = std::min(static_cast<float>(mSlideY), static_cast<float>(top) + 7000.0f * dt);
    mMainWidget->setPosition(mSlideX, static_cast<int>(y));
  } else {
    mSlideActive = false;
  }
}

DialogManager::DialogManager() { g_dialogs = this; }
DialogManager::~DialogManager() {
  if (g_dialogs == this) g_dialogs = nullptr;
}
DialogManager* DialogManager::getInstancePtr() { return g_dialogs; }
void DialogManager::add(Dialog* dialog) {
  if (std::find(mDialogs.begin(), mDialogs.end(), dialog) == mDialogs.end()) mDialogs.push_back(dialog);
}
void DialogManager::remove(Dialog* dialog) { mDialogs.erase(std::remove(mDialogs.begin(), mDialogs.end(), dialog), mDialogs.end()); }
void DialogManager::updateSlides(float dt) {
  // Loops over a copy, so that a change to the list meanwhile leaves the iteration valid.
  for (Dialog* d : std::vector<Dialog*>(mDialogs)) d->updateSlide(dt);
}

}  // namespace MyGUI
