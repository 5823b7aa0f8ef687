// Loading the entry-point table and reading GL errors.
#include "Platform/D3D9/d3dGLFunctions.h"

namespace D3D9 {

namespace {
// Entry points are looked up by name into the function table, and pending GL errors are drained
// into a count and an optional sink. The load macros run over the two name lists of the header,
// where a missing required name stops the load and a missing optional one leaves null. CheckErrors
// then depends on the loaded GetError.
template <class T>
bool Load(GLProcLookup lookup, const char* name, T& out) {
    out = reinterpret_cast<T>(lookup(name));
    return out != nullptr;
}
}  // namespace

bool LoadGLFunctions(GLProcLookup lookup, GLFunctions& out, std::string& missing) {
    // Clearing first means no address from an earlier context survives a reload.
    out = GLFunctions{};
#define D3D9_GL_LOAD_REQUIRED(type, name)                      \
    if (!Load(lookup, "gl" #name, out.name)) {                 \
        missing = "gl" #name;                                  \
        return false;                                          \
    }
#define D3D9_GL_LOAD_OPTIONAL(type, name) (void)Load(lookup, "gl" #name, out.name);
    D3D9_GL_REQUIRED(D3D9_GL_LOAD_REQUIRED)
    D3D9_GL_OPTIONAL(D3D9_GL_LOAD_OPTIONAL)
#undef D3D9_GL_LOAD_REQUIRED
#undef D3D9_GL_LOAD_OPTIONAL
    return true;
}

const char* GLErrorName(GLenum error) {
    switch (error) {
    case GL_NO_ERROR: return "GL_NO_ERROR";
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
    case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    case GL_CONTEXT_LOST: return "GL_CONTEXT_LOST";
    default: return "GL error";
    }
}

uint32_t CGLCalls::CheckErrors(const char* where) const {
    // Before a load there is nothing to ask, so no errors are reported.
    if (!m_functions.GetError) return 0;
    uint32_t read = 0;
    // A lost context answers GL_CONTEXT_LOST on every call: a bounded loop never spins on it.
    for (GLenum e = m_functions.GetError(); e != GL_NO_ERROR && read < 16; e = m_functions.GetError()) {
        ++read;
        ++m_errors;
        // The message is built only when a sink is set; the count above does not depend on it.
        if (m_sink) m_sink(std::string(where) + ": " + GLErrorName(e));
        if (e == GL_CONTEXT_LOST) {
            m_lost = true;
            break;
        }
    }
    return read;
}

}  // namespace D3D9
