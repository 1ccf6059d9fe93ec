// The window under a virtual X display: it must show the served page, its scripts having run
// and reached the native side (the test page paints its panel only after a health reply).
#include <gtest/gtest.h>

#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <climits>
#include <fstream>
#include <memory>
#include <thread>

#include "../support/child_process.hpp"
#include "../support/shell_fixture.hpp"
#include "desktop/window.hpp"
#include "platform/json_value.hpp"

// Last: the X headers define macros (Success, Status, None) that other headers use as names.
#ifdef BRIVANE_HAVE_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#endif
#ifdef BRIVANE_HAVE_XTEST
#include <X11/extensions/XTest.h>
#endif

namespace desktop_test {
namespace {

using namespace std::chrono_literals;

// A window can go between listing the tree and reading it (the page's processes make and drop
// windows as they start). Xlib's own handler ends the process on that error, and the test's
// children, left running, then hold its output open until the run's timeout; ignored here, the
// call that met it returns its failure.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }
Display* open_display(const std::string& name) {
  XSetErrorHandler(&ignore_x_error);
  return XOpenDisplay(name.c_str());
}

// The first size fits the screen's work area and never goes below the minimum.
TEST(WindowTest, TheFirstSizeFitsTheWorkAreaKeepingTheMinimum) {
  const desktop::WindowConfig config;
  struct Case {
    std::optional<desktop::WindowSize> area;
    int width;
    int height;
  };
  const Case cases[] = {
      {std::nullopt, 1500, 940},                       // no screen known: the configured size
      {desktop::WindowSize{1920, 1080}, 1500, 940},    // a larger screen
      {desktop::WindowSize{1440, 868}, 1440, 868},     // 1440 x 900 less a 32 px panel
      {desktop::WindowSize{1024, 700}, 1120, 720},     // smaller than the minimum: the minimum
      {desktop::WindowSize{1366, 0}, 1500, 940},       // an empty area reads as none
  };
  for (const auto& c : cases) {
    const auto size = desktop::fitted_window_size(config, c.area);
    EXPECT_EQ(size.width, c.width) << (c.area ? c.area->width : -1);
    EXPECT_EQ(size.height, c.height) << (c.area ? c.area->height : -1);
  }
}

#ifdef BRIVANE_HAVE_X11

struct ScreenStats {
  std::size_t pixels = 0;
  std::size_t panel = 0;       // pixels of the panel colour #39d7a5
  std::size_t remembered = 0;  // pixels of the band #a539d7 the page shows when its storage remembers
  std::size_t dirty = 0;       // pixels of #d7a539, the close test page holding unsaved work
  std::size_t stopped = 0;     // pixels of #3953d7, the close test page about to stop its scripts
  std::size_t confirmed = 0;   // pixels of #39a5d7, the close test page's question answered OK
  std::size_t cancelled = 0;   // pixels of #a5d739, the close test page's question answered Cancel
  std::size_t distinct = 0;  // colours seen (capped)
};

std::optional<ScreenStats> capture(const std::string& display_name) {
  Display* display = open_display(display_name);
  if (display == nullptr) return std::nullopt;
  const Window root = DefaultRootWindow(display);
  XWindowAttributes attrs;
  XGetWindowAttributes(display, root, &attrs);
  XImage* image = XGetImage(display, root, 0, 0, static_cast<unsigned>(attrs.width),
                            static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
  std::optional<ScreenStats> stats;
  if (image != nullptr) {
    stats.emplace();
    std::vector<unsigned long> seen;
    for (int y = 0; y < attrs.height; y += 4) {
      for (int x = 0; x < attrs.width; x += 4) {
        const unsigned long p = XGetPixel(image, x, y);
        ++stats->pixels;
        if (p == 0x39d7a5) ++stats->panel;
        if (p == 0xa539d7) ++stats->remembered;
        if (p == 0xd7a539) ++stats->dirty;
        if (p == 0x3953d7) ++stats->stopped;
        if (p == 0x39a5d7) ++stats->confirmed;
        if (p == 0xa5d739) ++stats->cancelled;
        if (seen.size() < 64 && std::find(seen.begin(), seen.end(), p) == seen.end()) seen.push_back(p);
      }
    }
    stats->distinct = seen.size();
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  return stats;
}

// A fresh Xvfb on a free display number; started once it takes a connection, so a program
// started on it next does not race the server's own start. It never resets, as it would when its
// last client leaves: a connection made during the reset is refused.
struct VirtualDisplay {
  explicit VirtualDisplay(const std::string& screen = "1600x1000x24") : screen_(screen), xvfb_(launch()) {}
  std::string name;
  [[nodiscard]] bool installed() const { return xvfb_->started(); }
  bool start() {
    // Servers started side by side by other tests can take the same display number, and the later
    // one then ends without naming one: a fresh start picks again.
    std::optional<std::string> number;
    for (int attempt = 0; attempt < 5 && !number; ++attempt) {
      if (attempt > 0) xvfb_ = launch();
      if (!xvfb_->started()) return false;
      number = xvfb_->read_line(10s);
    }
    if (!number) {
      failure = "Xvfb named no display";
      return false;
    }
    name = ":" + *number;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Display* display = open_display(name)) {
        XCloseDisplay(display);
        return true;
      }
      std::this_thread::sleep_for(100ms);
    }
    failure = "display " + name + " took no connection";
    return false;
  }
  std::string failure;  // why start() failed

 private:
  std::unique_ptr<ChildProcess> launch() const {
    return std::make_unique<ChildProcess>(
        "/usr/bin/Xvfb", std::vector<std::string>{"-displayfd", "1", "-screen", "0", screen_, "-nolisten", "tcp", "-noreset"},
        std::map<std::string, std::string>{});
  }
  std::string screen_;
  std::unique_ptr<ChildProcess> xvfb_;
};

// The environment of a window run on `display` with its data in `data`. The web view draws on the
// processor: its GL drawing over the software renderer once crashed the page's process on a
// loaded machine, which left the window showing its last picture and taking no keys.
std::map<std::string, std::string> window_env_in(const std::string& display, const fs::path& data) {
  return {{"DISPLAY", display},
          {"WAYLAND_DISPLAY", ""},
          {"BRIVANE_DATA_DIR", data.string()},
          {"LIBGL_ALWAYS_SOFTWARE", "1"},
          {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"}};
}
// The same with the data under `dir`.
std::map<std::string, std::string> window_env(const std::string& display, const TempDir& dir) {
  return window_env_in(display, dir.path() / "data");
}

// A failure message's account of the program: whether it runs, and what it printed (a program
// that found no display says so and serves its page instead).
std::string account(ChildProcess& app) {
  std::string text = app.state();
  for (int i = 0; i < 4; ++i) {
    const auto line = app.read_line(50ms);
    if (!line) break;
    text += "; it printed: " + *line;
  }
  return text;
}

TEST(WindowTest, OpensOnTheServedPageUnderAVirtualDisplay) {
  TempDir dir;
  VirtualDisplay virtual_display;
  if (!virtual_display.installed()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(virtual_display.start()) << "Xvfb did not start";
  const std::string display = virtual_display.name;

  ChildProcess app(BRIVANE_TEST_PAGE_APP_PATH, {}, window_env(display, dir));
  ASSERT_TRUE(app.started());
  std::optional<ScreenStats> last;
  // A loaded machine can take long to paint under software rendering; a shown page ends the wait.
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (std::chrono::steady_clock::now() < deadline) {
    last = capture(display);
    // The panel covers about half of the 1500 x 940 window.
    if (last && last->panel * 16 > 400'000 && last->distinct > 3) break;
    std::this_thread::sleep_for(250ms);
  }
  ASSERT_TRUE(last.has_value());
  EXPECT_GT(last->panel * 16, 400'000u) << "the page's panel is not shown; " << account(app);
  EXPECT_GT(last->distinct, 3u) << "the screen is blank";
  EXPECT_FALSE(app.read_line(1ms).has_value()) << "a window run prints no address";
}

// Calls `visit` with each mapped top-level window of the display and its attributes.
template <typename Visit>
void each_mapped_top_window(Display* display, Visit visit) {
  Window root_return = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count)) return;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(display, children[i], &attrs) && attrs.map_state == IsViewable) visit(children[i], attrs);
  }
  if (children != nullptr) XFree(children);
}

// The size of the largest mapped top-level window of the display, if there is one.
std::optional<std::pair<int, int>> top_window_size(const std::string& display_name) {
  Display* display = open_display(display_name);
  if (display == nullptr) return std::nullopt;
  std::optional<std::pair<int, int>> size;
  each_mapped_top_window(display, [&](Window, const XWindowAttributes& attrs) {
    if (!size || attrs.width * attrs.height > size->first * size->second) size = std::pair{attrs.width, attrs.height};
  });
  XCloseDisplay(display);
  return size;
}

// Without a window manager nothing moves a window into the screen: on a screen smaller than the
// configured size the window opens at the screen's size, whole.
TEST(WindowTest, OpensWithinAScreenSmallerThanItsConfiguredSize) {
  TempDir dir;
  VirtualDisplay display("1440x900x24");
  if (!display.installed()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(display.start()) << "Xvfb did not start";
  ChildProcess app(BRIVANE_TEST_PAGE_APP_PATH, {}, window_env(display.name, dir));
  ASSERT_TRUE(app.started());
  std::optional<std::pair<int, int>> size;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    size = top_window_size(display.name);
    if (size && size->first >= 1120) break;
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(size.has_value()) << "no window was mapped; " << account(app);
  EXPECT_EQ(size->first, 1440) << account(app);
  EXPECT_EQ(size->second, 900) << account(app);
}

TEST(WindowTest, ADownloadIsSavedInTheDownloadFolderUnderAPlainName) {
  TempDir dir;
  const fs::path home = dir.path() / "home";
  const fs::path downloads = home / "Downloads";
  fs::create_directories(downloads);
  fs::create_directories(home / ".config");
  { std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"; }
  VirtualDisplay display;
  if (!display.installed()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(display.start()) << "Xvfb did not start";

  auto env = window_env(display.name, dir);
  env["HOME"] = home.string();
  env["XDG_CONFIG_HOME"] = (home / ".config").string();
  ChildProcess app(BRIVANE_DOWNLOAD_PAGE_APP_PATH, {}, env);
  ASSERT_TRUE(app.started());
  std::vector<fs::path> saved;
  const auto deadline = std::chrono::steady_clock::now() + 25s;
  while (std::chrono::steady_clock::now() < deadline) {
    saved.clear();
    for (const auto& e : fs::directory_iterator(downloads)) {
      // WebKit writes a partial file first and renames it when the download has finished.
      if (e.path().extension() == ".svg") saved.push_back(e.path());
    }
    if (!saved.empty()) break;
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_EQ(saved.size(), 1u) << "no download arrived in " << downloads << "; " << account(app);
  const std::string name = saved[0].filename().string();
  EXPECT_TRUE(name.ends_with("p1-plan.svg")) << name;
  EXPECT_EQ(name.find('/'), std::string::npos);
  EXPECT_FALSE(name.starts_with(".")) << name;
  EXPECT_TRUE(std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x20; }));
  // The page is told where the file went: it then shows the panel colour over the window.
  std::optional<ScreenStats> last;
  const auto told = std::chrono::steady_clock::now() + 25s;
  while (std::chrono::steady_clock::now() < told) {
    last = capture(display.name);
    if (last && last->panel * 16 > 800'000) break;
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(last.has_value());
  EXPECT_GT(last->panel * 16, 800'000u) << "the page was not told where the download was saved; " << account(app);
  // Nothing left the folder.
  EXPECT_FALSE(fs::exists(home / "escaped"));
  EXPECT_FALSE(fs::exists(dir.path() / "escaped"));
}

// The first icon of a top-level window under the root that carries _NET_WM_ICON: width, height
// and ARGB pixels.
std::optional<std::vector<unsigned long>> window_icon(const std::string& display_name) {
  Display* display = open_display(display_name);
  if (display == nullptr) return std::nullopt;
  const Atom icon_atom = XInternAtom(display, "_NET_WM_ICON", True);
  std::optional<std::vector<unsigned long>> found;
  Window root_return = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (icon_atom != 0 && XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && !found; ++i) {
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display, children[i], icon_atom, 0, 1 << 16, False, AnyPropertyType, &type, &format,
                             &items, &after, &data) == 0 &&
          data != nullptr && format == 32 && items >= 2) {
        // Format 32 properties come as longs, one item each.
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        found.emplace(values, values + items);
      }
      if (data != nullptr) XFree(data);
    }
    if (children != nullptr) XFree(children);
  }
  XCloseDisplay(display);
  return found;
}

TEST(WindowTest, TheWindowShowsItsIcon) {
  TempDir dir;
  VirtualDisplay display;
  if (!display.installed()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(display.start()) << "Xvfb did not start";
  ChildProcess app(BRIVANE_TEST_PAGE_APP_PATH, {}, window_env(display.name, dir));
  ASSERT_TRUE(app.started());
  std::optional<std::vector<unsigned long>> icon;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!icon && std::chrono::steady_clock::now() < deadline) {
    icon = window_icon(display.name);
    if (!icon) std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(icon.has_value()) << "no window carries an icon; " << account(app);
  ASSERT_GE(icon->size(), 2u + 32u * 32u);
  EXPECT_EQ((*icon)[0], 32u);
  EXPECT_EQ((*icon)[1], 32u);
  const auto rgba = desktop::window_icon_rgba();
  ASSERT_EQ(rgba.size(), 4096u);
  std::size_t same = 0;
  for (std::size_t i = 0; i < 32u * 32u; ++i) {
    const unsigned long argb = (static_cast<unsigned long>(rgba[i * 4 + 3]) << 24) |
                               (static_cast<unsigned long>(rgba[i * 4]) << 16) |
                               (static_cast<unsigned long>(rgba[i * 4 + 1]) << 8) | rgba[i * 4 + 2];
    if (((*icon)[2 + i] & 0xffffffffu) == argb) ++same;
  }
  EXPECT_EQ(same, 32u * 32u) << "the window's icon is not the application's";
}

// The icon is the favicon's mark: clear corners, the dark body and the green parts on the sheet.
TEST(WindowTest, TheIconShowsTheFaviconMark) {
  const auto rgba = desktop::window_icon_rgba();
  ASSERT_EQ(rgba.size(), 4096u);
  auto pixel = [&](int x, int y) { return &rgba[static_cast<std::size_t>(y * 32 + x) * 4]; };
  EXPECT_EQ(pixel(0, 0)[3], 0);
  EXPECT_EQ(pixel(31, 31)[3], 0);
  // The body near its top-left: opaque and dark green (#17382e at that end of its gradient).
  const auto* body = pixel(4, 8);
  EXPECT_EQ(body[3], 255);
  EXPECT_LT(body[0], 0x30);
  EXPECT_GT(body[1], body[0]);
  // Inside the first part (units 19..31 x 21..31): the light green of the parts' gradient.
  const auto* part = pixel(12, 12);
  EXPECT_EQ(part[3], 255);
  EXPECT_GT(part[1], 0xb0);
  EXPECT_GT(part[1], part[0]);
}

TEST(WindowTest, ThePageKeepsItsStorageFromOneStartToTheNext) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  VirtualDisplay display;
  if (!display.installed()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(display.start()) << "Xvfb did not start";
  const std::map<std::string, std::string> env = window_env_in(display.name, data);
  auto shown = [&](ChildProcess& app, bool remembered) {
    std::optional<ScreenStats> last;
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < deadline) {
      last = capture(display.name);
      if (last && last->panel * 16 > 400'000 && (!remembered || last->remembered * 16 > 50'000)) return last;
      std::this_thread::sleep_for(250ms);
    }
    ADD_FAILURE() << "the page was not shown; " << account(app);
    return last;
  };
  {
    ChildProcess first(BRIVANE_TEST_PAGE_APP_PATH, {}, env);
    ASSERT_TRUE(first.started());
    const auto screen = shown(first, false);
    ASSERT_TRUE(screen.has_value());
    EXPECT_EQ(screen->remembered, 0u) << "a first start remembers a start before it";
    // Web storage is written behind the page: give it time to reach the disk.
    std::this_thread::sleep_for(3s);
  }
  EXPECT_TRUE(fs::is_directory(data / "window")) << "no storage folder in the data directory";
  ChildProcess second(BRIVANE_TEST_PAGE_APP_PATH, {}, env);
  ASSERT_TRUE(second.started());
  const auto screen = shown(second, true);
  ASSERT_TRUE(screen.has_value());
  EXPECT_GT(screen->remembered * 16, 50'000u) << "the second start does not see the first start's storage";
}

#ifdef BRIVANE_HAVE_XTEST

// The mapped top-level windows of the display: the application's window, and the dialogs it
// shows for it (which name it as the window they are transient for).
struct TopWindows {
  std::optional<Window> main;
  std::optional<Window> dialog;
};

TopWindows top_windows(Display* display) {
  TopWindows found;
  each_mapped_top_window(display, [&](Window window, const XWindowAttributes& attrs) {
    Window owner = 0;
    if (XGetTransientForHint(display, window, &owner) && owner != 0) {
      found.dialog = window;
    } else if (attrs.width >= 1120) {
      found.main = window;
    }
  });
  return found;
}

// Asks `window` to close as a window manager does: the WM_DELETE_WINDOW message of the
// WM_PROTOCOLS the window takes part in.
void request_close(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

// Types a key (with Alt when `alt`) into `window` as a user's keyboard does: the window gets the
// focus, as a window manager gives it, and the X server's test extension presses the keys.
void type_key(Display* display, Window window, KeySym key, bool alt = false) {
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XSync(display, False);
  std::this_thread::sleep_for(200ms);
  const KeyCode alt_code = XKeysymToKeycode(display, XK_Alt_L);
  const KeyCode code = XKeysymToKeycode(display, key);
  if (alt) XTestFakeKeyEvent(display, alt_code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  if (alt) XTestFakeKeyEvent(display, alt_code, False, CurrentTime);
  XSync(display, False);
}

// Clicks inside `window` at (x, y) of the screen as a user's mouse does.
void click_at(Display* display, Window window, int x, int y) {
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
}

constexpr std::size_t kWholeWindow = 800'000;  // sampled pixels of most of the 1500 x 940 window
// How long a wait for a state may last before the test gives up: it only ends a hang, and is no
// claim about speed.
constexpr std::chrono::seconds kHangGuard{180};

// A window run of the close test's page on a display of its own, with a connection to that
// display to drive it by.
struct LeavePageRun {
  TempDir dir;
  VirtualDisplay display;
  Display* x = nullptr;
  bool start() {
    if (!display.installed() || !display.start()) return false;
    x = open_display(display.name);
    if (x == nullptr) display.failure = "no second connection to " + display.name;
    return x != nullptr;
  }
  ~LeavePageRun() {
    if (x != nullptr) XCloseDisplay(x);
  }
  std::unique_ptr<ChildProcess> launch() {
    return std::make_unique<ChildProcess>(BRIVANE_LEAVE_PAGE_APP_PATH, std::vector<std::string>{},
                                          window_env(display.name, dir));
  }
  std::unique_ptr<ChildProcess> app;
  Window main = 0;
  // Starts the program and waits until its window shows the page, clean.
  testing::AssertionResult open() {
    app = launch();
    if (!app->started()) return testing::AssertionFailure() << "the program did not start";
    if (!screen_shows([](const ScreenStats& s) { return s.panel * 16 > kWholeWindow; })) {
      return testing::AssertionFailure() << "the page was not shown; " << account(*app);
    }
    const auto shown = windows_when([](const TopWindows& w) { return w.main.has_value(); });
    if (!shown.main) return testing::AssertionFailure() << "no window was mapped; " << account(*app);
    main = *shown.main;
    return testing::AssertionSuccess();
  }
  // Waits until `ready` holds of the screen; false at the deadline.
  template <typename Ready>
  bool screen_shows(Ready ready, std::chrono::seconds limit = 90s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto stats = capture(display.name);
      if (stats && ready(*stats)) return true;
      std::this_thread::sleep_for(250ms);
    }
    return false;
  }
  // Waits until the program has ended or the windows shown are as `ready` wants them (by default:
  // a question is shown), whichever comes first; the deadline only guards against a hang.
  template <typename Ready>
  TopWindows ended_or_asked(ChildProcess& app, Ready ready, std::chrono::seconds guard = kHangGuard) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    TopWindows seen = top_windows(x);
    while (!app.ended() && !ready(seen) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(100ms);
      seen = top_windows(x);
    }
    return app.ended() ? TopWindows{} : seen;
  }
  TopWindows ended_or_asked(ChildProcess& app) {
    return ended_or_asked(app, [](const TopWindows& w) { return w.dialog.has_value(); });
  }
  // Waits until the windows shown are as `ready` wants them; the last seen at the deadline.
  template <typename Ready>
  TopWindows windows_when(Ready ready, std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    TopWindows seen = top_windows(x);
    while (!ready(seen) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(100ms);
      seen = top_windows(x);
    }
    return seen;
  }
};

// Waits for the program's end; its exit code, or none while it still runs at the deadline.
std::optional<int> ended_within(ChildProcess& app, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (const auto code = app.ended()) return code;
    std::this_thread::sleep_for(100ms);
  }
  return app.ended();
}

// Each close test opens the close test's page, clean, in a window on a display of its own.
class WindowCloseTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!run.display.installed()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(run.start()) << "Xvfb did not start: " << run.display.failure;
    ASSERT_TRUE(run.open());
  }
  // Types `key` into the page and waits until it shows the colour of unsaved work.
  testing::AssertionResult edited_with(KeySym key) {
    type_key(run.x, run.main, key);
    if (run.screen_shows([](const ScreenStats& s) { return s.dirty * 16 > kWholeWindow; }, 30s)) {
      return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "the page took no key; " << account(*run.app);
  }
  // Asks the window to close and waits for its question; none when the program ended instead.
  std::optional<Window> question_on_close() {
    request_close(run.x, run.main);
    return run.ended_or_asked(*run.app).dialog;
  }
  // A start after the closed one finds the draft the page wrote while it was unloaded.
  testing::AssertionResult next_start_finds_the_draft() {
    auto next = run.launch();
    if (!next->started()) return testing::AssertionFailure() << "the next start did not start";
    if (run.screen_shows([](const ScreenStats& s) { return s.remembered * 16 > 50'000; })) {
      return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "the next start found no draft written on close; " << account(*next);
  }
  LeavePageRun run;
};

TEST_F(WindowCloseTest, APageWithUnsavedWorkAsksAndItsDraftIsWrittenOnClose) {
  ChildProcess& app = *run.app;
  const Window main = run.main;
  click_at(run.x, main, 700, 400);
  ASSERT_TRUE(run.screen_shows([](const ScreenStats& s) { return s.dirty * 16 > kWholeWindow; }, 30s))
      << "the page took no click; " << account(app);

  // Asked to close, the window shows the page's leave question; "Stay" keeps it open.
  request_close(run.x, main);
  auto asked = run.ended_or_asked(app);
  ASSERT_TRUE(asked.dialog.has_value()) << "no leave question came up; " << account(app);
  type_key(run.x, *asked.dialog, XK_s, true);
  const auto stayed = run.windows_when([](const TopWindows& w) { return !w.dialog.has_value(); });
  EXPECT_FALSE(stayed.dialog.has_value()) << "the question was not answered";
  EXPECT_TRUE(stayed.main.has_value()) << "the window closed though the user stayed";
  EXPECT_FALSE(app.ended().has_value()) << account(app);
  EXPECT_TRUE(run.screen_shows([](const ScreenStats& s) { return s.dirty * 16 > kWholeWindow; }, 10s))
      << "the page was left though the user stayed";

  // Asked again and answered "Leave", the window closes and the program ends.
  request_close(run.x, main);
  asked = run.ended_or_asked(app);
  ASSERT_TRUE(asked.dialog.has_value()) << "no leave question came up the second time; " << account(app);
  type_key(run.x, *asked.dialog, XK_l, true);
  EXPECT_EQ(ended_within(app, 30s), std::optional<int>(0)) << account(app);

  // The page wrote its draft while it was unloaded: the next start finds it.
  EXPECT_TRUE(next_start_finds_the_draft());
}

// The web view asks its own leave question only of a page the user clicked in: the window asks
// the page itself, so that work typed from the keyboard alone is asked about too.
TEST_F(WindowCloseTest, AKeyboardOnlyEditIsAskedAboutAndItsDraftIsWrittenOnClose) {
  ChildProcess& app = *run.app;
  ASSERT_TRUE(edited_with(XK_e));
  const auto question = question_on_close();
  ASSERT_TRUE(question.has_value()) << "the window closed without asking about the typed work; " << account(app);
  type_key(run.x, *question, XK_l, true);
  EXPECT_EQ(ended_within(app, kHangGuard), std::optional<int>(0)) << account(app);
  EXPECT_TRUE(next_start_finds_the_draft());
}

// The question is asked in the page's language: the Slovak "Odísť" answers to Alt+O, which no
// English button does.
TEST_F(WindowCloseTest, TheQuestionSpeaksThePagesLanguage) {
  ChildProcess& app = *run.app;
  ASSERT_TRUE(edited_with(XK_s));
  const auto question = question_on_close();
  ASSERT_TRUE(question.has_value()) << "the window closed without asking; " << account(app);
  type_key(run.x, *question, XK_o, true);
  // Only a Slovak "Leave" takes Alt+O; with any other the question stays and the program runs on.
  const auto left = run.ended_or_asked(app, [](const TopWindows& w) { return !w.dialog.has_value(); });
  EXPECT_FALSE(left.dialog.has_value()) << "Alt+O did not answer the question: it is not the page's Slovak one";
  EXPECT_EQ(ended_within(app, kHangGuard), std::optional<int>(0)) << account(app);
}

// The window's name of `window` (its WM_NAME), or "" without one.
std::string window_name(Display* display, Window window) {
  char* name = nullptr;
  std::string out;
  if (XFetchName(display, window, &name) != 0 && name != nullptr) out = name;
  if (name != nullptr) XFree(name);
  return out;
}

// The page's confirmation box (the restore question) is the window's own dialog, titled with the
// application's name, its buttons in the page's language: the Slovak "Zrušiť" answers to Alt+Z,
// which no English button does; OK goes on with the answer too.
TEST_F(WindowCloseTest, TheConfirmationBoxHasTheApplicationsTitleAndThePagesButtons) {
  ChildProcess& app = *run.app;
  ASSERT_TRUE(edited_with(XK_s));
  type_key(run.x, run.main, XK_q);
  auto asked = run.ended_or_asked(app);
  ASSERT_TRUE(asked.dialog.has_value()) << "no confirmation box came up; " << account(app);
  EXPECT_EQ(window_name(run.x, *asked.dialog), "Brivane");
  type_key(run.x, *asked.dialog, XK_z, true);
  EXPECT_TRUE(run.screen_shows([](const ScreenStats& s) { return s.cancelled * 16 > kWholeWindow; }, 30s))
      << "Alt+Z did not answer Cancel: the box has no Slovak button; " << account(app);
  EXPECT_FALSE(run.windows_when([](const TopWindows& w) { return !w.dialog.has_value(); }).dialog.has_value());

  type_key(run.x, run.main, XK_q);
  asked = run.ended_or_asked(app);
  ASSERT_TRUE(asked.dialog.has_value()) << "no confirmation box came up the second time; " << account(app);
  type_key(run.x, *asked.dialog, XK_o, true);
  EXPECT_TRUE(run.screen_shows([](const ScreenStats& s) { return s.confirmed * 16 > kWholeWindow; }, 30s))
      << "Alt+O did not answer OK; " << account(app);
}

// Nothing unsaved: the window closes and the program ends without a question in between (a
// question would stay until answered, so it cannot come and go unseen).
TEST_F(WindowCloseTest, APageWithoutUnsavedWorkClosesWithoutAQuestion) {
  ChildProcess& app = *run.app;
  EXPECT_FALSE(question_on_close().has_value()) << "a page without unsaved work was asked about it";
  EXPECT_EQ(app.ended(), std::optional<int>(0)) << account(app);
}

// A page whose scripts never return cannot answer: the close request still closes the window.
TEST_F(WindowCloseTest, APageThatStoppedAnsweringStillCloses) {
  ChildProcess& app = *run.app;
  type_key(run.x, run.main, XK_h);
  // Once its colour shows, the page's answer to the window's question never returns.
  ASSERT_TRUE(run.screen_shows([](const ScreenStats& s) { return s.stopped * 16 > kWholeWindow; }, 30s))
      << "the page took no key; " << account(app);
  request_close(run.x, run.main);
  EXPECT_EQ(ended_within(app, kHangGuard), std::optional<int>(0)) << account(app);
}

// Presses `key` as a user's keyboard does, with `held` (Control or Shift) held down if given.
void press(Display* display, KeySym key, KeySym held = NoSymbol) {
  const KeyCode modifier = held == NoSymbol ? 0 : XKeysymToKeycode(display, held);
  const KeyCode code = XKeysymToKeycode(display, key);
  if (modifier != 0) XTestFakeKeyEvent(display, modifier, True, CurrentTime);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  if (modifier != 0) XTestFakeKeyEvent(display, modifier, False, CurrentTime);
  XSync(display, False);
}

// Types `text` (digits, a point, a comma, spaces) key by key.
void type_text(Display* display, std::string_view text) {
  for (const char c : text) {
    press(display, c == ',' ? XK_comma : c == '.' ? XK_period : c == ' ' ? XK_space : static_cast<KeySym>(XK_0 + (c - '0')));
  }
}

// A way through the page by keys, as a keyboard user goes: a positive step is that many Tabs, a
// negative one that many Shift+Tabs, kEnter presses Enter, and kTop clicks the application's name
// in the top bar, which nothing moves: a click there takes the focus off any field, and the next
// Tab goes to the bar's first button.
constexpr int kEnter = 0;
constexpr int kTop = INT_MIN;
using KeyPath = std::vector<int>;

// The real page in the real window, run on a data folder of its own, driven by keys.
struct PageWindow {
  PageWindow(const std::string& display_name, const fs::path& data_dir)
      : data(data_dir),
        app(BRIVANE_APP_PATH, {}, window_env_in(display_name, data)),
        x(open_display(display_name)) {
    if (x != nullptr) own = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
  }
  ~PageWindow() {
    if (x != nullptr) XCloseDisplay(x);
  }
  fs::path data;
  ChildProcess app;
  Display* x = nullptr;
  Window own = 0;  // the test's own window, never mapped: it holds the clipboard between copies
  Window main = 0;
  int left = 0, top = 0;  // where the window stands on the screen

  bool mapped() {
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (x != nullptr && !app.ended() && std::chrono::steady_clock::now() < deadline) {
      if (const auto shown = top_windows(x).main) {
        main = *shown;
        Window child = 0;
        XTranslateCoordinates(x, main, DefaultRootWindow(x), 0, 0, &left, &top, &child);
        XSetInputFocus(x, main, RevertToParent, CurrentTime);
        // The pointer rests on the top bar's name from here on: a click there is then no motion
        // and a press, which the web view passes on before the keys that follow (a motion it
        // passes on only when the one before has been handled, and keys overtake it meanwhile).
        XTestFakeMotionEvent(x, -1, left + 115, top + 29, CurrentTime);
        XSync(x, False);
        return true;
      }
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  void go(const KeyPath& path) {
    for (const int step : path) {
      if (step == kTop) {
        // The web view queues keys and clicks apart, and a click overtakes keys still queued: a
        // Tab pressed before it would then move the focus from the top instead. A copy, whose
        // keys are handled only after every key before them, first empties the keys' queue; the
        // Tabs that follow reach the page after the click.
        copied();
        XTestFakeButtonEvent(x, 1, True, CurrentTime);
        XTestFakeButtonEvent(x, 1, False, CurrentTime);
        XSync(x, False);
      }
      for (int i = 0; i < step; ++i) press(x, XK_Tab);
      for (int i = 0; i > step && step != kTop; --i) press(x, XK_Tab, XK_Shift_L);
      if (step == kEnter) press(x, XK_Return);
    }
  }
  // What the page copies on Ctrl+A, Ctrl+C: the focused field's text, or the whole page's when no
  // field has the focus. The test's window takes the clipboard first, so what is read is the copy
  // these keys made, never an older one.
  std::optional<std::string> copied() {
    const Atom clipboard = XInternAtom(x, "CLIPBOARD", False);
    const Atom into = XInternAtom(x, "BRIVANE_TEST_COPY", False);
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    // A copy the page could not hand over (a refused conversion, seen on a loaded machine) is
    // made once more, until the hang guard.
    while (std::chrono::steady_clock::now() < deadline && !app.ended()) {
      XSetSelectionOwner(x, clipboard, own, CurrentTime);
      // A page still loading copies nothing: the keys are pressed again until a copy comes.
      for (auto again = std::chrono::steady_clock::now(); XGetSelectionOwner(x, clipboard) == own;) {
        if (std::chrono::steady_clock::now() > deadline || app.ended()) return std::nullopt;
        if (std::chrono::steady_clock::now() >= again) {
          press(x, XK_a, XK_Control_L);
          press(x, XK_c, XK_Control_L);
          again = std::chrono::steady_clock::now() + 2s;
        }
        std::this_thread::sleep_for(20ms);
      }
      XConvertSelection(x, clipboard, XInternAtom(x, "UTF8_STRING", False), into, own, CurrentTime);
      XFlush(x);
      XEvent event{};
      while (!XCheckTypedWindowEvent(x, own, SelectionNotify, &event)) {
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(20ms);
      }
      if (event.xselection.property == 0) continue;
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* bytes = nullptr;
      std::optional<std::string> text;
      if (XGetWindowProperty(x, own, into, 0, 1 << 22, True, AnyPropertyType, &type, &format, &items, &after, &bytes) == 0 && format == 8) {
        text.emplace(reinterpret_cast<const char*>(bytes), items);
      }
      if (bytes != nullptr) XFree(bytes);
      if (text) return text;
    }
    return std::nullopt;
  }
  // Copies the page until `ready` holds of what it shows; the last copy (the deadline only ends
  // a hang).
  template <typename Ready>
  std::string page_when(Ready ready) {
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    std::string text;
    while (std::chrono::steady_clock::now() < deadline && !app.ended()) {
      text = copied().value_or("");
      if (ready(text)) break;
      std::this_thread::sleep_for(100ms);
    }
    return text;
  }
  // The order of a family as stored in the data folder's database ("" while none is stored).
  [[nodiscard]] std::string stored(const std::string& table) const {
    sqlite3* db = nullptr;
    std::string json;
    if (sqlite3_open_v2((data / "nesting.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 10'000);
      sqlite3_stmt* select = nullptr;
      if (sqlite3_prepare_v2(db, ("SELECT project_json FROM " + table).c_str(), -1, &select, nullptr) == SQLITE_OK &&
          sqlite3_step(select) == SQLITE_ROW) {
        json = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
      }
      sqlite3_finalize(select);
    }
    sqlite3_close(db);
    return json;
  }
};

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text + "\n").find("\n" + line + "\n") != std::string::npos;
}

// In the real window, a decimal comma, more digits than a field keeps and grouped thousands are
// typed by keys into one number field of each workspace, in English and in Slovak: the field
// shows every key typed (or the number it holds, with the language's decimal mark), and the order
// stored in the database holds exactly the decimal typed (kilograms rounded to the gram), or stays
// as it was while the page's refusal names the field. Each workspace and language runs in a fresh
// window on a fresh data folder, so the ways through the page by keys start from the same page.
TEST(WindowDecimalTest, ADecimalTypedInTheWindowIsStoredAsTypedOrRefusedByName) {
  TempDir dir;
  VirtualDisplay display;
  if (!display.installed()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(display.start()) << "Xvfb did not start: " << display.failure;
  struct Entry {
    std::string typed;
    std::string shown, shown_kg;  // in English, once left; "" for a text holding no number: as typed
    std::optional<std::int64_t> micros, grams;  // what a decimal field stores
  };
  const std::vector<Entry> entries = {
      {"2,5", "2.5", "2.5", 2'500'000, 2500},
      {"2,50", "2.5", "2.5", 2'500'000, 2500},
      {"1,250.5", "", "", std::nullopt, std::nullopt},
      {"8.0005", "8.0005", "8.001", 8'000'500, 8001},
      {"8,0005", "8.0005", "8.001", 8'000'500, 8001},
      {"0,0001", "0.0001", "0", 100, 0},
      {"1 250,5", "", "", std::nullopt, std::nullopt},
  };
  enum class Kept { whole, micros, grams };
  struct Field {
    std::string name, table, pointer;
    Kept kept;
    std::string project;                  // the sample order's id, shown in the workspace's header
    std::array<std::string, 2> ready;     // the overview's line for an order that holds
    std::array<std::string, 2> refusal;   // the page's text naming the field
    KeyPath workspace, slovak, reach;
    int away;            // Tabs from the field to a control next to it that is no field
    KeyPath save, back;  // from there: saves the order, and back to the field
    bool saves_each;     // whether every entry is saved (a field that keeps none is left unsaved)
    std::string initial;
  };
  // The ways run before the undo button, which a save can enable: the rectangle field is in the
  // Dataset Editor, opened from a page not yet edited; the others are reached from the workspace's
  // main area, which "Skip to workspace" (the bar's link before its first button) focuses, by Tabs
  // into it (the box tables) or Shift+Tabs back into the sidebar's end (the polygon clearances).
  const KeyPath dataset_stock_cost = {kTop, 18, kEnter, 2, kEnter, 10};
  const KeyPath box_weight = {kTop, 1, -1, kEnter, 18};
  const std::vector<Field> fields = {
      {"rectangle stock cost units", "projects", "/stock/0/cost_micros", Kept::micros, "sample-order",
       {"Ready to nest", "Pripravené na rozloženie"},
       {"Stock sheet-2440x1220 cost must be a number, 0 or more", "Náklady materiálu sheet-2440x1220 musia byť číslo, 0 alebo viac"},
       {}, {kTop, 6, kEnter}, dataset_stock_cost, 4, {kEnter}, {-4}, true, "4.8"},
      {"polygon kerf", "irregular_projects", "/kerf", Kept::whole, "sample-irregular-order",
       {"Ready to nest", "Pripravené na rozloženie"},
       {"Kerf must be a whole number, 0 or more", "Šírka rezu musí byť celé číslo, 0 alebo viac"},
       {kTop, 4, kEnter}, {kTop, 6, kEnter}, {kTop, 1, -1, kEnter, -8, kEnter, 1}, -1, {kTop, 12, kEnter}, {kTop, 1, -1, kEnter, -10}, false, "2"},
      {"box weight kg", "box_projects", "/items/0/weight_grams", Kept::grams, "packing-demo",
       {"Ready to pack", "Pripravené na balenie"},
       {"Box large weight must be a number, 0 or more", "Hmotnosť krabice large musí byť číslo, 0 alebo viac"},
       {kTop, 2, kEnter}, {kTop, 4, kEnter}, box_weight, 1, {kTop, 9, kEnter}, box_weight, true, "8"},
  };
  const std::array<std::string, 2> saved = {"Saved", "Uložené"};
  int run = 0;
  for (const auto& f : fields) {
    for (const int language : {0, 1}) {
      const std::string where = f.name + (language == 0 ? " (en)" : " (sk)");
      const auto in_language = [&](std::string text) {
        if (language == 1) std::replace(text.begin(), text.end(), '.', ',');
        return text;
      };
      PageWindow window(display.name, dir.path() / ("data-" + std::to_string(++run)));
      ASSERT_TRUE(window.app.started() && window.x != nullptr);
      ASSERT_TRUE(window.mapped()) << where << ": no window was mapped; " << account(window.app);
      const auto shows = [&](const std::string& line) {
        return [&, line](const std::string& text) { return has_line(text, f.project) && text.find(line) != std::string::npos; };
      };
      // A page still loading takes no keys: the first workspace's order is seen first.
      std::string page = window.page_when([](const std::string& t) { return has_line(t, "sample-order") && has_line(t, "Ready to nest"); });
      window.go(f.workspace);
      page = window.page_when(shows(f.ready[0]));
      ASSERT_TRUE(shows(f.ready[0])(page)) << where << ": the workspace is not shown; it reads: " << page;
      if (language == 1) window.go(f.slovak);
      page = window.page_when(shows(f.ready[language]));
      ASSERT_TRUE(shows(f.ready[language])(page)) << where << ": the page is not in the language; it reads: " << page;
      window.go(f.reach);
      ASSERT_EQ(window.copied(), in_language(f.initial)) << where << ": the keys did not reach the field";
      // The order as loaded is stored first (a refused entry must leave it so), and the way back
      // from saving reaches the field again.
      window.go({f.away});
      window.go(f.save);
      page = window.page_when([&](const std::string& t) { return has_line(t, saved[language]); });
      ASSERT_TRUE(has_line(page, saved[language])) << where << ": the order was not saved; it reads: " << page;
      window.go(f.back);
      ASSERT_EQ(window.copied(), in_language(f.initial)) << where << ": the keys did not come back to the field";
      for (const auto& e : entries) {
        const std::string label = where + " typed as \"" + e.typed + "\"";
        const std::string before = window.stored(f.table);
        const auto& held = f.kept == Kept::grams ? e.grams : e.micros;
        const bool kept = f.kept != Kept::whole && held.has_value();
        // Typed over the field's text and left by Enter, which keeps the focus in the field.
        press(window.x, XK_a, XK_Control_L);
        type_text(window.x, e.typed);
        press(window.x, XK_Return);
        const std::string& number = f.kept == Kept::grams ? e.shown_kg : e.shown;
        EXPECT_EQ(window.copied(), number.empty() ? e.typed : in_language(number)) << label << ": the field shows another text";
        window.go({f.away});
        page = window.page_when([&](const std::string& t) {
          return t.find(f.refusal[language]) != std::string::npos || t.find(f.ready[language]) != std::string::npos;
        });
        // Saved, and waited for until the save has ended (the page takes no keys meanwhile): a
        // refused save shows the refusal once more, a kept entry reads "Saved". An entry that
        // keeps the stored value reads "Saved" at once and leaves nothing to save.
        if (f.saves_each && !(kept && has_line(page, saved[language]))) {
          const auto shown = occurrences(page, f.refusal[language]);
          window.go(f.save);
          page = window.page_when([&](const std::string& t) {
            return occurrences(t, f.refusal[language]) > shown || (shown == 0 && has_line(t, saved[language]));
          });
        }
        if (kept) {
          EXPECT_EQ(page.find(f.refusal[language]), std::string::npos) << label << " was refused";
          const auto order = nlohmann::json::parse(window.stored(f.table), nullptr, false);
          const nlohmann::json::json_pointer at(f.pointer);
          EXPECT_TRUE(!order.is_discarded() && order.contains(at) && order[at] == *held)
              << label << " was stored as " << (order.is_discarded() || !order.contains(at) ? "nothing" : order[at].dump()) << ", not " << *held;
        } else {
          EXPECT_NE(page.find(f.refusal[language]), std::string::npos) << label << ": the page does not name the field; it reads: " << page;
          EXPECT_EQ(window.stored(f.table), before) << label << " changed the stored order";
        }
        window.go(f.saves_each ? f.back : KeyPath{-f.away});
      }
    }
  }
}

#endif  // BRIVANE_HAVE_XTEST

#else

TEST(WindowTest, OpensOnTheServedPageUnderAVirtualDisplay) { GTEST_SKIP() << "built without X11"; }

#endif

TEST(WindowStorageTest, TheFolderIsMadeOrNarrowedToTheOwnerAlone) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("brivane-window-storage-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  // Made fresh, with the components it needs.
  ASSERT_TRUE(desktop::make_window_storage(root / "fresh" / "window"));
  EXPECT_EQ(mode(root / "fresh" / "window"), fs::perms::owner_all);
  // Left 0755 by an earlier start.
  fs::create_directories(root / "old" / "window");
  fs::permissions(root / "old" / "window", fs::perms(0755), fs::perm_options::replace);
  ASSERT_TRUE(desktop::make_window_storage(root / "old" / "window"));
  EXPECT_EQ(mode(root / "old" / "window"), fs::perms::owner_all);
  // A link is never followed: its target keeps its mode and the storage stays in memory.
  fs::create_directories(root / "elsewhere");
  fs::permissions(root / "elsewhere", fs::perms(0755), fs::perm_options::replace);
  fs::create_directory_symlink(root / "elsewhere", root / "linked");
  EXPECT_FALSE(desktop::make_window_storage(root / "linked"));
  EXPECT_EQ(mode(root / "elsewhere"), fs::perms(0755));
  fs::remove_all(root);
}

}  // namespace
}  // namespace desktop_test
