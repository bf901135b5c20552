/*
 * Turns a slider's whole steps into a value and a text. A position travels from the scroll bar
 * through updateValueText, which caches the value and writes the text, and only then to the value
 * event. setValue goes the opposite way, from value to step, and does not raise that event itself.
 * Properties can change the range and limits at run time, so getValue works the value out from the
 * position again.
 */
#include "gui/widgets/title_value_slider.h"

#include <MYGUI/MyGUI_FactoryManager.h>
#include <MYGUI/MyGUI_LanguageManager.h>
#include <MYGUI/MyGUI_ScrollBar.h>
#include <MYGUI/MyGUI_StringUtility.h>
#include <MYGUI/MyGUI_TextBox.h>
#include <MYGUI/MyGUI_WidgetManager.h>

#include <cmath>
#include <cstdio>

#include "gui/platform/platform_log.h"

namespace MyGUI {

float TitleValueSlider::valueAt(size_t position) const {
  // No steps (range 0) or no span: the minimum.
  if (mRange == 0) return mMinValue;
  return static_cast<float>(position) / static_cast<float>(mRange) * (mMaxValue - mMinValue) + mMinValue;
}

float TitleValueSlider::getValue() {
  mCurrentValue = valueAt(mSlider ? mSlider->getScrollPosition() : 0);
  return mCurrentValue;
}

// Cuts down to a whole step: with Range 10 over 0..1, 0.35 gives 3.5, so step 3 and the value 0.3.
// The text is then built from the position the slider really took.
void TitleValueSlider::setValue(float value) {
  size_t position = 0;
  const float span = mMaxValue - mMinValue;
  if (mRange != 0 && span != 0 && value > mMinValue) {
    const double p = (static_cast<double>(value) - mMinValue) * static_cast<double>(mRange) / span;
    // A position beyond the slider's positions goes to 0, as the slider itself does.
    position = (p >= 0 && p < static_cast<double>(mRange) + 1) ? static_cast<size_t>(p) : 0;
  }
  if (mSlider && mSlider->getScrollPosition() != position) mSlider->setScrollPosition(position);
  updateValueText(mSlider ? mSlider->getScrollPosition() : position);
}

void TitleValueSlider::updateValueText(size_t position) {
  mCurrentValue = valueAt(position);
  if (!mValue) return;
  char buf[64];
  if (mIsFloat) {
    // The step decides the decimals: 0..100 in 100 steps shows one, 0..1 in 100 steps shows two.
    // The limit just under 0.1 absorbs float error in a step of 0.1.
    const float step = mRange ? (mMaxValue - mMinValue) / static_cast<float>(mRange) : 0.0f;
    std::snprintf(buf, sizeof buf, step > 0.0999f ? "%.1f" : "%.2f", mCurrentValue);
    try {
      mValue->setCaption(buf);
    } catch (...) {
    }
  } else {
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(std::trunc(mCurrentValue + 0.5f)));
    mValue->setCaption(buf);
  }
}

void TitleValueSlider::applyRange() {
  if (!mSlider) return;
  const size_t old = mSlider->getScrollPosition();
  // The scroll range counts positions, so Range 100 needs 101 for 0..100; without the extra one
  // the maximum could not be reached.
  mSlider->setScrollRange(static_cast<size_t>(mRange + 1));
  if (old >= mRange + 1) mSlider->setScrollPosition(0);
}

void TitleValueSlider::initialiseOverride() {
  Base::initialiseOverride();
  assignWidget(mSlider, "mSlider");
  if (!mSlider) platform::Fail("Core", "TVS error");
  mSlider->eventScrollChangePosition += newDelegate(this, &TitleValueSlider::notifyScrollChangePosition);
  applyRange();
  mSlider->setNeedKeyFocus(true);
  assignWidget(mTitle, "mTitle");
  assignWidget(mValue, "mValue");
  updateValueText(mSlider->getScrollPosition());
}

void TitleValueSlider::shutdownOverride() {
  // Cleared before the base shuts down, so the null checks elsewhere apply from here on.
  mTitle = nullptr;
  mValue = nullptr;
  mSlider = nullptr;
  Base::shutdownOverride();
}

void TitleValueSlider::notifyScrollChangePosition(ScrollBar*, size_t position) {
  updateValueText(position);
  eventValueChanged(this, mCurrentValue);
}

void TitleValueSlider::setPropertyOverride(const std::string& key, const std::string& value) {
  if (key == "Range") {
    mRange = utility::parseValue<std::uint64_t>(value);
    applyRange();
  } else if (key == "MinValue") {
    mMinValue = utility::parseValue<float>(value);
  } else if (key == "MaxValue") {
    mMaxValue = utility::parseValue<float>(value);
  } else if (key == "IsFloat") {
    mIsFloat = value == "True" || value == "true" || value == "1";
  } else if (key == "Title") {
    UString text(value);
    if (LanguageManager::getInstancePtr()) {
      // Replaced text can hold further tags; the limit of 16 ends a cycle of tags that name each
      // other.
      for (int pass = 0; pass < 16; ++pass) {  // until nothing more changes
        UString next = LanguageManager::getInstance().replaceTags(text);
        if (next == text) break;
        text = next;
      }
    }
    if (mTitle) mTitle->setCaption(text);
  } else if (key == "TitleWidth" && isUserString("1L")) {
    int w = utility::parseValue<int>(value);
    if (w > 1000) w = 100;
    if (mTitle) mTitle->setSize(w, mTitle->getHeight());
    if (mSlider) {
      const int valueWidth = mValue ? mValue->getWidth() : 0;
      mSlider->setCoord(w, 0, getWidth() - valueWidth - w, mSlider->getHeight());
    }
  } else if (key == "DefaultValue") {
    // Uses the range and limits known at this moment, so those properties have to come first: 50
    // set under 0..100 reads 100 once MaxValue is 200.
    setValue(utility::parseValue<float>(value));
  } else {
    Base::setPropertyOverride(key, value);
    return;
  }
  eventChangeProperty(this, key, value);
}

void RegisterTitleValueSlider() {
  FactoryManager::getInstance().registerFactory<TitleValueSlider>(WidgetManager::getInstance().getCategoryName());
}

void UnregisterTitleValueSlider() {
  FactoryManager::getInstance().unregisterFactory<TitleValueSlider>(WidgetManager::getInstance().getCategoryName());
}

}  // namespace MyGUI
