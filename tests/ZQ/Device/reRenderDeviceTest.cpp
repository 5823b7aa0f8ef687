// The render device over the recording back end: opening, loss and reset with the restorers,
// scenes, guarded draws and clears, the full-screen quad and pixel reads.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

#include "DeviceFixture.h"
#include "Platform/Sys/sysThread.h"
#include "QAR/crDebug.h"
#include "QAR/crHooks.h"
#include "support/LogCapture.h"

using namespace ZQ;
using namespace ZQTest;
using D3D9::Format;
using D3D9::Result;

namespace {

// A restorer that writes what happens to it into a shared journal.
class JournalRestorer final : public DeviceLostRestorer {
public:
    // The mask chooses the passes in which the restorer is called back: 1 for the first, 2 for the
    // second, 3 for both. Construction also registers it, so the order in which a test declares
    // its restorers is the order of the walk.
    JournalRestorer(std::vector<std::string>& journal, const char* name, uint8_t mask, bool ok = true)
        : DeviceLostRestorer(mask), m_journal(journal), m_name(name), m_ok(ok) {}
    void OnLostDevice() override { m_journal.push_back(m_name + " lost"); }
    // The entry is written before onReset runs, so the journal shows the call even when the hook
    // changes the set of restorers. Answering false makes the device abandon the rest of the
    // restore.
    bool OnResetDevice(int pass) override {
        m_journal.push_back(m_name + " reset " + std::to_string(pass));
        if (onReset) onReset();
        return m_ok;
    }
    // Optional step inside the restore, with which a test creates or destroys other restorers in
    // the middle of the walk.
    std::function<void()> onReset;

private:
    // Held by reference, so a test declares its journal before the restorers that write to it.
    std::vector<std::string>& m_journal;
    std::string m_name;
    bool m_ok;
};

// The callbacks are plain functions and cannot carry a journal of their own. A test must point
// this at one before a reset can reach them.
std::vector<std::string>* s_callbackJournal = nullptr;
void JournalLost() { s_callbackJournal->push_back("callback lost"); }
bool JournalReset() {
    s_callbackJournal->push_back("callback reset");
    return true;
}

class RenderDeviceTest : public DeviceTest {};

TEST_F(RenderDeviceTest, InitLogsItsStepsAndSetsTheFirstStates) {
    TestSupport::LogCapture log;
    // The capture has to exist before Open, because the lines are written while the device is
    // being initialised.
    Open("sm3", SetupOf(640, 480, DeviceFlag::VSync, true));
    const std::string text = log.Text();
    for (const char* line : {"RenderDevice :: Init", "    fullscreen video mode: 640 x 480 @ 60Hz",
                             "    video hardware: 0000,0300 (Recording adapter, shader model 3)",
                             "    approx video memory: 256MB", "    approx texture memory: "}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    EXPECT_TRUE(rd->IsCreated());
    EXPECT_TRUE(rd->IsVSyncOn());
    EXPECT_FALSE(rd->GetPresentParams().windowed);
    // The device counts shader versions in tens, 30 for model 3, where the adapter query answers
    // 0x300 for the same profile.
    EXPECT_EQ(rd->GetPixelShaderVersion(), 30u);
    EXPECT_EQ(rd->GetCurrentRenderTarget(), 0);
    uint32_t v = 0;
    ASSERT_EQ(device->GetRenderState(D3D9::RenderState::Lighting, v), Result::Ok);
    EXPECT_EQ(v, 0u);
    ASSERT_EQ(device->GetRenderState(D3D9::RenderState::CullMode, v), Result::Ok);
    EXPECT_EQ(v, uint32_t(D3D9::CullMode::CounterClockwise));
    // Antialiasing levels of the shader model 3 adapter: 2 samples, 4 samples, 4 samples quality 4.
    for (uint32_t level = 0; level < 4; ++level) EXPECT_TRUE(rd->IsAntialiasingSupported(level)) << level;
    EXPECT_FALSE(rd->IsAntialiasingSupported(4));
}

TEST_F(RenderDeviceTest, BackBufferFormatFromFlagsAndDesktop) {
    struct Case {
        uint32_t flags;
        bool fullScreen;
        Format expected;
    };
    // A windowed device without format flags gets the 32-bit format here, while the full-screen
    // cases take their depth from the flag. Entry 0 of the render targets must report the same
    // format as the present parameters.
    for (const Case& c : {Case{0, false, Format::A8R8G8B8}, Case{DeviceFlag::BackBuffer16, true, Format::R5G6B5},
                          Case{DeviceFlag::BackBuffer32, true, Format::A8R8G8B8}}) {
        SCOPED_TRACE(int(c.flags));
        Open("sm3", SetupOf(64, 32, c.flags, c.fullScreen));
        EXPECT_EQ(rd->GetPresentParams().backBufferFormat, c.expected);
        EXPECT_EQ(rd->GetPresentParams().windowed, !c.fullScreen);
        EXPECT_FALSE(rd->IsVSyncOn());
        EXPECT_EQ(rd->GetRenderTargetFormat(0), c.expected);
    }
}

TEST_F(RenderDeviceTest, DepthTextureFormatPerProfileAndVariable) {
    struct Case {
        const char* profile;
        int32_t custom;
        Format expected;
    };
    // The shader model 2 adapter offers DF24 as its first readable depth format.
    for (const Case& c : {Case{"sm3", 1, Format::INTZ}, Case{"sm3", 0, Format::D24S8}, Case{"sm2", 1, Format::DF24},
                          Case{"ps14", 1, Format::D24S8}, Case{"sm2", 0, Format::D24S8}}) {
        SCOPED_TRACE(std::string(c.profile) + " " + std::to_string(c.custom));
        // Set before Open, so that the device sees the value while it picks its depth format. With
        // 0 the answer is D24S8 even on adapters that offer a readable format.
        IntVarScope custom(Vars::zq_UseCustomDepth, c.custom);
        Open(c.profile);
        EXPECT_EQ(rd->GetDepthTextureFormat(), c.expected);
    }
}

TEST_F(RenderDeviceTest, InitFailsWithoutAnAdapterOrADevice) {
    Close();
    // ReportUnsupportedVideoCard ends the process while this category is on and returns when it is
    // off. Turning it off lets a failed Init come back with false.
    QAR::Cat::ZQ.SetEnabled(false);
    {
        SetAdapterSource(nullptr);
        RenderDevice none;
        EXPECT_FALSE(none.Init(SetupOf()));
        EXPECT_EQ(none.GetDevice(), nullptr);
    }
    {
        AdapterScope scope(Profile("sm3"));
        RenderDevice reference;  // the recording adapter offers no reference device
        EXPECT_FALSE(reference.Init(SetupOf(64, 32, DeviceFlag::Reference)));
        EXPECT_EQ(reference.GetAdapter(), nullptr);
    }
    // Put back by hand, as the category is global. The checks above are EXPECTs, which carry on
    // after a failure, so this line is still reached.
    QAR::Cat::ZQ.SetEnabled(true);
}

TEST_F(RenderDeviceTest, RestorersComeBackInTwoPassesInRegistrationOrder) {
    std::vector<std::string> journal;
    s_callbackJournal = &journal;
    JournalRestorer a(journal, "a", 1), b(journal, "b", 2), c(journal, "c", 3);
    RegisterLostCallback(JournalLost);
    RegisterResetCallback(JournalReset);
    TestSupport::LogCapture log;
    EXPECT_TRUE(rd->Reset());
    // The loss reaches the restorers once each, whatever their masks, and then the callback. On
    // the way back, pass 1 serves masks 1 and 3 and pass 2 serves masks 2 and 3, so c appears
    // twice. The reset callback waits until both passes are done.
    EXPECT_EQ(journal, (std::vector<std::string>{"a lost", "b lost", "c lost", "callback lost", "a reset 1", "c reset 1",
                                                 "b reset 2", "c reset 2", "callback reset"}));
    EXPECT_EQ(rd->GetResetCounter(), 1u);
    EXPECT_FALSE(rd->HasResourceFailure());
    const std::string text = log.Text();
    EXPECT_NE(text.find("RenderDevice::Reset begin"), std::string::npos) << text;
    EXPECT_NE(text.find("RenderDevice::Reset end."), std::string::npos) << text;
    // The callbacks would otherwise stay registered and write into a journal that ends with this
    // test.
    UnregisterLostCallback(JournalLost);
    UnregisterResetCallback(JournalReset);
}

TEST_F(RenderDeviceTest, AFailingRestorerStopsTheResetAndSetsTheFailureFlag) {
    std::vector<std::string> journal;
    s_callbackJournal = &journal;
    JournalRestorer a(journal, "a", 3), b(journal, "b", 1, false), c(journal, "c", 3);
    RegisterResetCallback(JournalReset);
    EXPECT_FALSE(rd->Reset());
    // b refuses in pass 1, so c is not restored, pass 2 does not start and the reset callback
    // stays silent.
    EXPECT_EQ(journal, (std::vector<std::string>{"a lost", "b lost", "c lost", "a reset 1", "b reset 1"}));
    EXPECT_TRUE(rd->HasResourceFailure());
    // The hardware reset itself went through, so it is counted and the device is no longer lost.
    // The failure flag alone records that resources are missing.
    EXPECT_EQ(rd->GetResetCounter(), 1u);
    EXPECT_FALSE(rd->IsInLost());
    UnregisterResetCallback(JournalReset);
}

TEST_F(RenderDeviceTest, AFailedHardwareResetKeepsTheDeviceLostWithoutASecondLoss) {
    std::vector<std::string> journal;
    JournalRestorer a(journal, "a", 1);
    // A default-pool texture no restorer holds makes the device refuse both hardware resets.
    D3D9::ITexture* forgotten = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, D3D9::Usage::RenderTarget, Format::A8R8G8B8, D3D9::Pool::Default, forgotten),
              Result::Ok);
    // Tells the fixture to expect two refused calls, one for each hardware reset that the texture
    // blocks.
    allowedRefusals = 2;
    EXPECT_FALSE(rd->Reset());
    EXPECT_TRUE(rd->IsInLost());
    EXPECT_FALSE(rd->HasResourceFailure());
    EXPECT_EQ(rd->GetResetCounter(), 0u);
    EXPECT_EQ(journal, (std::vector<std::string>{"a lost"}));
    (void)forgotten->Release();
    // The device is still marked as lost, so this try goes straight to the hardware reset. The
    // restorers have let go of their resources already and are not told of a second loss.
    EXPECT_TRUE(rd->Reset());
    EXPECT_EQ(journal, (std::vector<std::string>{"a lost", "a reset 1"}));
    EXPECT_EQ(rd->GetResetCounter(), 1u);
    EXPECT_FALSE(rd->IsInLost());
}

TEST_F(RenderDeviceTest, ALostDeviceWaitsUntilItCanBeReset) {
    std::vector<std::string> journal;
    JournalRestorer a(journal, "a", 1);
    // A healthy device answers true without a reset, which the empty journal further down
    // confirms.
    EXPECT_TRUE(rd->RequestReset());
    control->ScriptCooperativeLevel(Result::DeviceLost);
    EXPECT_FALSE(rd->RequestReset());
    EXPECT_EQ(rd->GetLastCooperativeLevel(), Result::DeviceLost);
    // Neither a lost device nor a driver error starts a reset. The request answers false and the
    // restorers hear nothing, so the caller can ask again later.
    control->ScriptCooperativeLevel(Result::DriverInternalError);
    EXPECT_FALSE(rd->RequestReset());
    EXPECT_TRUE(journal.empty());
    // This is the one state among those scripted here in which a reset is possible, and
    // RequestReset then carries it out itself.
    control->ScriptCooperativeLevel(Result::DeviceNotReset);
    EXPECT_TRUE(rd->RequestReset());
    EXPECT_EQ(journal, (std::vector<std::string>{"a lost", "a reset 1"}));
    EXPECT_TRUE(rd->RequestReset());
}

TEST_F(RenderDeviceTest, ChangingForceResetResetsAHealthyDevice) {
    IntVarScope force(Vars::zq_ForceReset, Vars::zq_ForceReset.Get());
    EXPECT_TRUE(rd->RequestReset());
    EXPECT_EQ(rd->GetResetCounter(), 0u);
    // What counts is that the value differs from the one seen before; the amount does not matter.
    // The device takes note of the new value, so the next request leaves the counter at 1.
    Vars::zq_ForceReset.Set(Vars::zq_ForceReset.Get() + 5);
    EXPECT_TRUE(rd->RequestReset());
    EXPECT_EQ(rd->GetResetCounter(), 1u);
    EXPECT_TRUE(rd->RequestReset());
    EXPECT_EQ(rd->GetResetCounter(), 1u);
}

TEST_F(RenderDeviceTest, RestorersMadeOrDroppedDuringARestoreDoNotBreakTheWalk) {
    std::vector<std::string> journal;
    auto dropped = std::make_unique<JournalRestorer>(journal, "dropped", 1);
    std::unique_ptr<JournalRestorer> made;
    JournalRestorer first(journal, "first", 1);
    // The hook removes a restorer that the walk has passed already and adds one behind the current
    // position. Both change the list of restorers while it is being walked.
    first.onReset = [&] {
        dropped.reset();
        made = std::make_unique<JournalRestorer>(journal, "made", 1);
    };
    // Registration order: dropped, first; the walk reaches "first" after "dropped".
    EXPECT_TRUE(rd->Reset());
    // "dropped" was restored before "first" dropped it; the new one is not in this walk.
    EXPECT_EQ(journal, (std::vector<std::string>{"dropped lost", "first lost", "dropped reset 1", "first reset 1"}));

    journal.clear();
    JournalRestorer dropper(journal, "dropper", 1);
    auto victim = std::make_unique<JournalRestorer>(journal, "victim", 1);
    // Now the walk has yet to reach the restorer that goes. The order is first, made, dropper,
    // victim, so victim hears of the loss but must not be called for the reset after it is
    // destroyed.
    dropper.onReset = [&] { victim.reset(); };
    // Without its hook, first no longer replaces made during this second reset.
    first.onReset = nullptr;
    EXPECT_TRUE(rd->Reset());
    EXPECT_EQ(journal, (std::vector<std::string>{"first lost", "made lost", "dropper lost", "victim lost",
                                                 "first reset 1", "made reset 1", "dropper reset 1"}));
}

// Writes the reset's locks and owner steps into one journal.
std::vector<std::string>* s_lockJournal = nullptr;
// Stands in for the engine that owns the device. It writes to the same journal as the locks and
// the restorer, which makes their relative order visible.
class JournalOwner final : public IDeviceOwner {
public:
    void ClearFrameData() override { s_lockJournal->push_back("clear frames"); }
    void ReleasePostProcessTargets() override { s_lockJournal->push_back("release post-processing"); }
    void ReloadPostProcess(bool forced) override { s_lockJournal->push_back(forced ? "reload forced" : "reload"); }
    void SetFrameEvent() override { s_lockJournal->push_back("frame event"); }
};

TEST_F(RenderDeviceTest, AResetTakesItsLocksInOrderAndRunsTheOwnersSteps) {
    std::vector<std::string> journal;
    s_lockJournal = &journal;
    // A reference to the global hooks, not a copy: the assignments below take effect at once, and
    // default hooks are put back through it later.
    FrameLockHooks& frame = GetFrameLockHooks();
    frame.enter = [] { s_lockJournal->push_back("frame lock"); };
    frame.leave = [] { s_lockJournal->push_back("frame unlock"); };
    // A copy of the engine's hooks, from which both lock entries are put back after the reset.
    QAR::EngineHooks saved = QAR::Hooks();
    QAR::Hooks().gameLockEnter = [] { s_lockJournal->push_back("game lock"); };
    QAR::Hooks().gameLockLeave = [] { s_lockJournal->push_back("game unlock"); };
    JournalOwner owner;
    rd->SetOwner(&owner);
    JournalRestorer a(journal, "a", 1);
    EXPECT_TRUE(rd->Reset());
    // The owner is a local object, so the device must let go of it before the test returns and the
    // fixture closes the device.
    rd->SetOwner(nullptr);
    frame = FrameLockHooks();
    QAR::Hooks() = saved;
    // The frame lock is taken outside the game lock, and they are released in reverse. Frame data
    // and post-processing targets go before the restorers hear of the loss. Reloading and the
    // frame event follow the restore while both locks are still held.
    EXPECT_EQ(journal, (std::vector<std::string>{"frame lock", "game lock", "clear frames", "release post-processing",
                                                 "a lost", "a reset 1", "reload forced", "frame event", "game unlock",
                                                 "frame unlock"}));
}

std::vector<std::string>* s_teardownJournal = nullptr;
// The index of the target that TeardownFirst looks up, set once the target has been created.
int32_t s_teardownTarget = -1;
void TeardownFirst(RenderDevice& device) {
    // The tables still hold their entries: a teardown may release what it keeps of them.
    s_teardownJournal->push_back(device.GetRenderTarget(s_teardownTarget) ? "first, target alive" : "first, target gone");
}
void TeardownSecond(RenderDevice&) { s_teardownJournal->push_back("second"); }

TEST_F(RenderDeviceTest, TeardownsRunOnceEachInOrderBeforeTheTablesGo) {
    std::vector<std::string> journal;
    s_teardownJournal = &journal;
    RenderTargetDesc desc;
    desc.width = 16;
    desc.height = 16;
    s_teardownTarget = rd->CreateRenderTarget(desc);
    ASSERT_GE(s_teardownTarget, 0);
    rd->AddTeardown(&TeardownFirst);
    rd->AddTeardown(&TeardownSecond);
    rd->AddTeardown(&TeardownFirst);  // registered once
    EXPECT_TRUE(journal.empty());
    // Closing the device is what runs the teardowns; adding them has left the journal empty.
    // TeardownFirst was added twice but appears once, at its first place.
    Close();
    EXPECT_EQ(journal, (std::vector<std::string>{"first, target alive", "second"}));
    // The journal is about to go, so the pointer to it must not stay behind.
    s_teardownJournal = nullptr;
}

TEST_F(RenderDeviceTest, OnlyTheThreadThatMadeTheDeviceIsTheDeviceThread) {
    EXPECT_TRUE(IsDeviceThread());
    // Starts as true, so the check fails if the thread does not write its answer. The join comes
    // before the read, which keeps the two threads from touching the variable at once.
    bool other = true;
    std::thread([&] { other = IsDeviceThread(); }).join();
    EXPECT_FALSE(other);
    Close();
    // Without a device even the thread that made it no longer counts as the device thread.
    EXPECT_FALSE(IsDeviceThread());
}

TEST_F(RenderDeviceTest, ChangeModeNeedsTheModeChangeFlag) {
    // Without the flag the call is refused and the parameters stay as they were, with a width of
    // 64.
    EXPECT_FALSE(rd->ChangeMode(true, 80, 40, 16, 75, true));
    EXPECT_EQ(rd->GetPresentParams().backBufferWidth, 64u);
    rd->SetModeChanging(true);
    // The arguments are full screen, width, height, colour depth, refresh rate and vertical sync.
    // The depth of 16 becomes R5G6B5.
    EXPECT_TRUE(rd->ChangeMode(true, 80, 40, 16, 75, true));
    rd->SetModeChanging(false);
    const D3D9::PresentParams& p = rd->GetPresentParams();
    EXPECT_EQ(p.backBufferWidth, 80u);
    EXPECT_EQ(p.backBufferFormat, Format::R5G6B5);
    EXPECT_EQ(p.refreshRate, 75u);
    EXPECT_FALSE(p.windowed);
    EXPECT_TRUE(rd->IsVSyncOn());
    uint32_t w = 0, h = 0;
    // Entry 0 of the render targets must follow the new back buffer and not keep the old size.
    ASSERT_TRUE(rd->GetRenderTargetSize(0, w, h));
    EXPECT_EQ(w, 80u);
    EXPECT_EQ(h, 40u);
}

// A quad's worth of geometry bound for indexed draws.
struct Geometry {
    D3D9::IVertexBuffer* vertices = nullptr;
    D3D9::IIndexBuffer* indices = nullptr;
    D3D9::IVertexDeclaration* declaration = nullptr;

    // Makes 48 bytes of vertices, four of three floats each, and six indices for two triangles,
    // and then binds them. The buffers are in the default pool and no restorer holds them, so a
    // device reset would be refused while a Geometry is alive.
    explicit Geometry(RenderDevice& rd) {
        D3D9::IDevice* d = rd.GetDevice();
        EXPECT_TRUE(rd.CreateDefaultVertexBuffer(vertices, 12 * 4, D3D9::Usage::WriteOnly, D3D9::Pool::Default, __FILE__, __LINE__));
        EXPECT_TRUE(rd.CreateDefaultIndexBuffer(indices, 6, D3D9::Usage::WriteOnly, D3D9::Pool::Default, __FILE__, __LINE__));
        const D3D9::VertexElement elements[] = {{0, 0, D3D9::DeclType::Float3, 0, D3D9::DeclUsage::Position, 0},
                                                D3D9::kDeclEnd};
        EXPECT_EQ(d->CreateVertexDeclaration(elements, declaration), Result::Ok);
        EXPECT_EQ(d->SetVertexDeclaration(declaration), Result::Ok);
        EXPECT_EQ(d->SetStreamSource(0, vertices, 0, 12), Result::Ok);
        EXPECT_EQ(d->SetIndices(indices), Result::Ok);
    }
    ~Geometry() {
        for (D3D9::IObject* o : std::initializer_list<D3D9::IObject*>{vertices, indices, declaration}) {
            // A creation that failed leaves its pointer null, and there is nothing to release.
            if (o) (void)o->Release();
        }
    }
};

TEST_F(RenderDeviceTest, IndexedDrawsAreGatedCutAndCounted) {
    Geometry geometry(*rd);
    control->SetLogging(true);
    rd->BeginScene();
    // The arguments are start index, instances, vertices and primitives. Three instances of 4
    // vertices and 2 triangles count as 12 vertices and 6 primitives, though the device records a
    // single draw.
    rd->DrawIndexed(D3D9::PrimitiveType::TriangleList, 0, 3, 4, 2);
    EXPECT_EQ(rd->GetFrameDraws(), 1u);
    EXPECT_EQ(rd->GetFrameVertices(), 12u);
    EXPECT_EQ(rd->GetFramePrimitives(), 6u);
    {
        IntVarScope single(Vars::zq_RenderSingleTriangle, 1);
        rd->DrawIndexed(D3D9::PrimitiveType::TriangleList, 0, 1, 4, 2);
    }
    rd->SetResourceFailure();
    // With the failure flag set the draw is dropped before it reaches the device, and it is not
    // counted either.
    rd->DrawIndexed(D3D9::PrimitiveType::TriangleList, 0, 1, 4, 2);
    rd->ClearResourceFailure();
    rd->SetWireframe(true);
    rd->DrawIndexed(D3D9::PrimitiveType::TriangleList, 3, 1, 4, 1);
    rd->EndScene();
    const auto& draws = control->Draws();
    // Four draws were asked for and three arrived. The second was cut to one triangle by the
    // variable, so the primitives add up to 6 + 1 + 1.
    ASSERT_EQ(draws.size(), 3u);
    EXPECT_EQ(draws[0].primitiveCount, 2u);
    EXPECT_EQ(draws[0].numVertices, 4u);
    EXPECT_EQ(draws[1].primitiveCount, 1u);
    EXPECT_EQ(draws[2].startIndex, 3u);
    uint32_t fill = 0;
    ASSERT_EQ(device->GetRenderState(D3D9::RenderState::FillMode, fill), Result::Ok);
    EXPECT_EQ(fill, uint32_t(D3D9::FillMode::Wireframe));
    EXPECT_EQ(rd->GetFrameDraws(), 3u);
    EXPECT_EQ(rd->GetFramePrimitives(), 6u + 1 + 1);
    // A new scene starts the counters again.
    rd->BeginScene();
    EXPECT_EQ(rd->GetFrameDraws(), 0u);
    rd->EndScene();
}

TEST_F(RenderDeviceTest, EveryPresentAdvancesTheFrameNumber) {
    rd->Present();
    rd->Present();
    EXPECT_EQ(rd->GetFrameNumber(), 2u);
    EXPECT_EQ(control->Counters().presents, 2u);
}

// Every present adds its frame's counters; the report's line gives rates over the seconds since
// the last report and starts the sums again, and the scripts' per-frame averages leave them.
TEST_F(RenderDeviceTest, PresentedFramesAccumulateIntoTheReportLine) {
    Geometry geometry(*rd);
    for (int frame = 0; frame < 120; ++frame) {
        rd->BeginScene();
        // 200 draws of 10 instances make 200 x 10 x 2 = 4000 triangles and 200 x 10 x 4 = 8000
        // vertices a frame.
        for (int draw = 0; draw < 200; ++draw) rd->DrawIndexed(D3D9::PrimitiveType::TriangleList, 0, 10, 4, 2);
        rd->EndScene();
        rd->Present();
    }
    int32_t draws = -1, kiloTriangles = -1, kiloVertices = -1;
    rd->GetFrameStatistics(draws, kiloTriangles, kiloVertices);
    EXPECT_EQ(draws, 200);
    EXPECT_EQ(kiloTriangles, 3);  // 4000 a frame, truncated
    EXPECT_EQ(kiloVertices, 7);   // 8000 a frame
    char text[512];
    // The 2.0 is the seconds since the last report: 120 frames give 60 a second, and 24000 draws
    // give 12000. Millions are counted as 1024 x 1024, so 240000 triangles a second print as 0.23.
    // The vertices per frame are rounded, 7.81 to 08, where the statistics above truncate to 7.
    const int n = rd->WriteStats(text, sizeof text, 2.0f, false);
    EXPECT_STREQ(text,
                 "60.00 fps 16.67 ms 12000.0 DIPs/sec 0.23 MTris/sec 0.46 MVerts/sec\n"
                 "    200.00 DIPs/frame 3.91 KTris/frame 08 KVerts/frame\n");
    EXPECT_EQ(n, int(std::strlen(text)));
    // Started again: nothing to divide reads 0, also over no time at all.
    rd->WriteStats(text, sizeof text, 0.0f, false);
    EXPECT_STREQ(text,
                 "0.00 fps 0.00 ms 0.0 DIPs/sec 0.00 MTris/sec 0.00 MVerts/sec\n"
                 "    0.00 DIPs/frame 0.00 KTris/frame 00 KVerts/frame\n");
    rd->GetFrameStatistics(draws, kiloTriangles, kiloVertices);
    EXPECT_EQ(draws, 0);
    EXPECT_EQ(kiloTriangles, 0);
    EXPECT_EQ(kiloVertices, 0);
    // A line cut to a small buffer answers the buffer's size.
    char small[20];
    // The text is cut to 19 characters so that the terminating zero still fits into the 20 bytes.
    EXPECT_EQ(rd->WriteStats(small, sizeof small, 1.0f, false), int(sizeof small));
    EXPECT_EQ(std::strlen(small), sizeof small - 1);
}

// The device's time a frame runs from the engine's mark to the end of the present; a present
// without a mark (the loading frame) is not timed, and the report's line starts the average again.
TEST_F(RenderDeviceTest, AFrameIsTimedFromItsMarkToTheEndOfItsPresent) {
    rd->Present();
    EXPECT_EQ(rd->GetDeviceFrameMicroseconds(), 0);
    for (int frame = 0; frame < 2; ++frame) {
        rd->MarkFrameStart();
        const uint64_t start = Sys::MonotonicNs();
        // Spinning on the same clock guarantees the minimum time, which the check below relies on.
        while (Sys::MonotonicNs() - start < 3000000) {
        }  // at least 3 ms between the mark and the present
        rd->Present();
    }
    rd->Present();  // unmarked again: the average stays over the two marked frames
    // Two marked frames of at least 3 ms each average to 3000 or more. Were the unmarked present
    // counted as a third frame, the average could drop to about 2000.
    EXPECT_GE(rd->GetDeviceFrameMicroseconds(), 3000);
    char text[512];
    rd->WriteStats(text, sizeof text, 1.0f, false);
    EXPECT_EQ(rd->GetDeviceFrameMicroseconds(), 0);
}

// The sums are 64-bit: frames of a million triangles pass 2^32 after about 4300 frames.
TEST_F(RenderDeviceTest, TheSumsDoNotWrapAtThirtyTwoBits) {
    Geometry geometry(*rd);
    rd->BeginScene();
    rd->DrawIndexed(D3D9::PrimitiveType::TriangleList, 0, 600000, 4, 2);  // 1.2 million triangles
    rd->EndScene();
    // The counters of the one drawn scene are added 4000 times without a present: 4.8 billion
    // triangles and 9.6 billion vertices, both past 2^32. The averages still have to come out as
    // 1171 and 2343 thousands of 1024.
    for (int frame = 0; frame < 4000; ++frame) rd->AccumulateFrame();
    int32_t draws = 0, kiloTriangles = 0, kiloVertices = 0;
    rd->GetFrameStatistics(draws, kiloTriangles, kiloVertices);
    EXPECT_EQ(draws, 1);
    EXPECT_EQ(kiloTriangles, 1200000 / 1024);
    EXPECT_EQ(kiloVertices, 2400000 / 1024);
}

TEST_F(RenderDeviceTest, TheReportListsTheRenderTargetsWhenAsked) {
    RenderTargetDesc desc;
    desc.width = 32;
    desc.height = 16;
    desc.depthKind = TargetKind::Surface;
    desc.name = QAR::StrID("pp_glow");
    const int32_t withDepth = rd->CreateRenderTarget(desc);
    // The description is used again with the depth taken out, so the two lines of the report
    // differ in their depth part as well as the name.
    desc.depthKind = TargetKind::None;
    desc.name = QAR::StrID("pp_plain");
    const int32_t plain = rd->CreateRenderTarget(desc);
    // Index 0 is the back buffer's entry, so a target made by the caller gets a higher one.
    ASSERT_GT(withDepth, 0);
    ASSERT_GT(plain, 0);
    char text[1024];
    rd->WriteStats(text, sizeof text, 1.0f, false);
    EXPECT_EQ(std::string(text).find("render targets"), std::string::npos);
    {
        IntVarScope print(Vars::zq_PrintRT, 1);
        rd->WriteStats(text, sizeof text, 1.0f, false);
    }
    const std::string report = text;
    EXPECT_NE(report.find(" render targets\n    "), std::string::npos) << report;
    EXPECT_NE(report.find("    pp_glow, color=32x16 depth=32x16\n"), std::string::npos) << report;
    EXPECT_NE(report.find("    pp_plain, color=32x16\n"), std::string::npos) << report;
    rd->ReleaseRenderTarget(plain);
    rd->ReleaseRenderTarget(withDepth);
}

TEST_F(RenderDeviceTest, ClearsTakeDepthAndStencilOnlyWhereTheBoundSurfaceHasThem) {
    rd->SetClearColour(0xFF102030);
    rd->Clear(3);  // no depth bound yet: the colour alone
    EXPECT_EQ(rd->ReadBackBufferPixel(5, 5), 0xFF102030u);
    EXPECT_EQ(control->Counters().clears, 1u);

    // A D16 target has depth without stencil.
    RenderTargetDesc desc;
    desc.width = desc.height = 16;
    desc.depthKind = TargetKind::Surface;
    desc.depthFormat = Format::D16;
    const int32_t index = rd->CreateRenderTarget(desc);
    ASSERT_GT(index, 0);
    rd->SelectRenderTarget(index, false);
    // Bit 1 of the argument asks for the colour and bit 2 for depth with stencil. Direct3D 9
    // refuses a stencil clear on a surface without stencil, so the stencil part has to be left out
    // for D16.
    rd->Clear(2);
    rd->SelectRenderTarget(0, false);
    rd->SetupMainRenderTarget();  // entry 0 gets a D24S8 depth surface
    rd->Clear(2);
    // One clear per call so far: the colour alone, D16 without stencil, and D24S8.
    EXPECT_EQ(control->Counters().clears, 3u);
    // Depth alone clears the colour too while drawing wireframe.
    rd->SetClearColour(0xFF405060);
    rd->SetWireframe(true);
    rd->Clear(2);
    // Clear(2) does not name the colour, yet the new colour shows up because wireframe is on.
    EXPECT_EQ(rd->ReadBackBufferPixel(0, 0), 0xFF405060u);
    rd->ReleaseRenderTarget(index);
}

TEST_F(RenderDeviceTest, PixelReadsInsideAndOutsideTheBackBuffer) {
    rd->SetClearColour(0xFFABCDEF);
    rd->Clear(1);
    // The last pixel of the 64 x 32 back buffer, so the limits tested below start right after it.
    EXPECT_EQ(rd->ReadBackBufferPixel(63, 31), 0xFFABCDEFu);
    const uint64_t creates = control->Counters().creates;
    for (auto [x, y] : {std::pair{64, 0}, {0, 32}, {-1, 0}, {0, -1}, {INT32_MAX, INT32_MIN}}) {
        EXPECT_EQ(rd->ReadBackBufferPixel(x, y), 0u) << x << "," << y;
    }
    // A read outside the buffer is answered with 0 before anything is created on the device. The
    // extreme values make sure that the range check itself does not overflow.
    EXPECT_EQ(control->Counters().creates, creates);
}

TEST_F(RenderDeviceTest, TheFullScreenQuadIsShiftedByHalfAPixel) {
    float v[16];
    RenderDevice::FullScreenQuadVertices(640, 480, v);
    const float dx = 1.0f / 640, dy = 1.0f / 480;
    // Four vertices of x, y, u, v in strip order: top left, top right, bottom left, bottom right.
    // The screen is 2 units wide, so 1/640 is half a pixel. The shift to the left and up lines
    // texels up with pixels, whose centres Direct3D 9 puts at whole coordinates.
    const float expected[16] = {-1 - dx, 1 + dy, 0, 0, 1 - dx, 1 + dy, 1, 0, -1 - dx, -1 + dy, 0, 1, 1 - dx, -1 + dy, 1, 1};
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(v[i], expected[i]) << i;

    control->SetLogging(true);
    rd->BeginScene();
    rd->DrawFullScreenQuad();
    rd->DrawFullScreenQuad();  // the declaration is made once
    rd->EndScene();
    ASSERT_EQ(control->Draws().size(), 2u);
    EXPECT_EQ(control->Draws()[0].kind, D3D9::DrawKind::PrimitiveFromMemory);
    EXPECT_EQ(control->Draws()[0].type, D3D9::PrimitiveType::TriangleStrip);
    EXPECT_EQ(control->Draws()[0].primitiveCount, 2u);
    // Comparing the pointers shows that the second quad used the declaration the first one made.
    EXPECT_EQ(control->Draws()[0].declaration, control->Draws()[1].declaration);
}

TEST_F(RenderDeviceTest, AnisotropyLodBiasAndTheStateBlock) {
    struct Case {
        int32_t mode;
        uint32_t expected;
    };
    // Mode 0 turns anisotropy off with a level of 1, mode 1 gives 2 and mode 2 gives 16. An
    // unknown mode such as 7 falls back to 1.
    for (const Case& c : {Case{0, 1}, Case{1, 2}, Case{2, 16}, Case{7, 1}}) {
        rd->SetAnisotropy(c.mode);
        for (uint32_t s = 0; s < 4; ++s) {
            uint32_t v = 0;
            ASSERT_EQ(device->GetSamplerState(s, D3D9::SamplerState::MaxAnisotropy, v), Result::Ok);
            EXPECT_EQ(v, c.expected) << c.mode << " sampler " << s;
        }
    }
    rd->SetMipLodBias(-0.5f);
    uint32_t bits = 0;
    ASSERT_EQ(device->GetSamplerState(3, D3D9::SamplerState::MipMapLodBias, bits), Result::Ok);
    float bias;
    // Sampler states are 32-bit integers, so the bias travels as the bits of a float. Converting
    // the number instead of copying the bits would give a wrong value.
    std::memcpy(&bias, &bits, 4);
    EXPECT_EQ(bias, -0.5f);
    // Anisotropy survives a reset.
    rd->SetAnisotropy(1);
    // A hardware reset returns sampler states to their defaults, so the device has to set the
    // level of 2 again afterwards.
    EXPECT_TRUE(rd->Reset());
    uint32_t v = 0;
    ASSERT_EQ(device->GetSamplerState(2, D3D9::SamplerState::MaxAnisotropy, v), Result::Ok);
    EXPECT_EQ(v, 2u);
    // The state block brings the first states back, and the anisotropy comes from the variable.
    rd->SetRenderState(D3D9::RenderState::Lighting, 1);
    // The variable asks for mode 2 while the last direct call asked for mode 1, so the 16 read
    // below can only come from the variable.
    IntVarScope aniso(Vars::zq_Anisotropy, 2);
    rd->ApplyStateBlock();
    ASSERT_EQ(device->GetRenderState(D3D9::RenderState::Lighting, v), Result::Ok);
    EXPECT_EQ(v, 0u);
    ASSERT_EQ(device->GetSamplerState(0, D3D9::SamplerState::MaxAnisotropy, v), Result::Ok);
    EXPECT_EQ(v, 16u);
}

TEST_F(RenderDeviceTest, FailedBufferCreationsAreLoggedAndSetTheFailureFlag) {
    TestSupport::LogCapture log;
    allowedRefusals = 2;  // the two failures asked for
    // Makes the next creation fail. It is armed a second time for the index buffer further down.
    control->FailNthCreate(1, Result::OutOfVideoMemory);
    D3D9::IVertexBuffer* vb = nullptr;
    EXPECT_FALSE(rd->CreateDefaultVertexBuffer(vb, 4096, D3D9::Usage::Dynamic | D3D9::Usage::WriteOnly,
                                               D3D9::Pool::Default, "buffers.cpp", 12));
    EXPECT_EQ(vb, nullptr);
    EXPECT_TRUE(rd->HasResourceFailure());
    control->FailNthCreate(1, Result::OutOfVideoMemory);
    D3D9::IIndexBuffer* ib = nullptr;
    // The size is a count of indices, not of bytes: 1024 indices of two bytes each are logged as 2
    // Kb. The vertex buffer above takes bytes, 4096 for 4 Kb.
    EXPECT_FALSE(rd->CreateDefaultIndexBuffer(ib, 1024, 0, D3D9::Pool::Managed, "buffers.cpp", 34));
    const std::string text = log.Text();
    EXPECT_NE(text.find("buffers.cpp(12): Failed to allocate DEFAULT DYNAMIC+WRITEONLY vertex buffer (4 Kb)"),
              std::string::npos)
        << text;
    // A usage of 0 has no words to print, which leaves two spaces in the message. The file and
    // line are those the caller passed in.
    EXPECT_NE(text.find("buffers.cpp(34): Failed to allocate MANAGED  index buffer (2 Kb)"), std::string::npos) << text;
}

}  // namespace
