// The scripts' reload functions.
#include "VYK/ScriptAPI/luaReloadFunctions.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Sys/sysThread.h"
#include "QAR/crString.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/Script/luaParams.h"
#include "VYK/ScriptAPI/luaLibraries.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geStaticClassData.h"
#include "ZQ/Frame/zqRenderEngine.h"
#include "ZQ/Frame/zqShadows.h"
#include "ZQ/Mesh/reMeshes.h"
#include "ZQ/Shadow/reShadowBias.h"
#include "ZQ/Texture/txTexture.h"
#include "ZQ/UI/zqUIL.h"

namespace VYK {

namespace {
int ReloadStaticClassesBinding(lua_State*) {
    ReloadStaticClasses();
    return 0;
}
// The renderer's bias table reads its values again from the script table ShadowBias; before the
// renderer exists there is nothing to refresh.
int ReloadShadowBiasBinding(lua_State*) {
    if (ZQ::IShadowBias* bias = ZQ::GetShadowBias()) bias->ReadValues();
    return 0;
}

// ---- Entities ----

// Entity paths are honoured only under the per-user data mount, written exactly so.
constexpr std::string_view kAppData = "appdata/";
// An entity's reload file is the entity's name followed by this many characters, the dot and the
// extension "reload" among them.
constexpr size_t kReloadEnding = 15;

struct StateRelease {
    const Entity* entity;
    int32_t state;
    bool releaseFiles;
};

// The frame builder may draw the render objects about to go: wait (bounded) until the frame in
// flight has been taken, then, with no frame drawn or built (the renderer's frame locks, taken
// before the game lock, which the logic thread lets go around them), drop the frames in flight
// and release the states the chooser lists. It runs with the game lock held again.
template <class Choose>
void ReleaseWithFramesHeld(Choose choose) {
    ZQ::RenderEngine* engine = ZQ::GetRenderEngine();
    const auto release = [&choose] {
        std::vector<StateRelease> releases;
        choose(releases);
        for (const StateRelease& r : releases)
            ZQ::GetMeshSystem().ReleaseStateRenderData(r.entity, r.state, r.releaseFiles);
    };
    if (!engine) {
        release();
        return;
    }
    const ShellServices* shell = GetShellServices();
    const uint64_t start = Sys::MonotonicNs();
    while (engine->HasFrameInFlight()) {
        if ((shell && shell->isQuitting && shell->isQuitting()) ||
            (Sys::MonotonicNs() - start) / 1000000 >= kReloadFrameWaitMs)
            break;
        Sys::SleepMs(0);
    }
    const bool juggle = shell && shell->leaveGameLock && shell->enterGameLockAgain;
    const int32_t depth = juggle ? shell->leaveGameLock() : 0;
    engine->HoldFrames([&] {
        if (juggle) shell->enterGameLockAgain(depth);
        engine->ClearFrameData();
        release();
    });
}

// The part of an "appdata/" path after that prefix, or null.
const char* AppDataPart(const char* path) {
    return std::strncmp(path, kAppData.data(), kAppData.size()) == 0 ? path + kAppData.size() : nullptr;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && QAR::EqualNoCase(text.substr(0, prefix.size()), prefix);
}

// ReloadEntity(path, action): every entity whose name begins with the reload file's entity name
// (without regard to case) has the render data of every state released, meshes and animations
// leaving their caches.
int ReloadEntity(lua_State* L) {
    const char* path = nullptr;
    const char* action = nullptr;
    if (!Parsed(LuaParams<const char*, const char*>::Parse(L, path, action))) return 0;
    const char* part = AppDataPart(path);
    if (!part) return 0;
    const std::string_view file = QAR::GetFileNameFromPath(part);
    const size_t dot = file.rfind('.');
    if (dot == std::string_view::npos || file.substr(dot + 1) != "reload") return 0;
    // A shorter name has no entity name before the fixed ending.
    if (file.size() < kReloadEnding) return 0;
    const std::string prefix(file.substr(0, file.size() - kReloadEnding));
    ReleaseWithFramesHeld([&prefix](std::vector<StateRelease>& out) {
        for (const Entity* entity : GetEntitiesInOrder()) {
            if (!StartsWithNoCase(entity->GetName().c_str(), prefix)) continue;
            for (int32_t state = entity->GetNextState(-1); state != -1; state = entity->GetNextState(state))
                out.push_back({entity, state, true});
        }
    });
    return 0;
}

// ReloadEntityComponent(path, action): the render data of every state drawing the file goes: a
// state whose mesh (any level of detail) is the file releases its meshes too, one whose animation
// is the file keeps its meshes cached.
int ReloadEntityComponent(lua_State* L) {
    const char* path = nullptr;
    const char* action = nullptr;
    if (!Parsed(LuaParams<const char*, const char*>::Parse(L, path, action))) return 0;
    const char* part = AppDataPart(path);
    if (!part) return 0;
    const std::string file = part;
    ReleaseWithFramesHeld([&file](std::vector<StateRelease>& out) {
        for (const Entity* entity : GetEntitiesInOrder()) {
            for (int32_t state = entity->GetNextState(-1); state != -1; state = entity->GetNextState(state)) {
                const Entity::State* record = entity->GetState(true, state);
                const int32_t descriptions = entity->GetStateMeshDescriptionCount(state);
                bool meshMatch = false, animMatch = false;
                for (int32_t lod = 0; lod < descriptions; ++lod) {
                    const char* mesh = entity->GetStateMeshDescriptionName(state, lod);
                    if (mesh && QAR::EqualNoCase(mesh, file)) meshMatch = true;
                    // A state plays one animation, the one every mesh description of it takes.
                    if (record && !record->animFile.empty() && QAR::EqualNoCase(record->animFile, file))
                        animMatch = true;
                }
                if (meshMatch || animMatch) out.push_back({entity, state, meshMatch});
            }
        }
    });
    return 0;
}

// ---- Textures ----

// The texture id of the path loses its device texture, so that its next use loads the file again.
void ReleaseTextureOfPath(const char* path) {
    ZQ::TextureManager* manager = ZQ::TextureManager::Get();
    if (!manager || !*path) return;
    QAR::ScopedLock lock(ZQ::TextureLock());
    const ZQ::TextureId id = manager->FindByName(path);
    if (id != ZQ::kNoTexture) manager->ReleaseTexture(id);
}

// ReloadTexture(path, action): an interface image of that name is read again (the image cache is
// rebuilt), then the texture of the path is released.
int ReloadTexture(lua_State* L) {
    const char* path = nullptr;
    const char* action = nullptr;
    if (!Parsed(LuaParams<const char*, const char*>::Parse(L, path, action))) return 0;
    if (ZQ::UILIsCachedImage(path)) (void)ZQ::UILRefetchImage(path, path);  // false only when it left the cache meanwhile
    ReleaseTextureOfPath(path);
    return 0;
}

int UnloadTexture(lua_State* L) {
    const char* path = nullptr;
    if (Parsed(LuaParams<const char*>::Parse(L, path))) ReleaseTextureOfPath(path);
    return 0;
}

}  // namespace

void RegisterStaticClassFunctions(lua_State* L) {
    lua_register(L, "ReloadStaticClasses", ReloadStaticClassesBinding);
    lua_register(L, "ReloadShadowBias", ReloadShadowBiasBinding);
    lua_register(L, "ReloadEntity", ReloadEntity);
    lua_register(L, "ReloadEntityComponent", ReloadEntityComponent);
    lua_register(L, "ReloadTexture", ReloadTexture);
    lua_register(L, "UnloadTexture", UnloadTexture);
}

}  // namespace VYK
