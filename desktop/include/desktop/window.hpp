// File: desktop/window.hpp
// The application window: a WebKitGTK web view on the served page; navigation away from the
// page's own origin is refused. The page's storage (theme, drafts, time limits) is kept in the
// data directory, under an origin that stays the same from one start to the next: the window
// serves on the port it used last time whenever that port is free. Cookies (the token among
// them) stay in memory and end with the process. A close request asks the page whether it holds
// unsaved work (its `brivane_leave_question`), and the user in the page's own words when it does.
// The page's confirmation box is the window's own dialog, titled with the application's name, its
// buttons in the texts the page tells on the "brivane_dialog_texts" script message channel
// whenever its language changes (the page waits while the box is open and cannot be asked then).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "desktop/app.hpp"

namespace desktop {

// The window icon: 32 x 32 RGBA pixels (4096 bytes), rows top to bottom.
inline constexpr int kWindowIconSize = 32;
[[nodiscard]] std::span<const std::uint8_t> window_icon_rgba();

// Where the window keeps the page's storage, under the data directory.
[[nodiscard]] std::filesystem::path window_storage_dir(const std::filesystem::path& data_dir);
// Makes the storage folder (0700) or narrows an existing one to 0700; false when it cannot be
// made private (the window then keeps the page's storage in memory).
bool make_window_storage(const std::filesystem::path& folder);
// The port the window served on last time (kept in the storage folder), when one was recorded.
[[nodiscard]] std::optional<std::uint16_t> remembered_window_port(const std::filesystem::path& data_dir);
// Records `port` for the next start; false when it cannot be written.
bool remember_window_port(const std::filesystem::path& data_dir, std::uint16_t port);

// The first size of the window: the configured one, made to fit the screen's work area (the
// screen less its panels) when that is smaller, but never below the minimum size.
struct WindowSize {
  int width = 0;
  int height = 0;
};
[[nodiscard]] WindowSize fitted_window_size(const WindowConfig& config, std::optional<WindowSize> work_area);

// True when a window can be opened here (a display is reachable).
[[nodiscard]] bool window_available();

// Opens the window on `url`, calls `started` once the event loop runs (the window exists), and
// runs the loop until the window is closed. Returns false when no window could be made.
// `storage` is the folder of the page's storage (none: in memory only).
bool run_window(const WindowConfig& config, const std::string& url, const std::string& origin,
                const std::optional<std::filesystem::path>& storage, const std::function<void()>& started);

}  // namespace desktop
