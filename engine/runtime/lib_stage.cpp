/*
 * Gives a stage its message band and hidden statistics box and counts the band's display time
 * down. Start resets the state and, with the GUI active, makes the widgets; ShowMessage fills and
 * sizes the band, and Update hides it when the time is up. The web agent of the pack download
 * lives in a slot shared by the process.
 */
#include "engine/runtime/lib_stage.h"

#include <algorithm>

#include "engine/runtime/engine_globals.h"
#include "engine/runtime/gui_port.h"
#include "services/web_agent.h"

namespace ZuEngine {

LibStage::LibStage(irr::IrrlichtDevice* d) : device(d) {
  if (device) {
    driver = device->getVideoDriver();
    sceneManager = device->getSceneManager();
  }
}

LibStage::~LibStage() = default;

void LibStage::Start() {
  statsText = nullptr;
  keyInputBlocked = 0;
  messageTime = -1.0f;
  if (Globals().guiActive) CreateStageWidgets();
}

void LibStage::CreateStageWidgets() {
  IGuiRoot* gui = Globals().gui;
  if (!statsText && gui) {
    const int w = Globals().screenWidth;
    statsText = gui->CreateWidget("TextBox", "TextBox", 0, 50, w, 256, GuiAlign::LeftTop, "Statistic");
    if (statsText) {
      statsText->SetFontName("ItemText");
      statsText->SetTextColour(1, 1, 1, 1);
      statsText->SetVisible(false);
    }
    messagePanel = gui->CreateWidget("Widget", "PanelEmpty", 0, 0, std::max(480, w), 50, GuiAlign::LeftTop,
                                     "Statistic");
    if (messagePanel) {
      messageBackground = messagePanel->CreateChild("Widget", "WhiteSkin", 0, 0, w, 80, GuiAlign::LeftTop);
      if (messageBackground) {
        messageBackground->SetAlpha(0.7f);
        messageBackground->SetColour(0, 0, 0, 1);
      }
      messageText = messagePanel->CreateChild("TextBox", "TextBox", 0, 5, w, 80, GuiAlign::Stretch);
      if (messageText) {
        messageText->SetFontName("ItemText");
        messageText->SetTextColour(1, 1, 1, 1);
      }
      messagePanel->SetVisible(false);
    }
  }
  widgetsCreated = 1;
}

void LibStage::ShowMessage(const std::wstring& text, float seconds) {
  if (!widgetsCreated || !messagePanel || !messageText) return;
  if (text.empty()) {
    messagePanel->SetVisible(false);
    return;
  }
  // The caption goes in first because the width and height below are measured from the laid-out
  // text.
  messageText->SetCaption(text);
  int width;
  if (Globals().isMobile) {
    width = Globals().screenWidth;
  } else {
    // A caption 300 pixels wide gives 302 and is raised to 400; on mobile the band spans the
    // screen.
    width = messageText->TextWidth() + 2;
    if (width < 400) width = 400;
  }
  messageTime = std::min(seconds, 10.0f);
  messagePanel->SetVisible(true);
  messagePanel->SetSize(width, messageText->TextHeight() + 6);
}

void LibStage::Update(float frameTime) {
  // Only a time above zero counts down, so a message shown with 0 seconds also stays up.
  if (widgetsCreated && messageTime > 0.0f) {
    messageTime -= frameTime;
    if (messageTime <= 0.0f && messagePanel) messagePanel->SetVisible(false);
  }
}

namespace {
std::shared_ptr<WebAgentWinRT>& AgentSlot() {
  static std::shared_ptr<WebAgentWinRT> agent;
  return agent;
}
}  // namespace

// A new download replaces the agent in the slot; holders of the old one keep it alive through
// their shared pointers.
StylePackDownload::StylePackDownload() { AgentSlot() = std::make_shared<WebAgentWinRT>(); }
StylePackDownload::~StylePackDownload() = default;
std::shared_ptr<WebAgentWinRT> StylePackWebAgent() { return AgentSlot(); }

}  // namespace ZuEngine
