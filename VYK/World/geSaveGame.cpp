// Savegame files: mounting the pool and pack, the description, and the naming of new savegames.
#include "VYK/World/geSaveGame.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <iterator>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "QAR/crDebug.h"
#include "QAR/crIni.h"
#include "QAR/crPersist.h"
#include "QAR/crSync.h"
#include "QAR/fsCompressed.h"
#include "QAR/fsFileSystem.h"
#include "QAR/fsPack.h"
#include "QAR/fsPool.h"
#include "QAR/fsUnion.h"
#include "QAR/fsUtil.h"
#include "QAR/memBlock.h"
#include "VYK/Script/luaSavegame.h"
#include "VYK/World/geRealm.h"
#include "VYK/World/geRoadSystem.h"
#include "VYK/World/geSession.h"

namespace VYK {

namespace {

constexpr uint32_t kOpenCreateSave = 0x3F;  // read, write, create, truncate, share read and write
// Loading only reads: a savegame on a read-only disk or folder loads. Its bytes are taken as stored:
// the engine's root decodes compressed files opened for reading, and the game state decodes itself.
constexpr uint32_t kOpenExistingSave = QAR::OpenRead | QAR::OpenShareRead | QAR::OpenShareWrite | QAR::OpenRaw;
constexpr int kMaxSaveNumber = 9999;
// The game state is read back through a growing block of this granularity.
constexpr uint32_t kLoadGranularity = 0x10000;

const char kInfoFolder[] = "AppData/Save/info";
const char* const kInfoFiles[] = {"AppData/Save/info/realm.txt", "AppData/Save/info/mission.txt",
                                  "AppData/Save/info/description.txt", "AppData/Save/info/comment.txt"};

// The mounted savegame. At most one exists; the part path is set while a new file is written, and
// a savegame in memory has neither path.
struct OpenSaveGame {
    QAR::RCPtr<QAR::IBlock> block;
    QAR::RCPtr<QAR::IFileSystem> pack;
    std::string target;
    std::string part;
    bool create = false;
    // The game state's sizes once the session wrote it, for the line logged when the savegame
    // is committed.
    bool stateWritten = false;
    uint32_t streamSize = 0, compressedSize = 0;
};
OpenSaveGame g_open;

QAR::ErrorCat MountPack() {
    QAR::RCPtr<QAR::IPool> pool;
    if (!g_open.create) QAR_CHECK(QAR::OpenBlockPool(pool, g_open.block.Get()));
    else QAR_CHECK(QAR::CreateBlockPool(pool, g_open.block.Get()));
    QAR_CHECK(QAR::CreatePackFS(g_open.pack, pool.Get()));
    QAR::RCPtr<QAR::IDispatchFS> dispatch = QAR::FindRootDispatchFS();
    if (!dispatch) return QAR::RaiseError(QAR::Err::FileSystem, "no mount point for %s", kSaveMountPoint);
    return dispatch->Mount(g_open.pack.Get(), kSaveMountPoint);
}

bool IsSaveName(const std::string& name, int& number) {
    // "save" + four digits + ".sav", any letter case; anything else is not ours to number.
    if (name.size() != 12) return false;
    for (int i = 0; i < 4; ++i)
        if (std::tolower(uint8_t(name[i])) != "save"[i]) return false;
    number = 0;
    for (int i = 4; i < 8; ++i) {
        if (!std::isdigit(uint8_t(name[i]))) return false;
        number = number * 10 + (name[i] - '0');
    }
    for (int i = 8; i < 12; ++i)
        if (std::tolower(uint8_t(name[i])) != ".sav"[i - 8]) return false;
    return true;
}

}  // namespace

QAR::ErrorCat MountSaveGame(const char* path, bool create) {
    // A savegame left open from before is dropped, never committed on someone else's behalf.
    (void)UnmountSaveGame(false);  // always succeeds without commit
    g_open = OpenSaveGame();
    g_open.create = create;
    g_open.target = path;
    g_open.part = create ? g_open.target + kSavePartSuffix : std::string();
    // A part file left by a save that was killed is worthless: the new save starts over.
    if (create && QAR::FSExists(g_open.part.c_str())) (void)QAR::FSDelete(g_open.part.c_str());  // the open below reports
    const std::string& file = create ? g_open.part : g_open.target;
    QAR::ErrorCat err = QAR::FSOpen(g_open.block, file.c_str(), create ? kOpenCreateSave : kOpenExistingSave);
    if (!err && !create && g_open.block->GetSize() <= kMinSaveGameSize)
        err = QAR::RaiseError(QAR::Err::InvalidFormat, "Corrupted savegame");
    if (!err) err = MountPack();
    if (err) (void)UnmountSaveGame(false);  // the failure is the one to report
    return err;
}

QAR::ErrorCat MountSaveGameBlock(QAR::IBlock* block, bool create) {
    (void)UnmountSaveGame(false);  // always succeeds without commit
    g_open = OpenSaveGame();
    g_open.create = create;
    g_open.block = block;
    QAR::ErrorCat err = nullptr;
    if (!block) err = QAR::RaiseError(QAR::Err::BlockError, "no block for the savegame");
    else if (create) err = block->SetSize(0);
    else if (block->GetSize() <= kMinSaveGameSize) err = QAR::RaiseError(QAR::Err::InvalidFormat, "Corrupted savegame");
    if (!err) err = MountPack();
    if (err) (void)UnmountSaveGame(false);  // the failure is the one to report
    return err;
}

QAR::ErrorCat UnmountSaveGame(bool commit) {
    if (!g_open.block) return nullptr;
    QAR::ErrorCat err = nullptr;
    const bool flush = commit && g_open.create;
    if (g_open.pack) {
        if (QAR::RCPtr<QAR::IDispatchFS> dispatch = QAR::FindRootDispatchFS()) (void)dispatch->Unmount(kSaveMountPoint);  // not mounted when mounting failed
        if (flush) err = g_open.pack->Flush();
    }
    if (!err && flush) err = g_open.block->Flush();
    OpenSaveGame closing = std::move(g_open);
    g_open = OpenSaveGame();
    closing.pack.Reset();
    closing.block.Reset();  // the file must be closed before it is renamed or deleted
    if (closing.part.empty()) return err;  // read, or a block in memory: nothing to rename
    if (!commit) {
        (void)QAR::FSDelete(closing.part.c_str());  // an uncommitted part is worthless
        return nullptr;
    }
    // On disk a crash leaves the old savegame or the new one, the new one once this succeeds.
    if (!err) err = QAR::FSReplaceFile(closing.part.c_str(), closing.target.c_str());
    if (!err && closing.stateWritten)
        QAR_LOG(QAR::Cat::Debug, "Save game succeeded, stream size is %d, compressed size is %d",
                int32_t(closing.streamSize), int32_t(closing.compressedSize));
    return err;
}

bool IsSaveGameMounted() { return bool(g_open.block); }

QAR::ErrorCat WriteSaveGameIni(const SaveGameInfo& info) {
    QAR::RCPtr<QAR::IIni> ini = QAR::CreateIni();
    ini->SetString("Control", "game", info.game.c_str());
    ini->SetString("Control", "version", info.version.c_str());
    ini->SetInt("Control", "sg_version", info.sgVersion);
    ini->SetString("Game", "type", info.type.c_str());
    ini->SetString("Game", "realm", info.realm.c_str());
    ini->SetInt("Game", "autosave", info.autosave);
    ini->SetString("Game", "world", info.world.c_str());
    ini->SetInt("Info", "gtime", info.gtime);
    ini->SetString("Info", "user", info.user.c_str());
    if (!ini->Save(kSaveGameIni))
        return QAR::RaiseError(QAR::Err::FileSystem, "In-memory INI file creation failed - impending doom");

    QAR::ScopedLock lock(*QAR::GetFSLock());
    QAR_CHECK(QAR::FSCreateDirectory(kInfoFolder));
    const std::string* texts[] = {&info.realmText, &info.mission, &info.description, &info.comment};
    for (int i = 0; i < 4; ++i) QAR_CHECK(QAR::FSWriteFile(*texts[i], kInfoFiles[i]));
    return nullptr;
}

QAR::ErrorCat ReadSaveGameIni(SaveGameInfo& info) {
    info = SaveGameInfo();
    QAR::RCPtr<QAR::IIni> ini = QAR::LoadIni(kSaveGameIni);
    if (!ini) return nullptr;
    auto text = [&](const char* section, const char* key) {
        const char* value = ini->GetString(section, key);
        return std::string(value ? value : "");
    };
    info.game = QAR::StrID(text("Control", "game"));
    info.version = text("Control", "version");
    info.sgVersion = ini->GetInt("Control", "sg_version");
    info.type = QAR::StrID(text("Game", "type"));
    info.realm = QAR::StrID(text("Game", "realm"));
    info.world = text("Game", "world");
    info.gtime = ini->GetInt("Info", "gtime");
    info.user = text("Info", "user");
    std::string* texts[] = {&info.realmText, &info.mission, &info.description, &info.comment};
    for (int i = 0; i < 4; ++i) QAR_CHECK(QAR::FSReadTextFile(kInfoFiles[i], *texts[i]));
    return nullptr;
}

QAR::ErrorCat GetNextSaveGameName(const char* folder, std::string& out) {
    std::vector<std::string> paths;
    QAR_CHECK(QAR::FSListFiles(folder, paths, "*.sav"));
    std::vector<bool> taken(kMaxSaveNumber + 1, false);
    int greatest = -1;
    for (const std::string& path : paths) {
        const size_t slash = path.rfind('/');
        int number = 0;
        if (!IsSaveName(slash == std::string::npos ? path : path.substr(slash + 1), number)) continue;
        taken[number] = true;
        if (number > greatest) greatest = number;
    }
    int next = greatest + 1;
    if (next > kMaxSaveNumber) {
        next = 0;
        while (next <= kMaxSaveNumber && taken[next]) ++next;
        if (next > kMaxSaveNumber)
            return QAR::RaiseError(QAR::Err::FileSystem, "every savegame name is taken in %s", folder);
    }
    char name[16];
    snprintf(name, sizeof name, "save%04d.sav", next);
    out = std::string(folder ? folder : "") + name;
    return nullptr;
}

QAR::ErrorCat GameSession::SaveGame() {
    // The whole compressed state is built in memory first: the file is touched only once it is
    // complete, and a state beyond the savegame's 32 MiB fails here instead of half-written.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[QAR::CStaticMemBlockSizeable::kBufferLength]);
    if (!buffer) return QAR::RaiseError(QAR::Err::AllocationError, "no room to build the savegame");
    QAR::RCPtr<QAR::CMemBlock> memory = QAR::CreateSizeableStaticMemBlock(buffer.get());
    QAR::RCPtr<QAR::IBlock> compressed;
    QAR_CHECK(QAR::CreateZlibBlock(compressed, memory.Get()));
    QAR::RCPtr<QAR::IPersistStream> stream = QAR::CreatePersistStream(1, compressed);
    QAR::ErrorCat err = Persist(stream.Get());
    if (!err) {
        err = SaveLuaState(stream.Get());
        if (err) QAR::AppendErrorDetail(", in the script state");  // the failure names its section
    }
    stream.Reset();
    if (err) {
        QAR_LOG(QAR::Cat::Debug, "Save game failed, error is %s, stream size is %d", err.Text(),
                int32_t(compressed->GetSize()));
        return err;
    }
    const uint32_t streamSize = compressed->GetSize();
    QAR::RCPtr<QAR::IBlock> file;
    QAR_CHECK(QAR::FSOpen(file, kSaveGameRlm, kOpenCreateSave));
    QAR_CHECK(compressed->Flush());  // the last page and the header
    QAR_CHECK(QAR::CopyBlock(memory.Get(), file.Get()));
    // "Save game succeeded" waits for the savegame's commit.
    g_open.stateWritten = true;
    g_open.streamSize = streamSize;
    g_open.compressedSize = memory->GetSize();
    return nullptr;
}

namespace {

// The stored bytes of a savegame file, whole in memory, and the block that decodes them.
QAR::ErrorCat OpenCompressedSaveFile(const char* path, QAR::RCPtr<QAR::IBlock>& decoded) {
    QAR::RCPtr<QAR::IBlock> file;
    {
        QAR::ScopedLock lock(*QAR::GetFSLock());
        QAR_CHECK(QAR::FSOpen(file, path, kOpenExistingSave));
    }
    QAR::RCPtr<QAR::CMemBlock> memory = QAR::CreateMemBlock(kLoadGranularity);
    QAR_CHECK(QAR::CopyBlock(file.Get(), memory.Get()));
    file.Reset();
    return QAR::OpenZlibBlock(decoded, memory.Get());
}

}  // namespace

QAR::ErrorCat CheckCompressedSaveFile(const char* path) {
    QAR::RCPtr<QAR::IBlock> decoded;
    QAR_CHECK(OpenCompressedSaveFile(path, decoded));
    std::vector<uint8_t> chunk(kLoadGranularity);
    const uint32_t size = decoded->GetSize();
    for (uint32_t offset = 0; offset < size;) {
        const uint32_t n = std::min<uint32_t>(size - offset, kLoadGranularity);
        QAR_CHECK(decoded->Read(offset, chunk.data(), n));
        offset += n;
    }
    return nullptr;
}

QAR::ErrorCat GameSession::LoadGame(const char* path) {
    const LoadingGameScope loading;
    ResetAnimTime();
    ResetLocalTime();
    ResetGameTime();
    QAR::RCPtr<QAR::IBlock> decoded;
    QAR_CHECK(OpenCompressedSaveFile(path, decoded));
    QAR::RCPtr<QAR::IPersistStream> stream = QAR::CreatePersistStream(0, decoded);
    QAR_CHECK(Persist(stream.Get()));
    if (const QAR::ErrorCat err = LoadLuaState(stream.Get())) {
        QAR::AppendErrorDetail(", in the script state");
        return err;
    }
    if (Realm* realm = GetRealm())
        if (IRoadSystem* roads = realm->GetRoadSystem()) roads->Update();
    return nullptr;
}

QAR::ErrorCat SaveCamera(const char* path, const float (&record)[kCameraValues], QAR::IPersistent* controller) {
    QAR::ScopedLock lock(*QAR::GetFSLock());
    QAR::RCPtr<QAR::IBlock> file;
    QAR_CHECK(QAR::FSOpen(file, path, kOpenCreateSave));
    QAR::RCPtr<QAR::IPersistStream> stream = QAR::CreatePersistStream(1, file);
    for (float value : record) QAR_CHECK(stream->Persist(value));
    return stream->PersistObject(controller);
}

QAR::ErrorCat LoadCamera(const char* path, float (&record)[kCameraValues], QAR::IPersistent*& controller,
                         QAR::CStreamPSRead::ObjectFilter isController) {
    controller = nullptr;
    QAR::ScopedLock lock(*QAR::GetFSLock());
    QAR::RCPtr<QAR::IBlock> file;
    QAR_CHECK(QAR::FSOpen(file, path, kOpenExistingSave));
    QAR::RCPtr<QAR::IPersistStream> stream = QAR::CreatePersistStream(0, file);
    float values[kCameraValues];
    for (float& value : values) QAR_CHECK(stream->Persist(value));
    // Any other class is refused before its members are read: they could make objects nobody owns.
    QAR::IPersistent* read = nullptr;
    const QAR::ErrorCat err = static_cast<QAR::CStreamPSRead*>(stream.Get())->PersistObjectOf(read, isController);
    if (err) {
        delete read;  // a controller read in part is of no use to anyone
        return err;
    }
    std::copy(std::begin(values), std::end(values), std::begin(record));
    // The camera is not placed until its controller places it.
    record[kCameraEye] = std::bit_cast<float>(uint32_t(0x7FC00000));
    record[kCameraEye + 1] = 0.0f;
    record[kCameraEye + 2] = 0.0f;
    controller = read;
    return nullptr;
}

}  // namespace VYK
