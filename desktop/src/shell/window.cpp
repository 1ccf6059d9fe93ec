// The WebKitGTK window of the application.
#include "desktop/window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>

#include "desktop/download.hpp"
#include "platform/dir_lock.hpp"

namespace desktop {

namespace {

struct WindowRun {
  std::string origin;
  std::function<void()> started;
};

// Only the served origin may be shown; links elsewhere are not followed and open no window.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       gpointer data) {
  const auto* run = static_cast<const WindowRun*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const std::string uri = webkit_uri_request_get_uri(request);
    // The page's own object links (its downloads) count as its origin.
    const bool own = uri.rfind(run->origin + "/", 0) == 0 || uri == run->origin ||
                     uri.rfind("blob:" + run->origin + "/", 0) == 0;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !own) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// A download goes to the user's download folder under a plain base name of what the page
// suggested, never over an existing file.
gboolean decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (folder == nullptr) folder = g_get_home_dir();
  const std::filesystem::path target =
      unused_download_path(folder, safe_download_name(suggested != nullptr ? suggested : ""));
  gchar* uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
  if (uri == nullptr) {
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), nullptr);
}

gboolean on_started(gpointer data) {
  auto* run = static_cast<WindowRun*>(data);
  if (run->started) run->started();
  return G_SOURCE_REMOVE;
}

}  // namespace

std::filesystem::path window_storage_dir(const std::filesystem::path& data_dir) { return data_dir / "window"; }

namespace {
constexpr const char* kPortFile = "port";
}  // namespace

std::optional<std::uint16_t> remembered_window_port(const std::filesystem::path& data_dir) {
  std::ifstream in(window_storage_dir(data_dir) / kPortFile);
  std::string text;
  if (!std::getline(in, text)) return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

bool make_window_storage(const std::filesystem::path& folder) {
  if (!platform::create_private_directories(folder)) return false;
  // The page's drafts are the user's own: a folder left readable by an earlier version is
  // narrowed too (never through a link).
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(folder, ec);
  if (ec || !std::filesystem::is_directory(status)) return false;
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
  return !ec;
}

bool remember_window_port(const std::filesystem::path& data_dir, std::uint16_t port) {
  const auto folder = window_storage_dir(data_dir);
  if (!make_window_storage(folder)) return false;
  std::error_code ec;
  // Written beside and renamed: a start that reads it meanwhile sees the old or the new port.
  const auto target = folder / kPortFile;
  const auto partial = folder / "port.partial";
  {
    std::ofstream out(partial, std::ios::trunc);
    out << port << '\n';
    if (!out.flush()) return false;
  }
  std::filesystem::rename(partial, target, ec);
  return !ec;
}

bool window_available() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

bool run_window(const WindowConfig& config, const std::string& url, const std::string& origin,
                const std::optional<std::filesystem::path>& storage, const std::function<void()>& started) {
  // A display that is still starting refuses its first connections: try it for a few seconds
  // before the program runs without a window.
  bool opened = gtk_init_check(nullptr, nullptr);
  for (int attempt = 0; !opened && attempt < 20; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    opened = gtk_init_check(nullptr, nullptr);
  }
  if (!opened) {
    const char* name = std::getenv("DISPLAY");
    std::cerr << "Could not open the display " << (name != nullptr ? name : "") << "; no window is shown."
              << std::endl;
    return false;
  }
  WindowRun run{origin, started};

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  GdkGeometry limits{};
  limits.min_width = config.min_width;
  limits.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);
  const auto icon = window_icon_rgba();
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, kWindowIconSize,
                                               kWindowIconSize, kWindowIconSize * 4, nullptr, nullptr);
  gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
  g_object_unref(pixbuf);

  // The page's storage lives in the data directory; cookies are never given a file, so the
  // token's cookie stays in memory and ends with the process.
  WebKitWebsiteDataManager* data = nullptr;
  if (storage && make_window_storage(*storage)) {
    const std::string base = (*storage / "data").string();
    const std::string cache = (*storage / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(),
                                           nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), &run);
  g_signal_connect(context, "download-started", G_CALLBACK(download_started), nullptr);

  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  g_idle_add(on_started, &run);
  gtk_main();
  g_object_unref(context);
  g_object_unref(data);
  return true;
}

}  // namespace desktop
