// The installed script reader.
#include "ZQ/Device/reScriptReader.h"

#include <atomic>

namespace ZQ {

namespace {
std::atomic<IScriptReader*> g_reader{nullptr};
}  // namespace

IScriptReader* GetScriptReader() { return g_reader.load(); }
IScriptReader* SetScriptReader(IScriptReader* reader) { return g_reader.exchange(reader); }

}  // namespace ZQ
