// Panels that end with a result, and the process-wide registry of dialogs
// that the engine slides every frame.
#pragma once
#include <MYGUI/MyGUI_Window.h>

#include <functional>
#include <vector>

#include "gui/layout/base_layout.h"

namespace MyGUI {

class Dialog : public wraps::BaseLayout {
 public:
  Dialog() = default;
  Dialog(const std::string& layout, Widget* parent = nullptr) : BaseLayout(layout, parent) {}
  ~Dialog() override;

  // The end-dialog event: the dialog and its result.
  std::function<void(Dialog*, bool)> eventEndDialog;

  void bindWindowButtons();
  void updateSlide(float dt);
  // Starts a slide of the main widget down to (x, y).
  void startSlide(int x, int y);
  bool isSliding() const { return mSlideActive; }
  bool isModal() const { return mModal; }

 protected:
  virtual void onDoModal();
  virtual void onEndModal() {}
  virtual void notifyWindowButtonPressed(Window* sender, const std::string& name);

 private:
  bool mModal = false;
  int mSlideX = 0;
  int mSlideY = 0;
  bool mSlideActive = false;
  int mSlideFrames = 0;
};

class DialogManager {
 public:
  DialogManager();
  ~DialogManager();
  static DialogManager* getInstancePtr();
  void add(Dialog* dialog);
  void remove(Dialog* dialog);
  const std::vector<Dialog*>& dialogs() const { return mDialogs; }
  void updateSlides(float dt);

 private:
  std::vector<Dialog*> mDialogs;
};

}  // namespace MyGUI
