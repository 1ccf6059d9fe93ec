// File: desktop/window.hpp
// The application window: a WebKitGTK web view on the served page, in a data store that lives
// only as long as the process; navigation away from the page's own origin is refused.
#pragma once

#include <functional>
#include <string>

#include "desktop/app.hpp"

namespace desktop {

// True when a window can be opened here (a display is reachable).
[[nodiscard]] bool window_available();

// Opens the window on `url`, calls `started` once the event loop runs (the window exists), and
// runs the loop until the window is closed. Returns false when no window could be made.
bool run_window(const WindowConfig& config, const std::string& url, const std::string& origin,
                const std::function<void()>& started);

}  // namespace desktop
