// The command-bar editor: the rows, the side gestures and the quick-panel
// buttons edited on a private copy and written back on OK. CbmEditorModel
// holds the editing rules; UcCustomButtonManager is its full-window view.
#pragma once
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "controls/commandbar/layout_store.h"
#include "platform/ui/listview.h"

namespace Quenda {

// A command record in an item collection.
class CBRTData {
 public:
  explicit CBRTData(const CustomButtonCommand& c) : Command(c) {}
  CustomButtonCommand Command;
};

// The most buttons a row keeps.
inline constexpr std::size_t kMaxRowButtons = 31;

class CbmEditorModel {
 public:
  // Copies the editable rows (locks kept in the main row only) and the gestures.
  CbmEditorModel();
  // The editor's command list, device rules applied.
  static std::vector<std::uint32_t> OfferList();

  int Row() const { return row_; }
  // The grid shows a copy of working row r.
  void ShowRow(int r);
  const std::vector<CustomButtonCommand>& Grid() const { return grid_; }

  // 0 append to the row; 100 + i gesture slot i; 200 + i pop-up button i.
  std::uint32_t target = 0;
  enum class Chosen { Appended, Gesture, Popup, Nothing };
  // A command chosen in the list, as the target says.
  Chosen Choose(std::uint32_t id);
  // false: the button is locked and stays. The row is synced either way.
  bool Remove(std::size_t index);
  // A drag in the grid.
  void Move(std::size_t from, std::size_t to);
  void ResetRow();
  // The row from the grid, at most kMaxRowButtons (never dropping a locked one).
  void SyncRow();
  // Rows and gestures into the layout, then the file; false when it was not written.
  bool Confirm();

  std::array<CommandRow, 3> rows;
  CbGestureRecord gestures;

 private:
  int row_ = 0;
  std::vector<CustomButtonCommand> grid_;
};

class UcCbCmdSetterButton : public vp::ui::UserControl {
 public:
  // A width of 0 stretches the button over what its row leaves (its caption
  // then ends in an ellipsis where it does not fit).
  UcCbCmdSetterButton(int index, const std::wstring& label, double width = 260);
  void SetFlyout(std::shared_ptr<vp::ui::Flyout> flyout) { flyout_ = std::move(flyout); }
  void SetCommand(std::uint32_t id);
  std::function<void(int)> Pick;
  int Index() const { return index_; }
  std::uint32_t CommandId() const { return id_; }
  vp::ui::Button& InnerButton() const { return *button_; }

 private:
  int index_;
  std::uint32_t id_ = 0;
  vp::Ref<vp::ui::Button> button_;
  vp::Ref<vp::ui::TextBlock> caption_;
  std::shared_ptr<vp::ui::Flyout> flyout_;
};

class UcCbmListItem : public vp::ui::UserControl {
 public:
  UcCbmListItem();
  void SetCommand(const CustomButtonCommand& record);
  const CustomButtonCommand& Command() const { return command_; }
  std::wstring CaptionText() const { return caption_->Text(); }

 private:
  CustomButtonCommand command_;
  vp::Ref<vp::ui::TextBlock> glyph_, caption_;
};

class UcCustomButtonManager : public vp::ui::UserControl {
 public:
  UcCustomButtonManager();
  void SetEditorWidth(double width);
  void ShowTab(int tab);

  // true: the state changed and was saved.
  std::function<void(bool)> Closed;

  // The actions of the editor's buttons (what their clicks run).
  void SelectRow(int r);
  void ClickAdd();
  void ClickGestureSetter(int slot);
  void ClickPopupSetter(int slot);
  // The entry of the command list with the id is chosen; false when it is not offered.
  bool ChooseListCommand(std::uint32_t id);
  void ClickRemove();
  void ClickResetRow();
  void ClickOK();
  void ClickCancel();
  void ClickResetAll();
  void ClickHelp(int which);

  CbmEditorModel& Model() { return model_; }
  vp::ui::Pivot& Tabs() const { return *tabs_; }
  vp::ui::GridView& RowGrid() const { return *gridView_; }
  vp::ui::ListView& CommandList() const { return *list_; }
  const std::vector<std::uint32_t>& Offers() const { return offers_; }
  vp::ui::Flyout& CommandFlyout() const { return *flyout_; }
  vp::ui::ComboBox& RowSelector() const { return *rowSelector_; }
  vp::ui::Button* ButtonNamed(const std::wstring& name) const;
  UcCbCmdSetterButton& GestureSetter(int i) const { return *gestureSetters_[static_cast<std::size_t>(i)]; }
  UcCbCmdSetterButton& PopupSetter(int i) const { return *popupSetters_[static_cast<std::size_t>(i)]; }

 private:
  void RebuildGrid();
  void OnListSelection();
  CbmEditorModel model_;
  std::vector<std::uint32_t> offers_;
  vp::Ref<vp::ui::Grid> root_;
  vp::Ref<vp::ui::Pivot> tabs_;
  vp::Ref<vp::ui::ComboBox> rowSelector_, leftWidth_, rightWidth_;
  vp::Ref<vp::ui::CheckBox> lowerHalf_;
  vp::Ref<vp::ui::Slider> maxDistance_;
  vp::Ref<vp::ui::GridView> gridView_;
  vp::Ref<vp::ui::ObservableVector<vp::Ref<CBRTData>>> gridItems_;
  vp::Ref<vp::ui::ListView> list_;
  vp::Ref<vp::ui::ObservableVector<std::uint32_t>> listItems_;
  std::shared_ptr<vp::ui::Flyout> flyout_;
  std::vector<vp::Ref<UcCbCmdSetterButton>> gestureSetters_, popupSetters_;
  std::vector<vp::Ref<vp::ui::Button>> buttons_;
  bool closed_ = false;
};

}  // namespace Quenda
