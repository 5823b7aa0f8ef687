// The script table fs.
#include "VYK/ScriptAPI/luaFsTable.h"

#include <string>
#include <vector>

#include "QAR/crString.h"
#include "QAR/fsBlockStream.h"
#include "QAR/fsFileSystem.h"
#include "QAR/fsPack.h"
#include "QAR/fsPool.h"
#include "QAR/memBlock.h"
#include "VYK/Map/mapTextureMemory.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"
#include "VYK/ScriptAPI/luaLibraries.h"

namespace VYK {

namespace {

// Packs mounted by the script function fs.Mount (logic thread only).
struct ScriptPack {
    QAR::RCPtr<QAR::IFileSystem> fs;
    std::string mode;
    std::string name;  // lower case
};
std::vector<ScriptPack> g_scriptPacks;

// A pack's memory taken from the texture manager's pool, given back when the last user of the
// block lets go: files opened from the pack may outlive its unmounting.
class CTextureMemoryBlock : public QAR::CStaticMemBlock {
public:
    CTextureMemoryBlock(void* data, uint32_t size) : CStaticMemBlock(data, size), m_memory(data) {}
    ~CTextureMemoryBlock() override { GetTextureMemory().Free(m_memory); }

private:
    void* m_memory;
};

int PushFailure(lua_State* L, QAR::ErrorCat err) {
    lua_pushboolean(L, 0);
    lua_pushstring(L, err.Text());
    return 2;
}

// fs.Mount(path, mode): true, or false and the error. Mode "mem" reads the pack into memory,
// "dtm-mem" into the texture manager's pool.
int FsMount(lua_State* L) {
    const char* path = nullptr;
    const char* modeText = nullptr;
    if (ParseResult parse = LuaParams<const char*, const char*>::Parse(L, path, modeText); !parse) {
        ReportLuaError(L, parse.message, 1);
        return 0;
    }
    const std::string mode = modeText;
    QAR::RCPtr<QAR::IBlock> file;
    if (QAR::ErrorCat err = QAR::FSOpen(file, path, QAR::OpenSharedRead)) return PushFailure(L, err);
    QAR::RCPtr<QAR::IBlock> block;
    if (mode == "dtm-mem") {
        const uint32_t size = file->GetSize();
        void* memory = GetTextureMemory().Alloc(size);
        if (!memory) return PushFailure(L, QAR::Err::AllocationError);
        block = new CTextureMemoryBlock(memory, size);
        if (QAR::ErrorCat err = file->Read(0, memory, size)) return PushFailure(L, err);
    } else if (mode == "mem") {
        if (QAR::ErrorCat err = QAR::CopyToMemory(file.Get(), block)) return PushFailure(L, err);
    } else {
        return PushFailure(L, "Unknown mode");
    }
    QAR::RCPtr<QAR::IPool> pool;
    QAR::RCPtr<QAR::IFileSystem> pack;
    if (QAR::ErrorCat err = QAR::OpenBlockPool(pool, block.Get())) return PushFailure(L, err);
    if (QAR::ErrorCat err = QAR::CreatePackFS(pack, pool.Get())) return PushFailure(L, err);
    const ShellServices* shell = GetShellServices();
    if (!shell || !shell->addPack) return PushFailure(L, QAR::RaiseError(QAR::Err::PathNotFound, "no pack union"));
    if (QAR::ErrorCat err = shell->addPack(pack.Get())) return PushFailure(L, err);
    g_scriptPacks.push_back(ScriptPack{pack, mode, QAR::ToLowerCase(path)});
    lua_pushboolean(L, 1);
    return 1;
}

// fs.Unmount(path): removes the first pack mounted under that path, in any letter case.
int FsUnmount(lua_State* L) {
    const char* path = nullptr;
    if (ParseResult parse = LuaParams<const char*>::Parse(L, path); !parse) {
        ReportLuaError(L, parse.message, 1);
        return 0;
    }
    const std::string name = QAR::ToLowerCase(path);
    for (size_t i = 0; i < g_scriptPacks.size(); ++i) {
        if (g_scriptPacks[i].name != name) continue;
        if (const ShellServices* shell = GetShellServices(); shell && shell->removePack)
            QAR_REPORT(shell->removePack(g_scriptPacks[i].fs.Get()));
        // Erased in place: the records keep their mounting order, so the next unmount of the same
        // name again removes the earliest still mounted.
        g_scriptPacks.erase(g_scriptPacks.begin() + static_cast<std::ptrdiff_t>(i));
        break;
    }
    return 0;
}

}  // namespace

void RegisterFsFunctions(lua_State* L) {
    lua_newtable(L);
    lua_pushcfunction(L, FsMount);
    lua_setfield(L, -2, "Mount");
    lua_pushcfunction(L, FsUnmount);
    lua_setfield(L, -2, "Unmount");
    lua_setglobal(L, "fs");
}

void ReleaseScriptPacks() { g_scriptPacks.clear(); }

}  // namespace VYK
