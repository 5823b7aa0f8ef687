// The codec libraries opened at run time.
#include "Platform/Bink/binkCodecs.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "Platform/Sys/sysLibrary.h"

namespace Bink {

// The library name is taken as written, while AV_STRINGIFY expands the version macro first, so a
// major version of 59 ends the name in ".so.59" and not in the macro's own name.
#define BINK_SONAME(lib, major) "lib" #lib ".so." AV_STRINGIFY(major)

const char* const kCodecLibraryNames[5] = {
    BINK_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR), BINK_SONAME(swresample, LIBSWRESAMPLE_VERSION_MAJOR),
    BINK_SONAME(swscale, LIBSWSCALE_VERSION_MAJOR), BINK_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR),
    BINK_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR)};

#undef BINK_SONAME

// Nothing in the table changes until all the libraries are open. It is then filled in list order
// up to the first function not found, so after a false the table may be partly filled.
bool LoadCodecLibrary(const char* const* names, size_t count, CodecLibrary& table, std::string& error) {
    std::vector<void*> libraries;
    for (size_t i = 0; i < count; ++i) {
        std::string why;
        void* library = Sys::OpenSystemLibrary(names[i], &why);
        if (!library) {
            error = std::string("cannot load ") + names[i] + ": " + why;
            return false;
        }
        libraries.push_back(library);
    }
    // A function is looked for in each library in turn; a library's lookup also searches the
    // libraries it depends on.
    const auto find = [&libraries](const char* name) -> void* {
        for (void* library : libraries)
            if (void* function = Sys::LibraryFunction(library, name, nullptr)) return function;
        return nullptr;
    };
// Each member has the type of the function's declaration in the headers, so the cast gives the
// address found the signature that callers are compiled against.
#define BINK_CODEC_LOAD(name)                                                        \
    table.name = reinterpret_cast<decltype(table.name)>(find(#name));                \
    if (!table.name) {                                                               \
        error = "the video libraries lack " #name;                                   \
        return false;                                                                \
    }
    BINK_CODEC_FUNCTIONS(BINK_CODEC_LOAD)
#undef BINK_CODEC_LOAD
    return true;
}

namespace {

CodecLibrary g_codecTable;
std::string g_codecError;
std::once_flag g_codecOnce;
std::atomic<bool> g_codecsLoaded{false};

}  // namespace

const CodecLibrary* Codecs(std::string* error) {
    std::call_once(g_codecOnce, [] {
        // A failed attempt returns normally and so uses up the once flag as well: loading is not
        // tried again, and g_codecError keeps its text for later callers.
        if (!LoadCodecLibrary(kCodecLibraryNames, std::size(kCodecLibraryNames), g_codecTable, g_codecError)) return;
        // The libraries' own messages would go to the standard error stream; failures reach the
        // caller through BinkGetError instead.
        g_codecTable.av_log_set_level(AV_LOG_QUIET);
        // Set last, when the table is complete, because CodecsLoaded() reads it without passing
        // through the once flag.
        g_codecsLoaded.store(true);
    });
    if (g_codecsLoaded.load()) return &g_codecTable;
    if (error) *error = g_codecError;
    return nullptr;
}

// Neither loads nor checks anything: before Codecs() has succeeded, the pointers in the table can
// be null.
const CodecLibrary& Av() { return g_codecTable; }

bool CodecsLoaded() { return g_codecsLoaded.load(); }

}  // namespace Bink
