// The window's input as a player gives it: the window library's own events
// (keys, typed text, mouse buttons, motion, focus) handed to App::handle, the
// path the program's loop takes, with frames drawn by App::about_to_wait, and
// what the player then meets: the camera and the facing, the target and the
// hovered player, the chat, the sound, trace lines and what the server heard.
//
// The game joins the real server in process (a simulated network) next to two
// scripted players, so there are nameplates and bodies to click. Each frame
// is one server tick on the game's clock and on the server's, so what the
// game does between frames is the same on a fast machine and a slow one.

#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "client/app.hpp"
#include "client/hud/layout.hpp"
#include "client/online/screen.hpp"
#include "client/online/tests/online_match.hpp"
#include "client/tests/stepped_clock.hpp"

namespace {

using online_match::Match;

constexpr float turn_per_pixel = 0.0035f;  // rad

size_t count(const std::string& text, std::string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class Input : public testing::Test {
 public:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("ALSOFT_DRIVERS", "null", 0);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
    app = std::make_unique<client::App>(
        [](const char* name) -> std::optional<std::string> {
          if (std::string_view(name) == "KEELBRAND_LOG") return "1";
          return std::nullopt;
        },
        clock);
    app->resumed();
    // A smaller surface draws faster on the software rasteriser; the resize
    // reaches the game as the window reports it.
    SDL_SetWindowSize(game().renderer->window().sdl(), 960, 540);
    pump();
    ASSERT_EQ(game().renderer->width(), 960u);
    ASSERT_EQ(game().renderer->height(), 540u);
    w = 960.0f;
    h = 540.0f;
    s = hud::scale(w, h);
  }
  void TearDown() override {
    app.reset();
    match.reset();
  }

  client::Game& game() { return *app->game; }

  // Whatever the window library queued itself goes the loop's way too.
  void pump() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) app->handle(e);
  }
  // `before_draw` runs after the server's step, before the game's update.
  void frame(const std::function<void()>& before_draw = nullptr) {
    pump();
    if (match) match->step();
    clock.at += step;
    std::this_thread::sleep_for(frame_takes);
    if (before_draw) before_draw();
    app->about_to_wait();
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }

  // Bob, then the game as Ann, then Cid: Bob and Cid play blue, Ann orange.
  // Bob walks a few metres ahead first, so the three stand apart.
  void join() {
    match = std::make_unique<Match>();
    match->open("Bob");
    match->scripts[0] = [](uint64_t step) {
      player::MoveInput in;
      in.keys.forward = step < 45;
      return in;
    };
    match->steps(120);
    open_session();
    for (int i = 0; i < 300 && !game().welcomed(); ++i) frame();
    ASSERT_TRUE(game().welcomed());
    match->open("Cid");
    for (int i = 0; i < 300 && game().others.size() < 2; ++i) frame();
    ASSERT_EQ(game().others.size(), 2u);
    ann = *game().session->id;
    bob = *match->players[0]->session.id;
    cid = *match->players[1]->session.id;
    ASSERT_EQ(game().session->team, net::Team::Orange);
    // The camera looks past Ann at Bob.
    const glm::vec3 d = other(bob).feet - game().state.position;
    yaw = std::atan2(d.x, d.z);
  }

  // The game starts joining the match's server as Ann, over the simulated link.
  void open_session() {
    auto socket = match->network.bind(net::Address::v4(0, 0, 0, 0, 0));
    auto connection =
        net::Connection::open(online_match::server_address, match->key, std::move(*socket),
                              online_match::epoch + match->now, 4242);
    game().session.emplace(online::Session::over(std::move(*connection), "Ann", clock.now()));
  }

  const client::Other& other(uint64_t id) {
    for (const client::Other& o : game().others) {
      if (o.id == id) return o;
    }
    static const client::Other none;
    ADD_FAILURE() << "player " << id << " is not drawn";
    return none;
  }

  // --- The window's events, as the window library delivers them
  void send(SDL_Event e) { app->handle(e); }
  void key(SDL_Scancode code, bool down) {
    // The modifiers held, with this key's own change, as the window library
    // reports them.
    uint16_t modifier = 0;
    switch (code) {
      case SDL_SCANCODE_LCTRL: modifier = KMOD_LCTRL; break;
      case SDL_SCANCODE_RCTRL: modifier = KMOD_RCTRL; break;
      case SDL_SCANCODE_LSHIFT: modifier = KMOD_LSHIFT; break;
      case SDL_SCANCODE_RSHIFT: modifier = KMOD_RSHIFT; break;
      case SDL_SCANCODE_LALT: modifier = KMOD_LALT; break;
      case SDL_SCANCODE_RALT: modifier = KMOD_RALT; break;
      default: break;
    }
    mods = down ? (mods | modifier) : (mods & ~modifier);
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = game().renderer->window().id();
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = code;
    e.key.keysym.sym = SDL_GetKeyFromScancode(code);
    e.key.keysym.mod = mods;
    send(e);
  }
  void text(std::string_view typed) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = game().renderer->window().id();
    typed.copy(e.text.text, sizeof(e.text.text) - 1);
    send(e);
  }
  void wheel(float steps) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = game().renderer->window().id();
    e.wheel.y = static_cast<int>(steps);
    e.wheel.preciseY = steps;
    send(e);
  }
  void button(uint8_t which, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = game().renderer->window().id();
    e.button.button = which;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = static_cast<int>(game().cursor.x);
    e.button.y = static_cast<int>(game().cursor.y);
    send(e);
  }
  // The cursor moves to a point (no drag) or the mouse moves by raw pixels.
  void motion(glm::vec2 to, glm::ivec2 by) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = game().renderer->window().id();
    e.motion.x = static_cast<int>(std::lround(to.x));
    e.motion.y = static_cast<int>(std::lround(to.y));
    e.motion.xrel = by.x;
    e.motion.yrel = by.y;
    send(e);
  }
  void window_event(SDL_WindowEventID what) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = game().renderer->window().id();
    e.window.event = what;
    send(e);
  }

  // --- Named points of the screen
  std::optional<glm::vec2> world_point(glm::vec3 p) {
    return online::to_screen(game().view_proj, p, {w, h});
  }
  // Where a drawn text of the HUD begins (a nameplate's name).
  std::optional<glm::vec2> drawn_text(std::string_view wanted) {
    for (const engine::HudText& t : game().scene.hud.layers[0].texts) {
      if (t.text == wanted) return glm::vec2(t.x + 4.0f * s, t.y);
    }
    return std::nullopt;
  }
  glm::vec2 point(std::string_view name) {
    const hud::Layout l = hud::layout(w, h);
    std::optional<glm::vec2> p;
    if (name == "bob") p = world_point(other(bob).feet + glm::vec3(0.0f, 1.0f, 0.0f));
    if (name == "bob_plate") p = drawn_text("Bob");
    if (name == "log") p = glm::vec2(200.0f * s, h - 230.0f * s);
    if (name == "ground") p = glm::vec2(w * 0.75f, h * 0.6f);
    if (name == "sky") p = glm::vec2(w * 0.5f, 2.0f);
    if (name == "chat_tab") p = glm::vec2(50.0f * s, h - 318.0f * s);
    if (name == "combat_tab") p = glm::vec2(120.0f * s, h - 318.0f * s);
    if (name == "channel") p = glm::vec2(48.0f * s, h - 143.0f * s);
    if (name == "slot2") p = glm::vec2(l.bar_left + 86.0f * s + 38.0f * s, l.bar_top + 38.0f * s);
    if (name == "attack")
      p = glm::vec2(l.attack_left + l.attack_side / 2.0f, l.attack_top + l.attack_side / 2.0f);
    if (name == "tot") p = glm::vec2(w / 2.0f + 608.0f * s, h - 78.0f * s);
    if (!p) ADD_FAILURE() << "no point " << name << " on the screen";
    return p.value_or(glm::vec2(0.0f));
  }

  // Plays a script: "L+" / "L-" / "R+" / "R-" press and release a button,
  // "m3,0" moves the mouse by raw pixels, "@name" moves the cursor to a named
  // point, "+W" / "-W" press and release a key by its scancode name ("KpEnter"
  // for the keypad's, "Ctrl" and "Shift" for the left ones), "'hi" types a
  // text, "~2" turns the wheel by two steps, "blur" / "focus" take and give
  // the focus, "hide" / "show" hide and show the window, "f" or "f5" draws
  // frames.
  void play(std::string_view script) {
    while (!script.empty()) {
      const size_t end = script.find(' ');
      const std::string token(script.substr(0, end));
      script = end == std::string_view::npos ? std::string_view() : script.substr(end + 1);
      if (token.empty()) continue;
      if (token == "L+" || token == "L-" || token == "R+" || token == "R-") {
        button(token[0] == 'L' ? SDL_BUTTON_LEFT : SDL_BUTTON_RIGHT, token[1] == '+');
      } else if (token[0] == 'm' && token.find(',') != std::string::npos) {
        const size_t comma = token.find(',');
        motion(glm::vec2(game().cursor),
               {std::stoi(token.substr(1, comma - 1)), std::stoi(token.substr(comma + 1))});
      } else if (token[0] == '@') {
        motion(
            point(token.substr(1)) / static_cast<float>(game().renderer->window().scale_factor()),
            {0, 0});
      } else if (token[0] == '+' || token[0] == '-') {
        const std::string name = token.substr(1);
        const SDL_Scancode code = name == "KpEnter" ? SDL_SCANCODE_KP_ENTER
                                  : name == "Ctrl"  ? SDL_SCANCODE_LCTRL
                                  : name == "Shift" ? SDL_SCANCODE_LSHIFT
                                                    : SDL_GetScancodeFromName(name.c_str());
        ASSERT_NE(code, SDL_SCANCODE_UNKNOWN) << token;
        key(code, token[0] == '+');
      } else if (token[0] == '\'') {
        text(token.substr(1));
      } else if (token[0] == '~') {
        wheel(std::stof(token.substr(1)));
      } else if (token == "blur" || token == "focus") {
        window_event(token == "focus" ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST);
      } else if (token == "hide" || token == "show") {
        window_event(token == "show" ? SDL_WINDOWEVENT_SHOWN : SDL_WINDOWEVENT_HIDDEN);
      } else if (token[0] == 'f') {
        frames(token.size() > 1 ? std::stoi(token.substr(1)) : 1);
      } else {
        FAIL() << "no such step: " << token;
      }
    }
  }

  // What a row's outcome is measured against: the state just before its script.
  struct Before {
    float yaw = 0.0f, pitch = 0.0f, facing = 0.0f;
    glm::vec3 position{0.0f};
    std::optional<uint64_t> target;
    glm::dvec2 cursor{0.0};
    bool silenced = false;
    std::string server;  // what the server had logged
  };
  struct Row {
    const char* what;
    const char* script;
    std::function<void(Input&, const Before&, const std::string& out)> expect;
    std::function<void(Input&)> setup = nullptr;  // what the row starts from, past the common start
    bool keep = false;  // goes on from the last row instead of the common start
  };

  // Every row starts with the camera behind Ann looking at Bob, nothing
  // targeted, the chat closed, and two frames drawn so the plates and the
  // view are those the player sees.
  void run(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.what);
      client::Game& g = game();
      if (!row.keep) {
        step = online_match::tick;
        frame_takes = {};
        g.fight.target.reset();
        g.fight.chat = {};
        g.combat_tab = false;
        g.yaw = yaw;
        g.pitch = client::start_pitch_default;
        g.facing = yaw;
        if (row.setup) row.setup(*this);
        frames(2);
      }
      Before before{g.yaw,
                    g.pitch,
                    g.facing,
                    g.state.position,
                    g.fight.target,
                    g.cursor,
                    g.sfx && g.sfx->silenced,
                    match ? match->out.str() : std::string()};
      testing::internal::CaptureStdout();
      play(row.script);
      const std::string out = testing::internal::GetCapturedStdout();
      row.expect(*this, before, out);
    }
  }

  client_test::SteppedClock clock;  // outlives the App that reads it
  // Each frame steps the game's clock by `step` and takes at least
  // `frame_takes` of real time.
  client::Duration step = online_match::tick;
  std::chrono::milliseconds frame_takes{0};
  std::unique_ptr<client::App> app;
  std::unique_ptr<Match> match;
  float w = 0.0f, h = 0.0f, s = 1.0f;
  uint16_t mods = 0;  // the modifier keys held
  uint64_t ann = 0, bob = 0, cid = 0;
  float yaw = 0.0f;
};

TEST_F(Input, WindowEventsInAGame) {
  join();
  // Bob targets Cid, so Ann's target of target is Cid while she targets Bob.
  match->players[0]->session.send_target(cid);
  const auto target_bob = [](Input& t) { t.game().fight.target = t.bob; };
  // Forty lines in the combat log, its tab shown, scrolled to the newest.
  const auto full_log = [](Input& t) {
    combat_log::Log& log = t.game().fight.log;
    log.lines.assign(40, combat_log::Line{"Ann hits Bob", {}, 0.0f});
    log.scroll = 0;
    t.game().combat_tab = true;
  };
  const auto untouched = [](Input& t, const Before& b) {
    EXPECT_EQ(t.game().yaw, b.yaw);
    EXPECT_FALSE(t.game().left_drag || t.game().right_drag) << "the press took no drag";
  };
  const std::vector<Row> rows = {
      // --- A click or a drag: the 4 px dead zone
      {"a press and release without motion is a click: it targets the body under the cursor",
       "@bob L+ L- f",
       [](Input& t, const Before& b, auto&) {
         EXPECT_EQ(t.game().fight.target, t.bob);
         EXPECT_EQ(t.game().yaw, b.yaw);
         EXPECT_FALSE(t.game().fight.auto_attack);
       }},
      {"a right click on a living enemy targets it and starts the auto attack", "@bob R+ R- f",
       [](Input& t, auto&, auto&) {
         EXPECT_EQ(t.game().fight.target, t.bob);
         EXPECT_TRUE(t.game().fight.auto_attack);
       },
       [](Input& t) { t.game().fight.auto_attack = false; }},
      {"3 px of motion are held back", "@bob L+ m3,0",
       [](Input& t, const Before& b, auto&) {
         EXPECT_TRUE(t.game().left_drag);
         EXPECT_EQ(t.game().yaw, b.yaw);
       }},
      {"at 4 px the drag turns, by all the motion at once", "m1,0",
       [](Input& t, const Before& b, auto&) {
         EXPECT_FLOAT_EQ(t.game().yaw, b.yaw - 4 * turn_per_pixel);
       },
       nullptr, true},
      {"the release of a drag that turned is no click, and the cursor is back where the drag began",
       "L- f",
       [](Input& t, const Before& b, auto&) {
         EXPECT_EQ(t.game().fight.target, std::nullopt);
         EXPECT_FALSE(t.game().left_drag);
         EXPECT_EQ(t.game().cursor, b.cursor);
       },
       nullptr, true},
      {"the dead zone counts the length of the motion: 2.8 px are held back", "@bob L+ m2,2",
       [](Input& t, const Before& b, auto&) {
         EXPECT_EQ(t.game().yaw, b.yaw);
         EXPECT_EQ(t.game().pitch, b.pitch);
       }},
      {"and 4.2 px turn", "m1,1 L- f",
       [](Input& t, const Before& b, auto&) {
         EXPECT_FLOAT_EQ(t.game().yaw, b.yaw - 3 * turn_per_pixel);
         EXPECT_FLOAT_EQ(t.game().pitch, b.pitch + 3 * turn_per_pixel);
         EXPECT_EQ(t.game().fight.target, std::nullopt);
       },
       nullptr, true},
      {"rightward motion lowers the yaw and downward raises the pitch, 0.0035 rad a pixel; "
       "a left drag leaves the facing",
       "L+ m4,0 m10,0 m0,20 m-3,-5 L-",
       [](Input& t, const Before& b, auto&) {
         EXPECT_FLOAT_EQ(t.game().yaw, b.yaw - 11 * turn_per_pixel);
         EXPECT_FLOAT_EQ(t.game().pitch, b.pitch + 15 * turn_per_pixel);
         EXPECT_EQ(t.game().facing, b.facing);
       }},
      {"the pitch stops at 1.45 looking down", "L+ m0,1000",
       [](Input& t, auto&, auto&) { EXPECT_FLOAT_EQ(t.game().pitch, 1.45f); }},
      {"and at -1.2 looking up", "m0,-3000 L-",
       [](Input& t, auto&, auto&) { EXPECT_FLOAT_EQ(t.game().pitch, -1.2f); }, nullptr, true},
      {"a right drag turns the player with the camera", "R+ m4,0 m-20,0",
       [](Input& t, const Before& b, auto&) {
         EXPECT_FLOAT_EQ(t.game().yaw, b.yaw + 16 * turn_per_pixel);
         EXPECT_EQ(t.game().facing, t.game().yaw);
       },
       [](Input& t) { t.game().facing = t.yaw + 1.0f; }},
      {"the right release ends the drag", "R- f",
       [](Input& t, auto&, auto&) { EXPECT_FALSE(t.game().right_drag); }, nullptr, true},
      {"a right press before the drag turns leaves the facing", "L+ R+",
       [](Input& t, const Before& b, auto&) { EXPECT_EQ(t.game().facing, b.facing); },
       [](Input& t) { t.game().facing = t.yaw + 1.0f; }},
      {"releasing both ends the drag with a right click", "L- R- f",
       [](Input& t, auto&, auto&) { EXPECT_FALSE(t.game().left_drag || t.game().right_drag); },
       nullptr, true},
      {"a right press while a left drag turns sets the facing to the camera at once", "L+ m10,0 R+",
       [](Input& t, const Before& b, auto&) {
         EXPECT_FLOAT_EQ(t.game().yaw, b.yaw - 10 * turn_per_pixel);
         EXPECT_EQ(t.game().facing, t.game().yaw);
       },
       [](Input& t) { t.game().facing = t.yaw + 1.0f; }},
      {"releasing the left button keeps the right drag", "L-",
       [](Input& t, auto&, auto&) {
         EXPECT_TRUE(t.game().right_drag);
         EXPECT_FALSE(t.game().left_drag);
       },
       nullptr, true},
      {"and its release, the drag having turned, is no click", "R- f",
       [](Input& t, auto&, auto&) { EXPECT_EQ(t.game().fight.target, std::nullopt); }, nullptr,
       true},
      {"a left drag alone walks nowhere", "L+ f12 L- f",
       [](Input& t, const Before& b, auto&) {
         EXPECT_LT(glm::distance(t.game().state.position, b.position), 0.05f);
       }},
      {"both buttons held walk forward, where the player faces", "L+ R+ f12 L- R-",
       [](Input& t, const Before& b, auto&) {
         const glm::vec3 d = t.game().state.position - b.position;
         EXPECT_GT(std::hypot(d.x, d.z), 0.3f);
         EXPECT_GT((d.x * std::sin(b.facing) + d.z * std::cos(b.facing)) / std::hypot(d.x, d.z),
                   0.99f);
       }},

      // --- Clicks on the HUD: each takes the press, so no drag starts
      {"the combat tab", "@combat_tab L+ L-",
       [&](Input& t, const Before& b, auto&) {
         EXPECT_TRUE(t.game().combat_tab);
         untouched(t, b);
       }},
      {"the chat tab", "@chat_tab L+ L-",
       [&](Input& t, const Before& b, auto&) {
         EXPECT_FALSE(t.game().combat_tab);
         untouched(t, b);
       },
       [](Input& t) { t.game().combat_tab = true; }},
      // --- The wheel scrolls the combat log, three lines a step, only over it
      {"the wheel over the combat log scrolls it back", "@log ~2 f",
       [](Input& t, auto&, auto&) { EXPECT_EQ(t.game().fight.log.scroll, 6u); }, full_log},
      {"and a step towards the player brings it forward", "~-1",
       [](Input& t, auto&, auto&) { EXPECT_EQ(t.game().fight.log.scroll, 3u); }, nullptr, true},
      {"the wheel off the log scrolls nothing", "@ground ~2",
       [](Input& t, auto&, auto&) { EXPECT_EQ(t.game().fight.log.scroll, 0u); }, full_log},
      {"the wheel over the chat scrolls no combat log", "@log ~2",
       [](Input& t, auto&, auto&) { EXPECT_EQ(t.game().fight.log.scroll, 0u); },
       [&](Input& t) {
         full_log(t);
         t.game().combat_tab = false;
       }},
      {"the channel button of the open chat", "+Return -Return @channel L+ L-",
       [&](Input& t, const Before& b, auto&) {
         EXPECT_TRUE(t.game().fight.chat.open);
         EXPECT_TRUE(t.game().fight.chat.all);
         untouched(t, b);
       }},
      {"the channel button's place with the chat closed starts a drag", "@channel L+",
       [](Input& t, auto&, auto&) { EXPECT_TRUE(t.game().left_drag); }},
      {"the release of that drag", "L- f",
       [](Input& t, auto&, auto&) { EXPECT_FALSE(t.game().left_drag); }, nullptr, true},
      {"a slot presses its ability", "@slot2 L+ L- f",
       [&](Input& t, const Before& b, const std::string& out) {
         EXPECT_NE(out.find(" s: press [1] "), std::string::npos) << out;
         untouched(t, b);
       }},
      {"a right click on a slot presses nothing", "@slot2 R+ R- f",
       [&](Input& t, const Before& b, const std::string& out) {
         EXPECT_EQ(out.find(" s: press "), std::string::npos) << out;
         untouched(t, b);
       }},
      {"the attack button starts the auto attack on the enemy targeted", "@attack L+ L- f",
       [&](Input& t, const Before& b, auto&) {
         EXPECT_TRUE(t.game().fight.auto_attack);
         untouched(t, b);
       },
       [=](Input& t) {
         target_bob(t);
         t.game().fight.auto_attack = false;
       }},
      {"the target of target becomes the target", "@tot L+ L- f",
       [&](Input& t, const Before& b, auto&) {
         EXPECT_EQ(t.game().fight.target, t.cid);
         untouched(t, b);
       },
       [&](Input& t) {
         target_bob(t);
         // Bob's target reaches Ann with the snapshots.
         for (int i = 0; i < 60 && t.game().tot_shown != t.cid; ++i) t.frame();
         ASSERT_EQ(t.game().tot_shown, t.cid);
       }},
      {"a click on a nameplate targets its player", "@bob_plate L+ L- f",
       [](Input& t, auto&, auto&) { EXPECT_EQ(t.game().fight.target, t.bob); }},
      {"the cursor off every player hovers nobody", "@ground f",
       [](Input& t, auto&, auto&) { EXPECT_EQ(t.game().fight.hovered, std::nullopt); }},
      {"the cursor over a nameplate hovers its player: the plate lights up and the cursor shows a "
       "sword",
       "@bob_plate f2",
       [](Input& t, auto&, const std::string& out) {
         EXPECT_EQ(t.game().fight.hovered, t.bob);
         EXPECT_NE(out.find(" s: cursor Sword"), std::string::npos) << out;
         const glm::vec2 at = t.point("bob_plate");
         bool lit = false;
         for (const engine::HudRect& r : t.game().scene.hud.layers[0].rects) {
           lit =
               lit || (r.border_width == 1.25f * t.s && r.pos.x <= at.x &&
                       at.x <= r.pos.x + r.size.x && r.pos.y <= at.y && at.y <= r.pos.y + r.size.y);
         }
         EXPECT_TRUE(lit) << "the hovered plate's border";
       },
       nullptr, true},

      // --- G held with a click pings where the cursor's ray meets the level
      {"G with a left click: Info", "+G @ground L+ L- -G f4",
       [&](Input& t, const Before& b, auto&) {
         untouched(t, b);
         EXPECT_EQ(t.game().fight.target, std::nullopt) << "the release is no click";
         EXPECT_EQ(count(t.match->out.str(), "ping Info by Ann"),
                   count(b.server, "ping Info by Ann") + 1);
         const auto flags = t.game().fight.board.active(static_cast<float>(t.game().now()));
         ASSERT_FALSE(flags.empty());
         const auto& [sender, flag] = flags.back();
         EXPECT_EQ(sender, t.ann);
         EXPECT_EQ(flag.kind, net::PingKind::Info);
         EXPECT_NEAR(flag.pos.y, 0.0f, 0.05f) << "on the ground";
         const auto seen = t.world_point(flag.pos);
         ASSERT_TRUE(seen.has_value());
         EXPECT_LT(glm::distance(*seen, t.point("ground")), 1.5f) << "under the cursor";
       }},
      {"G with a right click: Warning", "+G @ground R+ R- -G f4",
       [&](Input& t, const Before& b, auto&) {
         untouched(t, b);
         EXPECT_EQ(count(t.match->out.str(), "ping Warning by Ann"),
                   count(b.server, "ping Warning by Ann") + 1);
         const auto flags = t.game().fight.board.active(static_cast<float>(t.game().now()));
         ASSERT_FALSE(flags.empty());
         EXPECT_EQ(flags.back().second.kind, net::PingKind::Warning);
       }},
      {"G with a click on the sky sends nothing, and the press is spent", "+G @sky L+",
       [&](Input& t, const Before& b, auto&) { untouched(t, b); }},
      {"the release of the spent press is no click", "L- -G f4",
       [](Input& t, const Before& b, auto&) {
         EXPECT_EQ(count(t.match->out.str(), "ping "), count(b.server, "ping "));
         EXPECT_EQ(t.game().fight.target, std::nullopt);
       },
       nullptr, true},

      // --- Keys
      {"with the chat open keys type: text comes as text, W walks nowhere",
       "+Return -Return +W 'w f",
       [](Input& t, auto&, auto&) {
         EXPECT_TRUE(t.game().fight.chat.open);
         EXPECT_EQ(t.game().fight.chat.input, "w");
         EXPECT_FALSE(t.game().keys.forward);
       }},
      {"W released while typing", "-W 'hi",
       [](Input& t, auto&, auto&) { EXPECT_EQ(t.game().fight.chat.input, "whi"); }, nullptr, true},
      {"Enter sends the line and closes the chat", "+Return -Return f6",
       [](Input& t, const Before& b, auto&) {
         EXPECT_FALSE(t.game().fight.chat.open);
         EXPECT_EQ(count(t.match->out.str(), "chat [Team] Ann: whi"),
                   count(b.server, "chat [Team] Ann: whi") + 1);
       },
       nullptr, true},
      {"Escape closes the chat and drops the line; the game goes on",
       "+Return -Return 'abc +Escape -Escape f",
       [](Input& t, const Before& b, auto&) {
         EXPECT_FALSE(t.game().fight.chat.open);
         EXPECT_EQ(t.game().fight.chat.input, "");
         EXPECT_TRUE(t.game().welcomed());
         EXPECT_EQ(count(t.match->out.str(), "chat "), count(b.server, "chat "));
       }},
      {"Escape with a target clears only the target", "+Escape -Escape f",
       [](Input& t, auto&, auto&) {
         EXPECT_EQ(t.game().fight.target, std::nullopt);
         EXPECT_TRUE(t.game().welcomed());
       },
       target_bob},
      {"M mutes the sound", "+M -M",
       [](Input& t, const Before& b, auto&) {
         ASSERT_TRUE(t.game().sfx.has_value());
         EXPECT_NE(t.game().sfx->silenced, b.silenced);
       }},
      {"and M again gives it back", "+M -M f",
       [](Input& t, const Before& b, auto&) { EXPECT_NE(t.game().sfx->silenced, b.silenced); },
       nullptr, true},
      {"losing the focus releases every key and ends both drags",
       "+W +D +X +Space @bob L+ m10,0 R+ blur f",
       [](Input& t, auto&, auto&) {
         const client::Game& g = t.game();
         EXPECT_FALSE(g.keys.forward || g.keys.back || g.keys.left || g.keys.right || g.rise ||
                      g.dive);
         EXPECT_FALSE(g.left_drag || g.right_drag);
         EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
         EXPECT_EQ(g.fight.target, std::nullopt) << "the drag had turned: no click";
         EXPECT_FALSE(g.focused);
       }},
      {"the focus comes back", "focus",
       [](Input& t, auto&, auto&) { EXPECT_TRUE(t.game().focused); }, nullptr, true},
      {"Escape without a target leaves the game; the join form shows", "+Escape -Escape f",
       [](Input& t, auto&, auto&) {
         EXPECT_FALSE(t.game().session.has_value());
         EXPECT_TRUE(t.game().scene.hud.is_empty()) << "no HUD out of a game";
       }},
  };
  run(rows);
}

TEST_F(Input, TheJoinFormTakesEnterFromTheKeyEvents) {
  // The name field takes the focus on the first frames and from then on
  // edits its own copy: the name is the one the form was loaded with.
  game().join.name = "Ann";
  game().join.server = "";
  frames(2);
  const std::vector<Row> rows = {
      {"Enter pressed and released within one frame asks to join", "+Return -Return f",
       [](Input& t, auto&, auto&) {
         EXPECT_FALSE(t.game().session.has_value());
         EXPECT_EQ(t.game().join.status, "Enter the server's address.");
       }},
      {"so does the keypad's Enter", "+KpEnter -KpEnter f",
       [](Input& t, auto&, auto&) {
         EXPECT_TRUE(t.game().session.has_value()) << t.game().join.status.value_or("");
       },
       [](Input& t) { t.game().join.server = "127.0.0.1:1"; }},
      {"Escape ends the join under way", "+Escape -Escape f",
       [](Input& t, auto&, auto&) {
         EXPECT_FALSE(t.game().session.has_value());
         EXPECT_EQ(t.game().join.status, std::nullopt);
       },
       nullptr, true},
      // The second press waits for the frame after the join began, so it
      // reaches the form while a join is under way: it asks for nothing,
      // then or once Escape has ended that join.
      {"Enter twice within one frame joins once",
       "+Return -Return +Return -Return f2 +Escape -Escape f2",
       [](Input& t, auto&, auto&) {
         EXPECT_FALSE(t.game().session.has_value()) << "the second Enter joined again";
         EXPECT_EQ(t.game().join.status, std::nullopt);
       },
       [](Input& t) { t.game().join.server = "127.0.0.1:1"; }},
  };
  run(rows);
}

// The GUI reads each key's state once a frame: a key pressed and released
// within one frame must still edit the join form's fields, in the order the
// keys and the text came. Each row types into an emptied name field and
// joins with Enter; the name the join goes out with is the field's.
TEST_F(Input, KeysTappedWithinOneFrameEditTheJoinForm) {
  game().join.name = "";
  game().join.server = "127.0.0.1:1";
  const auto joins_as = [](const char* name) {
    return [name](Input& t, auto&, auto&) {
      ASSERT_TRUE(t.game().session.has_value())
          << t.game().join.name << ": " << t.game().join.status.value_or("");
      EXPECT_EQ(t.game().session->name, name);
    };
  };
  // The join of the row before is left (Escape held over a frame, so the
  // name field lets go of the keyboard too), and the field, emptied, takes
  // the focus again as on the form's first frames.
  const auto emptied = [](Input& t) {
    t.play("+Escape f -Escape f");
    t.game().join.name.clear();
    t.game().frames = 0;
    for (int i = 0; i < 10 && !t.game().join_ui.name_active; ++i) t.frame();
    ASSERT_TRUE(t.game().join_ui.name_active);
  };
  // The GUI repeats a held key after 0.275 s of its own time, which is the
  // game's clock: frames slow to draw repeat nothing, frames far apart on the
  // clock do.
  const auto slowly_drawn = [&](Input& t) {
    emptied(t);
    t.frame_takes = std::chrono::milliseconds(300);
  };
  const auto far_apart = [&](Input& t) {
    emptied(t);
    t.step = std::chrono::milliseconds(300);
  };
  const std::vector<Row> rows = {
      {"held over frames, Backspace deletes", "'Bobbyx f +Backspace f2 -Backspace +Return -Return f4",
       joins_as("Bobby"), emptied},
      {"held over frames slow to draw, Backspace deletes once",
       "'Bobbyx f +Backspace f2 -Backspace +Return -Return f4", joins_as("Bobby"), slowly_drawn},
      {"held over frames 0.3 s apart, Backspace repeats",
       "'Bobbyx f +Backspace f2 -Backspace +Return -Return f4", joins_as("Bobb"), far_apart},
      {"Backspace", "'Bobbyx f +Backspace -Backspace +Return -Return f4", joins_as("Bobby"),
       emptied},
      {"Backspace twice in one frame deletes twice",
       "'Bobbyxy f +Backspace -Backspace +Backspace -Backspace +Return -Return f6",
       joins_as("Bobby"), emptied},
      {"text typed after the tap in the same frame comes after it",
       "'Bobbyx +Backspace -Backspace 'z +Return -Return f4", joins_as("Bobbyz"), emptied},
      {"text typed while a key is down, in the same frame, comes after the key",
       "'Bobbyx +Backspace 'z -Backspace +Return -Return f4", joins_as("Bobbyz"), emptied},
      {"keys and text interleaved in one frame, each in its turn",
       "'Bobby +Home 'x -Home +End 'z -End +Return -Return f6", joins_as("xBobbyz"), emptied},
      {"text, then Ctrl in the same frame: the text is typed, not dropped as a Ctrl chord",
       "'Bobby +Ctrl +Left -Left -Ctrl 'x +Return -Return f6", joins_as("xBobby"), emptied},
      {"a key, then Shift in the same frame: the key moves, it selects nothing",
       "'Bobby f +Left +Shift -Shift -Left 'x +Return -Return f6", joins_as("Bobbxy"), emptied},
      {"Delete after Left", "'Bobbxy f +Left -Left +Delete -Delete +Return -Return f6",
       joins_as("Bobbx"), emptied},
      {"Home, then typing", "'obby f +Home -Home 'B +Return -Return f4", joins_as("Bobby"),
       emptied},
      {"End after Home", "'obby f +Home f -Home 'B f +End -End 'x +Return -Return f6",
       joins_as("Bobbyx"), emptied},
      {"Ctrl+A, then typing, replaces the name",
       "'Bobbyx f +Ctrl +A -A -Ctrl 'Ann +Return -Return f6", joins_as("Ann"), emptied},
      // The keys wait for frames, one change of F5 a frame; the hidden
      // window's updates spend them, so none holds up what comes after.
      {"keys tapped while the window is hidden hold up nothing once it shows",
       "'Bobby f hide +F5 -F5 +F5 -F5 +F5 -F5 f6 show 'z +Return -Return f2", joins_as("Bobbyz"),
       emptied},
  };
  run(rows);
}

// Enter on the form while a join is under way asks for nothing: neither a
// press in the very frame whose update brings the welcome (the form is not
// drawn again before the game starts) nor presses the GUI takes only after
// the game is left.
TEST_F(Input, EnterWhileJoiningIsNotKeptForTheNextForm) {
  game().join.name = "Ann";
  game().join.server = "";  // a join asked of this form stops at once, with its reason shown
  frames(2);
  match = std::make_unique<Match>();
  const struct {
    const char* what;
    bool every_frame;
  } cases[] = {
      {"Enter in the frame the welcome arrives", false},
      {"Enter pressed and released in every frame of the join", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t joins = count(match->out.str(), "Ann joined");
    open_session();
    for (int i = 0; i < 300 && !game().welcomed(); ++i) {
      frame([&] {
        // The server took Ann in the step just run: the welcome comes with
        // this frame's update.
        const bool welcome_due = count(match->out.str(), "Ann joined") > joins;
        if (c.every_frame || welcome_due) play("+Return -Return");
      });
    }
    ASSERT_TRUE(game().welcomed());
    play("+Escape -Escape f3");
    EXPECT_FALSE(game().session.has_value());
    EXPECT_EQ(game().join.status, std::nullopt) << "the form was asked to join";
  }
}

}  // namespace
