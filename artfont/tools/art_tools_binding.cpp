/*
 * Fills the stage's function slots with calls into the art-font layer and stores the binding back.
 * Pack downloads keep state between calls: a static map ties the address of a stage record to an
 * art-font record, which holds the transfer. When a pack is installed, a callback copies its
 * style, name and paths into the stage record before calling that record's onDone. The busy query
 * reads the same map.
 */
#include <cstring>
#include <map>
#include <memory>
#include <type_traits>

#include "artfont/tools/art_tools.h"
#include "artfont/tools/art_tools_stage.h"
#include "artfont/tools/notepad_document.h"
#include "artfont/tools/style_pack.h"
#include "engine/core/entry_points.h"
#include "engine/core/player_stage.h"
#include "engine/runtime/lib_stage.h"
#include "gui/text/dw_font.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "services/web_agent.h"

namespace {

static_assert(std::is_trivially_copyable_v<FontStyle>, "the stage's record holds the style's bytes");

// The art-font layer's pack record behind each of the stage's records. The
// stage's record carries a number of ours, so a record made anew at the
// address of a freed one never takes over the old state.
struct PackSlot {
  std::uint32_t id = 0;
  std::unique_ptr<StylePackRecord> record;
};
std::map<const ZuEngine::StylePackDownload*, PackSlot>& PackSlots() {
  static std::map<const ZuEngine::StylePackDownload*, PackSlot> slots;
  return slots;
}

bool DownloadForStage(ZuEngine::StylePackDownload& download, std::wstring* packName) {
  static std::uint32_t nextId = 0;
  PackSlot& slot = PackSlots()[&download];
  // A word that is zero or differs from the slot's number means a new stage record at this
  // address, so it gets a fresh pack record.
  if (!slot.record || download.word == 0 || download.word != slot.id) {
    slot.record = std::make_unique<StylePackRecord>();
    // 0 marks a stage record without a number, so the counter skips it when it wraps.
    slot.id = ++nextId == 0 ? ++nextId : nextId;
    download.word = slot.id;
  }
  StylePackRecord& record = *slot.record;
  ZuEngine::PlayerStage* stage = ZuEngine::CurrentPlayerStage();
  // Looked up on each call, so the record does not keep the file system of an earlier stage; null
  // without a stage or device.
  record.fileSystem = stage && stage->device ? stage->device->getFileSystem() : nullptr;
  if (!record.webAgent) record.webAgent = ZuEngine::StylePackWebAgent();
  // Called only inside this call, while the stage's record is alive.
  record.onInstalled = [&download, &record](int a, int b) {
    vp::TraceF("StylePack: %s installed", vp::WideToUtf8(record.packName).c_str());
    // Copied as raw bytes, which the assertion at the top allows.
    download.style.resize(sizeof(FontStyle));
    std::memcpy(download.style.data(), &record.packStyle, sizeof(FontStyle));
    download.texts[0] = record.packName;
    download.texts[1] = record.packPath;
    download.texts[2] = record.tempPath;
    if (download.onDone) download.onDone(a, b);
  };
  const bool started = DownloadStylePack(record, packName);
  record.onInstalled = nullptr;
  return started;
}

}  // namespace

bool ArtFontPackTransferBusy() {
  for (const auto& [download, slot] : PackSlots())
    if (slot.record && slot.record->transfer) return true;
  return false;
}

std::function<void(const std::wstring&)>& ArtToolsMessageObserver() {
  static std::function<void(const std::wstring&)> observer;
  return observer;
}

void BindArtFontToolsToStage() {
  // Starting from the current binding keeps the slots that are not set here.
  ZuEngine::ArtTextBinding binding = ZuEngine::CurrentArtTextBinding();
  binding.loadDocument = [](ZuEngine::NotepadDocument& document, const std::string& path) {
    return LoadArtFontDocument(document, path);
  };
  binding.saveDocument = [](const ZuEngine::NotepadDocument& document, const std::wstring& path) {
    return SaveArtFontDocument(document, path) != 0;
  };
  binding.downloadStylePack = DownloadForStage;
  binding.makeNotepad = [](irr::video::IVideoDriver* driver) -> std::unique_ptr<ZuEngine::IStageNotepad> {
    return std::make_unique<MyGUI::StageNotepad>(driver);
  };
  binding.setCustomTextFont = [](const FontStyle& style) { MyGUI::ApplyDwFontStyle("CustomText", style); };
  binding.makeFontBuilder = [](std::function<void(int)> onApply) -> std::unique_ptr<ZuEngine::IFontBuilderPanel> {
    return std::make_unique<MyGUI::StageFontBuilder>(std::move(onApply));
  };
  ZuEngine::SetArtTextBinding(std::move(binding));
}
