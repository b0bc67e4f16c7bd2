#include "host/native_window.hpp"

#include <gtk/gtk.h>
#include <pthread.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>

#include "host/bridge.hpp"
#include "host/call_runner.hpp"
#include "host/call_timing.hpp"
#include "host/content_policy.hpp"
#include "host/native_drop.hpp"
#include "host/page_files.hpp"
#include "host/start_trace.hpp"

namespace tarnwick {
namespace {

constexpr const char* kScheme = "tarnwick";
constexpr const char* kPageHost = "app";
constexpr const char* kPageUrl = "tarnwick://app/";

template <typename T>
struct GObjectDeleter {
  void operator()(T* p) const { g_object_unref(p); }
};
using ErrorPtr = std::unique_ptr<GError, decltype(&g_error_free)>;
using UriPtr = std::unique_ptr<GUri, decltype(&g_uri_unref)>;

// Runs `fn` on the GTK main thread; the one door to the UI from other threads.
template <typename F>
void onMainThread(F fn) {
  auto* heap = new F(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<F*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<F*>(data); });
}

bool isPageUri(const char* uri) {
  if (!uri) return false;
  UriPtr parsed(g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr), g_uri_unref);
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed.get());
  const char* host = g_uri_get_host(parsed.get());
  return scheme && host && g_ascii_strcasecmp(scheme, kScheme) == 0 &&
         g_ascii_strcasecmp(host, kPageHost) == 0 && g_uri_get_port(parsed.get()) == -1 &&
         !g_uri_get_userinfo(parsed.get());
}

// State shared between the GTK thread and the threads that push events. The
// widgets are touched only on the GTK thread; `alive` turns late pushes into
// no-ops once the window has gone.
struct WindowState : HostContext, std::enable_shared_from_this<WindowState> {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<CallRunner> calls;
  std::unique_ptr<CallTiming> timing;  // only while the bridge benchmark runs
  std::atomic<bool> alive{true};
  std::function<bool()> closeNeedsAsking;
  int64_t closeAskedAt = -1;  // monotonic microseconds; GTK thread only

  void emit(std::string_view event, nlohmann::json payload) override {
    emitText(event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }

  void emitOrdered(std::string_view event, const nlohmann::ordered_json& payload) override {
    emitText(event, payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  }

  void emitText(std::string_view event, std::string text) {
    auto self = shared_from_this();
    onMainThread([self, name = std::string(event), text = std::move(text)] {
      if (!self->alive || !self->view) return;
      GVariantDict args;
      g_variant_dict_init(&args, nullptr);
      g_variant_dict_insert(&args, "name", "s", name.c_str());
      g_variant_dict_insert(&args, "payload", "s", text.c_str());
      // The script is fixed; the event travels as arguments, never as code.
      webkit_web_view_call_async_javascript_function(
          self->view, "if (window.__tarnwickDispatch) window.__tarnwickDispatch(name, payload);",
          -1, g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  }

  std::expected<std::vector<std::string>, std::string> openMultipleFilesDialog() override {
    return runChooser("选择文件", GTK_FILE_CHOOSER_ACTION_OPEN);
  }

  std::expected<std::vector<std::string>, std::string> openFolderDialog() override {
    return runChooser("选择文件夹", GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  }

  // Runs a native chooser on the toolkit's thread; several files may be chosen, one folder.
  std::vector<std::string> runChooser(const char* title, GtkFileChooserAction action) {
    auto self = shared_from_this();
    auto promise = std::make_shared<std::promise<std::vector<std::string>>>();
    auto answer = promise->get_future();
    onMainThread([self, promise, title, action] {
      std::vector<std::string> paths;
      if (self->alive && self->window) {
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title, self->window, action, nullptr, nullptr);
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), action == GTK_FILE_CHOOSER_ACTION_OPEN);
        if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
          GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
          for (GSList* f = files; f; f = f->next) {
            paths.emplace_back(static_cast<char*>(f->data));
            g_free(f->data);
          }
          g_slist_free(files);
        }
        g_object_unref(dialog);
      }
      promise->set_value(std::move(paths));
    });
    return answer.get();
  }

  // Files dropped from the desktop wait here until the page names the folder they go to.
  std::mutex dropsMu;
  std::map<std::string, std::vector<std::string>> drops;
  uint64_t dropsMade = 0;

  void keepDrop(std::vector<std::string> paths) {
    std::string id;
    {
      std::lock_guard lock(dropsMu);
      id = "drop-" + std::to_string(++dropsMade);
      drops[id] = std::move(paths);
    }
    emit("NativeDrop", {{"id", id}});
  }

  std::vector<DroppedItem> takeDropped(const std::string& id) override {
    std::lock_guard lock(dropsMu);
    std::vector<DroppedItem> items;
    auto found = drops.find(id);
    if (found == drops.end()) return items;
    for (auto& path : found->second)
      items.push_back({path, std::filesystem::path(path).lexically_normal().filename().string()});
    drops.erase(found);
    return items;
  }

  void leaveFullscreen() override {
    auto self = shared_from_this();
    onMainThread([self] {
      if (self->alive && self->window) gtk_window_unfullscreen(self->window);
    });
  }

  void presentWindow() override {
    auto self = shared_from_this();
    onMainThread([self] {
      if (!self->alive || !self->window) return;
      gtk_widget_show(GTK_WIDGET(self->window));
      gtk_window_deiconify(self->window);
      gtk_window_present(self->window);
    });
  }
};

void serveEmbeddedFile(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const page::PageFile* file = nullptr;
  if (isPageUri(webkit_uri_scheme_request_get_uri(request))) file = page::find(path ? path : "/");
  if (!file) {
    ErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"), g_error_free);
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(file->data, file->size, nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, file->size);
  webkit_uri_scheme_response_set_content_type(response, file->contentType);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // with explicit headers WebKit takes the type from them, not from the call above
  soup_message_headers_append(headers, "Content-Type", file->contentType);
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // The bundler marks the page's script and style as CORS requests; the
  // custom scheme has to vouch for its own origin.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "tarnwick://app");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                      WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!isPageUri(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

void windowOperation(WindowState& state, const nlohmann::json& message, JSCContext* ctx,
                     WebKitScriptMessageReply* reply) {
  std::string op = message.value("window", "");
  JSCValue* result = nullptr;
  GtkWindow* w = state.window;
  if (op == "minimise") {
    gtk_window_iconify(w);
  } else if (op == "toggleMaximise") {
    gtk_window_is_maximized(w) ? gtk_window_unmaximize(w) : gtk_window_maximize(w);
  } else if (op == "fullscreen") {
    message.value("on", false) ? gtk_window_fullscreen(w) : gtk_window_unfullscreen(w);
  } else if (op == "hide") {
    gtk_widget_hide(GTK_WIDGET(w));
  } else if (op == "show") {
    gtk_window_present(w);
  } else if (op == "quit") {
    gtk_main_quit();
  } else if (op == "drag") {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(w)));
    int x = 0, y = 0;
    gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
  } else if (op == "clipboard") {
    bool ok = false;
    if (message.contains("text") && message["text"].is_string()) {
      std::string text = message["text"].get<std::string>();
      gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(),
                             static_cast<gint>(text.size()));
      ok = true;
    }
    result = ctx ? jsc_value_new_boolean(ctx, ok) : nullptr;
  }
  if (!result && ctx) result = jsc_value_new_undefined(ctx);
  if (result) {
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
  } else {
    webkit_script_message_reply_return_error_message(reply, "no script context");
  }
}

gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  // Calls are accepted only from the embedded page.
  if (!state->view || !isPageUri(webkit_web_view_get_uri(state->view)) ||
      !jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "refused");
    return TRUE;
  }
  char* raw = jsc_value_to_string(value);
  std::string message(raw ? raw : "");
  g_free(raw);

  if (message.size() < 4096) {
    auto parsed = nlohmann::json::parse(message, nullptr, false);
    if (parsed.is_object() && parsed.contains("window") && parsed["window"].is_string()) {
      windowOperation(*state, parsed, jsc_value_get_context(value), reply);
      return TRUE;
    }
  }

  static std::once_flag firstCall;
  std::call_once(firstCall, [] { startTrace("first-call"); });
  JSCContext* context = jsc_value_get_context(value);
  g_object_ref(context);
  webkit_script_message_reply_ref(reply);
  auto self = state->shared_from_this();
  CallTiming::Call timed;
  if (state->timing) {
    timed.arrived = CallTiming::Clock::now();
    timed.op = nlohmann::json::parse(message, nullptr, false).value("op", "");
  }
  state->calls->run(std::move(message), [self, reply, context, timed = std::move(timed)](std::string answer) mutable {
    if (self->timing) timed.answered = CallTiming::Clock::now();
    onMainThread([self, reply, context, answer = std::move(answer), timed = std::move(timed)] mutable {
      if (self->timing) timed.onMain = CallTiming::Clock::now();
      JSCValue* result = jsc_value_new_string(context, answer.c_str());
      webkit_script_message_reply_return_value(reply, result);
      g_object_unref(result);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
      if (self->timing) self->timing->add(timed, CallTiming::Clock::now());
    });
  });
  return TRUE;
}

// GTK's accessibility bridge asks the session bus to start the accessibility bus, which
// costs a few processes and a good part of the start. When nothing has started that bus,
// no assistive technology is listening, so the bridge is left out.
void skipUnusedAccessibilityBus() {
  if (g_getenv("NO_AT_BRIDGE")) return;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  GVariant* owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", "org.a11y.Bus"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  gboolean running = TRUE;
  if (owned) {
    g_variant_get(owned, "(b)", &running);
    g_variant_unref(owned);
  }
  g_object_unref(bus);
  if (!running) g_setenv("NO_AT_BRIDGE", "1", FALSE);
}

void traceLoad(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) startTrace("page-committed");
  if (event == WEBKIT_LOAD_FINISHED) startTrace("page-loaded");
}

}  // namespace

std::expected<void, std::string> runNativeWindow(const WindowOptions& options) {
  skipUnusedAccessibilityBus();
  // The setting below keeps the page off GL; these keep WebKit from starting a GL display
  // in this process too (for compositing, or to probe for frames shared as DMA buffers),
  // which under a software driver costs more than drawing the page.
  g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  startTrace("bus-checked");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return std::unexpected(display && *display
                               ? std::string("cannot open display ") + display
                               : std::string("cannot open display: no DISPLAY is set"));
  }

  startTrace("gtk-ready");
  // The context handed to startup must outlive every pusher thread, so the
  // state stays for the life of the process.
  static std::shared_ptr<WindowState> held;
  auto state = held = std::make_shared<WindowState>();
  state->calls = std::make_unique<CallRunner>(*options.bridge);

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, kScheme, serveEmbeddedFile, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  startTrace("context-made");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::tarnwick",
                   G_CALLBACK(onScriptMessage), state.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "tarnwick",
                                                                         nullptr);

  // Compositing on a software GL driver costs a driver start before the first frame
  // and a GL pass on every repaint; the page draws faster without it.
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
      "enable-developer-extras", FALSE, "javascript-can-access-clipboard", FALSE, nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, "settings",
                                            settings, nullptr));
  g_object_unref(settings);
  g_object_unref(context);
  g_object_unref(content);
  startTrace("view-made");
  g_signal_connect(view, "decide-policy", G_CALLBACK(decidePolicy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*,
                                                  gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);

  GdkRGBA background{options.background.r / 255.0, options.background.g / 255.0,
                     options.background.b / 255.0, double(options.background.a)};
  webkit_web_view_set_background_color(view, &background);

  // The web process starts with the load: begin it before anything that can wait.
  state->view = view;
  g_signal_connect(view, "load-changed", G_CALLBACK(traceLoad), nullptr);
  // A benchmark asks the page to time its own calls and to print the figures.
  bool timeBridge = g_getenv("TARNWICK_BRIDGE_TIMING") != nullptr;
  if (timeBridge) state->timing = std::make_unique<CallTiming>();
  if (timeBridge) webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);
  webkit_web_view_load_uri(view, timeBridge ? "tarnwick://app/#bridge-timing" : kPageUrl);
  startTrace("load-started");

  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_default_size(window, options.width, options.height);
  gtk_window_set_decorated(window, options.frameless ? FALSE : TRUE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // Closing the window ends the program at once, once the page has asked about running
  // transfers (or a second close came while it asked).
  state->closeNeedsAsking = options.closeNeedsAsking;
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* self = static_cast<WindowState*>(data);
                     constexpr int64_t kForceWithin = 5 * G_USEC_PER_SEC;
                     const int64_t now = g_get_monotonic_time();
                     if (!self->closeNeedsAsking || !self->closeNeedsAsking()) return FALSE;
                     if (self->closeAskedAt >= 0 && now - self->closeAskedAt < kForceWithin) return FALSE;
                     self->closeAskedAt = now;
                     self->emit("closeRequested", nullptr);
                     return TRUE;
                   }),
                   state.get());
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  state->window = window;
  acceptFileDrops(GTK_WIDGET(view),
                  {.hover = [state](bool over) { state->emit("NativeDrag", {{"over", over}}); },
                   .dropped = [state](std::vector<std::string> paths) { state->keepDrop(std::move(paths)); }});

  if (options.startup) {
    // startup runs on a thread of its own while the page loads
    std::thread([startup = options.startup, state] {
      pthread_setname_np(pthread_self(), "tw-startup");
      startup(state.get());
    }).detach();
  }
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     startTrace("window-mapped");
                     return FALSE;
                   }),
                   nullptr);
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_main();

  state->alive = false;
  state->view = nullptr;
  state->window = nullptr;
  return {};
}

}  // namespace tarnwick

// The entry point that the program looks up when it loads this module.
extern "C" bool tarnwick_run_window(const tarnwick::WindowOptions& options, std::string& error) {
  auto ran = tarnwick::runNativeWindow(options);
  if (!ran) error = ran.error();
  return ran.has_value();
}
