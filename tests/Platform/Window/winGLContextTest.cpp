// The window's GL context: headless there is none, and main windows stay plain so that the game
// goes on through the recording back end.
#include <gtest/gtest.h>

#include <SDL.h>

#include "Platform/Window/winGLContext.h"
#include "Platform/Window/winMain.h"
#include "support/ScopedEnv.h"

namespace {

TEST(WindowGLContext, HeadlessThereIsNoneAndWindowsStayPlain) {
    TestSupport::ScopedEnv driver("SDL_VIDEODRIVER", "dummy");
    std::string why;
    EXPECT_EQ(Window::OpenWindowGLContext(why), nullptr);
    EXPECT_EQ(why, "headless video driver");
    ASSERT_TRUE(Window::VideoUp(nullptr));
    const char* error = nullptr;
    Window::NativeWindow* window = Window::CreateMainWindow("plain", 0, 0, 64, 32, false, &error);
    ASSERT_NE(window, nullptr) << error;
    EXPECT_FALSE(SDL_GetWindowFlags(static_cast<SDL_Window*>(Window::SystemWindow(window))) & SDL_WINDOW_OPENGL);
    Window::DestroyMainWindow(window);
    Window::VideoDown();
}

}  // namespace
