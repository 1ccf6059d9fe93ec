// The window under a virtual X display: it must show the served page, its scripts having run
// and reached the native side (the test page paints its panel only after a health reply).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "../support/child_process.hpp"
#include "../support/shell_fixture.hpp"

// Last: the X headers define macros (Success, Status, None) that other headers use as names.
#ifdef BRIVANE_HAVE_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace desktop_test {
namespace {

using namespace std::chrono_literals;

#ifdef BRIVANE_HAVE_X11

struct ScreenStats {
  std::size_t pixels = 0;
  std::size_t panel = 0;     // pixels of the panel colour #39d7a5
  std::size_t distinct = 0;  // colours seen (capped)
};

std::optional<ScreenStats> capture(const std::string& display_name) {
  Display* display = XOpenDisplay(display_name.c_str());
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
        if (seen.size() < 64 && std::find(seen.begin(), seen.end(), p) == seen.end()) seen.push_back(p);
      }
    }
    stats->distinct = seen.size();
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  return stats;
}

TEST(WindowTest, OpensOnTheServedPageUnderAVirtualDisplay) {
  TempDir dir;
  ChildProcess xvfb("/usr/bin/Xvfb", {"-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}, {});
  if (!xvfb.started()) GTEST_SKIP() << "Xvfb is not installed";
  const auto number = xvfb.read_line(10s);
  ASSERT_TRUE(number.has_value()) << "Xvfb did not start";
  const std::string display = ":" + *number;

  ChildProcess app(BRIVANE_TEST_PAGE_APP_PATH, {},
                   {{"DISPLAY", display}, {"WAYLAND_DISPLAY", ""}, {"BRIVANE_DATA_DIR", (dir.path() / "data").string()},
                    {"LIBGL_ALWAYS_SOFTWARE", "1"}});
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
  EXPECT_GT(last->panel * 16, 400'000u) << "the page's panel is not shown; " << app.state();
  EXPECT_GT(last->distinct, 3u) << "the screen is blank";
  EXPECT_FALSE(app.read_line(1ms).has_value()) << "a window run prints no address";
}

TEST(WindowTest, ADownloadIsSavedInTheDownloadFolderUnderAPlainName) {
  TempDir dir;
  const fs::path home = dir.path() / "home";
  const fs::path downloads = home / "Downloads";
  fs::create_directories(downloads);
  fs::create_directories(home / ".config");
  { std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"; }
  ChildProcess xvfb("/usr/bin/Xvfb", {"-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}, {});
  if (!xvfb.started()) GTEST_SKIP() << "Xvfb is not installed";
  const auto number = xvfb.read_line(10s);
  ASSERT_TRUE(number.has_value()) << "Xvfb did not start";

  ChildProcess app(BRIVANE_DOWNLOAD_PAGE_APP_PATH, {},
                   {{"DISPLAY", ":" + *number}, {"WAYLAND_DISPLAY", ""}, {"HOME", home.string()},
                    {"XDG_CONFIG_HOME", (home / ".config").string()},
                    {"BRIVANE_DATA_DIR", (dir.path() / "data").string()}, {"LIBGL_ALWAYS_SOFTWARE", "1"}});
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
  ASSERT_EQ(saved.size(), 1u) << "no download arrived in " << downloads << "; " << app.state();
  const std::string name = saved[0].filename().string();
  EXPECT_TRUE(name.ends_with("p1-plan.svg")) << name;
  EXPECT_EQ(name.find('/'), std::string::npos);
  EXPECT_FALSE(name.starts_with(".")) << name;
  EXPECT_TRUE(std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x20; }));
  // Nothing left the folder.
  EXPECT_FALSE(fs::exists(home / "escaped"));
  EXPECT_FALSE(fs::exists(dir.path() / "escaped"));
}

#else

TEST(WindowTest, OpensOnTheServedPageUnderAVirtualDisplay) { GTEST_SKIP() << "built without X11"; }

#endif

}  // namespace
}  // namespace desktop_test
