// The game-pad reader over a fake pad source (polled by hand, or by the reader's own thread), and
// SDL2's game controllers through a virtual controller.
#include <gtest/gtest.h>

#include <SDL.h>

#include <mutex>
#include <vector>

#include "VYK/App/appPad.h"
#include "VYK/Script/luaVarCatalogue.h"
#include "support/FakePads.h"

namespace {

using Pad::PadState;

using FakePads = TestSupport::FakePads;

// Checks how pad readings become answers for the game. Polls add up until TakeSnapshot:
// WasButtonDown and the GetSnapshot calls answer from that sum, while IsButtonDown, GetLeftStick
// and GetCurrentState follow the latest accepted reading. The builders fill in one group of fields
// and leave the rest at their defaults. The SDL tests go past the reader and query the pad source
// itself.
PadState Buttons(uint16_t buttons) {
    PadState s;
    s.buttons = buttons;
    return s;
}

PadState Sticks(int16_t lx, int16_t ly, int16_t rx = 0, int16_t ry = 0) {
    PadState s;
    s.leftX = lx;
    s.leftY = ly;
    s.rightX = rx;
    s.rightY = ry;
    return s;
}

PadState Triggers(uint8_t left, uint8_t right) {
    PadState s;
    s.leftTrigger = left;
    s.rightTrigger = right;
    return s;
}

// A loaded reader without its poll thread: every reading is the test's.
class PadReader : public ::testing::Test {
protected:
    // Vibration is a global setting that outlives the fixture, so it is put back to 1 both before
    // and after a test.
    void SetUp() override {
        VYK::Vars::config_Vibration.Set(1);
        ASSERT_TRUE(input.Load());
    }
    void TearDown() override { VYK::Vars::config_Vibration.Set(1); }
    // Setting the fake does not reach the reader by itself; the reader takes the state over in
    // PollPad.
    void Poll(int pad, const PadState& state) {
        pads->Set(pad, state);
        input.PollPad(pad);
    }
    // Must stay declared above the reader, whose initializer uses this pointer. The fixture keeps
    // it to steer the fake and does not delete it.
    FakePads* pads = new FakePads;
    VYK::CXInput input{pads};
};

// A is held in the first poll and gone in the second. The snapshot joins both, so a tap shorter
// than a frame still counts, while the current state shows Start alone.
TEST_F(PadReader, PressAndReleaseBetweenSnapshotsIsSeenOnce) {
    Poll(0, Buttons(Pad::kA | Pad::kStart));
    Poll(0, Buttons(Pad::kStart));
    input.TakeSnapshot(0);
    EXPECT_TRUE(input.WasButtonDown(0, Pad::kA));
    EXPECT_FALSE(input.IsButtonDown(0, Pad::kA));
    EXPECT_TRUE(input.IsButtonDown(0, Pad::kStart));
    // The second snapshot covers this poll alone, so Start must not linger from the one before.
    Poll(0, Buttons(0));
    input.TakeSnapshot(0);
    EXPECT_FALSE(input.WasButtonDown(0, Pad::kA | Pad::kStart));
}

// The peak between two snapshots is kept even though the stick is back at rest by the time the
// snapshot is taken; the current state already reads 0.
TEST_F(PadReader, FullDeflectionIsReportedOnceThenRest) {
    Poll(0, Sticks(32767, 0, 0, -32768));
    Poll(0, Sticks(0, 0));
    input.TakeSnapshot(0);
    EXPECT_EQ(input.GetSnapshotLeftStick(0), (QAR::Point{32767, 0, QAR::NoZ}));
    EXPECT_EQ(input.GetSnapshotRightStick(0), (QAR::Point{0, -32768, QAR::NoZ}));
    EXPECT_EQ(input.GetLeftStick(0), (QAR::Point{0, 0, QAR::NoZ}));
    Poll(0, Sticks(0, 0));
    input.TakeSnapshot(0);
    EXPECT_EQ(input.GetSnapshotLeftStick(0), (QAR::Point{0, 0, QAR::NoZ}));
    EXPECT_EQ(input.GetSnapshotRightStick(0), (QAR::Point{0, 0, QAR::NoZ}));
}

// A value counts from its threshold on: 7849 for the left stick, 8689 for the right, 30 for
// triggers. So -7848 becomes 0 and -7849 stays. Axes are cut separately, turning (7000, 9000) into
// (0, 9000), and what passes is not rescaled. -32768 must pass too, though its magnitude does not
// fit 16 bits.
TEST_F(PadReader, DeadZonesPerAxisAndTriggerThreshold) {
    struct Case {
        PadState in;
        PadState want;
    } cases[] = {
        {Sticks(7000, 9000), Sticks(0, 9000)},
        {Sticks(-7848, -7849), Sticks(0, -7849)},
        {Sticks(0, 0, 8688, -8689), Sticks(0, 0, 0, -8689)},
        {Sticks(-32768, 32767, -32768, 32767), Sticks(-32768, 32767, -32768, 32767)},
        {Triggers(29, 30), Triggers(0, 30)},
        {Triggers(255, 0), Triggers(255, 0)},
    };
    for (const Case& c : cases) {
        Poll(1, c.in);
        PadState got;
        // Reads the current state and not a snapshot, as the rows share pad 1 and a snapshot would
        // mix them.
        ASSERT_TRUE(input.GetCurrentState(1, got));
        EXPECT_EQ(got.leftX, c.want.leftX);
        EXPECT_EQ(got.leftY, c.want.leftY);
        EXPECT_EQ(got.rightX, c.want.rightX);
        EXPECT_EQ(got.rightY, c.want.rightY);
        EXPECT_EQ(input.GetLeftTrigger(1), c.want.leftTrigger);
        EXPECT_EQ(input.GetRightTrigger(1), c.want.rightTrigger);
    }
}

TEST_F(PadReader, AccumulationKeepsTheLongestStickAndHighestTrigger) {
    // (-32768, -32768) is longer than (32767, 32767): its squared length does not fit 32 bits.
    Poll(2, Sticks(32767, 32767));
    // Twice 32768 squared is 2147483648, one more than a signed 32-bit integer holds; twice 32767
    // squared is 2147352578. A sum that wrapped would make this longer stick look shorter.
    Poll(2, Sticks(-32768, -32768));
    // Each trigger keeps its own maximum, so the result 200 and 90 comes from two different polls.
    // The centred sticks in these polls must not replace the longer deflection.
    PadState s = Triggers(200, 40);
    Poll(2, s);
    Poll(2, Triggers(100, 90));
    input.TakeSnapshot(2);
    EXPECT_EQ(input.GetSnapshotLeftStick(2), (QAR::Point{-32768, -32768, QAR::NoZ}));
    EXPECT_EQ(input.GetSnapshotLeftTrigger(2), 200);
    EXPECT_EQ(input.GetSnapshotRightTrigger(2), 90);
}

// The first snapshot joins B and X. After it the sum falls back to the current state, X, which
// later snapshots repeat until a new packet comes; a held button therefore does not vanish when no
// packet arrives.
TEST_F(PadReader, SnapshotsWithoutANewPacketGiveTheCurrentState) {
    Poll(0, Buttons(Pad::kB));
    Poll(0, Buttons(Pad::kX));
    input.TakeSnapshot(0);
    EXPECT_TRUE(input.WasButtonDown(0, Pad::kB));
    input.PollPad(0);  // the same packet: nothing changed
    input.TakeSnapshot(0);
    EXPECT_FALSE(input.WasButtonDown(0, Pad::kB));
    EXPECT_TRUE(input.WasButtonDown(0, Pad::kX));
    input.TakeSnapshot(0);
    EXPECT_TRUE(input.WasButtonDown(0, Pad::kX));
}

// Neither a disabled pad nor a failed read clears what was last read: Y stays down although the
// fake has released it.
TEST_F(PadReader, DisabledAndDisconnectedPadsKeepTheirStates) {
    Poll(3, Buttons(Pad::kY));
    input.SetPadEnabled(3, false);
    EXPECT_FALSE(input.IsPadEnabled(3));
    Poll(3, Buttons(0));
    EXPECT_TRUE(input.IsButtonDown(3, Pad::kY));
    input.SetPadEnabled(3, true);
    pads->Disconnect(3);
    input.PollPad(3);
    EXPECT_TRUE(input.IsButtonDown(3, Pad::kY));
    EXPECT_FALSE(input.IsConnected(3));
    // No poll follows, so the connection answer must not wait for one.
    pads->Set(3, Buttons(0));
    EXPECT_TRUE(input.IsConnected(3));
}

// Of the four calls one reaches the pads: the second comes with vibration off, and 4 and -1 lie
// outside the pads 0 to 3.
TEST_F(PadReader, RumbleOnlyWithVibrationOn) {
    pads->Set(0, Buttons(0));
    input.SetRumble(0, 100, 200);
    VYK::Vars::config_Vibration.Set(0);
    input.SetRumble(0, 300, 400);
    VYK::Vars::config_Vibration.Set(1);
    input.SetRumble(4, 1, 1);
    input.SetRumble(-1, 1, 1);
    EXPECT_EQ(pads->rumble, (std::vector<FakePads::Rumble>{{0, 100, 200}}));
}

TEST_F(PadReader, PadNumbersOutOfRangeAreIgnored) {
    // Pad 0 holds a button throughout, so a bad number that landed on it would show in the last
    // check.
    Poll(0, Buttons(Pad::kA));
    for (int pad : {-1, 4, 1000}) {
        input.TakeSnapshot(pad);
        input.PollPad(pad);
        input.SetPadEnabled(pad, false);
        PadState state;
        EXPECT_FALSE(input.GetSnapshotState(pad, state));
        EXPECT_FALSE(input.GetCurrentState(pad, state));
        EXPECT_FALSE(input.IsButtonDown(pad, 0xFFFF));
        EXPECT_FALSE(input.WasButtonDown(pad, 0xFFFF));
        EXPECT_FALSE(input.IsConnected(pad));
        EXPECT_FALSE(input.IsPadEnabled(pad));
        EXPECT_EQ(input.GetLeftStick(pad), (QAR::Point{0, 0, QAR::NoZ}));
    }
    EXPECT_TRUE(input.IsButtonDown(0, Pad::kA));
}

// With a null source Init leaves the reader without controllers, and the queries give neutral
// answers. The thresholds do not depend on a source and keep their values.
TEST(PadReaderUnloaded, AnswersAsWithoutPads) {
    VYK::CXInput input(nullptr);
    input.Init();
    EXPECT_EQ(input.GetMaxControllers(), 0);
    EXPECT_FALSE(input.IsConnected(0));
    input.TakeSnapshot(0);
    input.PollPad(0);
    input.SetRumble(0, 1, 1);
    PadState state;
    EXPECT_FALSE(input.GetSnapshotState(0, state));
    EXPECT_FALSE(input.GetCurrentState(0, state));
    EXPECT_FALSE(input.IsButtonDown(0, 0xFFFF));
    EXPECT_EQ(input.GetRightTrigger(0), 0);
    EXPECT_EQ(input.GetRightStick(0), (QAR::Point{0, 0, QAR::NoZ}));
    EXPECT_EQ(input.GetTriggerThreshold(), 30);
    EXPECT_EQ(input.GetLeftDeadZone(), 7849);
    EXPECT_EQ(input.GetRightDeadZone(), 8689);
}

TEST(PadReaderThread, PollsUntilShutdown) {
    auto* pads = new FakePads;
    pads->Set(1, Buttons(Pad::kLeftShoulder));
    VYK::CXInput input(pads);
    // Asked for before Init, so the event exists before the poll thread can make its first read.
    Sys::Event& read = pads->AfterReads(2);
    input.Init();
    EXPECT_EQ(input.GetMaxControllers(), 4);
    // Waits without a limit: a thread that does not poll hangs the test here and does not fail it.
    ASSERT_TRUE(read.Wait(Sys::Event::kInfinite));
    input.TakeSnapshot(1);
    EXPECT_TRUE(input.WasButtonDown(1, Pad::kLeftShoulder));
    input.Shutdown();
    EXPECT_EQ(input.GetMaxControllers(), 0);
}

// SDL's virtual controller stands in for a real pad.
class SdlPads : public ::testing::Test {
protected:
    // The source is created before the virtual device and released after it, so the joystick calls
    // run while it exists.
    void SetUp() override {
        source.reset(Pad::CreateSdlPadSource());
        ASSERT_NE(source, nullptr);
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        // One axis and one button for each controller constant, which lets the test pass
        // SDL_CONTROLLER numbers as joystick indices.
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.name = "test pad";
        device = SDL_JoystickAttachVirtualEx(&desc);
        ASSERT_GE(device, 0) << SDL_GetError();
        joystick = SDL_JoystickOpen(device);
        ASSERT_NE(joystick, nullptr);
    }
    // Runs even when an assertion stopped SetUp halfway, hence the checks on the handle and the
    // index. The joystick is closed before its device is detached.
    void TearDown() override {
        if (joystick) SDL_JoystickClose(joystick);
        if (device >= 0) SDL_JoystickDetachVirtual(device);
        source.reset();
    }
    std::unique_ptr<Pad::IPadSource> source;
    int device = -1;
    SDL_Joystick* joystick = nullptr;
};

// The packet number tells the reader whether anything changed: it stays equal over two reads of
// the same state and differs once the input does.
TEST_F(SdlPads, ReadsButtonsTriggersAndUpwardSticks) {
    PadState first, again, pressed;
    ASSERT_TRUE(source->GetState(0, first));
    ASSERT_TRUE(source->GetState(0, again));
    EXPECT_EQ(again.packet, first.packet);
    EXPECT_FALSE(source->GetState(1, again));
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, 1);
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1);
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 1);
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTY, -32768);
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_RIGHTY, 1000);
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, -500);
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    // SDL applies virtual input when joysticks are updated, and the test makes no such call, so
    // GetState has to bring the new values in.
    ASSERT_TRUE(source->GetState(0, pressed));
    EXPECT_NE(pressed.packet, first.packet);
    EXPECT_EQ(pressed.buttons, Pad::kA | Pad::kDpadLeft | Pad::kRightShoulder);
    EXPECT_EQ(pressed.leftTrigger, 255);
    // Below the left dead zone, yet unchanged: the cut belongs to the reader, not to the source.
    EXPECT_EQ(pressed.leftX, -500);
    // SDL counts downwards as positive, so the vertical axes are negated. -32768 would become
    // 32768, which does not fit 16 bits, and is held at 32767; 1000 simply becomes -1000.
    EXPECT_EQ(pressed.leftY, 32767);
    EXPECT_EQ(pressed.rightY, -1000);
    ASSERT_TRUE(source->GetState(0, again));
    EXPECT_EQ(again.packet, pressed.packet);
}

}  // namespace
