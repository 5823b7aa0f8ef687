// Dynamic libraries over dlopen.
#include "Platform/Sys/sysLibrary.h"

#include <dlfcn.h>

namespace Sys {

namespace {

void TakeLoaderError(std::string* error, const char* fallback)
{
    if (error == nullptr) return;
    const char* text = dlerror();
    *error = text ? text : fallback;
}

}  // namespace

void* OpenLibrary(const char* path, std::string* error)
{
    dlerror();  // drop a stale message so the one we report is this call's
    // Symbols stay local to the library: a native module must not interpose on the engine's own.
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) TakeLoaderError(error, "cannot load library");
    return library;
}

void* OpenSystemLibrary(const char* soname, std::string* error)
{
    return OpenLibrary(soname, error);
}

void* LibraryFunction(void* library, const char* name, std::string* error)
{
    dlerror();
    void* function = dlsym(library, name);
    if (function == nullptr) TakeLoaderError(error, "function not found");
    return function;
}

void CloseLibrary(void* library)
{
    if (library != nullptr) dlclose(library);
}

}  // namespace Sys
