/*
 * Asks the desktop portal over D-Bus for a screenshot and decodes the PNG file it names. The
 * method call returns only the path of a request object; the outcome comes later as a Response
 * signal, which is stored in an Answer that the waiting loop watches. A private main context, made
 * the thread default before subscribing, carries both that signal and the timeout, so both
 * callbacks run on the calling thread. One deadline governs the call and the wait after it.
 */
#include "platform/portal_screenshot_linux.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "platform/png_decode.hpp"

namespace tarnwick::platform {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

using GErrorPtr = std::unique_ptr<GError, decltype(&g_error_free)>;
using GVariantPtr = std::unique_ptr<GVariant, decltype(&g_variant_unref)>;
using GCharPtr = std::unique_ptr<gchar, decltype(&g_free)>;
using ContextPtr = std::unique_ptr<GMainContext, decltype(&g_main_context_unref)>;

// A connection of our own rather than the process-wide one: that one ends the
// process when the bus goes away, and this one is closed when the request is over.
struct ConnectionCloser {
  void operator()(GDBusConnection* connection) const {
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, ConnectionCloser>;

std::string errorText(GError* error, const char* fallback) {
  if (!error || !error->message || !*error->message) return fallback;
  // "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: ..." reads better without its prefix.
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  return error->message;
}

// Signals reach the main context that was the thread default when subscribing.
struct ThreadDefaultContext {
  GMainContext* context;
  explicit ThreadDefaultContext(GMainContext* c) : context(c) { g_main_context_push_thread_default(context); }
  ~ThreadDefaultContext() { g_main_context_pop_thread_default(context); }
  // A copy would pop the same context a second time.
  ThreadDefaultContext(const ThreadDefaultContext&) = delete;
  ThreadDefaultContext& operator=(const ThreadDefaultContext&) = delete;
};

// Filled by the two callbacks and read by the loop in portalScreenshot, all on one thread, so it
// needs no lock.
struct Answer {
  bool done = false;
  bool timedOut = false;
  // Anything but 0 and 1 ends as "screenshot failed", so this starting value cannot pass for
  // success.
  guint32 response = 2;
  GVariantPtr results{nullptr, g_variant_unref};
};

void onResponse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                GVariant* parameters, gpointer data) {
  auto* answer = static_cast<Answer*>(data);
  // The first answer wins, and later signals leave it untouched. The type is tested before
  // unpacking because g_variant_get requires a value that matches its format.
  if (answer->done || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &answer->response, &results);
  // The @ in the format yields a reference of our own to the dictionary, which this pointer now
  // releases.
  answer->results.reset(results);
  answer->done = true;
}

class ResponseSubscription {
 public:
  ResponseSubscription(GDBusConnection* connection, const std::string& path, Answer* answer)
      : connection_(connection),
        id_(g_dbus_connection_signal_subscribe(connection, kPortalName, "org.freedesktop.portal.Request",
                                               "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                               onResponse, answer, nullptr)) {}
  // Needs the connection, so a subscription has to be destroyed before it; portalScreenshot
  // ensures this by declaring the connection first.
  ~ResponseSubscription() { g_dbus_connection_signal_unsubscribe(connection_, id_); }
  ResponseSubscription(const ResponseSubscription&) = delete;
  ResponseSubscription& operator=(const ResponseSubscription&) = delete;

 private:
  GDBusConnection* connection_;
  guint id_;
};

gboolean onTimeout(gpointer data) {
  static_cast<Answer*>(data)->timedOut = true;
  // Removing the source makes the timer fire only once.
  return G_SOURCE_REMOVE;
}

struct SourceRemover {
  void operator()(GSource* source) const {
    // Does no harm after the timer has fired and removed itself. Before that, it detaches the
    // timer while the Answer it points to still exists.
    g_source_destroy(source);
    g_source_unref(source);
  }
};
using SourcePtr = std::unique_ptr<GSource, SourceRemover>;

std::expected<RgbaImage, std::string> readScreenshotFile(GVariant* results) {
  const gchar* uri = nullptr;
  // The "&s" format borrows the string, so uri is valid only as long as results is.
  if (!results || !g_variant_lookup(results, "uri", "&s", &uri))
    return std::unexpected("screenshot failed: the portal named no file");
  GError* raw = nullptr;
  GCharPtr path(g_filename_from_uri(uri, nullptr, &raw), g_free);
  GErrorPtr error(raw, g_error_free);
  if (!path) return std::unexpected(std::string("the portal's screenshot is not a local file: ") + uri);

  gchar* contents = nullptr;
  gsize length = 0;
  // raw is still null here, as GLib requires of an error argument, because the path was converted
  // without an error.
  if (!g_file_get_contents(path.get(), &contents, &length, &raw)) {
    error.reset(raw);
    return std::unexpected(errorText(error.get(), "cannot read the portal's screenshot"));
  }
  GCharPtr owned(contents, g_free);
  auto image = decodePng(std::string_view(contents, length));
  if (!image) return std::unexpected("the portal's screenshot " + std::string(path.get()) + " is " + image.error());
  return image;
}

}  // namespace

std::string portalRequestPath(std::string_view uniqueName, std::string_view token) {
  std::string sender(uniqueName.starts_with(':') ? uniqueName.substr(1) : uniqueName);
  // A D-Bus object path allows no dots in its elements, hence the underscores.
  std::replace(sender.begin(), sender.end(), '.', '_');
  return std::string(kPortalPath) + "/request/" + sender + "/" + std::string(token);
}

std::expected<RgbaImage, std::string> portalScreenshot(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  ContextPtr context(g_main_context_new(), g_main_context_unref);
  // Declared ahead of the connection, subscription and timer, so it is undone after all of them
  // are gone.
  ThreadDefaultContext threadDefault(context.get());

  GError* raw = nullptr;
  GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw), g_free);
  GErrorPtr error(raw, g_error_free);
  if (!address) return std::unexpected(errorText(error.get(), "no session bus"));
  ConnectionPtr connection(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw));
  error.reset(raw);
  if (!connection) return std::unexpected(errorText(error.get(), "cannot connect to the session bus"));

  // Each request needs a token of its own on this connection.
  static std::atomic<unsigned> requests{0};
  // The counter is atomic, so two threads capturing at once still get different numbers.
  const std::string token = "tarnwick" + std::to_string(++requests);
  std::string handle = portalRequestPath(g_dbus_connection_get_unique_name(connection.get()), token);

  // Subscribed before the call: the portal may answer before its reply to the call arrives.
  Answer answer;
  auto subscription = std::make_unique<ResponseSubscription>(connection.get(), handle, &answer);

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
  auto remaining = [&] {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Once the deadline has passed the count is zero or negative. It is raised to 1 because -1
    // would select GDBus's default timeout, and a negative value cast to guint for the timer would
    // become a very long wait.
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(ms.count(), 1, G_MAXINT));
  };
  // g_variant_new uses up the builder and the call takes over the floating parameters, so neither
  // is freed here.
  GVariantPtr reply(g_dbus_connection_call_sync(connection.get(), kPortalName, kPortalPath,
                                                "org.freedesktop.portal.Screenshot", "Screenshot",
                                                g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"),
                                                G_DBUS_CALL_FLAGS_NONE, remaining(), nullptr, &raw),
                    g_variant_unref);
  error.reset(raw);
  if (!reply) return std::unexpected(errorText(error.get(), "the screenshot portal refused the request"));

  // Portals older than the handle_token convention answer on a path of their own choosing.
  const gchar* returned = nullptr;
  g_variant_get(reply.get(), "(&o)", &returned);
  if (handle != returned) {
    handle = returned;
    // The new subscription is made before the old one is dropped, and both write to the same
    // answer.
    subscription = std::make_unique<ResponseSubscription>(connection.get(), handle, &answer);
  }

  SourcePtr timer(g_timeout_source_new(static_cast<guint>(remaining())));
  g_source_set_callback(timer.get(), onTimeout, &answer, nullptr);
  // The blocking iterations below wake only for sources of this context; without the timer in it,
  // a silent portal would hold the loop for ever.
  g_source_attach(timer.get(), context.get());
  while (!answer.done && !answer.timedOut) g_main_context_iteration(context.get(), TRUE);

  if (!answer.done) {
    // Take down whatever the portal may still be showing for this request.
    g_dbus_connection_call(connection.get(), kPortalName, handle.c_str(), "org.freedesktop.portal.Request", "Close",
                           nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    // Close is sent without waiting for a reply, so it may still be queued; the flush gets it out
    // before the connection is closed on return.
    g_dbus_connection_flush_sync(connection.get(), nullptr, nullptr);
    // 60000 reads as "60 s", 1500 as "1500 ms".
    const auto ms = timeout.count();
    return std::unexpected("the screenshot portal did not answer within " +
                           (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms"));
  }
  if (answer.response == 1) return std::unexpected("screenshot cancelled");
  if (answer.response != 0) return std::unexpected("screenshot failed");
  // The results stay owned by the answer, which outlives this call and the uri borrowed from them.
  return readScreenshotFile(answer.results.get());
}

}  // namespace tarnwick::platform
