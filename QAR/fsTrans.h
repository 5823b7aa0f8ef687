// The translating file system: one folder of another file system seen as a file system of its own.
// Every path gets a fixed prefix (plain concatenation) and goes to the base; per-user folders are
// mounted this way over the write mount of the dispatcher that then holds the translator.
#pragma once

#include <string>

#include "QAR/fsFileSystem.h"

namespace QAR {

class ITransFS : public IFileSystem {};

ErrorCat CreateTransFS(RCPtr<IFileSystem>& out, const char* prefix, IFileSystem* base);

}  // namespace QAR
