// The GL tests' context: a surfaceless OpenGL 3.3 core context made for each test, every call
// checked for errors into glErrors. A test is skipped, with the reason, only when no EGL display
// opens; any other failure to make the context fails it.
//
// Mesa's software renderer keeps allocations of its own until the process ends, and its worker
// threads synchronise inside the driver, which ThreadSanitizer does not see: each test program
// with GL tests names Mesa's own libraries, and nothing else, in its LeakSanitizer and
// ThreadSanitizer suppressions, through ENGINE_MESA_SANITIZER_SUPPRESSIONS() placed once in one of
// its files (platform_tests and platform_thread_tests: d3dDeviceContractTest.cpp; zq_tests and
// zq_thread_tests: zqGLFramesTest.cpp).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/D3D9/d3dGLContext.h"

#define ENGINE_MESA_SANITIZER_SUPPRESSIONS()                                         \
    extern "C" const char* __lsan_default_suppressions();                           \
    extern "C" const char* __lsan_default_suppressions() {                          \
        return "leak:libEGL_mesa.so\n"                                               \
               "leak:libgallium\n"                                                   \
               "leak:swrast_dri.so\n"                                                \
               "leak:libLLVM\n"                                                      \
               "leak:libglapi.so\n";                                                 \
    }                                                                                \
    extern "C" const char* __tsan_default_suppressions();                           \
    extern "C" const char* __tsan_default_suppressions() {                          \
        return "race:swrast_dri.so\n"                                                \
               "race:libgallium\n"                                                   \
               "race:libLLVM\n";                                                     \
    }

class GLContextTest : public testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!D3D9::SurfacelessDisplayOpens(why)) GTEST_SKIP() << "no GL here: " << why;
        context = D3D9::CreateSurfacelessGLContext(why);
        ASSERT_TRUE(context) << why;
        context->MutableGL().CheckEveryCall(true);
        context->MutableGL().SetErrorSink([this](const std::string& line) { glErrors.push_back(line); });
    }
    const D3D9::CGLCalls& gl() const { return context->GL(); }

    std::shared_ptr<D3D9::CGLContext> context;
    std::vector<std::string> glErrors;
};
