// The script part of a savegame into memory: SaveLuaState and LoadLuaState over a persistence
// stream, in bytes of stream per second, against bare pluto over the same heap into a string.
// The difference is the section's own cost: pieces through the stream, the protected calls, the
// script functions and the full collections. Two heaps: game-like records of about 8 MB, and a
// state of 10^6 table entries (argument 1).
//
// And the game's own path for the 10^6 entries: a savegame file on disk saved and loaded as the
// game does it (the file's pool and pack, the compressed "savegame.rlm", the commit that renames
// the part file), against the section into and out of a plain memory block, side by side in each
// iteration; wall time, since the pages are compressed on helper threads beside the writer, and
// the saving or loading thread's own processor time (what is left on it when the helpers find
// free processors).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "BenchRatio.h"
#include "BenchSetup.h"
#include "Platform/Sys/sysSpawn.h"
#include "QAR/crPersist.h"
#include "QAR/fsFileSystem.h"
#include "QAR/fsNative.h"
#include "QAR/fsUnion.h"
#include "QAR/memBlock.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/pluto.h"
#include "VYK/Script/luaSavegame.h"
#include "VYK/Script/luaState.h"
#include "VYK/World/geSaveGame.h"
#include "VYK/World/geSession.h"

namespace {

// The two heaps, one at a time in the script pool. Game-like records of about 8 MB: positions,
// names, lists, shared references and closures. And 10^6 table entries: 250 000 records of three
// fields, each in the list.
constexpr char kHeapScript[] = R"(
    Make = {}
    function Make.records()
        local records = {}
        local kinds = {}
        for k = 1, 16 do kinds[k] = {name = 'kind' .. k, speed = k * 10, flags = {k, k + 1}} end
        local i = 0
        local start = collectgarbage('count')
        while collectgarbage('count') - start < 8 * 1024 do
            i = i + 1
            local hp = 100 + i % 7
            records[i] = {
                id = i, name = 'object' .. i, kind = kinds[i % 16 + 1],
                pos = {x = i * 3, y = i * 5, z = 0}, path = {i, i + 1, i + 2, i + 3},
                hit = function(d) hp = hp - d return hp end,
            }
        end
        return records
    end
    function Make.entries()
        local entries = {}
        for k = 1, 250000 do entries[k] = {x = k, y = -k, name = 'e' .. k} end
        return entries
    end
    function GetLuaSaveGameData()
        return setmetatable({}, {__index = __indexSavePermanents}), SaveRoot
    end
    function GetLuaLoadGamePermanents()
        return setmetatable({}, {__index = __indexLoadPermanents})
    end
    function LuaLoadGameData(root) Loaded = root end
)";

std::string g_heap;  // the Make function SaveRoot came from, empty when dropped

// The main state with SaveRoot made by Make[kind] (the heap of the last call is dropped first).
lua_State* MainState(const char* kind) {
    static lua_State* L = [] {
        lua_State* state = VYK::InitLuaState();
        if (!state) std::abort();
        VYK::RegisterSavegameLuaFunctions(state);
        if (!VYK::RunLuaCode(kHeapScript, state)) std::abort();
        return state;
    }();
    if (g_heap != kind) {
        std::string& current = g_heap;
        current = kind;
        const std::string code = std::string("SaveRoot = nil Loaded = nil collectgarbage() SaveRoot = Make.") + kind + "()";
        if (!VYK::RunLuaCode(code.c_str(), L)) std::abort();
    }
    return L;
}

const char* HeapOf(const benchmark::State& state) { return state.range(0) ? "entries" : "records"; }

QAR::RCPtr<QAR::CMemBlock> SaveSection() {
    QAR::RCPtr<QAR::CMemBlock> block = QAR::CreateMemBlock(0x40000);
    QAR::RCPtr<QAR::IPersistStream> out = QAR::CreatePersistStream(1, QAR::RCPtr<QAR::IBlock>(block.Get()));
    if (VYK::SaveLuaState(out.Get())) { fprintf(stderr, "save failed: %s\n", QAR::FindThreadErrorSlot()); std::abort(); }
    return block;
}

void BM_SaveLuaState(benchmark::State& state) {
    MainState(HeapOf(state));
    uint32_t bytes = 0;
    for (auto _ : state) bytes = SaveSection()->GetSize();
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
    state.counters["stream_MB"] = double(bytes) / (1 << 20);
}
BENCHMARK(BM_SaveLuaState)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoadLuaState(benchmark::State& state) {
    lua_State* L = MainState(HeapOf(state));
    QAR::RCPtr<QAR::CMemBlock> block = SaveSection();
    // The loaded copy takes the original's place: a large heap fits the pool once, not twice.
    g_heap.clear();
    if (!VYK::RunLuaCode("SaveRoot = nil collectgarbage()", L)) std::abort();
    for (auto _ : state) {
        QAR::RCPtr<QAR::IPersistStream> in = QAR::CreatePersistStream(0, QAR::RCPtr<QAR::IBlock>(block.Get()));
        if (VYK::LoadLuaState(in.Get())) { fprintf(stderr, "load failed: %s\n", QAR::FindThreadErrorSlot()); std::abort(); }
        state.PauseTiming();
        lua_pushnil(L);
        lua_setglobal(L, "Loaded");
        lua_gc(L, LUA_GCCOLLECT, 0);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * block->GetSize());
}
BENCHMARK(BM_LoadLuaState)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// The reference: pluto alone over the same root, into and out of one string.
int Append(lua_State*, const void* p, size_t n, void* ud) {
    static_cast<std::string*>(ud)->append(static_cast<const char*>(p), n);
    return 0;
}

struct Remaining {
    const char* data;
    size_t size;
};

const char* ReadRequested(lua_State*, void* ud, size_t* size) {
    auto* in = static_cast<Remaining*>(ud);
    const size_t n = *size < in->size ? *size : in->size;
    *size = n;
    const char* p = in->data;
    in->data += n;
    in->size -= n;
    return n ? p : nullptr;
}

std::string BarePersist(lua_State* L) {
    std::string stream;
    lua_settop(L, 0);
    lua_newtable(L);
    lua_getglobal(L, "SaveRoot");
    pluto_persist(L, Append, &stream);
    lua_settop(L, 0);
    return stream;
}

void BM_BarePlutoPersist(benchmark::State& state) {
    lua_State* L = MainState(HeapOf(state));
    size_t bytes = 0;
    for (auto _ : state) bytes = BarePersist(L).size();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_BarePlutoPersist)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BarePlutoUnpersist(benchmark::State& state) {
    lua_State* L = MainState(HeapOf(state));
    const std::string stream = BarePersist(L);
    g_heap.clear();
    if (!VYK::RunLuaCode("SaveRoot = nil collectgarbage()", L)) std::abort();
    for (auto _ : state) {
        lua_settop(L, 0);
        lua_newtable(L);
        Remaining in{stream.data(), stream.size()};
        pluto_unpersist(L, ReadRequested, &in);
        state.PauseTiming();
        lua_settop(L, 0);
        lua_gc(L, LUA_GCCOLLECT, 0);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}
BENCHMARK(BM_BarePlutoUnpersist)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- The game's savegame path

constexpr char kSavePath[] = "saves/save0000.sav";

// A folder of the machine as the root file system (as the game mounts its user folder) and a
// session without a realm: the script state is the savegame.
struct GameFolder {
    GameFolder() {
        std::string pattern = Sys::TempFolder() + "/bench_luaSavegame.XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
        folder = pattern;
        std::filesystem::create_directories(folder + "/saves");
        BenchSetup::Require(QAR::CreateNativeFS(native, folder.c_str()), "native file system");
        dispatch = QAR::CreateDispatchFS();
        BenchSetup::Require(dispatch->Mount(native.Get(), ""), "mount the folder");
        QAR::SetRootFS(QAR::RCPtr<QAR::IFileSystem>(dispatch.Get()));
    }
    ~GameFolder() {
        QAR::ReleaseRootFS();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::string folder;
    QAR::RCPtr<QAR::IFileSystem> native;
    QAR::RCPtr<QAR::IDispatchFS> dispatch;
    VYK::GameSession session;
};

double WallMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// Mounted, written and committed as the game state machine does it.
void GameSave(GameFolder& game) {
    BenchSetup::Require(VYK::MountSaveGame(kSavePath, true), "mount for saving");
    BenchSetup::Require(game.session.SaveGame(), "SaveGame");
    BenchSetup::Require(VYK::UnmountSaveGame(true), "commit the savegame");
}

void GameLoad(GameFolder& game) {
    BenchSetup::Require(VYK::MountSaveGame(kSavePath, false), "mount for loading");
    BenchSetup::Require(game.session.LoadGame(VYK::kSaveGameRlm), "LoadGame");
    (void)VYK::UnmountSaveGame(false);  // opened for reading: never fails
}

// One copy of the entries at a time in the script pool: the root is dropped before a load, and
// the loaded copy becomes the root, so every round loads into the same heap.
void DropRoot(lua_State* L) {
    if (!VYK::RunLuaCode("SaveRoot = nil Loaded = nil collectgarbage()", L)) std::abort();
}
void KeepLoadedAsRoot(lua_State* L) {
    if (!VYK::RunLuaCode("SaveRoot = Loaded Loaded = nil", L)) std::abort();
}

// Wall and this thread's processor milliseconds of the rounds of one side.
struct Side {
    double wallMs = 0, threadMs = 0;
    template <class Fn>
    void Run(Fn&& fn) {
        const auto wall = std::chrono::steady_clock::now();
        const double cpu = bench::ThreadNanos();
        fn();
        threadMs += (bench::ThreadNanos() - cpu) * 1e-6;
        wallMs += WallMs(wall);
    }
};

void ReportSideBySide(benchmark::State& state, const Side& game, const Side& memory) {
    const double rounds = double(state.iterations());
    state.counters["game_ms"] = game.wallMs / rounds;
    state.counters["memory_ms"] = memory.wallMs / rounds;
    state.counters["ratio"] = memory.wallMs > 0 ? game.wallMs / memory.wallMs : 0;
    state.counters["game_thread_ms"] = game.threadMs / rounds;
    state.counters["memory_thread_ms"] = memory.threadMs / rounds;
    state.counters["thread_ratio"] = memory.threadMs > 0 ? game.threadMs / memory.threadMs : 0;
}

void BM_GameSaveAgainstMemory(benchmark::State& state) {
    MainState("entries");
    GameFolder game;
    Side gameSide, memorySide;
    uint32_t streamBytes = 0;
    for (auto _ : state) {
        gameSide.Run([&] { GameSave(game); });
        memorySide.Run([&] { streamBytes = SaveSection()->GetSize(); });
    }
    ReportSideBySide(state, gameSide, memorySide);
    state.counters["stream_MB"] = double(streamBytes) / (1 << 20);
    state.counters["savegame_MB"] = double(std::filesystem::file_size(game.folder + "/" + kSavePath)) / (1 << 20);
}
BENCHMARK(BM_GameSaveAgainstMemory)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_GameLoadAgainstMemory(benchmark::State& state) {
    lua_State* L = MainState("entries");
    GameFolder game;
    GameSave(game);
    QAR::RCPtr<QAR::CMemBlock> block = SaveSection();
    Side gameSide, memorySide;
    for (auto _ : state) {
        state.PauseTiming();
        DropRoot(L);
        state.ResumeTiming();
        gameSide.Run([&] { GameLoad(game); });
        state.PauseTiming();
        KeepLoadedAsRoot(L);
        DropRoot(L);
        state.ResumeTiming();
        memorySide.Run([&] {
            QAR::RCPtr<QAR::IPersistStream> in = QAR::CreatePersistStream(0, QAR::RCPtr<QAR::IBlock>(block.Get()));
            BenchSetup::Require(VYK::LoadLuaState(in.Get()), "LoadLuaState");
        });
        state.PauseTiming();
        KeepLoadedAsRoot(L);
        state.ResumeTiming();
    }
    ReportSideBySide(state, gameSide, memorySide);
}
BENCHMARK(BM_GameLoadAgainstMemory)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
