#include <gtest/gtest.h>

#include <png.h>

#include <bit>
#include <cstdlib>
#include <regex>

#include "capture/image_upload.hpp"
#include "integration/account_fixture.hpp"
#include "kodo/encoding.hpp"
#include "platform/png_encode.hpp"

// Last: Xlib defines macros (Status, None) that clash with C++ names above.
#include <X11/Xlib.h>

namespace tarnwick::test {
namespace {

using nlohmann::json;

struct DecodedPng {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

std::optional<DecodedPng> decodePng(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  DecodedPng out{static_cast<int>(image.width), static_cast<int>(image.height), {}};
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return std::nullopt;
  return out;
}

TEST(CaptureKeyTest, PrefixAnd100NanosecondUnits) {
  struct Case {
    std::string prefix;
    int64_t ns;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{
           {"shots/", 1735689600123456789, "shots/17356896001234567.png"},
           {"", 1735689600123456700, "17356896001234567.png"},
           {"a/b/", 99, "a/b/0.png"},
       })
    EXPECT_EQ(capture::captureKey(c.prefix, c.ns), c.want);
}

TEST(CapturePngTest, EncodedImageDecodesToTheSamePixels) {
  platform::RgbaImage image{3, 2, {}};
  for (int i = 0; i < 6; ++i)
    image.pixels.insert(image.pixels.end(), {uint8_t(i * 40), uint8_t(255 - i), uint8_t(i), uint8_t(255 - i * 30)});
  auto png = platform::encodePng(image);
  ASSERT_TRUE(png) << png.error();
  auto decoded = decodePng(*png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 3);
  EXPECT_EQ(decoded->height, 2);
  EXPECT_EQ(decoded->rgba, image.pixels);

  EXPECT_FALSE(platform::encodePng({2, 2, std::vector<uint8_t>(3)}));
}

// Paints the root window one colour. The connection stays open: an X server
// without -noreset starts afresh when its last client leaves.
void paintRoot(Display* dpy, uint8_t r, uint8_t g, uint8_t b) {
  Visual* visual = DefaultVisual(dpy, DefaultScreen(dpy));
  auto place = [](unsigned long mask, uint8_t v) {
    return (static_cast<unsigned long>(v) >> (8 - std::popcount(mask))) << std::countr_zero(mask);
  };
  unsigned long pixel = place(visual->red_mask, r) | place(visual->green_mask, g) | place(visual->blue_mask, b);
  Window root = DefaultRootWindow(dpy);
  XSetWindowBackground(dpy, root, pixel);
  XClearWindow(dpy, root);
  XSync(dpy, False);
}

TEST(CaptureScreenshotTest, CapturesDisplayZeroAsBase64Png) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) GTEST_SKIP() << "no X display (run under xvfb-run -a -s \"-screen 0 1280x800x24\")";
  std::unique_ptr<Display, decltype(&XCloseDisplay)> painter(dpy, XCloseDisplay);
  int width = DisplayWidth(dpy, DefaultScreen(dpy));
  int height = DisplayHeight(dpy, DefaultScreen(dpy));
  paintRoot(dpy, 200, 30, 90);

  RecordingHost host;
  App app;
  app.startup(&host);
  auto shot = app.GetScreenshot();
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_EQ((*shot)["width"], width);
  EXPECT_EQ((*shot)["height"], height);
  auto bytes = kodo::base64Decode((*shot)["base64"].get<std::string>());
  ASSERT_TRUE(bytes) << "standard padded base64";
  auto png = decodePng(*bytes);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, width);
  EXPECT_EQ(png->height, height);
  size_t at = (static_cast<size_t>(height / 2) * width + width / 2) * 4;
  EXPECT_EQ(std::vector<uint8_t>(png->rgba.begin() + at, png->rgba.begin() + at + 4),
            (std::vector<uint8_t>{200, 30, 90, 255}));
  EXPECT_TRUE(host.pushed("showMsg").empty());
}

TEST(CaptureScreenshotTest, WithoutDisplayPushesShowMsgThenRejectsWithTheSameText) {
  const char* saved = std::getenv("DISPLAY");
  std::string previous = saved ? saved : "";
  setenv("DISPLAY", ":4711", 1);  // no server listens there
  RecordingHost host;
  App app;
  app.startup(&host);
  auto shot = app.GetScreenshot();
  if (saved) setenv("DISPLAY", previous.c_str(), 1); else unsetenv("DISPLAY");
  ASSERT_FALSE(shot);
  EXPECT_FALSE(shot.error().empty());
  EXPECT_EQ(host.events(), (std::vector<std::pair<std::string, json>>{{"showMsg", shot.error()}}));
}

using CaptureUploadTest = SignedInTest;

TEST_F(CaptureUploadTest, UploadLandsUnderPrefixWithSeventeenDigitKey) {
  std::string png = *platform::encodePng({1, 1, {1, 2, 3, 255}});
  auto first = app.UploadBase64Image(kodo::base64Encode(png), "pub", "shots/");
  auto second = app.UploadBase64Image(kodo::base64Encode(png), "pub", "");

  std::smatch m1, m2;
  ASSERT_TRUE(std::regex_match(first, m1, std::regex("上传成功: (shots/([0-9]{17})\\.png)"))) << first;
  ASSERT_TRUE(std::regex_match(second, m2, std::regex("上传成功: (([0-9]{17})\\.png)"))) << second;
  EXPECT_LT(std::stoll(m1[2]), std::stoll(m2[2]));
  EXPECT_EQ(emu.getObject("pub", m1[1]), png);
  EXPECT_EQ(host.pushed("showMsg"), (std::vector<json>{first, second}));
  EXPECT_EQ(host.fullscreenLeft(), 2);
  auto sent = requestsWithPath("/");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(sent[0].tls);

  auto empty = app.UploadBase64Image("", "pub", "e/");
  ASSERT_TRUE(empty.starts_with("上传成功: e/")) << empty;
  EXPECT_EQ(emu.getObject("pub", empty.substr(std::string("上传成功: ").size())), "");
}

TEST_F(CaptureUploadTest, MalformedBase64AndFailedUploadAnswers) {
  auto decoded = app.UploadBase64Image("data:image/png;base64,iVBORw0KGgo=", "pub", "shots/");
  EXPECT_EQ(decoded, "解码失败");
  ASSERT_EQ(host.pushed("showMsg").size(), 1u);
  EXPECT_FALSE(host.pushed("showMsg")[0].get<std::string>().empty());
  EXPECT_TRUE(emu.log().empty()) << "nothing is uploaded";

  emu.addFault({{"host", "*"}, {"path", "/"}, {"method", "POST"}, {"kind", "status"}, {"status", 401},
                {"count", 100}, {"body", R"({"error":"bad token"})"}});
  EXPECT_EQ(app.UploadBase64Image("AAAA", "pub", "shots/"), "上传错误: bad token");
  EXPECT_EQ(host.pushed("showMsg").back(), "bad token");
  EXPECT_EQ(host.fullscreenLeft(), 0);
}

}  // namespace
}  // namespace tarnwick::test
