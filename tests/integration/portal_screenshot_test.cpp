/*
 * Runs the Linux screenshot path against a fake desktop portal that owns the portal's name on the
 * session bus from inside the test process. Portal tests construct a FakePortal with the answer it
 * should give, call the capture code on the test thread, then check the returned image or error
 * and, in some, the calls the fake recorded; one test leaves the fake out to see the bus error.
 * The fake serves on its own thread, so a blocking capture can be answered. Fixture tests skip
 * without a session bus, while the plain TEST cases check path building, session detection and PNG
 * decoding without one.
 */
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <png.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "integration/account_fixture.hpp"
#include "kodo/encoding.hpp"
#include "platform/png_decode.hpp"
#include "platform/png_encode.hpp"
#include "platform/portal_screenshot_linux.hpp"

// Last: Xlib defines macros (Status, None) that clash with C++ names above.
#include <X11/Xlib.h>

namespace tarnwick::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Six distinct colours, so a swapped channel, row or column shows.
platform::RgbaImage knownImage() {
  // Row by row, four bytes a pixel: 3 * 2 * 4 = 24 bytes. Width and height differ, so exchanging
  // them shows too.
  return {3, 2, {255, 0, 0, 255,   0, 255, 0, 255,   0, 0, 255, 255,
                 10, 20, 30, 255,  200, 100, 50, 255, 255, 255, 255, 255}};
}

// Sets or unsets environment variables until destroyed; tests share one process.
class ScopedEnv {
 public:
  // A null value unsets the name. emplace keeps the first entry, so a name listed twice is still
  // restored to what it held before this object existed.
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (auto [name, value] : values) {
      const char* old = std::getenv(name);
      // Copied into a string before setenv runs, because the pointer from getenv may not survive a
      // change to the variable.
      saved_.emplace(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value) setenv(name, value, 1); else unsetenv(name);
    }
  }
  // A name that was unset before is unset again instead of being left as an empty string.
  ~ScopedEnv() {
    for (auto& [name, value] : saved_)
      if (value) setenv(name.c_str(), value->c_str(), 1); else unsetenv(name.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// What the fake portal answers to Screenshot.
struct PortalAnswer {
  // The tests expect 0 to carry a result, 1 to read as cancelled and 2 as failed.
  guint32 response = 0;
  std::string uri;     // the "uri" result; none when empty
  bool silent = false;  // returns the handle but never sends Response
};

// xdg-desktop-portal's Screenshot interface on the session bus, on a thread and
// connection of its own. It sends Response before its reply to the call, so a
// caller that subscribes only after the call returns misses the answer.
class FakePortal {
 public:
  // Returns only when the thread has reported. An empty string means the name is owned and calls
  // can arrive; other text is the reason it failed, which is thrown.
  explicit FakePortal(PortalAnswer answer) : answer_(std::move(answer)) {
    std::promise<std::string> ready;
    auto started = ready.get_future();
    // Started in the body, not the initialiser list, so that mu_ and calls_, declared after
    // thread_, exist before the thread can touch them.
    thread_ = std::thread([this, &ready] { run(ready); });
    std::string error = started.get();
    // The destructor does not run when a constructor throws, and destroying a thread that is still
    // joinable ends the process, so the join comes first.
    if (!error.empty()) {
      thread_.join();
      throw std::runtime_error(error);
    }
  }
  ~FakePortal() {
    // Through the loop's own context: a quit sent before the loop runs would be lost.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; },
        loop_, nullptr);
    // Attached to the context that run() iterates; g_idle_add would use the global default context
    // instead. The attachment holds its own reference, so ours can go.
    g_source_attach(quit, g_main_loop_get_context(loop_));
    g_source_unref(quit);
    // After the join, run() has released the bus name and freed the loop, so a new fake can be
    // built at once.
    thread_.join();
  }

  struct Call {
    std::string parentWindow;
    std::string token;
    // Empty when the caller sent no such option, which keeps "absent" apart from "false".
    std::optional<bool> interactive;
  };
  // Gives a copy taken under the lock, since the portal thread may append at any time. A caller's
  // copy does not grow with later requests.
  std::vector<Call> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  // GDBus checks incoming arguments against this signature, so onMethodCall can unpack a string
  // and an a{sv} without testing their types.
  static constexpr const char* kXml =
      "<node><interface name='org.freedesktop.portal.Screenshot'>"
      "<method name='Screenshot'><arg type='s' direction='in'/><arg type='a{sv}' direction='in'/>"
      "<arg type='o' direction='out'/></method></interface></node>";

  // The thread's whole life: connect, export the object, take the name, report, serve, tear down.
  // Each step runs only if the one before succeeded, so at most one error is set, and both
  // outcomes share the cleanup at the end.
  void run(std::promise<std::string>& ready) {
    GMainContext* context = g_main_context_new();
    // Must come before the object is registered: GDBus delivers an object's calls to the context
    // that was the thread's default at registration.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // A private connection, which this thread may close by itself; g_bus_get_sync would return the
    // one shared by the process. The message bus flag makes GDBus obtain a unique name, which the
    // calls below need.
    GDBusConnection* connection =
        address ? g_dbus_connection_new_for_address_sync(
                      address,
                      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                      nullptr, nullptr, &error)
                : nullptr;
    g_free(address);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable{onMethodCall, nullptr, nullptr, {}};
    guint registration = 0;
    if (connection)
      registration = g_dbus_connection_register_object(connection, "/org/freedesktop/portal/desktop",
                                                       node->interfaces[0], &vtable, this, nullptr, &error);
    // The name is requested after the object is registered, so a client that finds the name also
    // finds the object.
    GVariant* owned = registration ? callBus(connection, "RequestName", g_variant_new("(su)", kName, 4u), &error)
                                   : nullptr;  // 4: do not queue
    guint32 result = 0;
    if (owned) g_variant_get(owned, "(u)", &result);
    // 1 is the bus's answer for "now the owner". With any other answer another portal holds the
    // name, and the test must not end up talking to that one.
    if (owned && result != 1) error = g_error_new(G_IO_ERROR, G_IO_ERROR_EXISTS, "the portal name is taken");

    // ready lives in the constructor's frame, which may be gone soon after the value is set, so
    // nothing further down may use it.
    if (error) {
      ready.set_value(std::string("fake portal: ") + error->message);
      g_error_free(error);
    } else {
      ready.set_value("");
      // Blocks here and dispatches onMethodCall on this thread until the destructor's idle
      // callback quits the loop.
      g_main_loop_run(loop_);
      // Given back explicitly, so the next fake can take the name at once.
      if (GVariant* released = callBus(connection, "ReleaseName", g_variant_new("(s)", kName), nullptr))
        g_variant_unref(released);
    }
    if (owned) g_variant_unref(owned);
    if (registration) g_dbus_connection_unregister_object(connection, registration);
    if (connection) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_dbus_node_info_unref(node);
    g_main_loop_unref(loop_);
    // Has to happen on the thread that pushed the context, and before the last reference to it is
    // dropped.
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  // Calls the bus daemon itself and waits up to 5000 ms. It consumes the floating args; the caller
  // must unref the reply, which is null on failure. With a null error pointer the failure is
  // dropped.
  static GVariant* callBus(GDBusConnection* c, const char* method, GVariant* args, GError** error) {
    return g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error);
  }

  // Records the call, then emits Response and last returns the handle, all on the portal thread.
  static void onMethodCall(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                           const gchar*, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakePortal*>(data);
    const gchar* parent = nullptr;
    GVariant* options = nullptr;
    // "&s" borrows the text from parameters, while "@a{sv}" hands over a reference that has to be
    // released. The token found below is borrowed from options and so is copied before that
    // release.
    g_variant_get(parameters, "(&s@a{sv})", &parent, &options);
    Call call{parent, "", std::nullopt};
    const gchar* token = nullptr;
    if (g_variant_lookup(options, "handle_token", "&s", &token)) call.token = token;
    // A gboolean is an int, and "b" writes a whole int, so a C++ bool must not be passed here.
    gboolean interactive = FALSE;
    if (g_variant_lookup(options, "interactive", "b", &interactive)) call.interactive = interactive;
    g_variant_unref(options);
    {
      // Recorded before any answer goes out, so a test whose capture has returned is sure to find
      // the call.
      std::lock_guard lock(self->mu_);
      self->calls_.push_back(call);
    }

    // The documented request path, spelled out here on its own.
    std::string unique = std::string(sender).substr(1);
    // For sender ":1.42" the colon is dropped and the dot replaced, giving "1_42"; object paths
    // allow neither character.
    std::replace(unique.begin(), unique.end(), '.', '_');
    std::string handle = "/org/freedesktop/portal/desktop/request/" + unique + "/" + call.token;

    if (!self->answer_.silent) {
      GVariantBuilder results;
      g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
      if (!self->answer_.uri.empty())
        g_variant_builder_add(&results, "{sv}", "uri", g_variant_new_string(self->answer_.uri.c_str()));
      // No destination makes this a broadcast, which the bus passes only to connections that have
      // subscribed. Adding the builder to the tuple also ends it, so it needs no freeing.
      g_dbus_connection_emit_signal(connection, nullptr, handle.c_str(), "org.freedesktop.portal.Request",
                                    "Response", g_variant_new("(ua{sv})", self->answer_.response, &results),
                                    nullptr);
    }
    // Sent in the silent case as well, so what the caller then lacks is the Response and not the
    // reply.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", handle.c_str()));
  }

  static constexpr const char* kName = "org.freedesktop.portal.Desktop";
  PortalAnswer answer_;
  // Written by the thread before it sets ready; the constructor's wait on the future makes the
  // value visible to the destructor without a lock.
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  // Guards calls_ alone; answer_ does not change once the thread has started.
  mutable std::mutex mu_;
  std::vector<Call> calls_;
};

class PortalScreenshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "no session bus (run under scripts/with-services.sh)";
    // The process id keeps test processes running side by side from deleting each other's files.
    dir = fs::temp_directory_path() / ("tarnwick-portal-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  // Also runs after SetUp has skipped; dir is then an empty path and nothing is removed.
  void TearDown() override { fs::remove_all(dir); }

  std::string writeFile(const std::string& name, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is handed out.
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return (dir / name).string();
  }
  // The path must be absolute: g_filename_to_uri returns null for a relative one.
  static std::string fileUri(const std::string& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string out = uri;
    g_free(uri);
    return out;
  }
  std::string knownPngUri() { return fileUri(writeFile("shot.png", *platform::encodePng(knownImage()))); }

  fs::path dir;
};

// The wanted paths are literals, independent of the fake's own rule. A client has to work out the
// path itself to subscribe before the call is made.
TEST(PortalRequestPathTest, SenderWithoutColonAndDotsAsUnderscores) {
  for (auto [sender, token, want] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {":1.42", "tarnwick1", "/org/freedesktop/portal/desktop/request/1_42/tarnwick1"},
           {":1.2.3", "t", "/org/freedesktop/portal/desktop/request/1_2_3/t"},
       })
    EXPECT_EQ(platform::portalRequestPath(sender, token), want);
}

TEST_F(PortalScreenshotTest, AnswerGivenBeforeTheCallReturnsIsReadFromTheNamedFile) {
  std::string uri = knownPngUri();
  FakePortal portal({0, uri});
  auto image = platform::portalScreenshot(std::chrono::seconds(10));
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 3);
  EXPECT_EQ(image->height, 2);
  EXPECT_EQ(image->pixels, knownImage().pixels);
  EXPECT_TRUE(fs::exists(dir / "shot.png")) << "the user's file is kept";

  auto calls = portal.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].parentWindow, "");
  EXPECT_FALSE(calls[0].token.empty());
  EXPECT_EQ(calls[0].interactive, std::optional<bool>(false));

  // A second request on the same process picks a fresh token.
  ASSERT_TRUE(platform::portalScreenshot(std::chrono::seconds(10)));
  ASSERT_EQ(portal.calls().size(), 2u);
  // `calls` is the copy from before the second request. Equal tokens would give both requests the
  // same path, and their answers could be mixed up.
  EXPECT_NE(portal.calls()[1].token, calls[0].token);
}

TEST_F(PortalScreenshotTest, RefusedAndUnreadableAnswers) {
  std::string garbage = fileUri(writeFile("garbage.png", "not a png at all"));
  std::string missing = fileUri((dir / "missing.png").string());
  struct Case {
    PortalAnswer answer;
    std::string wantPrefix;
  };
  // Only the start of each message is compared. The empty prefix of the missing file matches
  // anything, so for that case the check for a non-empty error does the work.
  for (const auto& c : std::vector<Case>{
           {{1, ""}, "screenshot cancelled"},
           {{2, ""}, "screenshot failed"},
           {{0, ""}, "screenshot failed: the portal named no file"},
           {{0, "https://example.com/shot.png"}, "the portal's screenshot is not a local file"},
           {{0, garbage}, "the portal's screenshot " + (dir / "garbage.png").string() + " is not a readable PNG"},
           {{0, missing}, ""},
       }) {
    // Each round needs the bus name again, which works because the previous round's fake gave it
    // back when it was destroyed.
    FakePortal portal(c.answer);
    auto image = platform::portalScreenshot(std::chrono::seconds(10));
    ASSERT_FALSE(image) << c.answer.response << " " << c.answer.uri;
    EXPECT_FALSE(image.error().empty());
    EXPECT_TRUE(image.error().starts_with(c.wantPrefix)) << image.error();
  }
}

// The fake returns the handle at once, so the 300 ms must limit the wait for Response, not just
// the method call.
TEST_F(PortalScreenshotTest, SilentPortalTimesOut) {
  FakePortal portal({0, "", true});
  auto image = platform::portalScreenshot(std::chrono::milliseconds(300));
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(), "the screenshot portal did not answer within 300 ms");
}

TEST_F(PortalScreenshotTest, WaylandWithoutX11GetScreenshotAnswersThePortalImage) {
  // The environment changes before the fake's threads start and is put back after they end.
  ScopedEnv env{{"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", "wayland-0"}};
  FakePortal portal({0, knownPngUri()});
  RecordingHost host;
  App app;
  app.startup(&host);
  auto shot = app.GetScreenshot();
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_EQ((*shot)["width"], 3);
  EXPECT_EQ((*shot)["height"], 2);
  // The app hands the picture over as a base64 PNG, so the pixels can be compared only after both
  // layers are undone.
  auto bytes = kodo::base64Decode((*shot)["base64"].get<std::string>());
  ASSERT_TRUE(bytes);
  auto png = platform::decodePng(*bytes);
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(png->width, 3);
  EXPECT_EQ(png->height, 2);
  EXPECT_EQ(png->pixels, knownImage().pixels);
  // The portal path stays quiet on success; a message is shown only for failures.
  EXPECT_TRUE(host.pushed("showMsg").empty());
}

TEST_F(PortalScreenshotTest, WaylandPortalCancelledPushesShowMsgThenRejects) {
  // Here the session type alone marks the session as Wayland, as WAYLAND_DISPLAY is unset.
  ScopedEnv env{{"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}, {"XDG_SESSION_TYPE", "wayland"}};
  FakePortal portal({1, ""});
  RecordingHost host;
  App app;
  app.startup(&host);
  auto shot = app.GetScreenshot();
  ASSERT_FALSE(shot);
  EXPECT_EQ(shot.error(), "screenshot cancelled");
  // Compares the whole event list, so a message pushed twice or some other event would fail too.
  EXPECT_EQ(host.events(), (std::vector<std::pair<std::string, json>>{{"showMsg", "screenshot cancelled"}}));
}

// No fake is built, so the name has no owner. Only the name is looked for in the error, as the
// rest of the wording belongs to the bus.
TEST_F(PortalScreenshotTest, WaylandWithoutPortalRejectsWithTheBusError) {
  ScopedEnv env{{"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", "wayland-0"}};
  RecordingHost host;
  App app;
  app.startup(&host);
  auto shot = app.GetScreenshot();
  ASSERT_FALSE(shot);
  EXPECT_NE(shot.error().find("org.freedesktop.portal.Desktop"), std::string::npos) << shot.error();
  EXPECT_EQ(host.events(), (std::vector<std::pair<std::string, json>>{{"showMsg", shot.error()}}));
}

// Paints the root window one colour; the connection stays open, or the X server resets.
void paintRoot(Display* dpy, uint8_t r, uint8_t g, uint8_t b) {
  Visual* visual = DefaultVisual(dpy, DefaultScreen(dpy));
  // Scales an 8-bit value to the width of a channel's mask and moves it into place. With mask
  // 0xF800 (5 bits from bit 11), 40 becomes 40 >> 3 = 5, then 5 << 11 = 10240. The mask must have
  // one to eight bits.
  auto place = [](unsigned long mask, uint8_t v) {
    return (static_cast<unsigned long>(v) >> (8 - std::popcount(mask))) << std::countr_zero(mask);
  };
  Window root = DefaultRootWindow(dpy);
  XSetWindowBackground(dpy, root, place(visual->red_mask, r) | place(visual->green_mask, g) |
                                      place(visual->blue_mask, b));
  // A new background is not drawn until the window is cleared. XSync then waits for the server, so
  // a capture made over another connection sees the colour.
  XClearWindow(dpy, root);
  XSync(dpy, False);
}

// On Wayland the X11 root is still tried first; XWayland's black root counts as unreadable.
TEST_F(PortalScreenshotTest, WaylandTakesTheX11RootUnlessItIsBlack) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) GTEST_SKIP() << "no X display";
  // Declared first and so closed last, which keeps the painted root in place during both captures.
  std::unique_ptr<Display, decltype(&XCloseDisplay)> painter(dpy, XCloseDisplay);
  ScopedEnv env{{"WAYLAND_DISPLAY", "wayland-0"}};
  FakePortal portal({0, knownPngUri()});

  paintRoot(dpy, 40, 50, 60);
  auto x11 = platform::captureDisplay0();
  ASSERT_TRUE(x11) << x11.error();
  // The width tells the sources apart: the root is as wide as the screen, the portal's image is 3.
  EXPECT_EQ(x11->width, DisplayWidth(dpy, DefaultScreen(dpy)));
  EXPECT_EQ(portal.calls().size(), 0u);

  paintRoot(dpy, 0, 0, 0);
  auto black = platform::captureDisplay0();
  ASSERT_TRUE(black) << black.error();
  EXPECT_EQ(black->width, 3);
  EXPECT_EQ(portal.calls().size(), 1u);
}

TEST(CapturePortalSelectionTest, WaylandSessionFromEitherVariable) {
  struct Case {
    const char* waylandDisplay;
    const char* sessionType;
    bool want;
  };
  // Null means the variable is unset, as getenv reports it, and an empty WAYLAND_DISPLAY counts
  // the same.
  for (const auto& c : std::vector<Case>{{nullptr, nullptr, false},
                                         {"", "x11", false},
                                         {"wayland-0", nullptr, true},
                                         {nullptr, "wayland", true},
                                         {"", "tty", false}})
    EXPECT_EQ(platform::isWaylandSession(c.waylandDisplay, c.sessionType), c.want)
        << (c.waylandDisplay ? c.waylandDisplay : "null") << " " << (c.sessionType ? c.sessionType : "null");

  // Alpha is ignored. The second image differs by a blue value of 1 in its last pixel, so the scan
  // must reach the end and allow no tolerance.
  EXPECT_TRUE(platform::isAllBlack({2, 1, {0, 0, 0, 255, 0, 0, 0, 255}}));
  EXPECT_FALSE(platform::isAllBlack({2, 1, {0, 0, 0, 255, 0, 0, 1, 255}}));
}

TEST(PortalPngDecodeTest, OtherPixelFormatsComeOutAsRgba) {
  auto encode = [](png_uint_32 format, const std::vector<uint8_t>& pixels) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = 2;
    png.height = 1;
    png.format = format;
    std::string out(256, '\0');
    // Goes in as the room available and comes back as the bytes written, to which the string is
    // then cut.
    png_alloc_size_t size = out.size();
    EXPECT_TRUE(png_image_write_to_memory(&png, out.data(), &size, 0, pixels.data(), 0, nullptr));
    out.resize(size);
    return out;
  };
  // Missing alpha is filled with 255, and below a single grey value is repeated in all three
  // channels.
  auto rgb = platform::decodePng(encode(PNG_FORMAT_RGB, {1, 2, 3, 4, 5, 6}));
  ASSERT_TRUE(rgb) << rgb.error();
  EXPECT_EQ(rgb->pixels, (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));
  auto grey = platform::decodePng(encode(PNG_FORMAT_GRAY, {0, 200}));
  ASSERT_TRUE(grey) << grey.error();
  EXPECT_EQ(grey->pixels, (std::vector<uint8_t>{0, 0, 0, 255, 200, 200, 200, 255}));

  std::string png = *platform::encodePng(knownImage());
  EXPECT_FALSE(platform::decodePng(png.substr(0, png.size() / 2))) << "truncated";
  EXPECT_FALSE(platform::decodePng(""));
}

}  // namespace
}  // namespace tarnwick::test
