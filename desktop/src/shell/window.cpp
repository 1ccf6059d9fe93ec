// The WebKitGTK window of the application.
#include "desktop/window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "desktop/download.hpp"
#include "platform/dir_lock.hpp"

namespace desktop {

namespace {

// The work area of the screen the window opens on: the primary monitor, else the first.
std::optional<WindowSize> screen_work_area() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return WindowSize{area.width, area.height};
}

// The leave question of a page with unsaved work, as the window asks it when the page gives no
// texts of its own (a page that answers only through its leave-page handler).
struct LeaveTexts {
  std::string question = "Leave with unsaved changes?";
  std::string detail = "Changes that are not saved may be lost.";
  std::string stay = "Stay";
  std::string leave = "Leave";
};

// The page's answer to "is anything unsaved?", with the question in its own language; null from
// a page that does not answer.
constexpr const char* kUnsavedStateScript =
    "typeof window.brivane_leave_question === 'function' ? window.brivane_leave_question() : null";
// How long the page may take to answer before the window falls back on its leave-page handler:
// that is for a page whose scripts have stopped, so the wait is long enough that a live page on a
// busy machine still answers for itself (the fallback asks nothing of a page never clicked in).
constexpr guint kAnswerWaitSeconds = 20;

// The buttons of the page's confirmation box, in the page's language: the page tells them whenever
// its language changes (a page that never does keeps the English ones). The page waits while the
// box is open, so they cannot be asked for then.
struct DialogTexts {
  std::string ok = "OK";
  std::string cancel = "Cancel";
};

// The channel on which the page tells the window its dialog texts.
constexpr const char* kDialogTextsChannel = "brivane_dialog_texts";

struct WindowRun {
  std::string origin;
  std::function<void()> started;
  std::string title;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // The page's leave-page question while it is shown (none when the window asks on its own
  // after the page's answer), and the dialog that shows either.
  WebKitScriptDialog* leave_question = nullptr;
  GtkWidget* question_dialog = nullptr;
  DialogTexts dialog_texts;
  // The page is being asked for its unsaved state, and the wait for its answer.
  GCancellable* asking = nullptr;
  guint answer_wait = 0;
  // The page allowed the close: it is being unloaded on the way out.
  bool leaving = false;
  guint unload_wait = 0;
};

constexpr const char* kBlankPage = "about:blank";
// How long the page's unload may take before the window closes without waiting for it.
constexpr guint kUnloadWaitSeconds = 5;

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
    const bool unloading = run->leaving && uri == kBlankPage;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || (!own && !unloading)) {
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

// A text as a JavaScript string literal: quotes, backslashes and control characters escaped.
std::string script_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || c == '<') {
      constexpr char hex[] = "0123456789abcdef";
      out += "\\u00";
      out += hex[u >> 4];
      out += hex[u & 15];
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

constexpr const char* kDownloadFailed = "brivane-download-failed";

void download_failed(WebKitDownload* download, GError*, gpointer) {
  g_object_set_data(G_OBJECT(download), kDownloadFailed, GINT_TO_POINTER(1));
}

// The window saves a download without asking where: the page is told the saved file's path, so
// that it can say where the file went.
void download_finished(WebKitDownload* download, gpointer) {
  if (g_object_get_data(G_OBJECT(download), kDownloadFailed) != nullptr) return;
  WebKitWebView* view = webkit_download_get_web_view(download);
  const gchar* destination = webkit_download_get_destination(download);
  if (view == nullptr || destination == nullptr) return;
  std::string path = destination;
  if (path.rfind("file://", 0) == 0) {
    gchar* file = g_filename_from_uri(destination, nullptr, nullptr);
    if (file == nullptr) return;
    path = file;
    g_free(file);
  }
  const std::string script =
      "window.dispatchEvent(new CustomEvent('brivane-download-saved', { detail: " + script_string(path) + " }));";
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(download_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(download_finished), nullptr);
}

// Closes the window once the wait for the page's unload is over (its timer ends it at the latest).
gboolean close_window(gpointer data) {
  auto* run = static_cast<WindowRun*>(data);
  run->unload_wait = 0;
  if (run->window != nullptr) {
    GtkWidget* window = run->window;
    run->window = nullptr;
    gtk_widget_destroy(window);
  }
  return G_SOURCE_REMOVE;
}

void close_window_now(WindowRun* run) {
  if (run->unload_wait != 0) g_source_remove(run->unload_wait);
  close_window(run);
}

// The close is allowed. Closing the view alone would end the process before the page's unload
// handlers ran (and with them the draft write), so the page is first navigated away from, which
// runs them; the window closes once the blank page has loaded, or after a few seconds when the
// page does not get there.
void leave_page(WindowRun* run) {
  if (run->leaving) return;
  run->leaving = true;
  run->unload_wait = g_timeout_add_seconds(kUnloadWaitSeconds, close_window, run);
  webkit_web_view_load_uri(run->view, kBlankPage);
}

void stop_asking(WindowRun* run) {
  if (run->answer_wait != 0) g_source_remove(run->answer_wait);
  run->answer_wait = 0;
  if (run->asking != nullptr) {
    g_cancellable_cancel(run->asking);
    g_object_unref(run->asking);
    run->asking = nullptr;
  }
}

void leave_answered(GtkDialog* dialog, gint response, gpointer data) {
  auto* run = static_cast<WindowRun*>(data);
  // Anything but "Leave" (the dialog closed, Escape) keeps the page, as staying is the safe answer.
  const bool leave = response == GTK_RESPONSE_ACCEPT;
  run->question_dialog = nullptr;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (run->leave_question != nullptr) {
    webkit_script_dialog_confirm_set_confirmed(run->leave_question, leave);
    webkit_script_dialog_close(run->leave_question);
    webkit_script_dialog_unref(run->leave_question);
    run->leave_question = nullptr;
  } else if (leave) {
    leave_page(run);
  }
}

// A button label whose first letter answers with Alt; the text's own underscores stay plain.
std::string mnemonic_label(std::string_view text) {
  std::string out = "_";
  for (const char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// The leave question as the window's own dialog, answered without blocking the loop.
void ask_leave(WindowRun* run, const LeaveTexts& texts) {
  GtkWidget* question = gtk_message_dialog_new(GTK_WINDOW(run->window), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                               GTK_BUTTONS_NONE, "%s", texts.question.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(question), "%s", texts.detail.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(question), mnemonic_label(texts.stay).c_str(), GTK_RESPONSE_CANCEL,
                         mnemonic_label(texts.leave).c_str(), GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_CANCEL);
  gtk_window_set_title(GTK_WINDOW(question), run->title.c_str());
  run->question_dialog = question;
  g_signal_connect(question, "response", G_CALLBACK(leave_answered), run);
  gtk_widget_show_all(question);
}

// The page could not answer for itself: it is asked through its leave-page handler instead,
// which the view runs before it allows the close (the view's "close").
void ask_through_leave_handler(WindowRun* run) {
  stop_asking(run);
  webkit_web_view_try_close(run->view);
}

gboolean answer_overdue(gpointer data) {
  auto* run = static_cast<WindowRun*>(data);
  run->answer_wait = 0;
  ask_through_leave_handler(run);
  return G_SOURCE_REMOVE;
}

// A text property of the page's answer, when it is a text that is not empty.
void take_text(JSCValue* answer, const char* name, std::string& into) {
  JSCValue* value = jsc_value_object_get_property(answer, name);
  if (value != nullptr && jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    if (text != nullptr && *text != '\0') into = text;
    g_free(text);
  }
  if (value != nullptr) g_object_unref(value);
}

void unsaved_state_answered(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  JSCValue* answer = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  // A cancelled question belongs to a wait that is over, perhaps to a window already gone.
  if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    return;
  }
  auto* run = static_cast<WindowRun*>(data);
  std::optional<bool> unsaved;
  LeaveTexts texts;
  if (answer != nullptr && jsc_value_is_object(answer)) {
    JSCValue* flag = jsc_value_object_get_property(answer, "unsaved");
    if (flag != nullptr && jsc_value_is_boolean(flag)) unsaved = jsc_value_to_boolean(flag);
    if (flag != nullptr) g_object_unref(flag);
    take_text(answer, "question", texts.question);
    take_text(answer, "detail", texts.detail);
    take_text(answer, "stay", texts.stay);
    take_text(answer, "leave", texts.leave);
  }
  if (answer != nullptr) g_object_unref(answer);
  if (error != nullptr) g_error_free(error);
  if (run->window == nullptr || run->leaving) return;
  if (!unsaved.has_value()) {
    ask_through_leave_handler(run);
    return;
  }
  stop_asking(run);
  if (*unsaved) {
    ask_leave(run, texts);
  } else {
    leave_page(run);
  }
}

// A close request (the window manager's, or the title bar's button) first asks the page whether
// it holds unsaved work, whatever the user last did in it; with unsaved work the window asks the
// user in the page's language. Either way the page is then unloaded, which runs its unload
// handlers (they write its draft), and the window closes.
gboolean close_requested(GtkWidget*, GdkEvent*, gpointer data) {
  auto* run = static_cast<WindowRun*>(data);
  if (run->question_dialog != nullptr) {
    gtk_window_present(GTK_WINDOW(run->question_dialog));
  } else if (run->leaving) {
    // Asked again while the page unloads on the way out: the user does not want to wait.
    close_window_now(run);
  } else if (run->asking == nullptr) {
    run->asking = g_cancellable_new();
    run->answer_wait = g_timeout_add_seconds(kAnswerWaitSeconds, answer_overdue, run);
    webkit_web_view_evaluate_javascript(run->view, kUnsavedStateScript, -1, nullptr, nullptr, run->asking,
                                        unsaved_state_answered, run);
  }
  return TRUE;
}

void unload_progress(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* run = static_cast<WindowRun*>(data);
  if (run->leaving && event == WEBKIT_LOAD_FINISHED) close_window_now(run);
}

// The page allowed the close through its leave-page handler.
void page_closed(WebKitWebView*, gpointer data) { leave_page(static_cast<WindowRun*>(data)); }

// The page's confirmation box (and its notes) answered: the page goes on with the answer.
void box_answered(GtkDialog* box, gint response, gpointer data) {
  auto* question = static_cast<WebKitScriptDialog*>(data);
  if (webkit_script_dialog_get_dialog_type(question) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(question, response == GTK_RESPONSE_OK);
  }
  gtk_widget_destroy(GTK_WIDGET(box));
  webkit_script_dialog_close(question);
  webkit_script_dialog_unref(question);
}

// The page's confirmation box as the window's own dialog: titled with the application's name, its
// buttons in the page's language; closing it (Escape) answers "Cancel".
void ask_confirmation(WindowRun* run, WebKitScriptDialog* question) {
  const bool confirm = webkit_script_dialog_get_dialog_type(question) == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(run->window), GTK_DIALOG_MODAL,
                                          confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                                          webkit_script_dialog_get_message(question));
  if (confirm) {
    gtk_dialog_add_button(GTK_DIALOG(box), mnemonic_label(run->dialog_texts.cancel).c_str(), GTK_RESPONSE_CANCEL);
  }
  gtk_dialog_add_button(GTK_DIALOG(box), mnemonic_label(run->dialog_texts.ok).c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  gtk_window_set_title(GTK_WINDOW(box), run->title.c_str());
  gtk_window_set_destroy_with_parent(GTK_WINDOW(box), TRUE);
  g_signal_connect(box, "response", G_CALLBACK(box_answered), webkit_script_dialog_ref(question));
  gtk_widget_show_all(box);
}

// The page's questions are the window's own dialogs: its leave-page question, and its
// confirmation box and notes; a prompt keeps the web view's own presentation.
gboolean script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* run = static_cast<WindowRun*>(data);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM || type == WEBKIT_SCRIPT_DIALOG_ALERT) {
    ask_confirmation(run, dialog);
    return TRUE;
  }
  if (type != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;
  if (run->leaving) {
    // The user has already answered: the unload on the way out asks nothing again.
    webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
    return TRUE;
  }
  if (run->question_dialog != nullptr) {
    // One question at a time: a second one is answered as the first will be, staying for now.
    webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
    return TRUE;
  }
  run->leave_question = webkit_script_dialog_ref(dialog);
  ask_leave(run, LeaveTexts{});
  return TRUE;
}

// The page's dialog texts in its language: an object of texts, each kept when it is one. Only the
// served page speaks for itself.
void dialog_texts_told(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data) {
  auto* run = static_cast<WindowRun*>(data);
  const gchar* uri = webkit_web_view_get_uri(run->view);
  if (uri == nullptr || std::string_view(uri).rfind(run->origin + "/", 0) != 0) return;
  JSCValue* texts = webkit_javascript_result_get_js_value(message);
  if (texts == nullptr || !jsc_value_is_object(texts)) return;
  take_text(texts, "ok", run->dialog_texts.ok);
  take_text(texts, "cancel", run->dialog_texts.cancel);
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

WindowSize fitted_window_size(const WindowConfig& config, std::optional<WindowSize> work_area) {
  WindowSize size{config.width, config.height};
  if (work_area && work_area->width > 0 && work_area->height > 0) {
    size.width = std::min(size.width, work_area->width);
    size.height = std::min(size.height, work_area->height);
  }
  return {std::max(size.width, config.min_width), std::max(size.height, config.min_height)};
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
  WindowRun run{origin, started, config.title};

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  const WindowSize size = fitted_window_size(config, screen_work_area());
  gtk_window_set_default_size(GTK_WINDOW(window), size.width, size.height);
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

  run.window = window;
  run.view = WEBKIT_WEB_VIEW(view);
  g_signal_connect(view, "script-dialog", G_CALLBACK(script_dialog), &run);
  WebKitUserContentManager* contents = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view));
  g_signal_connect(contents, (std::string("script-message-received::") + kDialogTextsChannel).c_str(),
                   G_CALLBACK(dialog_texts_told), &run);
  webkit_user_content_manager_register_script_message_handler(contents, kDialogTextsChannel);
  g_signal_connect(view, "close", G_CALLBACK(page_closed), &run);
  g_signal_connect(view, "load-changed", G_CALLBACK(unload_progress), &run);

  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "delete-event", G_CALLBACK(close_requested), &run);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  g_idle_add(on_started, &run);
  gtk_main();
  stop_asking(&run);
  g_object_unref(context);
  g_object_unref(data);
  return true;
}

}  // namespace desktop
