// UcMediaInfo: what the player knows about the open media. A list of sections
// (the general one, then one per stream) and, for the chosen section, its text;
// the general section's text is headed by the decoders in use for video and
// audio. The list is rebuilt from the page's current media source at every
// show. UI thread of the page's view.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "controls/common/base_dialog.h"
#include "platform/ui/controls.h"
#include "platform/ui/listview.h"

class FFmpegMediaSource;

namespace Quenda {

class IOverlayPage;

class UcMediaInfo : public UcBaseDialog {
 public:
  // The page whose current media source is shown; it must outlive the panel.
  explicit UcMediaInfo(IOverlayPage* owner);

  // Takes the page's current media source; shows or hides the panel; a show
  // with a source rebuilds the list and selects the first section.
  void SetShown(bool shown);
  void Close() { SetShown(false); }

  // Set by the page before each show: non-zero when the platform player
  // decodes the file itself.
  std::int32_t SystemDecoder = 0;

  // The decoder header of the general section.
  static std::wstring DecoderHeader(const FFmpegMediaSource& source, std::int32_t systemDecoder);

  vp::ui::ListView& SectionList() const { return *list_; }
  std::size_t SectionCount() const { return titles_->Size(); }
  const std::wstring& SectionTitle(std::size_t i) const { return titles_->GetAt(i); }
  vp::ui::TextBox& DetailBox() const { return *detail_; }
  vp::ui::Button& CloseButton() const { return *close_; }
  const std::shared_ptr<FFmpegMediaSource>& Source() const { return source_; }

 private:
  void OnSelection();
  IOverlayPage* owner_;
  std::shared_ptr<FFmpegMediaSource> source_;
  vp::Ref<vp::ui::ObservableVector<std::wstring>> titles_;
  vp::Ref<vp::ui::ListView> list_;
  vp::Ref<vp::ui::TextBox> detail_;
  vp::Ref<vp::ui::Button> close_;
};

}  // namespace Quenda
