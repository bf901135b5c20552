// A colour swatch button and the colour picker it opens: a saturation/value
// square, a hue bar, red, green and blue fields and an alpha slider with its
// field. The swatch follows the picked colour live; OK keeps it, Cancel
// restores the colour from before.
#pragma once
#include <MYGUI/MyGUI_Colour.h>
#include <MYGUI/MyGUI_UString.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/layout/dialog.h"

namespace MyGUI {

class Button;
class EditBox;
class ImageBox;
class ScrollBar;
class TextBox;
class ITexture;

class ColourPanel final : public Dialog {
 public:
  ColourPanel();
  ~ColourPanel() override;

  void setColour(const Colour& colour);
  const Colour& getColour() const { return mCurrentColour; }
  bool pickedInSquare() const { return mPickedInSquare; }
  const std::string& textureName() const { return mTextureName; }

  std::function<void(const Colour&)> eventColourChanged;

  // What a press or drag at a point relative to the square does.
  void pressSquare(int x, int y);
  void dragSquare(int x, int y);

  ImageBox* mColourRect = nullptr;
  Widget* mColourView = nullptr;
  ImageBox* mImagePicker = nullptr;
  EditBox* mEditRed = nullptr;
  EditBox* mEditGreen = nullptr;
  EditBox* mEditBlue = nullptr;
  EditBox* mInputAlpha = nullptr;
  TextBox* mTextAlpha = nullptr;
  ScrollBar* mScrollRange = nullptr;
  Button* mButtonOK = nullptr;
  Button* mButtonCancel = nullptr;
  Widget* mAlphaSliderBack = nullptr;
  Widget* mAlphaSliderPlace = nullptr;
  ScrollBar* mAlphaSlider = nullptr;

 protected:
  void notifyWindowButtonPressed(Window* sender, const std::string& name) override;

 private:
  void notifyMouseDrag(Widget* sender, int left, int top, MouseButton id);
  void notifyMouseButtonPressed(Widget* sender, int left, int top, MouseButton id);
  void notifyScrollChangePosition(ScrollBar* sender, size_t position);
  void notifyAlphaScrollChangePosition(ScrollBar* sender, size_t position);
  void notifyEditTextChange(EditBox* sender);
  void notifyAlphaTextChange(EditBox* sender);
  void notifyMouseButtonClick(Widget* sender);
  void movePicker(int x, int y);
  IntPoint pickerCentre() const;
  void updateFromPoint(const IntPoint& point);
  void updateFromColour(const Colour& colour);
  void updateTexture(const Colour& base);
  void raiseChanged();

  Colour mCurrentColour{0, 1, 0, 1};
  Colour mBaseColour{0, 1, 0, 1};
  std::string mTextureName;
  ITexture* mTexture = nullptr;
  bool mPickedInSquare = false;
};

class MgColourButton final : public wraps::BaseLayout {
 public:
  MgColourButton(Widget* parent, const UString& caption);
  ~MgColourButton() override;
  static MgColourButton* create(Widget* parent, int x, const UString& caption);

  void setColour(const Colour& colour, bool notify);
  const Colour& getColour() const { return mColour; }
  ColourPanel* getColourPanel();
  Button* swatch() const { return mSwatch; }

  // Listeners receive the swatch button.
  std::vector<std::function<void(Widget*)>> eventColourAccepted;
  std::vector<std::function<void(Widget*)>> eventColourPreview;

  void notifyClick(Widget* sender);

 private:
  void notifyColourPreview(const Colour& colour);
  void notifyEndDialog(Dialog* panel, bool result);
  void raise(const std::vector<std::function<void(Widget*)>>& event);

  Colour mColour = Colour::White;
  Colour mSaved = Colour::White;
  Button* mSwatch = nullptr;
  std::unique_ptr<ColourPanel> mPanel;
  UString mCaption;
};

}  // namespace MyGUI
