// The OpenGL 3.3 core entry points the device layer calls, loaded into a table of our own through
// the context's address lookup (no loader library), and the checked calls over it: in test builds
// every call is followed by glGetError, and an error goes to the sink (the device counts it as a
// violation); otherwise the errors are collected once per frame by CheckErrors.
#pragma once

#include <GL/glcorearb.h>

#include <functional>
#include <string>
#include <type_traits>

namespace D3D9 {

// Every entry point: its pointer type and its name without the "gl" prefix. Optional ones (not
// core in 3.3) are loaded when present and left null otherwise.
#define D3D9_GL_REQUIRED(X)                                                                               \
    X(PFNGLGETERRORPROC, GetError)                                                                         \
    X(PFNGLGETSTRINGPROC, GetString)                                                                       \
    X(PFNGLGETSTRINGIPROC, GetStringi)                                                                     \
    X(PFNGLGETINTEGERVPROC, GetIntegerv)                                                                   \
    X(PFNGLGETFLOATVPROC, GetFloatv)                                                                       \
    X(PFNGLENABLEPROC, Enable)                                                                             \
    X(PFNGLDISABLEPROC, Disable)                                                                           \
    X(PFNGLVIEWPORTPROC, Viewport)                                                                         \
    X(PFNGLDEPTHRANGEPROC, DepthRange)                                                                     \
    X(PFNGLSCISSORPROC, Scissor)                                                                           \
    X(PFNGLCLEARCOLORPROC, ClearColor)                                                                     \
    X(PFNGLCLEARDEPTHPROC, ClearDepth)                                                                     \
    X(PFNGLCLEARSTENCILPROC, ClearStencil)                                                                 \
    X(PFNGLCLEARPROC, Clear)                                                                               \
    X(PFNGLCLEARBUFFERFVPROC, ClearBufferfv)                                                               \
    X(PFNGLCLEARBUFFERFIPROC, ClearBufferfi)                                                               \
    X(PFNGLCLEARBUFFERIVPROC, ClearBufferiv)                                                               \
    X(PFNGLCOLORMASKPROC, ColorMask)                                                                       \
    X(PFNGLCOLORMASKIPROC, ColorMaski)                                                                     \
    X(PFNGLDEPTHMASKPROC, DepthMask)                                                                       \
    X(PFNGLSTENCILMASKPROC, StencilMask)                                                                   \
    X(PFNGLSTENCILMASKSEPARATEPROC, StencilMaskSeparate)                                                   \
    X(PFNGLDEPTHFUNCPROC, DepthFunc)                                                                       \
    X(PFNGLSTENCILFUNCSEPARATEPROC, StencilFuncSeparate)                                                   \
    X(PFNGLSTENCILOPSEPARATEPROC, StencilOpSeparate)                                                       \
    X(PFNGLBLENDFUNCSEPARATEPROC, BlendFuncSeparate)                                                       \
    X(PFNGLBLENDEQUATIONSEPARATEPROC, BlendEquationSeparate)                                               \
    X(PFNGLBLENDCOLORPROC, BlendColor)                                                                     \
    X(PFNGLCULLFACEPROC, CullFace)                                                                         \
    X(PFNGLFRONTFACEPROC, FrontFace)                                                                       \
    X(PFNGLPOLYGONMODEPROC, PolygonMode)                                                                   \
    X(PFNGLPOLYGONOFFSETPROC, PolygonOffset)                                                               \
    X(PFNGLPOINTSIZEPROC, PointSize)                                                                       \
    X(PFNGLPIXELSTOREIPROC, PixelStorei)                                                                   \
    X(PFNGLREADPIXELSPROC, ReadPixels)                                                                     \
    X(PFNGLREADBUFFERPROC, ReadBuffer)                                                                     \
    X(PFNGLDRAWBUFFERPROC, DrawBuffer)                                                                     \
    X(PFNGLDRAWBUFFERSPROC, DrawBuffers)                                                                   \
    X(PFNGLFINISHPROC, Finish)                                                                             \
    X(PFNGLFLUSHPROC, Flush)                                                                               \
    X(PFNGLGENTEXTURESPROC, GenTextures)                                                                   \
    X(PFNGLISTEXTUREPROC, IsTexture)                                                                       \
    X(PFNGLISBUFFERPROC, IsBuffer)                                                                         \
    X(PFNGLDELETETEXTURESPROC, DeleteTextures)                                                             \
    X(PFNGLBINDTEXTUREPROC, BindTexture)                                                                   \
    X(PFNGLACTIVETEXTUREPROC, ActiveTexture)                                                               \
    X(PFNGLTEXIMAGE2DPROC, TexImage2D)                                                                     \
    X(PFNGLTEXSUBIMAGE2DPROC, TexSubImage2D)                                                               \
    X(PFNGLCOMPRESSEDTEXIMAGE2DPROC, CompressedTexImage2D)                                                 \
    X(PFNGLCOMPRESSEDTEXSUBIMAGE2DPROC, CompressedTexSubImage2D)                                           \
    X(PFNGLTEXPARAMETERIPROC, TexParameteri)                                                               \
    X(PFNGLTEXPARAMETERIVPROC, TexParameteriv)                                                             \
    X(PFNGLGETTEXIMAGEPROC, GetTexImage)                                                                   \
    X(PFNGLGETCOMPRESSEDTEXIMAGEPROC, GetCompressedTexImage)                                               \
    X(PFNGLGENERATEMIPMAPPROC, GenerateMipmap)                                                             \
    X(PFNGLGENSAMPLERSPROC, GenSamplers)                                                                   \
    X(PFNGLDELETESAMPLERSPROC, DeleteSamplers)                                                             \
    X(PFNGLBINDSAMPLERPROC, BindSampler)                                                                   \
    X(PFNGLSAMPLERPARAMETERIPROC, SamplerParameteri)                                                       \
    X(PFNGLSAMPLERPARAMETERFPROC, SamplerParameterf)                                                       \
    X(PFNGLSAMPLERPARAMETERFVPROC, SamplerParameterfv)                                                     \
    X(PFNGLGENBUFFERSPROC, GenBuffers)                                                                     \
    X(PFNGLDELETEBUFFERSPROC, DeleteBuffers)                                                               \
    X(PFNGLBINDBUFFERPROC, BindBuffer)                                                                     \
    X(PFNGLBUFFERDATAPROC, BufferData)                                                                     \
    X(PFNGLBUFFERSUBDATAPROC, BufferSubData)                                                               \
    X(PFNGLMAPBUFFERRANGEPROC, MapBufferRange)                                                             \
    X(PFNGLUNMAPBUFFERPROC, UnmapBuffer)                                                                   \
    X(PFNGLFLUSHMAPPEDBUFFERRANGEPROC, FlushMappedBufferRange)                                             \
    X(PFNGLGETBUFFERPARAMETERIVPROC, GetBufferParameteriv)                                                 \
    X(PFNGLGETBUFFERSUBDATAPROC, GetBufferSubData)                                                         \
    X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays)                                                           \
    X(PFNGLDELETEVERTEXARRAYSPROC, DeleteVertexArrays)                                                     \
    X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray)                                                           \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray)                                           \
    X(PFNGLDISABLEVERTEXATTRIBARRAYPROC, DisableVertexAttribArray)                                         \
    X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer)                                                   \
    X(PFNGLVERTEXATTRIBIPOINTERPROC, VertexAttribIPointer)                                                 \
    X(PFNGLVERTEXATTRIBDIVISORPROC, VertexAttribDivisor)                                                   \
    X(PFNGLVERTEXATTRIB4FPROC, VertexAttrib4f)                                                             \
    X(PFNGLDRAWARRAYSPROC, DrawArrays)                                                                     \
    X(PFNGLDRAWARRAYSINSTANCEDPROC, DrawArraysInstanced)                                                   \
    X(PFNGLDRAWELEMENTSBASEVERTEXPROC, DrawElementsBaseVertex)                                             \
    X(PFNGLDRAWELEMENTSINSTANCEDBASEVERTEXPROC, DrawElementsInstancedBaseVertex)                           \
    X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers)                                                           \
    X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers)                                                     \
    X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer)                                                           \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, FramebufferTexture2D)                                                 \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, FramebufferRenderbuffer)                                           \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, CheckFramebufferStatus)                                             \
    X(PFNGLBLITFRAMEBUFFERPROC, BlitFramebuffer)                                                           \
    X(PFNGLGENRENDERBUFFERSPROC, GenRenderbuffers)                                                         \
    X(PFNGLDELETERENDERBUFFERSPROC, DeleteRenderbuffers)                                                   \
    X(PFNGLBINDRENDERBUFFERPROC, BindRenderbuffer)                                                         \
    X(PFNGLRENDERBUFFERSTORAGEPROC, RenderbufferStorage)                                                   \
    X(PFNGLRENDERBUFFERSTORAGEMULTISAMPLEPROC, RenderbufferStorageMultisample)                             \
    X(PFNGLCREATESHADERPROC, CreateShader)                                                                 \
    X(PFNGLDELETESHADERPROC, DeleteShader)                                                                 \
    X(PFNGLSHADERSOURCEPROC, ShaderSource)                                                                 \
    X(PFNGLCOMPILESHADERPROC, CompileShader)                                                               \
    X(PFNGLGETSHADERIVPROC, GetShaderiv)                                                                   \
    X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog)                                                         \
    X(PFNGLCREATEPROGRAMPROC, CreateProgram)                                                               \
    X(PFNGLDELETEPROGRAMPROC, DeleteProgram)                                                               \
    X(PFNGLATTACHSHADERPROC, AttachShader)                                                                 \
    X(PFNGLDETACHSHADERPROC, DetachShader)                                                                 \
    X(PFNGLBINDATTRIBLOCATIONPROC, BindAttribLocation)                                                     \
    X(PFNGLBINDFRAGDATALOCATIONPROC, BindFragDataLocation)                                                 \
    X(PFNGLLINKPROGRAMPROC, LinkProgram)                                                                   \
    X(PFNGLGETPROGRAMIVPROC, GetProgramiv)                                                                 \
    X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog)                                                       \
    X(PFNGLUSEPROGRAMPROC, UseProgram)                                                                     \
    X(PFNGLGETATTRIBLOCATIONPROC, GetAttribLocation)                                                       \
    X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation)                                                     \
    X(PFNGLGETACTIVEUNIFORMPROC, GetActiveUniform)                                                         \
    X(PFNGLUNIFORM1IPROC, Uniform1i)                                                                       \
    X(PFNGLUNIFORM1IVPROC, Uniform1iv)                                                                     \
    X(PFNGLUNIFORM1FPROC, Uniform1f)                                                                       \
    X(PFNGLUNIFORM1FVPROC, Uniform1fv)                                                                     \
    X(PFNGLUNIFORM2FVPROC, Uniform2fv)                                                                     \
    X(PFNGLUNIFORM3FVPROC, Uniform3fv)                                                                     \
    X(PFNGLUNIFORM4FVPROC, Uniform4fv)                                                                     \
    X(PFNGLUNIFORM2IVPROC, Uniform2iv)                                                                     \
    X(PFNGLUNIFORM3IVPROC, Uniform3iv)                                                                     \
    X(PFNGLUNIFORM4IVPROC, Uniform4iv)                                                                     \
    X(PFNGLUNIFORMMATRIX2FVPROC, UniformMatrix2fv)                                                         \
    X(PFNGLUNIFORMMATRIX3FVPROC, UniformMatrix3fv)                                                         \
    X(PFNGLUNIFORMMATRIX4FVPROC, UniformMatrix4fv)                                                         \
    X(PFNGLUNIFORMMATRIX2X3FVPROC, UniformMatrix2x3fv)                                                     \
    X(PFNGLUNIFORMMATRIX3X2FVPROC, UniformMatrix3x2fv)                                                     \
    X(PFNGLUNIFORMMATRIX2X4FVPROC, UniformMatrix2x4fv)                                                     \
    X(PFNGLUNIFORMMATRIX4X2FVPROC, UniformMatrix4x2fv)                                                     \
    X(PFNGLUNIFORMMATRIX3X4FVPROC, UniformMatrix3x4fv)                                                     \
    X(PFNGLUNIFORMMATRIX4X3FVPROC, UniformMatrix4x3fv)

// A name in this list can still be null after a successful load. The wrapper in CGLCalls calls the
// pointer without testing it, so a caller looks at Table().ClipControl before using
// gl.ClipControl(...). Moving a name to the required list would make LoadGLFunctions fail on every
// context that lacks it.
#define D3D9_GL_OPTIONAL(X) X(PFNGLCLIPCONTROLPROC, ClipControl)

// The expansion brings its own semicolon, since the lists put nothing between their entries:
// X(PFNGLCLEARPROC, Clear) becomes a field "PFNGLCLEARPROC Clear = nullptr;". A name added to
// either list gets its field here, its lookup in LoadGLFunctions and its checked wrapper in
// CGLCalls, with no further edit.
#define D3D9_GL_POINTER(type, name) type name = nullptr;
// A plain set of pointers that owns nothing: copying it copies addresses, and destroying it
// releases nothing. On Windows an address may hold just for the context that was current at the
// lookup, so a table should stay with its context and be loaded again for another one.
struct GLFunctions {
    // GetError is among the required names, so CheckErrors can read errors after any successful
    // load.
    D3D9_GL_REQUIRED(D3D9_GL_POINTER)
    D3D9_GL_OPTIONAL(D3D9_GL_POINTER)
};
#undef D3D9_GL_POINTER

// Fills the table through lookup ("glClear" -> address). False, with the first missing name in
// `missing`, when a required entry point is absent.
using GLProcLookup = void* (*)(const char* name);
// The context has to be current during the call, because lookups such as wglGetProcAddress answer
// for the current context. That function returns null for OpenGL 1.1 names such as glClear, so on
// Windows the lookup must also search the exports of opengl32.dll. The table is emptied first and
// filled in list order; after a failure it holds the names before the missing one and null from
// there on, so it must not be used. On success `missing` keeps whatever it held.
bool LoadGLFunctions(GLProcLookup lookup, GLFunctions& out, std::string& missing);

// "GL_INVALID_ENUM", ... for the logs.
const char* GLErrorName(GLenum error);

// The table behind calls that check for errors. gl.Clear(GL_COLOR_BUFFER_BIT) calls the entry
// point and, while every call is checked, reads glGetError after it.
class CGLCalls {
public:
    using Sink = std::function<void(const std::string&)>;

// Each list entry becomes a const member template: Clear turns into gl.Clear(...), which hands
// "glClear" and the table's pointer to Run. The arguments are deduced on their own and converted
// to the entry point's parameter types later, inside Run. A null pointer argument therefore has to
// be written as nullptr or a typed pointer: a literal 0 is deduced as int, and an int variable
// does not convert to a pointer. The type parameter goes unused here, as the pointer already
// carries its type.
#define D3D9_GL_CALL(type, name)                         \
    template <class... A>                                \
    auto name(A... a) const {                            \
        return Run("gl" #name, m_functions.name, a...);   \
    }
    // Both lists get wrappers, so an optional entry point is called in the same way as a required
    // one. As these are templates, a wrapper that is never called is never instantiated, and a
    // wrong argument list shows up as a compile error in Run.
    D3D9_GL_REQUIRED(D3D9_GL_CALL)
    D3D9_GL_OPTIONAL(D3D9_GL_CALL)
#undef D3D9_GL_CALL

    const GLFunctions& Table() const { return m_functions; }
    // Gives write access so that the table can be passed to LoadGLFunctions as its output, or
    // single pointers replaced. Changing the table resets neither the error count nor the lost
    // flag, which go on from their earlier values. Calls made straight through a table entry are
    // not checked: an error they raise stays pending and is reported under the name of the next
    // checked call.
    GLFunctions& MutableTable() { return m_functions; }
    // Every call checked (test builds by default) or only by CheckErrors.
    void CheckEveryCall(bool on) { m_everyCall = on; }
    // Lets a caller keep the current mode, change it with CheckEveryCall for a stretch of calls,
    // and put it back afterwards.
    bool ChecksEveryCall() const { return m_everyCall; }
    // Where errors go ("glTexImage2D: GL_INVALID_ENUM", or the place CheckErrors names); unset,
    // they are only counted.
    void SetErrorSink(Sink sink) { m_sink = std::move(sink); }
    // Reads every pending error, reports each as coming from `where`; the number read.
    uint32_t CheckErrors(const char* where) const;
    // A running total over the life of the object. CheckErrors returns the number for one read, so
    // comparing two values of this total shows whether a stretch of calls raised errors that have
    // been read.
    uint64_t Errors() const { return m_errors; }
    // GL_CONTEXT_LOST was seen: the device answers as lost from then on.
    bool ContextLost() const { return m_lost; }

private:
    // The one path behind all the wrappers: call first, then read errors, so that a failure is
    // reported under the name of the call that raised it. It is const because the wrappers are;
    // the count and the lost flag it may change through CheckErrors are mutable. The pointer f is
    // not tested, so the table must be loaded before the first call.
    template <class F, class... A>
    auto Run(const char* name, F f, A... a) const {
        // decltype does not evaluate the call, so the entry point runs once, in the chosen branch.
        // The choice has to be made at compile time: a void result cannot be stored in r, and the
        // deduced return type must come from one branch alone. glClear takes the first branch,
        // while glCreateShader, which returns a GLuint, takes the second.
        if constexpr (std::is_void_v<decltype(f(a...))>) {
            f(a...);
            // Off, this costs one test of a flag per call. On, it adds at least one glGetError,
            // which can make the driver wait for work it would otherwise have queued.
            if (m_everyCall) (void)CheckErrors(name);
        } else {
            // The result is held while the errors are read, then returned unchanged even if there
            // were some. gl.CreateShader can thus return 0 with its error already reported. For
            // gl.GetError itself, r is the first pending error, which goes to the caller and is
            // not counted here; CheckErrors sees those left after it.
            auto r = f(a...);
            if (m_everyCall) (void)CheckErrors(name);
            return r;
        }
    }

    // All null until it is filled through MutableTable. CheckErrors tolerates that state and
    // returns 0, but the wrappers do not.
    GLFunctions m_functions;
#ifdef NDEBUG
    // Errors wait in the context until CheckErrors is called, so a message names the place that
    // asked and not the call at fault. Switching CheckEveryCall on narrows it down.
    bool m_everyCall = false;
#else
    // This is just the starting value, which CheckEveryCall can change at run time. All sources
    // that include this header must agree on NDEBUG, or the class would have two different
    // definitions in one program.
    bool m_everyCall = true;
#endif
    // Called from inside CheckErrors, once per error and before the next one is read. A checked GL
    // call made by the sink would read the remaining errors itself, under its own name. Whatever
    // the function captures must live as long as it is set here.
    Sink m_sink;
    // Raised by one per error read, with or without a sink. It is mutable because the GL wrappers
    // and CheckErrors are const, so code holding a const CGLCalls can still call GL.
    mutable uint64_t m_errors = 0;
    // Set by CheckErrors and not cleared by anything in this class, since a lost context does not
    // come back and has to be made anew. A loss is noticed when errors are read: with per-call
    // checks off, that is the next CheckErrors.
    mutable bool m_lost = false;
};

}  // namespace D3D9
