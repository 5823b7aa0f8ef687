// The script library DTM over a texture manager that streams on a recording device: argument
// errors, slot levels, debug modes, the printed reports, the switch from the device thread and from
// the logic thread.
#include <gtest/gtest.h>

#include <thread>

#include "ScriptSessionSupport.h"
#include "VYK/App/appEngine.h"
#include "VYK/ScriptAPI/luaDTM.h"
#include "VYK/World/geObjectRender.h"
#include "ZQ/Device/TextureFixture.h"
#include "ZQ/Texture/txTextureDTM.h"

namespace {

namespace TextureKind = ZQ::TextureKind;

// Joins two bases: TextureTest supplies the texture manager and the files, ScriptSession the Lua
// state. Both have setup and teardown of their own, so the fixture calls them by name and in a
// fixed order.
class DTMLibraryTest : public ZQTest::TextureTest, public ScriptTest::ScriptSession {
protected:
    void SetUp() override {
        TextureTest::SetUp();
        // The factory is set before MakeManager, and dtm is fetched after it, so that the pointer
        // belongs to this test's manager.
        ZQ::SetTextureStreamingFactory(ZQ::CreateDynamicTextureManager);
        MakeManager(true);
        dtm = ZQ::GetDynamicTextureManager();
        ScriptSession::Open();
        VYK::RegisterDTMLibrary(L);
        // Replaces the script's print with one that collects its output in Printed, arguments
        // joined by commas. table.concat takes only strings and numbers, so printing nil or a
        // boolean would raise an error here.
        ScriptSession::Run("Printed = {} print = function(...) Printed[#Printed + 1] = table.concat({...}, ',') end");
    }
    void TearDown() override {
        // The scripts close first, while the texture manager their functions work on still exists.
        ScriptSession::Close();
        // The boost is global and a test sets it to 133. The value 1.7 is what the scripts read as
        // 170.
        ZQ::Streaming::SetPriorityBoost(1.7f);
        TextureTest::TearDown();
    }
    // One string for all print calls since the last reset, with a bar between calls, so two calls
    // can be told from one.
    std::string Printed() { return Eval("return table.concat(Printed, '|')"); }

    // Borrowed from the ZQ library; the fixture does not delete it.
    ZQ::CDynamicTextureManager* dtm = nullptr;
};

TEST_F(DTMLibraryTest, ArgumentErrorsAreReportedAndChangeNothing) {
    ZQ::ResetStreamingSlotsIfRequested();  // a variable an earlier test changed may have asked for one
    const struct {
        const char* call;
        const char* message;
    } cases[] = {
        {"DTM.Enable()", "Invalid number of arguments - 1 expected, got 0"},
        {"DTM.Enable(1)", "'boolean' expected, got 'number'"},
        {"DTM.SetDecay('x')", "'number' expected, got 'string'"},
        {"DTM.SetPriorityBoost(1, 2)", "Invalid number of arguments - 1 expected, got 2"},
        {"DTM.SetDebugTextures(5)", "'string' expected, got 'number'"},
        {"DTM.TexName()", "Invalid number of arguments - 1 expected, got 0"},
        {"DTM.Uncache(false)", "'string' expected, got 'boolean'"},
        {"DTM.ForceFallbacks('yes')", "'boolean' expected, got 'string'"},
        // The functions without arguments refuse any and return nothing.
        {"DTM.GetPriorityBoost(1)", "Invalid number of arguments - 0 expected, got 1"},
        {"DTM.GetSlotLevels(nil)", "Invalid number of arguments - 0 expected, got 1"},
        {"DTM.MemoryYielded(true)", "Invalid number of arguments - 0 expected, got 1"},
        {"DTM.CountFormats('x')", "Invalid number of arguments - 0 expected, got 1"},
        {"DTM.Flush(1)", "Invalid number of arguments - 0 expected, got 1"},
        {"DTM.Reset(1, 2)", "Invalid number of arguments - 0 expected, got 2"},
        {"DTM.RequestMemoryReclaim(0)", "Invalid number of arguments - 0 expected, got 1"},
        {"DTM.TestMemoryAlloc(0)", "Invalid number of arguments - 0 expected, got 1"},
    };
    for (const auto& c : cases) {
        ClearLines();
        // An empty text means that the refused call also returned no value.
        EXPECT_EQ(Call(c.call), "") << c.call;
        EXPECT_NE(Reported().find(c.message), std::string::npos) << c.call;
    }
    EXPECT_TRUE(textures->IsDTMEnabled());
    // DTM.Reset(1, 2) was refused, so no rebuild may be pending. This can only be judged because
    // an older request was consumed at the start.
    EXPECT_FALSE(ZQ::Streaming::RebuildRequested());
    EXPECT_EQ(Printed(), "");
    // The refused SetPriorityBoost(1, 2) left the boost alone. Scripts see it in percent: 1.7
    // reads as 170.
    EXPECT_EQ(Call("DTM.GetPriorityBoost()"), "170");
}

TEST_F(DTMLibraryTest, SlotLevelsFollowTheRoundedSizes) {
    EXPECT_EQ(Call("DTM.GetSlotLevels()"), "5");
    // With the minimum at 0 the levels are the powers of two 4, 8, 16 and so on up to 1024, which
    // makes nine. The scope object has to live until the second query.
    ZQTest::IntVarScope min(ZQ::Vars::DTM_min_size, 0);
    EXPECT_EQ(Call("DTM.GetSlotLevels()"), "9") << "4 to 1024";
}

// Only 'off' switches the debug textures off. A word with no meaning of its own, such as 'other',
// switches them on with mode 0, just as 'size' does. Since 'size' follows 'acc', the table also
// shows the mode going back from 1 to 0.
TEST_F(DTMLibraryTest, DebugTextureModes) {
    const struct {
        const char* mode;
        bool on;
        int32_t debugMode;
    } cases[] = {{"acc", true, 1}, {"size", true, 0}, {"off", false, 0}, {"other", true, 0}};
    for (const auto& c : cases) {
        ScriptSession::Run(std::string("DTM.SetDebugTextures('") + c.mode + "')");
        EXPECT_EQ(dtm->DebugTextures(), c.on) << c.mode;
        EXPECT_EQ(dtm->DebugMode(), c.debugMode) << c.mode;
    }
}

TEST_F(DTMLibraryTest, ReportsPrintNamesAsTheyAre) {
    // Both kinds of quotes and a closing bracket: pasted into script source, this name would end a
    // string literal early. It has to reach print as a value.
    const char* name = "t/it's \"q\"').dds";
    const ZQ::TextureId id = textures->LoadTexture(TextureKind::Plain, name);
    ScriptSession::Run("DTM.TexName(" + std::to_string(id) + ")");
    // An unknown id prints nothing, so the text compared below holds a single entry.
    ScriptSession::Run("DTM.TexName(99999)");
    EXPECT_EQ(Printed(), "texid " + std::to_string(id) + ": " + name + " ()");
    ScriptSession::Run("Printed = {}");
    Write("f/a.dds", ZQTest::DDSFile(D3D9::Format::DXT1, 8, 8));
    Write("f/b.dds", ZQTest::DDSFile(D3D9::Format::DXT1, 8, 8));
    Write("f/c.dds", ZQTest::DDSFile(D3D9::Format::DXT5, 8, 8));
    for (const char* f : {"f/a.dds", "f/b.dds", "f/c.dds"}) textures->LoadTexture(TextureKind::Plain, f);
    ScriptSession::Run("DTM.CountFormats()");
    // The three files written above have known formats, so every other texture in the low-level
    // manager counts as unknown, among them the oddly named one, for which no file was written.
    EXPECT_EQ(Printed(), "dxt1 = 2|dxt5 = 1|unknown = " + std::to_string(textures->LowLevel().Count() - 3));
}

TEST_F(DTMLibraryTest, SwitchesAndTheirReadBacks) {
    ScriptSession::Run("DTM.SetPriorityBoost(133)");
    EXPECT_EQ(Call("DTM.GetPriorityBoost()"), "133");
    ScriptSession::Run("DTM.SetAccurate(false) DTM.UseAsyncReader(false)");
    EXPECT_FALSE(ZQ::Streaming::Accurate());
    EXPECT_FALSE(ZQ::UsesAsyncReader());
    // The accuracy switch is global, so it is set back for the tests that follow.
    ZQ::Streaming::SetAccurate(true);
    EXPECT_EQ(Call("DTM.MemoryYielded()"), "false");
    ScriptSession::Run("DTM.RequestMemoryYield(-5) DTM.RequestMemoryYield(4096) DTM.RequestMemoryReclaim() "
                       "DTM.TestMemoryAlloc() DTM.SetClampError(true) DTM.EnableStatsRecord(true)");
    EXPECT_EQ(Call("DTM.MemoryYielded()"), "false") << "no memory region: nothing is ever yielded";
    EXPECT_EQ(ZQ::DTMMemoryAlloc(16), nullptr);
    // Reset only leaves a request. The rebuild happens in ResetStreamingSlotsIfRequested, which
    // also clears the request, so none is carried into the next test.
    ScriptSession::Run("DTM.Reset()");
    EXPECT_TRUE(ZQ::Streaming::RebuildRequested());
    ZQ::ResetStreamingSlotsIfRequested();
    EXPECT_FALSE(ZQ::Streaming::RebuildRequested());
}

TEST_F(DTMLibraryTest, EnableTwiceDoesNothingTheSecondTime) {
    ScriptSession::Run("DTM.Enable(false)");
    EXPECT_FALSE(textures->IsDTMEnabled());
    // Switching off keeps the slots in the list but leaves each without a device texture.
    for (const ZQ::TextureSlot& s : dtm->Slots()) EXPECT_EQ(s.device, nullptr);
    ScriptSession::Run("DTM.Enable(true)");
    std::vector<D3D9::ITexture*> made;
    for (const ZQ::TextureSlot& s : dtm->Slots()) made.push_back(s.device);
    ScriptSession::Run("DTM.Enable(true)");
    std::vector<D3D9::ITexture*> again;
    for (const ZQ::TextureSlot& s : dtm->Slots()) again.push_back(s.device);
    // The same pointers in the same order show that the second Enable(true) kept the device
    // textures instead of making new ones.
    EXPECT_EQ(made, again);
    EXPECT_TRUE(textures->IsDTMEnabled());
}

// Scripts run on the logic thread; the device work waits for the device thread's next turn.
TEST_F(DTMLibraryTest, FromTheLogicThreadTheSwitchWaitsForTheDeviceThread) {
    // The thread is joined at once, so the Lua state is never used by two threads together. The
    // test's own thread plays the device thread.
    std::thread([this] { ScriptSession::Run("DTM.Enable(false) DTM.Flush()"); }).join();
    EXPECT_TRUE(textures->IsDTMEnabled());
    // The device thread's turn: the switch asked for by the script is carried out here, not in the
    // script call.
    textures->ProcessPendingLoads();
    EXPECT_FALSE(textures->IsDTMEnabled());
}

// A game object's record deleted: the object renderer the engine installs takes it out of the
// forced set, so the set never holds a pointer to a dead object.
TEST_F(DTMLibraryTest, ADestroyedObjectLeavesTheForcedSet) {
    // The forced set is handled by address alone, so the address of an int can stand for an
    // object. The pointer must not be dereferenced on this path.
    int object = 0;
    auto* go = reinterpret_cast<VYK::GameObject*>(&object);
    textures->AddForcedHiResObject(go);
    ASSERT_EQ(dtm->ForcedCount(), 1u);
    VYK::InstallRendererObjectAccess(true);
    VYK::GetObjectRenderer().ForgetHiResObject(go);
    // Takes the installed access out again, since the object renderer is shared with other tests.
    VYK::InstallRendererObjectAccess(false);
    EXPECT_EQ(dtm->ForcedCount(), 0u);
}

}  // namespace
