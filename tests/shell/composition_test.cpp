// The program's composition: every hook the page, the controls, the engine
// stage, the GUI and the effect chain offer is either bound by the composition
// or left unbound with its reason. The hooks are read from the headers that
// declare them, so a hook added there without a word here fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/particles/particle_node.h"
#include "shell/composition.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The text without its comments.
std::string StripComments(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "//") == 0) {
      while (i < text.size() && text[i] != '\n') ++i;
      out += '\n';
    } else if (text.compare(i, 2, "/*") == 0) {
      const auto end = text.find("*/", i + 2);
      i = end == std::string::npos ? text.size() : end + 1;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool IsIdent(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The names of a struct's data members that are hooks: functions to call,
// pointers and shared objects to reach (plain values are not hooks).
std::vector<std::string> HookMembers(const std::string& header, const std::string& structName) {
  const std::string text = StripComments(ReadFile(header));
  const auto at = text.find("struct " + structName + " {");
  if (at == std::string::npos) return {};
  std::size_t i = text.find('{', at) + 1;
  std::vector<std::string> names;
  std::string decl;
  int depth = 0;  // (), <>, {} inside the body
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (depth == 0 && c == '}') break;
    if (c == '(' || c == '<' || c == '{') ++depth;
    if (c == ')' || c == '>' || c == '}') --depth;
    if (depth == 0 && c == ';') {
      // Drop an initialiser; split "a, b, c"; take each part's last word.
      if (const auto eq = decl.find('='); eq != std::string::npos) decl.erase(eq);
      while (!decl.empty() && std::isspace(static_cast<unsigned char>(decl.back()))) decl.pop_back();
      if (!decl.empty() && decl.back() == '}') decl.erase(decl.rfind('{'));  // a braced initialiser
      const bool hook = decl.find("std::function") != std::string::npos || decl.find('*') != std::string::npos ||
                        decl.find("shared_ptr") != std::string::npos;
      std::vector<std::string> parts;
      int d = 0;
      std::string part;
      for (char ch : decl) {
        if (ch == '(' || ch == '<' || ch == '{') ++d;
        if (ch == ')' || ch == '>' || ch == '}') --d;
        if (ch == ',' && d == 0) {
          parts.push_back(part);
          part.clear();
        } else {
          part += ch;
        }
      }
      parts.push_back(part);
      for (std::string p : parts) {
        while (!p.empty() && !IsIdent(p.back())) p.pop_back();
        std::size_t b = p.size();
        while (b > 0 && IsIdent(p[b - 1])) --b;
        if (hook && b < p.size()) names.push_back(p.substr(b));
      }
      decl.clear();
    } else {
      decl += c;
    }
  }
  return names;
}

TEST(ProgramComposition, EveryHookIsBoundOrSaysWhyNot) {
  Quenda::ComposeProgram();
  std::map<std::string, Quenda::HookState> states;
  for (const auto& s : Quenda::ProgramHookStates()) {
    EXPECT_TRUE(states.emplace(s.name, s).second) << s.name << " is listed twice";
  }

  struct Owner {
    const char* header;
    const char* name;
  };
  const Owner owners[] = {
      {"appshared/page_neighbours.h", "PageNeighbours"},
      {"appshared/page_neighbours.h", "PageEngineCalls"},
      {"controls/options/option_page.h", "OptionPageHooks"},
      {"appshared/page_options.h", "OptionsBindings"},
      {"engine/runtime/gui_port.h", "GuiBinding"},
      {"engine/stage/art_text_port.h", "ArtTextBinding"},
      {"engine/stage/visualiser_port.h", "VisualiserBinding"},
      {"engine/stage/canvas_port.h", "CanvasBinding"},
      {"media/audio/audio_effect_state.h", "AudioEffectGlobals"},
  };
  std::set<std::string> offered;
  for (const Owner& o : owners) {
    const auto members = HookMembers(std::string(VP_SOURCE_DIR) + "/" + o.header, o.name);
    EXPECT_FALSE(members.empty()) << o.name << " was not found in " << o.header;
    for (const auto& m : members) offered.insert(std::string(o.name) + "." + m);
  }

  for (const auto& name : offered) {
    const auto it = states.find(name);
    if (it == states.end()) {
      ADD_FAILURE() << name << " is offered but the composition says nothing of it";
      continue;
    }
    EXPECT_TRUE(it->second.bound || !it->second.reason.empty())
        << name << " is left unbound without a reason";
  }
  for (const auto& [name, state] : states)
    EXPECT_TRUE(offered.count(name)) << name << " is listed but no header offers it";
}

// What the program must bind itself: the engine's entry points, the stage's ports
// and the GUI (the pieces a user reaches only through them).
TEST(ProgramComposition, TheEngineStageAndGuiAreBound) {
  Quenda::ComposeProgram();
  std::map<std::string, bool> bound;
  for (const auto& s : Quenda::ProgramHookStates()) bound[s.name] = s.bound;
  for (const char* name :
       {"PageEngineCalls.postPointerEvent", "PageEngineCalls.handleKey", "PageEngineCalls.setSubtitleText",
        "PageNeighbours.makeBandAnalyser", "PageNeighbours.applyEqvFeedToStage", "ArtTextBinding.drawToTexture",
        "VisualiserBinding.makeStyleScene", "CanvasBinding.make", "OptionPageHooks.makeScrollArrows"})
    EXPECT_TRUE(bound[name]) << name;
  // The picture firework's clock text is drawn with the art text.
  EXPECT_TRUE(ZuEngine::PictureTextDrawerInstalled());
}

}  // namespace
