/*
 * Checks two things about the picture window: that the project's own SDL2 declarations agree with
 * the real headers, and that ShowPictureWindow fails with a readable line when the library or the
 * display is missing. The header part is compiled when ZOLMA_HAVE_SDL2_HEADERS is defined. Each
 * failure test first fixes DISPLAY with a scoped guard, then gets the GraphicsError text through a
 * helper, so the result does not depend on the desktop the tests run on.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <string>

#include "platform/graphics_window.h"
#include "platform/sdl2_abi.h"
#include "shell/splash.h"

#ifdef ZOLMA_HAVE_SDL2_HEADERS
#include <SDL.h>

// Our declarations of the window library's interface, against its headers.
static_assert(sdl2::kInitVideo == SDL_INIT_VIDEO);
static_assert(sdl2::kWindowPosCentered == static_cast<int>(SDL_WINDOWPOS_CENTERED));
static_assert(sdl2::kWindowShown == SDL_WINDOW_SHOWN);
static_assert(sdl2::kPixelFormatRgb24 == SDL_PIXELFORMAT_RGB24);
static_assert(sdl2::kEventQuit == SDL_QUIT);
static_assert(sdl2::kEventWindow == SDL_WINDOWEVENT);
static_assert(sdl2::kWindowEventShown == SDL_WINDOWEVENT_SHOWN);
static_assert(sdl2::kWindowEventExposed == SDL_WINDOWEVENT_EXPOSED);
static_assert(sdl2::kWindowEventSizeChanged == SDL_WINDOWEVENT_SIZE_CHANGED);
// SDL writes a whole SDL_Event into the caller's buffer, so a smaller type of ours would be
// overrun.
static_assert(sizeof(sdl2::Event) == sizeof(SDL_Event));
static_assert(offsetof(sdl2::WindowEvent, event) == offsetof(SDL_WindowEvent, event));
static_assert(offsetof(sdl2::WindowEvent, data2) == offsetof(SDL_WindowEvent, data2));
static_assert(sizeof(sdl2::Rect) == sizeof(SDL_Rect));
static_assert(sizeof(SDL_bool) == sizeof(int));

TEST(WindowLibrary, NamesMatchTheLibraryHeaders) {
  EXPECT_STREQ(sdl2::kHintNoSignalHandlers, SDL_HINT_NO_SIGNAL_HANDLERS);
  EXPECT_STREQ(sdl2::kHintVideoDriver, SDL_HINT_VIDEODRIVER);
}
#endif

namespace {
// Sets DISPLAY for one test and puts the old value back.
class DisplayAs {
 public:
  explicit DisplayAs(const char* value) {
    const char* d = std::getenv("DISPLAY");
    // The value is copied because setenv may invalidate the pointer from getenv; had_ tells an
    // unset DISPLAY from an empty one.
    if (d) saved_ = d, had_ = true;
    if (value) {
      setenv("DISPLAY", value, 1);
    } else {
      unsetenv("DISPLAY");
    }
  }
  ~DisplayAs() {
    if (had_) {
      setenv("DISPLAY", saved_.c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
  }

 private:
  std::string saved_;
  bool had_ = false;
};

RgbPicture Dot() { return RgbPicture{1, 1, {255, 0, 0}}; }

// Other exception types pass through and fail the test; "no error" marks a call that returned
// normally.
std::string ErrorOf(const char* library) {
  try {
    ShowPictureWindow("t", Dot(), 1, library);
  } catch (const GraphicsError& e) {
    return SplashExceptionLine(e);
  }
  return "no error";
}
}  // namespace

// A board without the window library starts as one without a display: one
// Exception line, at once.
TEST(WindowLibrary, MissingLibraryIsAGraphicsError) {
  DisplayAs d(":0");
  std::string line = ErrorOf("libzolma-no-such-window-library.so.0");
  EXPECT_EQ(line.rfind("Exception: GraphicsError >>> no window library: libzolma-no-such-window-library.so.0", 0),
            0u)
      << line;
}

TEST(WindowLibrary, LibraryWithoutTheEntryPointsIsAGraphicsError) {
  DisplayAs d(":0");
  // Any shared library that is surely there but is not SDL.
  std::string line = ErrorOf("libc.so.6");
  // The whole line is compared, so SDL_SetHint must be the first entry point reported missing.
  EXPECT_EQ(line, "Exception: GraphicsError >>> no window library: libc.so.6 has no SDL_SetHint");
}

TEST(WindowLibrary, NoDisplayIsToldBeforeTheLibraryIsLookedFor) {
  DisplayAs d(nullptr);
  // Both faults are present here, so the message shows which check comes first.
  EXPECT_EQ(ErrorOf("libzolma-no-such-window-library.so.0"),
            "Exception: GraphicsError >>> no display: DISPLAY is not set");
}
