// The surfaceless context: a 3.3 core context with every entry point of the table, its facts, and
// errors reported after every call or once when asked.
#include <gtest/gtest.h>

#include <thread>

#include "support/GLTestContext.h"

using namespace D3D9;

namespace {

using GLContext = GLContextTest;

TEST_F(GLContext, OpensA33CoreContextWithEveryEntryPoint) {
    const GLContextInfo& info = context->Info();
    // Major times ten plus minor orders versions while minor stays a single digit: 3.3 gives 33
    // and passes, 3.2 gives 32 and fails.
    EXPECT_GE(info.major * 10 + info.minor, 33) << info.version;
    EXPECT_FALSE(info.renderer.empty());
    GLint profile = 0;
    gl().GetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT);
    // A null ClipControl is allowed here; the flag in the info must agree with the pointer.
    EXPECT_EQ(info.clipControl, gl().Table().ClipControl != nullptr);
    EXPECT_GE(info.maxTextureSize, 2048);
    EXPECT_GE(info.maxDrawBuffers, 4);
    EXPECT_FALSE(context->HasWindow());
    EXPECT_FALSE(context->SetSwapInterval(1));
    // Compiling a trivial shader goes through the same table.
    const GLuint shader = gl().CreateShader(GL_VERTEX_SHADER);
    const char* source = "#version 330 core\nvoid main() { gl_Position = vec4(0.0); }\n";
    gl().ShaderSource(shader, 1, &source, nullptr);
    gl().CompileShader(shader);
    GLint compiled = 0;
    gl().GetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    EXPECT_EQ(compiled, GL_TRUE);
    gl().DeleteShader(shader);
    // The message is evaluated only when the expectation fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(glErrors.empty()) << glErrors.front();
}

TEST_F(GLContext, AnErrorIsReportedAfterTheCallOrOnceWhenChecked) {
    gl().Enable(0xFFFF);
    ASSERT_EQ(glErrors.size(), 1u);
    EXPECT_EQ(glErrors[0], "glEnable: GL_INVALID_ENUM");
    context->MutableGL().CheckEveryCall(false);
    gl().Enable(0xFFFF);
    // A core context refuses a name glGenTextures never returned, with GL_INVALID_OPERATION. This
    // second, different error shows below which one is kept.
    gl().BindTexture(GL_TEXTURE_2D, 0xFFFFFF);
    EXPECT_EQ(glErrors.size(), 1u);
    EXPECT_EQ(gl().CheckErrors("frame"), 1u);  // GL keeps the first error until it is read
    ASSERT_EQ(glErrors.size(), 2u);
    EXPECT_EQ(glErrors[1], "frame: GL_INVALID_ENUM");
    EXPECT_EQ(gl().CheckErrors("frame"), 0u);
    // One report after the call and one from the check make two; the refused bind adds none.
    EXPECT_EQ(gl().Errors(), 2u);
    EXPECT_FALSE(gl().ContextLost());
}

TEST_F(GLContext, TwoContextsAreCurrentOnTheirOwnThreads) {
    std::string why;
    std::shared_ptr<CGLContext> other;
    std::thread maker([&] {
        other = CreateSurfacelessGLContext(why);
        if (other) {
            GLint major = 0;
            other->GL().GetIntegerv(GL_MAJOR_VERSION, &major);
            EXPECT_GE(major, 3);
            // A context can be current on one thread at a time, so the maker lets go before the
            // main thread destroys it.
            other->DoneCurrent();
        }
    });
    // The join must come before other and why are read, as the thread writes both by reference.
    maker.join();
    ASSERT_TRUE(other) << why;
    EXPECT_TRUE(context->MakeCurrent());
    // Destroying the second context must leave the first current here, which the query below
    // relies on.
    other.reset();
    GLint major = 0;
    gl().GetIntegerv(GL_MAJOR_VERSION, &major);
    EXPECT_GE(major, 3);
}

TEST(GLFunctions, AMissingRequiredEntryPointNamesItself) {
    GLFunctions table;
    std::string missing;
    // The loader finds nothing, so this needs no context.
    EXPECT_FALSE(LoadGLFunctions([](const char*) -> void* { return nullptr; }, table, missing));
    EXPECT_EQ(missing, "glGetError");
    EXPECT_STREQ(GLErrorName(GL_OUT_OF_MEMORY), "GL_OUT_OF_MEMORY");
}

}  // namespace
