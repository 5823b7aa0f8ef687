// The window's GL context over SDL2.
#include "Platform/Window/winGLContext.h"

#include <SDL.h>

#include <cstring>

#include "Platform/Window/winMain.h"

namespace Window {

namespace {

// Opens an OpenGL 3.3 core context over a hidden probe window, so that the context can exist
// before any main window does. AttachWindow only changes the target that MakeCurrent and
// SwapBuffers use, so MakeCurrent has to follow it before drawing reaches the new window. The
// context object holds one count on the video subsystem for as long as it lives.
void* SdlLookup(const char* name) { return SDL_GL_GetProcAddress(name); }

// Asks for the driver SDL really picked, not the environment, so video has to be up first; with no
// driver it answers true.
bool Headless() {
    const char* driver = SDL_GetCurrentVideoDriver();
    return !driver || std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0;
}

class CWindowGLContext final : public D3D9::CGLContext {
public:
    CWindowGLContext(SDL_Window* probe, SDL_GLContext context) : probe_(probe), target_(probe), context_(context) {}
    ~CWindowGLContext() override {
        // The order matters: the context is released and deleted while its probe window exists,
        // and video goes down last because the calls before it need it.
        MakeWindowsForOpenGL(false);
        SDL_GL_MakeCurrent(nullptr, nullptr);
        SDL_GL_DeleteContext(context_);
        SDL_DestroyWindow(probe_);
        VideoDown();
    }
    bool MakeCurrent() override { return SDL_GL_MakeCurrent(target_, context_) == 0; }
    void DoneCurrent() override { SDL_GL_MakeCurrent(nullptr, nullptr); }
    void SwapBuffers() override { SDL_GL_SwapWindow(target_); }
    bool SetSwapInterval(int interval) override { return HasWindow() && SDL_GL_SetSwapInterval(interval) == 0; }
    bool HasWindow() const override { return target_ != probe_; }
    bool DrawableSize(int32_t& width, int32_t& height) const override {
        if (!HasWindow()) return false;
        int w = 0, h = 0;
        SDL_GL_GetDrawableSize(target_, &w, &h);
        width = w;
        height = h;
        return w > 0 && h > 0;
    }
    bool AttachWindow(void* window) override {
        auto* system = static_cast<SDL_Window*>(SystemWindow(static_cast<NativeWindow*>(window)));
        // SDL fixes the OpenGL flag when a window is created, so a window made before this context
        // opened is refused and the old target stays.
        if (system && !(SDL_GetWindowFlags(system) & SDL_WINDOW_OPENGL)) return false;
        target_ = system ? system : probe_;
        return true;
    }
    using CGLContext::Load;

private:
    SDL_Window* probe_;
    SDL_Window* target_;
    SDL_GLContext context_;
};

}  // namespace

std::shared_ptr<D3D9::CGLContext> OpenWindowGLContext(std::string& why) {
    const char* error = nullptr;
    if (!VideoUp(&error)) {
        why = std::string("no display: ") + (error ? error : "");
        return nullptr;
    }
    if (Headless()) {
        why = "headless video driver";
        VideoDown();
        return nullptr;
    }
    // Attributes count only for windows and contexts created after them. They stay set, so main
    // windows made later get the same ones.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // The device draws into framebuffers of its own: the window needs colour only.
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_Window* probe = SDL_CreateWindow("", 0, 0, 16, 16, SDL_WINDOW_HIDDEN | SDL_WINDOW_OPENGL);
    SDL_GLContext context = probe ? SDL_GL_CreateContext(probe) : nullptr;
    if (!context) {
        why = std::string("no OpenGL 3.3 core context: ") + SDL_GetError();
        if (probe) SDL_DestroyWindow(probe);
        VideoDown();
        return nullptr;
    }
    auto made = std::make_shared<CWindowGLContext>(probe, context);
    // On failure the last shared pointer goes away here, and the destructor frees context, probe
    // and video; freeing them by hand as above would do it twice.
    if (!made->MakeCurrent() || !made->Load(SdlLookup, why)) return nullptr;
    MakeWindowsForOpenGL(true);
    return made;
}

}  // namespace Window
