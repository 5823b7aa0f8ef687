// The script part of the savegame: pluto over the persistence stream, run in protected calls so
// damaged data or an unpersistable value fails the operation and never the process.
#include "VYK/Script/luaSavegame.h"

#include <algorithm>
#include <cstring>

#include "QAR/crPersist.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/External/Lua/pluto.h"
#include "VYK/Script/luaBudget.h"
#include "VYK/Script/luaState.h"

namespace VYK {

namespace SaveErr {
const char FileCorrupt[] = "File is corrupt";
const char NoSuchUser[] = "No such user";
const char StorageDisconnected[] = "Storage disconnected";
}  // namespace SaveErr

namespace {

constexpr char kTag[4] = {'L', 'U', 'A', '\0'};
constexpr uint32_t kPieceSize = 1 << 16;

// The two native functions scripts may hold inside saved coroutines (a suspended pairs or ipairs
// loop), saved by name. Their addresses are taken from the base library at registration.
struct NativePermanent {
    const char* name;
    lua_CFunction function;
};
NativePermanent g_natives[] = {{"__ipairsaux__", nullptr}, {"__luaB_next__", nullptr}};

// Valid only during one save or one load; the __index functions read them.
QAR::CStreamPSWrite* g_saveStream = nullptr;
QAR::CStreamPSRead* g_loadStream = nullptr;

// pluto hands over the stream in blocks; the first failure of the stream is kept and nothing
// more is written after it.
struct WriteContext {
    QAR::IPersistStream* stream;
    QAR::ErrorCat firstError = nullptr;
};

struct ReadContext {
    QAR::IPersistStream* stream;
    QAR::CStreamPSRead* ahead;  // a stream that can give bytes back, or null
    QAR::ErrorCat firstError;
    size_t unread;               // handed to pluto past the section's end
    char buffer[kPieceSize];
};

int WritePieces(lua_State*, const void* data, size_t size, void* ud) {
    auto* ctx = static_cast<WriteContext*>(ud);
    const char* p = static_cast<const char*>(data);
    while (size > 0 && !ctx->firstError) {
        const uint32_t piece = uint32_t(std::min<size_t>(size, 1u << 30));
        ctx->firstError = ctx->stream->PersistBytes(const_cast<char*>(p), piece);
        p += piece;
        size -= piece;
    }
    return ctx->firstError ? 1 : 0;
}

// The section has no length, and the bytes after it belong to whoever reads next. A stream that
// can give bytes back is read ahead in large pieces, and pluto's unused rest goes back when the
// section ends; any other is read exactly as far as pluto says the field still needs.
const char* ReadPiece(lua_State*, void* ud, size_t* size) {
    auto* ctx = static_cast<ReadContext*>(ud);
    const uint32_t want = uint32_t(std::min<size_t>(*size, kPieceSize));
    *size = 0;
    if (ctx->firstError || want == 0) return nullptr;
    uint32_t got = 0;
    if (ctx->ahead) ctx->firstError = ctx->ahead->ReadBytesUpTo(ctx->buffer, kPieceSize, got);
    // At the end, the exact read fails with the stream's own category.
    if (!ctx->firstError && got == 0) {
        ctx->firstError = ctx->stream->PersistBytes(ctx->buffer, want);
        got = want;
    }
    if (ctx->firstError) return nullptr;
    *size = got;
    return ctx->buffer;
}

// Protected bodies: the permanents (and root) are this frame's arguments, as pluto requires.
int ProtectedPersist(lua_State* L) {
    pluto_persist(L, WritePieces, lua_touserdata(L, lua_upvalueindex(1)));
    return 0;
}

int ProtectedUnpersist(lua_State* L) {
    auto* ctx = static_cast<ReadContext*>(lua_touserdata(L, lua_upvalueindex(1)));
    ctx->unread = pluto_unpersist(L, ReadPiece, ctx);
    return 1;
}

int IndexSavePermanents(lua_State* L) {
    if (lua_isuserdata(L, 2)) {
        const void* object = lua_touserdata(L, 2);
        lua_pushinteger(L, g_saveStream ? g_saveStream->FindObjectIndex(object) : -2);
        return 1;
    }
    if (lua_iscfunction(L, 2)) {
        const lua_CFunction f = lua_tocfunction(L, 2);
        for (const NativePermanent& n : g_natives) {
            if (f && f == n.function) {
                lua_pushstring(L, n.name);
                return 1;
            }
        }
    }
    lua_pushnil(L);
    return 1;
}

int IndexLoadPermanents(lua_State* L) {
    if (lua_type(L, 2) == LUA_TNUMBER) {
        const lua_Integer index = lua_tointeger(L, 2);
        QAR::IPersistent* object = nullptr;
        if (g_loadStream && index >= 0) object = g_loadStream->GetObjectAt(uint32_t(index));
        lua_pushlightuserdata(L, object);
        return 1;
    }
    if (lua_type(L, 2) == LUA_TSTRING) {
        const char* name = lua_tostring(L, 2);
        for (const NativePermanent& n : g_natives) {
            if (n.function && strcmp(name, n.name) == 0) {
                lua_pushcfunction(L, n.function);
                return 1;
            }
        }
    }
    lua_pushnil(L);
    return 1;
}

// Calls a global script function prepared with its message handler; on success the handler is
// removed and the results stay. A failure has been posted to the console by the host.
QAR::ErrorCat CallScript(lua_State* L, const char* name, int nargs, int nresults) {
    if (CallLuaFunctionChecked(nargs, nresults, L, name) != 0)
        return QAR::RaiseError(QAR::Err::PersistError, "%s failed", name);
    lua_remove(L, -nresults - 1);
    return nullptr;
}

QAR::ErrorCat ScriptError(lua_State* L, const char* what) {
    const char* message = lua_tostring(L, -1);
    return QAR::RaiseError(QAR::Err::PersistError, "%s: %s", what, message ? message : "?");
}

QAR::ErrorCat Save(lua_State* L, QAR::IPersistStream* stream) {
    char header[8] = {};
    memcpy(header, kTag, sizeof kTag);
    QAR_CHECK(stream->PersistBytes(header, sizeof header));

    GetLuaFunction(nullptr, L, "GetLuaSaveGameData");
    QAR_CHECK(CallScript(L, "GetLuaSaveGameData", 0, 2));
    if (!lua_istable(L, -2))
        return QAR::RaiseError(QAR::Err::PersistError, "GetLuaSaveGameData gave no permanents table");
    lua_gc(L, LUA_GCCOLLECT, 0);

    WriteContext ctx{stream};
    lua_pushlightuserdata(L, &ctx);
    lua_pushcclosure(L, ProtectedPersist, 1);
    lua_insert(L, -3);
    const int status = lua_pcall(L, 2, 0, 0);
    if (ctx.firstError) return ctx.firstError;
    if (status != 0) return ScriptError(L, "script state not saved");
    return nullptr;
}

QAR::ErrorCat Load(lua_State* L, QAR::IPersistStream* stream) {
    char tag[4];
    QAR_CHECK(stream->PersistBytes(tag, sizeof tag));
    if (memcmp(tag, kTag, sizeof kTag) != 0) return nullptr;  // no script part: nothing to load
    char reserved[4];
    QAR_CHECK(stream->PersistBytes(reserved, sizeof reserved));

    GetLuaFunction(nullptr, L, "GetLuaLoadGamePermanents");
    QAR_CHECK(CallScript(L, "GetLuaLoadGamePermanents", 0, 1));
    if (!lua_istable(L, -1))
        return QAR::RaiseError(QAR::Err::PersistError, "GetLuaLoadGamePermanents gave no table");
    lua_gc(L, LUA_GCCOLLECT, 0);

    auto* ctx = new ReadContext{stream, g_loadStream, nullptr, 0, {}};
    lua_pushlightuserdata(L, ctx);
    lua_pushcclosure(L, ProtectedUnpersist, 1);
    lua_insert(L, -2);
    const int status = lua_pcall(L, 1, 1, 0);
    QAR::ErrorCat readError = ctx->firstError;
    if (!readError && status == 0 && ctx->ahead && ctx->unread)
        readError = ctx->ahead->UnreadBytes(uint32_t(ctx->unread));
    delete ctx;
    if (readError) return readError;
    if (status != 0) return ScriptError(L, "script state not loaded");

    g_loadStream = nullptr;
    GetLuaFunction(nullptr, L, "LuaLoadGameData");
    lua_pushvalue(L, -3);  // the root, below the handler and the function
    return CallScript(L, "LuaLoadGameData", 1, 0);
}

}  // namespace

void RegisterSavegameLuaFunctions(lua_State* L) {
    const int top = lua_gettop(L);
    lua_getglobal(L, "next");
    g_natives[1].function = lua_tocfunction(L, -1);
    // ipairs hands out its step function as the first result.
    lua_getglobal(L, "ipairs");
    lua_newtable(L);
    if (lua_isfunction(L, -2) && lua_pcall(L, 1, 1, 0) == 0) g_natives[0].function = lua_tocfunction(L, -1);
    lua_settop(L, top);

    lua_register(L, "__indexSavePermanents", IndexSavePermanents);
    lua_register(L, "__indexLoadPermanents", IndexLoadPermanents);
}

QAR::ErrorCat SaveLuaState(QAR::IPersistStream* stream) {
    lua_State* L = GetMainLuaState();
    if (!L) return QAR::RaiseError(QAR::Err::PersistError, "no script state");
    const int top = lua_gettop(L);
    g_saveStream = dynamic_cast<QAR::CStreamPSWrite*>(stream);
    const QAR::ErrorCat err = Save(L, stream);
    g_saveStream = nullptr;
    lua_settop(L, top);
    return err;
}

QAR::ErrorCat LoadLuaState(QAR::IPersistStream* stream) {
    lua_State* L = GetMainLuaState();
    if (!L) return QAR::RaiseError(QAR::Err::PersistError, "no script state");
    const int top = lua_gettop(L);
    g_loadStream = dynamic_cast<QAR::CStreamPSRead*>(stream);
    QAR::ErrorCat err = nullptr;
    {
        ScriptBudget budget(L);
        err = Load(L, stream);
        if (budget.Exhausted())
            err = QAR::RaiseError(SaveErr::FileCorrupt, "the savegame's scripts ran past their budget");
    }
    g_loadStream = nullptr;
    lua_settop(L, top);
    return err;
}

}  // namespace VYK
