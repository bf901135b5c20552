// A title, a horizontal slider and a value text in one row. The slider works
// in whole steps 0..Range, mapped linearly onto MinValue..MaxValue.
#pragma once
#include <MYGUI/MyGUI_Delegate.h>
#include <MYGUI/MyGUI_Widget.h>

#include <cstdint>

namespace MyGUI {

class TitleValueSlider;
using EventHandle_TitleValueSliderFloat = delegates::CMultiDelegate2<TitleValueSlider*, float>;

class TitleValueSlider final : public Widget {
  MYGUI_RTTI_DERIVED(TitleValueSlider)

 public:
  TitleValueSlider() = default;

  float getValue();
  void setValue(float value);
  void updateValueText(size_t position);

  // Raised after the user moved the slider, with the new value.
  EventHandle_TitleValueSliderFloat eventValueChanged;

  std::uint64_t getRange() const { return mRange; }
  float getMinValue() const { return mMinValue; }
  float getMaxValue() const { return mMaxValue; }
  bool getIsFloat() const { return mIsFloat; }
  ScrollBar* getSlider() const { return mSlider; }
  TextBox* getTitle() const { return mTitle; }
  TextBox* getValueText() const { return mValue; }
  // Moves the slider as a user does (value text, then the event).
  void userMoved(size_t position) { notifyScrollChangePosition(mSlider, position); }

 protected:
  void initialiseOverride() override;
  void shutdownOverride() override;
  void setPropertyOverride(const std::string& key, const std::string& value) override;

 private:
  void notifyScrollChangePosition(ScrollBar* sender, size_t position);
  void applyRange();
  float valueAt(size_t position) const;

  TextBox* mTitle = nullptr;
  TextBox* mValue = nullptr;
  ScrollBar* mSlider = nullptr;
  float mCurrentValue = 0;
  std::uint64_t mRange = 100;
  float mMinValue = 0;
  float mMaxValue = 100.0f;
  bool mIsFloat = true;
};

void RegisterTitleValueSlider();
void UnregisterTitleValueSlider();

}  // namespace MyGUI
