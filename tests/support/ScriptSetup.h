// Script machine set-up shared by the script tests, the benchmarks and the fuzz targets: the
// process-wide script pool that lua_newstate allocates from, a reader that hands bytes in memory
// to the chunk loaders in one piece, and a protected run of the compiler or loader over them.
#pragma once

#include <cstddef>
#include <cstdlib>

#include "QAR/memTLSF.h"
#include "VYK/External/Lua/ldo.h"
#include "VYK/External/Lua/lstate.h"
#include "VYK/External/Lua/lzio.h"

namespace TestSupport {

constexpr size_t kScriptPoolBytes = 0x8000000;  // the engine's 128 MiB

// Creates the script pool on first use. A program makes one pool: later calls keep the pool
// already there, whatever size they ask for.
inline void EnsureScriptPool(size_t bytes = kScriptPoolBytes)
{
    if (QAR::ScriptPool) return;
    static void* memory = std::malloc(bytes);
    QAR::ScriptPool = QAR::tlsf_create(memory, bytes);
}

// Bytes in memory handed to a lua_Reader in one piece; ReadChunkInput empties it.
struct ChunkInput {
    const char* data;
    size_t size;
};

inline const char* ReadChunkInput(lua_State*, void* ud, size_t* size)
{
    ChunkInput* in = static_cast<ChunkInput*>(ud);
    if (in->size == 0) return nullptr;
    *size = in->size;
    in->size = 0;
    return in->data;
}

// Work on a chunk stream: z reads the bytes, buff is the loader's scratch buffer.
using ChunkWork = void (*)(lua_State* L, ZIO* z, Mbuffer* buff, void* ud);

// Runs work over [data, data + size) under a recovery point and frees the scratch buffer whatever
// the outcome. Returns the status; on an error the message is on the stack top.
inline int ProtectedChunkRun(lua_State* L, const char* data, size_t size, ChunkWork work, void* ud)
{
    struct Run {
        ChunkWork work;
        ZIO* z;
        Mbuffer* buff;
        void* ud;
    };
    ChunkInput in{data, size};
    ZIO z;
    luaZ_init(L, &z, ReadChunkInput, &in);
    Mbuffer buff;
    luaZ_initbuffer(L, &buff);
    Run run{work, &z, &buff, ud};
    int status = luaD_pcall(
        L, [](lua_State* S, void* p) {
            Run* r = static_cast<Run*>(p);
            r->work(S, r->z, r->buff, r->ud);
        },
        &run, savestack(L, L->top), 0);
    luaZ_freebuffer(L, &buff);
    return status;
}

}  // namespace TestSupport
