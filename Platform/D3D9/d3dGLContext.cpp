// Contexts: the facts every context reads, and the surfaceless EGL one.
#include "Platform/D3D9/d3dGLContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace D3D9 {

namespace {
// Memory-info extensions' queries (values in KiB).
constexpr GLenum kNvxTotalMemory = 0x9048;
constexpr GLenum kAtiTextureFreeMemory = 0x87FC;
constexpr GLenum kMaxAnisotropy = 0x84FF;

bool HasExtension(const CGLCalls& gl, const char* name) {
    GLint count = 0;
    gl.GetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const auto* e = reinterpret_cast<const char*>(gl.GetStringi(GL_EXTENSIONS, GLuint(i)));
        if (e && std::strcmp(e, name) == 0) return true;
    }
    return false;
}

std::string Text(const GLubyte* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

uint64_t VideoMemory(const CGLCalls& gl) {
    GLint kib[4] = {};
    if (HasExtension(gl, "GL_NVX_gpu_memory_info")) {
        gl.GetIntegerv(kNvxTotalMemory, kib);
    } else if (HasExtension(gl, "GL_ATI_meminfo")) {
        gl.GetIntegerv(kAtiTextureFreeMemory, kib);
    }
    return kib[0] > 0 ? uint64_t(kib[0]) << 10 : 0;
}
}  // namespace

bool CGLContext::Load(GLProcLookup lookup, std::string& why) {
    std::string missing;
    if (!LoadGLFunctions(lookup, m_calls.MutableTable(), missing)) {
        why = "the GL library lacks " + missing;
        return false;
    }
    const CGLCalls& gl = m_calls;
    gl.GetIntegerv(GL_MAJOR_VERSION, &m_info.major);
    gl.GetIntegerv(GL_MINOR_VERSION, &m_info.minor);
    m_info.version = Text(gl.GetString(GL_VERSION));
    m_info.renderer = Text(gl.GetString(GL_RENDERER));
    m_info.vendor = Text(gl.GetString(GL_VENDOR));
    if (m_info.major * 10 + m_info.minor < 33) {
        why = "OpenGL " + m_info.version + " is below 3.3";
        return false;
    }
    const bool gl45 = m_info.major * 10 + m_info.minor >= 45;
    m_info.s3tc = HasExtension(gl, "GL_EXT_texture_compression_s3tc");
    m_info.clipControl = gl.Table().ClipControl && (gl45 || HasExtension(gl, "GL_ARB_clip_control"));
    m_info.anisotropy = m_info.major * 10 + m_info.minor >= 46 || HasExtension(gl, "GL_EXT_texture_filter_anisotropic");
    m_info.srgbDecode = HasExtension(gl, "GL_EXT_texture_sRGB_decode");
    m_info.compressedSrgb = m_info.s3tc && HasExtension(gl, "GL_EXT_texture_sRGB");
    m_info.videoMemory = VideoMemory(gl);
    gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &m_info.maxTextureSize);
    gl.GetIntegerv(GL_MAX_SAMPLES, &m_info.maxSamples);
    gl.GetIntegerv(GL_MAX_DRAW_BUFFERS, &m_info.maxDrawBuffers);
    gl.GetIntegerv(GL_MAX_VERTEX_ATTRIBS, &m_info.maxVertexAttribs);
    (void)kMaxAnisotropy;
    // The queries of absent extensions may have left errors behind; they are not the caller's.
    (void)gl.CheckErrors("context facts");
    return true;
}

namespace {

void* EglLookup(const char* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); }

std::atomic<EGLDisplay> g_exitDisplay{EGL_NO_DISPLAY};
// The process that opened the display: a child forked from it (a test of how the process exits)
// inherits the exit handler but none of the driver's threads, and must leave the display alone.
std::atomic<pid_t> g_exitDisplayOwner{0};

// Every library loaded now stays loaded until the process is gone: the driver's own libraries,
// which a terminated display would unload, still name the allocations they keep to the end (and
// the leak checker's suppressions of them by library name).
void KeepLoadedLibraries() {
    std::vector<std::string> names;
    (void)dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            if (info->dlpi_name && info->dlpi_name[0]) static_cast<std::vector<std::string>*>(out)->emplace_back(info->dlpi_name);
            return 0;
        },
        &names);
    for (const std::string& name : names) (void)dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);  // never closed
}

// The driver's worker threads (the software rasteriser's, its compute pool's, its shader disk
// cache's) belong to the display and would still run while the process ends, beside the exit
// handlers that run after this one: the leak checker's stop of every thread among them. Ending the
// display here joins them first.
void TerminateDisplayAtExit() {
    if (getpid() != g_exitDisplayOwner.load()) return;
    const EGLDisplay display = g_exitDisplay.exchange(EGL_NO_DISPLAY);
    if (display == EGL_NO_DISPLAY) return;
    KeepLoadedLibraries();
    (void)eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);  // nothing to do on failure
    (void)eglTerminate(display);  // the process is ending: nothing is left to tell
    (void)eglReleaseThread();
}

// One EGL display for the process: EGL displays are not counted, so terminating one would pull it
// from under every other context. It lives until the process ends, where it is terminated.
EGLDisplay SurfacelessDisplay(std::string& why) {
    static std::once_flag once;
    static EGLDisplay display = EGL_NO_DISPLAY;
    static std::string failure;
    std::call_once(once, [] {
        const char* extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        auto getDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!extensions || !std::strstr(extensions, "EGL_MESA_platform_surfaceless") || !getDisplay) {
            failure = "EGL offers no surfaceless platform";
            return;
        }
        EGLDisplay d = getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        EGLint major = 0, minor = 0;
        if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor)) {
            failure = "no EGL display opens";
            return;
        }
        display = d;
        g_exitDisplay.store(d);
        g_exitDisplayOwner.store(getpid());
        // Registered after the sanitizers' own exit handlers, so it runs before them.
        if (std::atexit(TerminateDisplayAtExit) != 0) g_exitDisplay.store(EGL_NO_DISPLAY);
    });
    why = failure;
    return display;
}

class CSurfacelessContext final : public CGLContext {
public:
    CSurfacelessContext(EGLDisplay display, EGLContext context) : m_display(display), m_context(context) {}
    ~CSurfacelessContext() override {
        DoneCurrent();
        eglDestroyContext(m_display, m_context);
    }
    bool MakeCurrent() override {
        return eglGetCurrentContext() == m_context ||
               eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_context) == EGL_TRUE;
    }
    void DoneCurrent() override {
        if (eglGetCurrentContext() == m_context) eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    using CGLContext::Load;

private:
    EGLDisplay m_display;
    EGLContext m_context;
};

}  // namespace

bool SurfacelessDisplayOpens(std::string& why) { return SurfacelessDisplay(why) != EGL_NO_DISPLAY; }

std::shared_ptr<CGLContext> CreateSurfacelessGLContext(std::string& why) {
    EGLDisplay display = SurfacelessDisplay(why);
    if (display == EGL_NO_DISPLAY) return nullptr;
    const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
    if (!extensions || !std::strstr(extensions, "EGL_KHR_surfaceless_context") ||
        !std::strstr(extensions, "EGL_KHR_no_config_context")) {
        why = "the EGL display cannot make a context without a surface";
        return nullptr;
    }
    if (!eglBindAPI(EGL_OPENGL_API)) {
        why = "EGL offers no desktop OpenGL";
        return nullptr;
    }
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                 3,
                                 EGL_CONTEXT_MINOR_VERSION,
                                 3,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                 EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                 EGL_NONE};
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT) {
        why = "no OpenGL 3.3 core context";
        return nullptr;
    }
    auto made = std::make_shared<CSurfacelessContext>(display, context);
    if (!made->MakeCurrent()) {
        why = "the context could not be made current";
        return nullptr;
    }
    if (!made->Load(EglLookup, why)) return nullptr;
    return made;
}

}  // namespace D3D9
