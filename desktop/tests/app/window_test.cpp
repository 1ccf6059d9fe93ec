// The window under a virtual X display: it must show the served page, its scripts having run
// and reached the native side (the test page paints its panel only after a health reply).
#include <gtest/gtest.h>

#include <algorithm>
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
  EXPECT_GT(last->panel * 16, 400'000u) << "the page's panel is not shown";
  EXPECT_GT(last->distinct, 3u) << "the screen is blank";
  EXPECT_FALSE(app.read_line(1ms).has_value()) << "a window run prints no address";
}

#else

TEST(WindowTest, OpensOnTheServedPageUnderAVirtualDisplay) { GTEST_SKIP() << "built without X11"; }

#endif

}  // namespace
}  // namespace desktop_test
