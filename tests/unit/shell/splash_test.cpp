#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/graphics_window.h"
#include "platform/picture_reader.h"
#include "shell/logo_data.h"
#include "shell/splash.h"
#include "test_support/capture.h"

namespace {
unsigned U16(const unsigned char* p) { return p[0] | (p[1] << 8); }

// Restores DISPLAY when a test took it away.
class NoDisplay {
 public:
  NoDisplay() {
    const char* d = std::getenv("DISPLAY");
    if (d) saved_ = d, had_ = true;
    unsetenv("DISPLAY");
  }
  ~NoDisplay() {
    if (had_) setenv("DISPLAY", saved_.c_str(), 1);
  }

 private:
  std::string saved_;
  bool had_ = false;
};
}  // namespace

TEST(Splash, LogoIsA640x480TrueColourTga) {
  ASSERT_GE(kLogoTgaSize, 18u);
  const unsigned char* h = kLogoTga;
  EXPECT_TRUE(h[2] == 2 || h[2] == 10) << "true colour, plain or run-length encoded";
  EXPECT_EQ(U16(h + 12), 640u);
  EXPECT_EQ(U16(h + 14), 480u);
  EXPECT_EQ(h[16], 24);
  RgbPicture p = DecodePicture(kLogoTga, kLogoTgaSize);
  EXPECT_EQ(p.width, 640);
  EXPECT_EQ(p.height, 480);
  ASSERT_EQ(p.rgb.size(), 640u * 480u * 3u);
  // The picture is drawn on a background that runs from deep blue at the top
  // to teal at the bottom: the corners tell that rows are not upside down.
  EXPECT_EQ(p.rgb[0], 10);
  EXPECT_EQ(p.rgb[1], 30);
  EXPECT_EQ(p.rgb[2], 80);
  size_t last = (479u * 640u) * 3u;
  EXPECT_EQ(p.rgb[last], 20);
  EXPECT_EQ(p.rgb[last + 1], 120);
  EXPECT_EQ(p.rgb[last + 2], 130);
}

TEST(Splash, CompiledInBytesAreTheGeneratedFile) {
  std::ifstream f(std::string(ZOLMA_BINARY_DIR) + "/generated/zolma_logo.tga", std::ios::binary);
  ASSERT_TRUE(f.good());
  std::vector<unsigned char> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_EQ(file.size(), kLogoTgaSize);
  EXPECT_TRUE(std::equal(file.begin(), file.end(), kLogoTga));
}

TEST(Splash, BadPictureDataIsAnError) {
  std::vector<unsigned char> noise(64, 0xA5);
  std::vector<unsigned char> noWidth(kLogoTga, kLogoTga + 200);
  noWidth[12] = noWidth[13] = 0;
  std::vector<unsigned char> badDepth(kLogoTga, kLogoTga + 200);
  badDepth[16] = 13;
  for (const auto* bytes : {&noise, &noWidth, &badDepth}) {
    EXPECT_THROW(DecodePicture(bytes->data(), bytes->size()), GraphicsError);
  }
  EXPECT_THROW(DecodePicture(kLogoTga, 0), GraphicsError);
}

TEST(Splash, WithoutDisplayOneExceptionLineAndNoWait) {
  NoDisplay nd;
  Capture cap;
  auto t0 = std::chrono::steady_clock::now();
  ShowSplash(30);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(took, std::chrono::seconds(1));
  EXPECT_EQ(cap.Text(), "Exception: GraphicsError >>> no display: DISPLAY is not set\n");
}

TEST(Splash, UnreachableDisplayIsAnExceptionToo) {
  NoDisplay nd;
  setenv("DISPLAY", ":4999", 1);  // no server listens on display 4999
  Capture cap;
  auto t0 = std::chrono::steady_clock::now();
  ShowSplash(30);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  // Where the window library itself is missing (a board without it) the
  // line names that instead; either way one line and no wait.
  void* library = dlopen("libSDL2-2.0.so.0", RTLD_LAZY | RTLD_LOCAL);
  const char* expected = library ? "Exception: GraphicsError >>> no window: "
                                 : "Exception: GraphicsError >>> no window library: ";
  if (library) dlclose(library);
  EXPECT_EQ(cap.Text().rfind(expected, 0), 0u) << cap.Text();
  unsetenv("DISPLAY");
}
