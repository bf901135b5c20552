// Scripted user input: the script's steps and its refusals, and the events a
// drag puts into the SDL queue.
#include <SDL.h>
#include <gtest/gtest.h>

#include "platform/core/trace.h"
#include "platform/window/scripted_input.h"

namespace vp::window {
namespace {

using Kind = ScriptedInputStep::Kind;

TEST(ScriptedInput, StepsComeOutInTimeOrder) {
  std::vector<ScriptedInputStep> steps;
  std::string error;
  ASSERT_TRUE(ParseScriptedInput(" 2 key A; 1.5 key Space ;0.25 click 10,20; 3 drag 0,0 100,50 160; ", &steps, &error))
      << error;
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0].kind, Kind::Click);
  EXPECT_DOUBLE_EQ(steps[0].at, 0.25);
  EXPECT_EQ(steps[0].x0, 10);
  EXPECT_EQ(steps[0].y0, 20);
  EXPECT_EQ(steps[1].key, SDLK_SPACE);
  EXPECT_EQ(steps[2].key, SDLK_a);
  EXPECT_EQ(steps[3].kind, Kind::Drag);
  EXPECT_EQ(steps[3].x1, 100);
  EXPECT_EQ(steps[3].ms, 160);
}

TEST(ScriptedInput, BadStepsAreNamedWithWhatIsWrong) {
  struct Row {
    const char* script;
    const char* says;
  };
  const Row rows[] = {
      {"key A", "the time is not a number"},
      {"-1 key A", "the time is not a number"},
      {"nan key A", "the time is not a number"},
      {"1 key", "no key name"},
      {"1 key NoSuchKey", "no key is named"},
      {"1 click 10", "a click takes X,Y"},
      {"1 click 10,20 30,40", "a click takes X,Y"},
      {"1 click shift+10", "a click takes X,Y"},
      {"1 click right+", "a click takes X,Y"},
      {"1 click left+10,20", "a click takes X,Y"},
      {"1 drag 0,0 1,1", "a drag takes"},
      {"1 drag 0,0 1,1 -5", "a drag takes"},
      {"1 press A", "not key, click, drag, wheel, type, shot, wait, close or window"},
      {"1 window", "a window step takes the window's number"},
      {"1 window 0", "a window step takes the window's number"},
      {"1 window 2x", "a window step takes the window's number"},
      {"1 window 2 3", "a window step takes the window's number"},
      {"1 close now", "a close takes nothing"},
      {"1 wait", "a wait takes the text"},
      {"1 wheel 10,10", "a wheel step takes"},
      {"1 wheel 10,10 0", "a wheel step takes"},
      {"1 wheel 10,10 2x", "a wheel step takes"},
      {"1 type", "no text to type"},
      {"1 shot", "a shot takes the path"},
      {"1 key ctrl+NoSuchKey", "no key is named"},
      {"1 key A; 2 jump", "input step 2"},
  };
  for (const Row& r : rows) {
    std::vector<ScriptedInputStep> steps;
    std::string error;
    EXPECT_FALSE(ParseScriptedInput(r.script, &steps, &error)) << r.script;
    EXPECT_NE(error.find(r.says), std::string::npos) << r.script << ": " << error;
  }
}

TEST(ScriptedInput, ADragHoldsTheButtonWhileItMoves) {
  ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  std::vector<ScriptedInputStep> steps;
  std::string error;
  ASSERT_TRUE(ParseScriptedInput("1 drag 0,0 64,32 64; 2 key A", &steps, &error));
  ScriptedInput input(steps, 7);
  input.Pump(0.5);  // nothing due yet
  SDL_Event e;
  EXPECT_EQ(SDL_PollEvent(&e), 0);
  input.Pump(1.2);
  std::vector<SDL_Event> events;
  while (SDL_PollEvent(&e))
    if (e.type == SDL_MOUSEMOTION || e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) events.push_back(e);
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[1].type, SDL_MOUSEBUTTONDOWN);
  EXPECT_EQ(events[1].button.windowID, 7u);
  EXPECT_EQ(events.back().type, SDL_MOUSEBUTTONUP);
  EXPECT_EQ(events.back().button.x, 64);
  for (std::size_t i = 2; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].type, SDL_MOUSEMOTION);
    EXPECT_EQ(events[i].motion.state, static_cast<Uint32>(SDL_BUTTON_LMASK));
  }
  EXPECT_FALSE(input.Done());
  input.Pump(3);
  EXPECT_TRUE(input.Done());
  SDL_Quit();
}

TEST(ScriptedInput, ModifiedKeysWheelTextAndShotsReachTheQueueInOrder) {
  ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  std::vector<ScriptedInputStep> steps;
  std::string error;
  ASSERT_TRUE(ParseScriptedInput("1 key Shift+ctrl+A; 2 wheel 30,40 -3; 3 type Hi é; 4 shot out dir/a.png", &steps, &error))
      << error;
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0].key, SDLK_a);
  EXPECT_EQ(steps[0].mods, KMOD_LCTRL | KMOD_LSHIFT);
  EXPECT_EQ(steps[3].text, "out dir/a.png");
  ScriptedInput input(steps, 9);
  std::vector<std::string> shots;
  input.onShot = [&](const std::string& path) { shots.push_back(path); };

  // The events of the input's own kinds in the queue (SDL adds others of its own).
  auto drain = [] {
    std::vector<SDL_Event> out;
    SDL_Event ev;
    while (SDL_PollEvent(&ev))
      if (ev.type == SDL_KEYDOWN || ev.type == SDL_KEYUP || ev.type == SDL_TEXTINPUT || ev.type == SDL_MOUSEMOTION ||
          ev.type == SDL_MOUSEWHEEL)
        out.push_back(ev);
    return out;
  };
  input.Pump(1.0);  // the press holds both modifiers
  auto events = drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, SDL_KEYDOWN);
  EXPECT_EQ(events[0].key.keysym.mod, KMOD_LCTRL | KMOD_LSHIFT);
  EXPECT_EQ(SDL_GetModState() & (KMOD_LCTRL | KMOD_LSHIFT), KMOD_LCTRL | KMOD_LSHIFT);
  input.Pump(1.5);
  events = drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, SDL_KEYUP);
  EXPECT_EQ(SDL_GetModState() & KMOD_CTRL, 0);

  input.Pump(2.0);  // the pointer comes to the point, then the wheel turns there
  events = drain();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].type, SDL_MOUSEMOTION);
  EXPECT_EQ(events[1].type, SDL_MOUSEWHEEL);
  EXPECT_EQ(events[1].wheel.y, -3);
  EXPECT_EQ(events[1].wheel.mouseX, 30);
  EXPECT_EQ(events[1].wheel.mouseY, 40);

  input.Pump(3.5);  // each character: its key (if any), its text, the key let go
  std::string typed;
  std::vector<Uint32> kinds;
  for (const SDL_Event& ev : drain()) {
    kinds.push_back(ev.type);
    if (ev.type == SDL_TEXTINPUT) typed += ev.text.text;
    if (ev.type == SDL_KEYDOWN && ev.key.keysym.sym == SDLK_h) {
      EXPECT_EQ(ev.key.keysym.mod, KMOD_LSHIFT);
    }
  }
  EXPECT_EQ(typed, "Hi \xc3\xa9");
  const std::vector<Uint32> want = {SDL_KEYDOWN, SDL_TEXTINPUT, SDL_KEYUP, SDL_KEYDOWN, SDL_TEXTINPUT, SDL_KEYUP,
                                    SDL_KEYDOWN, SDL_TEXTINPUT, SDL_KEYUP, SDL_TEXTINPUT};
  EXPECT_EQ(kinds, want);
  EXPECT_TRUE(shots.empty());
  input.Pump(4.0);
  EXPECT_EQ(shots, std::vector<std::string>{"out dir/a.png"});
  EXPECT_TRUE(drain().empty());  // a shot puts nothing in the queue
  EXPECT_TRUE(input.Done());
  SDL_Quit();
}

// A window step sends the later steps (and shots) to the window it names; one the
// program does not have leaves them with the window they went to.
TEST(ScriptedInput, AWindowStepSendsTheLaterStepsToThatWindow) {
  ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  std::vector<ScriptedInputStep> steps;
  std::string error;
  ASSERT_TRUE(ParseScriptedInput("1 key A; 2 window 2; 3 key B; 3.5 shot b.png; 4 window 5; 5 key C; 6 window 1; 7 key D",
                                 &steps, &error))
      << error;
  ScriptedInput input(steps, 9);
  const std::uint32_t ids[] = {9, 12};  // the program's windows, first to last
  input.windowFor = [&](int n) { return n >= 1 && n <= 2 ? ids[n - 1] : 0u; };
  std::vector<std::pair<std::string, std::uint32_t>> shots;
  input.onShot = [&](const std::string& path) { shots.push_back({path, input.WindowId()}); };
  input.Pump(10.0);
  std::vector<std::pair<SDL_Keycode, Uint32>> downs;  // key, window
  SDL_Event ev;
  while (SDL_PollEvent(&ev))
    if (ev.type == SDL_KEYDOWN) downs.push_back({ev.key.keysym.sym, ev.key.windowID});
  const std::vector<std::pair<SDL_Keycode, Uint32>> want = {{SDLK_a, 9}, {SDLK_b, 12}, {SDLK_c, 12}, {SDLK_d, 9}};
  EXPECT_EQ(downs, want);
  EXPECT_EQ(shots, (std::vector<std::pair<std::string, std::uint32_t>>{{"b.png", 12}}));
  SDL_Quit();
}

// A Shift click: Shift is held while the button goes down and up (the
// program reads the held keys then) and let go after.
TEST(ScriptedInput, AModifiedClickHoldsItsKeysOverTheButtonOnly) {
  ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  std::vector<ScriptedInputStep> steps;
  std::string error;
  ASSERT_TRUE(ParseScriptedInput("1 click shift+30,40; 2 click 50,60", &steps, &error)) << error;
  EXPECT_EQ(steps[0].mods, KMOD_LSHIFT);
  EXPECT_EQ(steps[0].x0, 30);
  EXPECT_EQ(steps[1].mods, 0);
  ScriptedInput input(steps, 9);
  SDL_SetModState(KMOD_NONE);
  // The button events in the queue with the modifiers held when each went in.
  auto buttons = [] {
    std::vector<std::pair<Uint32, int>> out;
    SDL_Event ev;
    while (SDL_PollEvent(&ev))
      if (ev.type == SDL_MOUSEBUTTONDOWN || ev.type == SDL_MOUSEBUTTONUP) out.push_back({ev.type, ev.button.x});
    return out;
  };
  input.Pump(1.0);
  EXPECT_EQ(buttons(), (std::vector<std::pair<Uint32, int>>{{SDL_MOUSEBUTTONDOWN, 30}}));
  EXPECT_TRUE(SDL_GetModState() & KMOD_SHIFT);
  input.Pump(1.06);
  EXPECT_EQ(buttons(), (std::vector<std::pair<Uint32, int>>{{SDL_MOUSEBUTTONUP, 30}}));
  EXPECT_TRUE(SDL_GetModState() & KMOD_SHIFT);
  input.Pump(1.2);
  EXPECT_FALSE(SDL_GetModState() & KMOD_SHIFT);
  input.Pump(2.1);  // a plain click holds nothing
  EXPECT_EQ(buttons().size(), 2u);
  EXPECT_FALSE(SDL_GetModState() & KMOD_SHIFT);
  // A late pump that reaches the release and the letting go at once holds the
  // keys for the release: they are let go at the next pump.
  ASSERT_TRUE(ParseScriptedInput("1 click ctrl+30,40", &steps, &error)) << error;
  ScriptedInput late(steps, 9);
  late.Pump(1.5);
  EXPECT_EQ(buttons().size(), 2u);
  EXPECT_TRUE(SDL_GetModState() & KMOD_CTRL);
  late.Pump(1.6);
  EXPECT_FALSE(SDL_GetModState() & KMOD_CTRL);
  SDL_Quit();
}

TEST(ScriptedInput, ARightClickPressesAndLetsGoTheRightButton) {
  ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  std::vector<ScriptedInputStep> steps;
  std::string error;
  ASSERT_TRUE(ParseScriptedInput("1 click right+30,40; 2 click shift+right+50,60; 3 click 70,80", &steps, &error))
      << error;
  EXPECT_EQ(steps[0].button, SDL_BUTTON_RIGHT);
  EXPECT_EQ(steps[0].mods, 0);
  EXPECT_EQ(steps[1].button, SDL_BUTTON_RIGHT);
  EXPECT_EQ(steps[1].mods, KMOD_LSHIFT);
  EXPECT_EQ(steps[1].x0, 50);
  EXPECT_EQ(steps[2].button, SDL_BUTTON_LEFT);
  ScriptedInput input(steps, 9);
  std::vector<std::pair<int, int>> got;  // (button, x) of every button event
  for (double t : {1.5, 2.5, 2.6, 3.5}) input.Pump(t);  // a modified click lets its keys go at a later pump
  SDL_Event ev;
  while (SDL_PollEvent(&ev))
    if (ev.type == SDL_MOUSEBUTTONDOWN || ev.type == SDL_MOUSEBUTTONUP) got.push_back({ev.button.button, ev.button.x});
  EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{SDL_BUTTON_RIGHT, 30}, {SDL_BUTTON_RIGHT, 30},
                                                   {SDL_BUTTON_RIGHT, 50}, {SDL_BUTTON_RIGHT, 50},
                                                   {SDL_BUTTON_LEFT, 70}, {SDL_BUTTON_LEFT, 70}}));
  SDL_SetModState(KMOD_NONE);
  SDL_Quit();
}

TEST(ScriptedInput, AWaitHoldsTheLaterStepsUntilItsLineAndShiftsThem) {
  ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  std::vector<ScriptedInputStep> steps;
  std::string error;
  ASSERT_TRUE(ParseScriptedInput("1 key A; 1.5 wait panel: shown; 2 key B; 3 wait panel: shown; 3.5 key C", &steps, &error))
      << error;
  ScriptedInput input(steps, 3);
  auto keysDown = [] {
    std::string out;
    SDL_Event ev;
    while (SDL_PollEvent(&ev))
      if (ev.type == SDL_KEYDOWN) out += SDL_GetKeyName(ev.key.keysym.sym);
    return out;
  };
  vp::TraceLine("panel: shown");  // before the step ahead of the wait went out: does not count
  input.Pump(1.0);
  EXPECT_EQ(keysDown(), "A");
  input.Pump(4.0);  // long past B's time, but nothing shown yet
  EXPECT_EQ(keysDown(), "");
  EXPECT_GT(input.NextAt(), 4.0);
  EXPECT_LT(input.NextAt(), 4.1);
  vp::TraceLine("input: panel: shown");  // the script's own lines never count
  input.Pump(4.5);
  EXPECT_EQ(keysDown(), "");
  vp::TraceLine("x panel: shown at 4.6 s");
  input.Pump(5.0);  // the wait is over at 5.0: B comes 0.5 s after it
  EXPECT_EQ(keysDown(), "");
  EXPECT_DOUBLE_EQ(input.NextAt(), 5.5);
  input.Pump(5.5);
  EXPECT_EQ(keysDown(), "B");
  vp::TraceLine("panel: shown");  // B's press went out: the second wait sees this line
  input.Pump(6.5);                // its time (3 + 3.5 shift) has come and the line is there
  input.Pump(7.1);
  EXPECT_EQ(keysDown(), "C");
  EXPECT_TRUE(input.Done());

  // Two waits in a row whose lines both come before the next pump: the second line
  // counts for the second wait (the program traced it while the first was unhandled);
  // one line never answers both.
  ASSERT_TRUE(ParseScriptedInput("0 wait handed over; 0 wait media opened; 1 key D", &steps, &error));
  ScriptedInput both(steps, 3);
  both.Pump(0.5);
  vp::TraceLine("instance: handed over");
  vp::TraceLine("page: media opened");
  both.Pump(2.0);  // the first wait ends here, the second at the next pump
  both.Pump(2.1);
  both.Pump(3.2);
  EXPECT_EQ(keysDown(), "D");
  EXPECT_TRUE(both.Done());
  ASSERT_TRUE(ParseScriptedInput("0 wait opened; 0 wait opened; 1 key E", &steps, &error));
  ScriptedInput once(steps, 3);
  once.Pump(0.5);
  vp::TraceLine("media opened");
  for (double t : {1.0, 1.1, 2.5, 3.0}) once.Pump(t);
  EXPECT_EQ(keysDown(), "");
  EXPECT_FALSE(once.Done());
  vp::TraceLine("media opened again");
  for (double t : {3.5, 4.6}) once.Pump(t);
  EXPECT_EQ(keysDown(), "E");

  // A wait at a key's own time still lets the key go.
  ASSERT_TRUE(ParseScriptedInput("1 key A; 1 wait never traced; 2 key B", &steps, &error));
  ScriptedInput held(steps, 3);
  held.Pump(3.0);
  int ups = 0;
  SDL_Event ev;
  while (SDL_PollEvent(&ev)) ups += ev.type == SDL_KEYUP;
  EXPECT_EQ(ups, 1);
  EXPECT_FALSE(held.Done());

  // The close button's event, for the script's window.
  ASSERT_TRUE(ParseScriptedInput("0.5 close", &steps, &error));
  ScriptedInput close(steps, 4);
  close.Pump(1.0);
  bool closed = false;
  while (SDL_PollEvent(&ev))
    closed |= ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_CLOSE && ev.window.windowID == 4;
  EXPECT_TRUE(closed);
  SDL_Quit();
}

// A step's time counts from the last wait written before it: no step goes out ahead of
// that wait, a later time runs that much after the wait's own time, an earlier one at once.
TEST(ScriptedInput, StepsAfterAWaitCountFromIt) {
  ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
  struct Case {
    const char* script;
    std::vector<double> lines;  // when the program traces "ready"
    std::vector<std::pair<char, double>> keys;  // each key's press and when it went out
  };
  const Case cases[] = {
      {"2 key B; 1 key A", {}, {{'A', 1.0}, {'B', 2.0}}},
      {"1 wait ready; 0.5 key A", {3.0}, {{'A', 3.0}}},
      {"1 wait ready; 2 key B; 1.5 key A", {3.0}, {{'A', 3.5}, {'B', 4.0}}},
      {"1 key A; 2 wait ready; 0.5 key B; 3 key C", {4.0}, {{'A', 1.0}, {'B', 4.0}, {'C', 5.0}}},
      {"3 key A; 1 wait ready; 2 key B", {3.5}, {{'A', 3.0}, {'B', 3.5}}},
      {"1 wait ready; 1 key A; 0 wait ready; 0.5 key B; 0.25 key C", {2.0, 5.0},
       {{'A', 2.0}, {'C', 5.0}, {'B', 5.0}}},
  };
  for (const auto& c : cases) {
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    std::vector<ScriptedInputStep> steps;
    std::string error;
    ASSERT_TRUE(ParseScriptedInput(c.script, &steps, &error)) << c.script << ": " << error;
    ScriptedInput input(steps, 3);
    std::vector<std::pair<char, double>> seen;
    std::size_t line = 0;
    for (int tick = 0; tick <= 1000 && !input.Done(); ++tick) {
      const double t = tick / 100.0;
      while (line < c.lines.size() && c.lines[line] <= t + 1e-9) {
        vp::TraceLine("ready");
        ++line;
      }
      input.Pump(t);
      SDL_Event ev;
      while (SDL_PollEvent(&ev))
        if (ev.type == SDL_KEYDOWN) seen.push_back({SDL_GetKeyName(ev.key.keysym.sym)[0], t});
    }
    ASSERT_EQ(seen.size(), c.keys.size()) << c.script;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].first, c.keys[i].first) << c.script << " key " << i;
      EXPECT_NEAR(seen[i].second, c.keys[i].second, 0.015) << c.script << " key " << seen[i].first;
    }
  }
  SDL_Quit();
}

}  // namespace
}  // namespace vp::window
