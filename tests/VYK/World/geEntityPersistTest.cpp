// The entity persist file: both directions of one routine, the published names, the script
// function, and damaged files refused without a crash or a large allocation.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "ScriptSessionSupport.h"
#include "Platform/Sys/sysThread.h"
#include "QAR/crBytes.h"
#include "QAR/memBlock.h"
#include "VYK/World/geEntityPersist.h"
#include "VYK/ScriptAPI/luaEntityPersist.h"
#include "World/geEntityTestSupport.h"
#include "World/geObjectTestSupport.h"
#include "support/LargestAllocation.h"
#include "support/NativeRoot.h"

namespace {

using namespace EntityTest;
using VYK::Entity;

constexpr char kPath[] = "Packs/Entities.dat";

class EntityPersistTest : public ScriptTest::HostState {
protected:
    void SetUp() override {
        ScriptTest::HostState::SetUp();
        ResetEntityTables();
    }
    void TearDown() override {
        ResetEntityTables();
        ScriptTest::HostState::TearDown();
    }

    // The file's bytes for the tables as they are now.
    std::string Save() {
        EXPECT_EQ(VYK::SaveEntityPersistFile(kPath), nullptr);
        return root.fs->files[kPath];
    }
    QAR::ErrorCat Load(const std::string& bytes) {
        ResetEntityTables();
        return VYK::LoadEntityPersistFile(bytes.data(), uint32_t(bytes.size()));
    }
    int32_t Const(const char* name) {
        lua_getglobal(L, "const");
        lua_getfield(L, -1, name);
        const int32_t value = lua_isnumber(L, -1) ? int32_t(lua_tointeger(L, -1)) : -999;
        lua_pop(L, 2);
        return value;
    }
};

size_t Count(const std::string& bytes, const std::string& pattern) {
    size_t n = 0;
    for (size_t at = bytes.find(pattern); at != std::string::npos; at = bytes.find(pattern, at + 1)) ++n;
    return n;
}

std::string TagBytes(const char (&tag)[5]) {
    uint8_t b[4];
    QAR::StoreLE32(b, QAR::FourCC(tag));
    return std::string(reinterpret_cast<const char*>(b), 4);
}

TEST_F(EntityPersistTest, SaveLoadSaveGivesEqualTablesAndBytes) {
    AddFamily();
    const std::string first = Save();
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(Load(first), nullptr);

    const Entity* heir = VYK::FindEntity(QAR::StrID("heir"));
    const Entity* base = VYK::FindEntity(QAR::StrID("base"));
    ASSERT_NE(heir, nullptr);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(VYK::GetEntityCount(), 4);
    EXPECT_EQ(VYK::GetGlobalStateCount(), 3);
    EXPECT_EQ(heir->slots[0].entity, base);
    EXPECT_EQ(VYK::FindEntity(QAR::StrID("heir2"))->slots[0].entity, base);
    EXPECT_EQ(heir->GetState(false, 1), &base->states[1]);
    // The slot's mesh state is a copy of its own after reading.
    ASSERT_NE(heir->slots[0].meshState, nullptr);
    EXPECT_NE(heir->slots[0].meshState, &heir->states[1]);
    EXPECT_EQ(heir->GetStateSurfaceCount(0, VYK::kSurfaceKindBuild), 1);
    EXPECT_STREQ(heir->GetStateMeshDescriptionName(1, 0), "heir.mesh");
    EXPECT_EQ(heir->GetStateSoundName(1), QAR::StrID("heir_walk"));
    EXPECT_STREQ(base->GetStateMeshFile(0, 0, 0), "wood.mtl");
    EXPECT_EQ(base->states[0].moments.Get().size(), 2u);
    EXPECT_EQ(base->states[0].moments.Get()[1].sound, QAR::StrID("thud"));
    EXPECT_EQ(base->spots[1].type, QAR::StrID("Hit"));
    EXPECT_FLOAT_EQ(base->spots[1].matrix.m[3][0], 0.1f);
    EXPECT_EQ(base->GetStateCollisionBoxes(0)->at(0).axisZ, (QAR::Point{0, 0, 100}));
    EXPECT_EQ(VYK::GetEntityExtents().maxReach, 220);
    EXPECT_EQ(VYK::GetStateIndex(QAR::StrID("work")), 2);

    EXPECT_EQ(Save(), first);
}

TEST_F(EntityPersistTest, TheRenderStateIsRunTimeOnly) {
    AddFamily();
    const std::string plain = Save();
    VYK::FindEntity(QAR::StrID("base"))->SetRenderState(1);
    EXPECT_EQ(Save(), plain);
    ASSERT_EQ(Load(plain), nullptr);
    EXPECT_EQ(VYK::FindEntity(QAR::StrID("base"))->GetRenderState(), -1);
}

TEST_F(EntityPersistTest, ASharedInheritedEntityIsStoredOnceThenByBackReference) {
    const Family f = AddFamily();
    QAR::RCPtr<QAR::IBlock> block = QAR::CreateMemBlock();
    QAR::RCPtr<QAR::IPersistStream> stream = QAR::CreatePersistStream(1, block);
    ASSERT_EQ(VYK::PersistAllEntities(stream.Get()), nullptr);
    const int32_t baseIndex = dynamic_cast<QAR::CStreamPSWrite*>(stream.Get())->FindObjectIndex(f.base);
    ASSERT_GE(baseIndex, 0);
    stream.Reset();  // the writer cuts the block back to what it wrote when it goes
    const std::string bytes(static_cast<const char*>(block->GetData()), block->GetSize());
    EXPECT_EQ(Count(bytes, TagBytes("entt")), 4u);  // each body once
    uint8_t index[4];
    QAR::StoreLE32(index, uint32_t(baseIndex));
    const std::string backReference = TagBytes("esca") + std::string(reinterpret_cast<const char*>(index), 4);
    EXPECT_EQ(Count(bytes, backReference), 2u);  // heir2's slot and the map's entry
}

TEST_F(EntityPersistTest, SingleStateEntityAndDefaultStateAfterLoading) {
    AddFamily();
    const std::string bytes = Save();
    VYK::SetDefaultStateIndex(2);
    ASSERT_EQ(VYK::LoadEntityPersistFile(bytes.data(), uint32_t(bytes.size())), nullptr);
    const Entity* single = VYK::FindEntity(QAR::StrID("single"));
    ASSERT_NE(single, nullptr);
    EXPECT_TRUE(single->IsSingleState());
    EXPECT_EQ(VYK::GetDefaultStateIndex(), 0);
    EXPECT_EQ(single->GetNextState(-1), 0);
    EXPECT_EQ(single->GetNextState(0), -1);
}

TEST_F(EntityPersistTest, LoadingPublishesStateAndSpotConstants) {
    AddFamily();
    VYK::SetOriginSpotTypeId(-1);
    ASSERT_EQ(Load(Save()), nullptr);
    EXPECT_EQ(Const("esIdle"), VYK::GetStateIndex(QAR::StrID("idle")));
    EXPECT_EQ(Const("esWork"), 2);
    EXPECT_EQ(Const("spOrigin"), VYK::GetOriginSpotTypeId());
    EXPECT_EQ(Const("spOrigin"), VYK::kSpotTypeIdBase);
    EXPECT_EQ(Const("spHit"), VYK::kSpotTypeIdBase + 1);
}

TEST_F(EntityPersistTest, ConstantNamesOverTheLimitAreSkipped) {
    AddGlobalNames();
    VYK::StateNames().emplace_back(std::string(301, 'a'));  // "es" + 301 = 303: published
    VYK::StateNames().emplace_back(std::string(302, 'b'));  // 304: skipped
    VYK::SetGlobalStateCount(5);
    ASSERT_EQ(Load(Save()), nullptr);
    EXPECT_EQ(Const(("esA" + std::string(300, 'a')).c_str()), 3);
    EXPECT_EQ(Const(("esB" + std::string(301, 'b')).c_str()), -999);
}

TEST_F(EntityPersistTest, AnyVersionIsReadTheSameWay) {
    AddFamily();
    std::string bytes = Save();
    QAR::StoreLE32(reinterpret_cast<uint8_t*>(bytes.data()), 0x20000);
    ASSERT_EQ(Load(bytes), nullptr);
    EXPECT_EQ(VYK::GetEntityCount(), 4);
}

TEST_F(EntityPersistTest, EveryTruncationIsRefusedWithItsCategory) {
    AddFamily();
    const std::string bytes = Save();
    for (size_t size = 0; size < bytes.size(); ++size) {
        const std::string cut = bytes.substr(0, size);
        EXPECT_NE(Load(cut), nullptr) << size;
    }
}

TEST_F(EntityPersistTest, TruncatedFileWritesTheLoadLine) {
    AddFamily();
    const std::string bytes = Save();
    ObjectTest::LogCapture log;
    EXPECT_EQ(Load(bytes.substr(0, bytes.size() / 2)), QAR::Err::BlockError);
    EXPECT_NE(log.Text().find("Error on persisting (load) entities"), std::string::npos);
}

// Damaged fields built through the model: the writer stores what it is given, the reader checks.
struct Damage {
    const char* name;
    std::function<void(Family&)> apply;
    bool refused;
};

Entity& Mut(const Entity* e) { return *const_cast<Entity*>(e); }

TEST_F(EntityPersistTest, DamagedIndexesAreRefusedAtTheirBoundaries) {
    const Damage cases[] = {
        {"map value at the own count", [](Family& f) { Mut(f.heir).stateMap[2] = 1; }, false},
        {"map value above the own count", [](Family& f) { Mut(f.heir).stateMap[2] = 2; }, true},
        {"map value -3 with slot 3 linked",
         [](Family& f) {
             Mut(f.heir).slots[2].entity = f.base;
             Mut(f.heir).stateMap[2] = -3;
         },
         false},
        {"map value -4", [](Family& f) { Mut(f.heir).stateMap[2] = -4; }, true},
        {"map value of an empty slot", [](Family& f) { Mut(f.heir).stateMap[2] = -2; }, true},
        {"spot range end at the spot count", [](Family& f) { Mut(f.base).states[0].spotRange.end = 3; }, false},
        {"spot range end past the spots", [](Family& f) { Mut(f.base).states[0].spotRange.end = 4; }, true},
        {"spot range reversed", [](Family& f) { Mut(f.base).states[0].spotRange = {2, 1}; }, true},
        {"type range past the spots", [](Family& f) { Mut(f.base).states[0].typeRanges[1].end = 4; }, true},
        {"single spot at the last spot", [](Family& f) { Mut(f.base).states[1].singleSpot = 2; }, false},
        {"single spot past the spots", [](Family& f) { Mut(f.base).states[1].singleSpot = 3; }, true},
        {"single spot negative", [](Family& f) { Mut(f.base).states[1].singleSpot = -2; }, true},
        {"single spot type at the type count", [](Family& f) { Mut(f.base).states[1].singleSpotType = 2; }, true},
        {"base state spot range", [](Family& f) { Mut(f.base).baseState->spotRange.end = 9; }, true},
        {"global state count above the names", [](Family&) { VYK::SetGlobalStateCount(4); }, true},
        {"spot type index at the count", [](Family&) { VYK::SpotTypeTable()[QAR::StrID("Hit")] = 2; }, true},
        {"spot type index twice", [](Family&) { VYK::SpotTypeTable()[QAR::StrID("Hit")] = 0; }, true},
        {"spot type names fewer than types", [](Family&) { VYK::SpotTypeNames().pop_back(); }, true},
    };
    for (const Damage& c : cases) {
        ResetEntityTables();
        Family f = AddFamily();
        c.apply(f);
        const std::string bytes = Save();
        ResetEntityTables();
        const QAR::ErrorCat err = Load(bytes);
        EXPECT_EQ(err, c.refused ? QAR::ErrorCat(QAR::Err::PersistError) : QAR::ErrorCat(nullptr)) << c.name;
    }
}

TEST_F(EntityPersistTest, DamagedBytesAreRefusedWithoutLargeAllocations) {
    AddFamily();
    const std::string good = Save();
    struct ByteDamage {
        const char* name;
        size_t offset;
        uint32_t value;
    };
    // Offsets from the start: version, state name count, the first name's length.
    const ByteDamage cases[] = {
        {"state name count", 4, 0xFFFFFFFFu},
        {"first state name length", 8, 0x7FFFFFFFu},
    };
    for (const ByteDamage& c : cases) {
        std::string bytes = good;
        QAR::StoreLE32(reinterpret_cast<uint8_t*>(bytes.data()) + c.offset, c.value);
        EXPECT_NE(Load(bytes), nullptr) << c.name;
    }
    // Every 32-bit field in turn set to a huge count: refused or read, never a crash or a large
    // allocation (the sanitizer's allocator would stop the test).
    for (size_t at = 0; at + 4 <= good.size(); at += 4) {
        std::string bytes = good;
        QAR::StoreLE32(reinterpret_cast<uint8_t*>(bytes.data()) + at, 0x7FFFFFF0u);
        (void)Load(bytes);  // either answer is fine here; surviving is the test
    }
}

TEST_F(EntityPersistTest, ASpotTypeIndexNeverSizesATable) {
    // Version, no state names, no load order, then 2^32 - 1 spot types of which the first has the
    // index 2^31 - 2 and the file ends: the index is in range of the count the file claims.
    std::string bytes(24, '\0');
    uint8_t* p = reinterpret_cast<uint8_t*>(bytes.data());
    QAR::StoreLE32(p, VYK::kEntityFileVersion);
    QAR::StoreLE32(p + 12, 0xFFFFFFFFu);
    QAR::StoreLE32(p + 20, 0x7FFFFFFEu);
    TestSupport::LargestAllocation largest;
    EXPECT_EQ(Load(bytes), QAR::ErrorCat(QAR::Err::BlockError));
    if (TestSupport::LargestAllocation::Available()) {
        EXPECT_LT(largest.Bytes(), size_t(1) << 20);
    }
}

TEST_F(EntityPersistTest, UnknownClassIdIsAPersistError) {
    AddFamily();
    std::string bytes = Save();
    const size_t at = bytes.find(TagBytes("ntst"));
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, 4, TagBytes("zzzz"));
    EXPECT_EQ(Load(bytes), QAR::Err::PersistError);
}

TEST_F(EntityPersistTest, ObjectOfAnotherClassWhereAStateBelongsIsRefused) {
    AddFamily();
    std::string bytes = Save();
    const size_t at = bytes.find(TagBytes("ntst"));
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, 4, TagBytes("elod"));
    EXPECT_EQ(Load(bytes), QAR::Err::PersistError);
}

// Each entity of a long chain inherits from the next, so the file nests every body inside the
// one before. The engine's reader thread takes the whole chain; a thread with the least stack
// refuses it with an error instead of running off its stack.
TEST_F(EntityPersistTest, ALongInheritChainLoadsOnTheReaderThread) {
    AddGlobalNames();
    constexpr int kChain = 2000;
    std::vector<std::unique_ptr<Entity>> chain;
    chain.push_back(MakeBase());
    for (int i = 1; i < kChain; ++i) chain.push_back(MakeHeir(("e" + std::to_string(i)).c_str(), chain.back().get()));
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) VYK::AddEntity(std::move(*it));
    std::string bytes;
    Sys::Thread writer;  // the script function writes the file on the logic thread
    ASSERT_TRUE(writer.Start("Lua", Sys::Thread::kReaderStack, [&] { bytes = Save(); }));
    ASSERT_TRUE(writer.Join());
    const struct {
        size_t stack;
        bool whole;
    } cases[] = {{Sys::Thread::kReaderStack, true}, {Sys::Thread::kMinStack, false}};
    for (const auto& c : cases) {
        QAR::ErrorCat err = nullptr;
        Sys::Thread reader;
        ASSERT_TRUE(reader.Start("AsyncReader", c.stack, [&] { err = Load(bytes); }));
        ASSERT_TRUE(reader.Join());
        if (c.whole) {
            EXPECT_EQ(err, nullptr) << c.stack;
            EXPECT_EQ(VYK::GetEntityCount(), kChain);
        } else if (err) {
            EXPECT_EQ(err, QAR::Err::PersistError);
        }
    }
}

TEST_F(EntityPersistTest, FailedSaveKeepsTheOldFile) {
    AddFamily();
    const std::string first = Save();
    VYK::DestroyAllEntities();
    root.fs->unreadable[std::string(kPath) + ".tmp"] = true;
    EXPECT_NE(VYK::SaveEntityPersistFile(kPath), nullptr);
    EXPECT_EQ(root.fs->files[kPath], first);
    EXPECT_EQ(root.fs->files.count(std::string(kPath) + ".tmp"), 0u);
}

// A death test only by its process: the child is a fork of the test program, which must be a copy
// of a process no other test has run in (no threads, no locks held).
class EntityFileDeathTest : public EntityPersistTest {};

// A save killed at any moment leaves the old file or the new one, whole: a child process saves two
// tables by turns and is killed after a number of saves, in the middle of the next one.
TEST_F(EntityFileDeathTest, AKillWhileSavingLeavesTheOldOrTheNewFileWhole) {
    AddGlobalNames();
    std::vector<std::unique_ptr<Entity>> chain;
    chain.push_back(MakeBase());
    for (int i = 1; i < 300; ++i) chain.push_back(MakeHeir(("e" + std::to_string(i)).c_str(), chain.back().get()));
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) VYK::AddEntity(std::move(*it));
    const std::string large = Save();
    ResetEntityTables();
    AddFamily();
    const std::string small = Save();
    TestSupport::ScopedNativeRoot native;  // the file on disk, where a rename replaces in one step
    native.dir.Write("Packs/keep", "");
    for (int saves = 1; saves <= 4; ++saves) {
        int done[2];
        ASSERT_EQ(pipe(done), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(done[0]);
            for (int i = 0;; ++i) {
                if (Load(i % 2 ? small : large) || VYK::SaveEntityPersistFile(kPath)) _exit(1);
                if (write(done[1], "s", 1) != 1) _exit(1);
            }
        }
        close(done[1]);
        char byte = 0;
        for (int i = 0; i < saves; ++i) ASSERT_EQ(read(done[0], &byte, 1), 1);
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status));
        close(done[0]);
        const std::string file = native.dir.Read(kPath);
        EXPECT_TRUE(file == large || file == small) << saves << " saves: " << file.size() << " bytes";
    }
}

TEST_F(EntityPersistTest, ScriptFunctionChecksItsArguments) {
    AddFamily();
    VYK::RegisterEntityPersistFunction(L);
    Run("PersistEntitiesToFile()");
    EXPECT_EQ(root.fs->files.count(kPath), 0u);
    bool reported = false;
    for (const std::string& line : Lines())
        reported |= line.find("Invalid number of arguments - 1 expected, got 0") != std::string::npos;
    EXPECT_TRUE(reported);
    Run("PersistEntitiesToFile(12)");
    EXPECT_EQ(root.fs->files.count(kPath), 0u);
    Run("PersistEntitiesToFile('Packs/Entities.dat')");
    EXPECT_EQ(root.fs->files.count(kPath), 1u);
}

}  // namespace
