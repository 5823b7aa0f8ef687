// The test programs' leak checker survives a dynamic thread-local block that starts 16 bytes into a
// page (see tests/support/SanitizerOptions.cpp): a child process loads a library with such a block,
// places it there and ends normally, which runs the leak check.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

#if defined(__SANITIZE_ADDRESS__) && defined(PLATFORM_TLS_TEST_MODULE)
constexpr int kNotPlaced = 2;
constexpr int kNoModule = 3;

// Takes blocks of the library's size (24 bytes) until the allocator's next one starts 16 bytes into
// a page, then has the library's block made, and ends the process through its exit handlers.
[[noreturn]] void EndWithTheLibraryBlockAtPageOffset16() {
    static void* taken[1 << 16];  // held here: none is a leak of its own
    void* library = dlopen(PLATFORM_TLS_TEST_MODULE, RTLD_NOW);
    auto block = library ? reinterpret_cast<void* (*)()>(dlsym(library, "ThreadLocalBlock")) : nullptr;
    if (!block) std::_Exit(kNoModule);
    for (void*& slot : taken) {
        slot = std::malloc(24);
        if ((reinterpret_cast<uintptr_t>(slot) & 4095) == 4096 - 32) break;
    }
    const uintptr_t at = reinterpret_cast<uintptr_t>(block());
    std::exit((at & 4095) == 16 ? 0 : kNotPlaced);
}
#endif

TEST(LeakCheckDeathTest, ADynamicThreadLocalBlockSixteenBytesIntoAPage) {
#if defined(__SANITIZE_ADDRESS__) && defined(PLATFORM_TLS_TEST_MODULE)
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, whatever threads run here
    EXPECT_EXIT(EndWithTheLibraryBlockAtPageOffset16(), testing::ExitedWithCode(0), "")
        << "exit code " << kNotPlaced << ": the block was not placed 16 bytes into a page; " << kNoModule
        << ": the library did not load; 1: the leak checker failed";
    GTEST_FLAG_SET(death_test_style, style);
#else
    GTEST_SKIP() << "the leak checker is not built in";
#endif
}

}  // namespace
