// Dynamic libraries: load a shared object by path, find a function in it, free it. The script
// machine's package library loads native modules through these.
#pragma once

#include <string>

namespace Sys {

// Loads the library at `path` (a path, never a bare name searched on the system's list); null on
// failure with the loader's message in *error.
void* OpenLibrary(const char* path, std::string* error);
// Loads a system library by its versioned name ("libz.so.1"), searched as the dynamic linker
// searches for the libraries an executable links; null on failure with the loader's message.
void* OpenSystemLibrary(const char* soname, std::string* error);
// Address of the exported function `name`; null when missing, with the loader's message in *error.
void* LibraryFunction(void* library, const char* name, std::string* error);
// Frees a library handle from OpenLibrary (null is ignored).
void CloseLibrary(void* library);

}  // namespace Sys
