// The in-app picker page: a full-size overlay on a view's root with the places,
// a path line with an up button, the list of the folder shown, a type box, a
// name box (save) and OK and Cancel. Paths keep their own bytes; names that are
// not UTF-8 show with replacement characters. Used on the view's thread.
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/pickers/pickers.h"
#include "platform/ui/controls.h"
#include "platform/ui/listview.h"

namespace vp::pickers {

struct PickerPlace {
  std::string key;  // "home", "desktop", "documents", "downloads", "music", "pictures", "videos", "volume:NAME"
  std::wstring label;
  std::filesystem::path path;
};
// The places of the page (existing folders only); under VORELPLAYER_HOME its folders.
std::vector<PickerPlace> PickerPlaces();
// The start folder of a request.
std::filesystem::path StartFolderFor(PickerLocationId location);

class PickerPage : public ui::Grid {
 public:
  // onDone gets the picked paths (empty: cancelled), once.
  PickerPage(PickRequest request, std::filesystem::path start, std::function<void(PickResult)> onDone);
  ~PickerPage() override;
  bool IsFocusable() const override { return true; }
  bool TakesPointerInput() const override { return true; }

  // The page open on a root (nullptr when none).
  static PickerPage* OpenOn(ui::UIRoot& root);
  // Shows the page as a full-size overlay and focuses it; false when one is already open.
  bool Show(ui::UIRoot& root);
  // Ends the pick as cancelled (the page closes).
  void Cancel();

  // --- what the page shows ---
  const std::filesystem::path& Folder() const { return folder_; }
  std::vector<std::wstring> RowNames() const;             // display names, in list order
  const std::filesystem::path& RowPath(std::size_t i) const { return rows_[i].path; }
  bool RowIsFolder(std::size_t i) const { return rows_[i].folder; }
  std::vector<std::size_t> SelectedRows() const;
  std::wstring Message() const;                           // the error line ("" when none)
  bool ReplaceQuestionOpen() const;
  const std::vector<PickerPlace>& Places() const { return places_; }
  ui::ListView* List() const { return list_.get(); }
  ui::TextBox* NameBox() const { return name_.get(); }
  ui::ComboBox* TypeBox() const { return types_.get(); }

  // --- actions (as the keys and buttons do them) ---
  bool SelectRowNamed(const std::wstring& display, bool extend = false);
  bool GoToPlace(const std::string& key);
  void GoTo(const std::filesystem::path& folder);
  void GoUp();
  void PressOk();
  void Activate();  // Enter

  void OnKeyDown(ui::KeyRoutedEventArgs& e) override;
  void OnKeyUp(ui::KeyRoutedEventArgs& e) override;

 private:
  struct Row {
    std::filesystem::path path;
    std::wstring display;
    bool folder = false;
  };
  void Build();
  void Refill();
  void MoveSelection(long delta, bool absolute);
  std::vector<std::wstring> CurrentFilter() const;
  void Finish(PickResult r);
  void SetMessage(const std::wstring& m);
  void AskReplace(const std::filesystem::path& target);
  void Save();

  PickRequest req_;
  std::filesystem::path folder_;
  std::function<void(PickResult)> onDone_;
  std::vector<PickerPlace> places_;
  std::vector<Row> rows_;
  Ref<ui::ObservableVector<std::size_t>> source_;
  Ref<ui::ListView> list_;
  Ref<ui::TextBlock> path_, message_, question_;
  Ref<ui::TextBox> name_;
  Ref<ui::ComboBox> types_;
  Ref<ui::Button> ok_, cancel_, up_, yes_, no_;
  Ref<ui::Grid> questionBar_;
  std::filesystem::path pendingReplace_;
  ui::UIRoot* root_ = nullptr;
  bool done_ = false;
  unsigned heldModifiers_ = 0;  // Ctrl and Shift as the page's key events left them
};

}  // namespace vp::pickers
