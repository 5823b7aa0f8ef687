// The scripts' game-pad table `XInput` over the application's pad reader and a fake pad source:
// without a reader, the state tables and their button names, pad numbers out of range, and rumble.
#include "VYK/ScriptAPI/luaGamePad.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScriptSessionSupport.h"
#include "VYK/App/appPad.h"
#include "VYK/App/appScriptFrames.h"
#include "VYK/Script/luaPoint.h"
#include "VYK/Script/luaVarCatalogue.h"
#include "VYK/ScriptAPI/luaLibraries.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "support/FakePads.h"

namespace VYK {
namespace {

// A state table's keys in order, each with its value ("Key=value", points as x,y,z).
constexpr char kStateText[] = R"(
    function StateText(s)
      if s == nil then return 'nil' end
      local keys = {}
      for k in pairs(s) do keys[#keys + 1] = k end
      table.sort(keys)
      for i, k in ipairs(keys) do
        local v = s[k]
        if type(v) == 'userdata' then v = v:x() .. ',' .. v:y() .. ',' .. tostring(v:IsValidZ()) end
        keys[i] = k .. '=' .. tostring(v)
      end
      return table.concat(keys, ' ')
    end
    function States(pad)
      local latched, live = XInput.__GetState(pad)
      return StateText(latched) .. ' / ' .. StateText(live)
    end)";

// Each test runs Lua calls against the XInput table while the C++ side sets what the fake pads
// hold. A test either hands the pads to a reader through InstallReader, or deletes them itself.
// State then flows from Poll into the reader and out through XInput.__GetState, which the Lua
// helpers turn into comparable text.
class GamePad : public ScriptTest::HostState {
protected:
    // The base set-up comes first because the registrations work on its Lua state L. Vibration is
    // switched on here so that a test sees rumble dropped only where it turns the variable off
    // itself.
    void SetUp() override {
        HostState::SetUp();
        RegisterPointType(L);
        RegisterPointFunctions(L);
        RegisterGamePadFunctions(L);
        Run(kStateText);
        SetShellServices(&AppShellServices());
        Vars::config_Vibration.Set(1);
    }
    // The reader, the shell services and config_Vibration live outside the fixture, so each is put
    // back before the base tears down. Without the last reset, the rumble test would leave
    // vibration off for whatever runs next.
    void TearDown() override {
        ReleaseXInput();
        SetShellServices(nullptr);
        Vars::config_Vibration.Set(1);
        HostState::TearDown();
    }
    // A loaded reader over the fake pads, polled by the test.
    CXInput& InstallReader() {
        auto* input = new CXInput(pads);
        SetXInput(input);
        EXPECT_TRUE(input->Load());
        return *input;
    }
    // Needs InstallReader first, since GetXInput() is dereferenced unchecked. Setting the fake
    // alone changes nothing for scripts: the reader has to poll the pad to pick the state up.
    void Poll(int pad, Pad::PadState state) {
        pads->Set(pad, state);
        GetXInput()->PollPad(pad);
    }

    TestSupport::FakePads* pads = new TestSupport::FakePads;  // the reader owns it once installed
};

TEST_F(GamePad, WithoutAReaderNoPadIsThere) {
    delete pads;  // never handed to a reader
    // The cast is needed because a braced list in a range-for must have one element type, and a
    // bare nullptr has its own. The two passes cover services without a reader and no services at
    // all, with the same answers.
    for (const ShellServices* shell : {&AppShellServices(), static_cast<const ShellServices*>(nullptr)}) {
        SetShellServices(shell);
        EXPECT_EQ(Call("XInput.__GetState(0)"), "");
        EXPECT_EQ(Call("XInput.IsControllerConnected(0)"), "false");
        EXPECT_EQ(Call("XInput.MaxControllers()"), "0");
        EXPECT_EQ(Call("XInput.IsEnabled()"), "false");
        EXPECT_EQ(Call("XInput.SetRumble(0, 1, 2)"), "");
        EXPECT_EQ(Reported(), "");
    }
}

// IsEnabled tells whether a reader exists, not whether pads can be read: a reader over a null
// source answers true yet has 0 slots.
TEST_F(GamePad, AReaderWithoutPadLibraryHasNoSlots) {
    delete pads;
    SetXInput(new CXInput(nullptr));
    EXPECT_EQ(Call("XInput.IsEnabled()"), "true");
    EXPECT_EQ(Call("XInput.MaxControllers()"), "0");
    EXPECT_EQ(Call("XInput.IsControllerConnected(0)"), "false");
    EXPECT_EQ(Eval("return States(0)"), "nil / nil");
}

// Raw values pass through unscaled, even small ones such as the trigger at 31. The false after
// each thumb is IsValidZ, as thumbs are points without a height, and packetId is 1 after the first
// poll.
TEST_F(GamePad, AStateWithoutButtonsHoldsOnlyPacketTriggersAndThumbs) {
    InstallReader();
    Pad::PadState state;
    state.leftTrigger = 200;
    state.rightTrigger = 31;
    state.leftX = -32768;
    state.leftY = 32767;
    state.rightX = 9000;
    state.rightY = -9000;
    Poll(1, state);
    EXPECT_EQ(Call("XInput.MaxControllers(), XInput.IsEnabled()"), "4 true");
    EXPECT_EQ(Eval("return StateText(XInput.__GetState(1))"),
              "LeftThumb=-32768,32767,false LeftTrigger=200 RightThumb=9000,-9000,false RightTrigger=31 packetId=1");
}

TEST_F(GamePad, ButtonsAreNamedByTheirBits) {
    InstallReader();
    const struct {
        uint16_t bit;
        const char* name;
    } cases[] = {
        {0x0001, "Up"},           {0x0002, "Down"},          {0x0004, "Left"},         {0x0008, "Right"},
        {0x0010, "Start"},        {0x0020, "Back"},          {0x0040, "LeftThumbClick"},
        {0x0080, "RightThumbClick"}, {0x0100, "LeftShoulder"}, {0x0200, "RightShoulder"},
        {0x1000, "A"},            {0x2000, "B"},             {0x4000, "X"},            {0x8000, "Y"},
    };
    // Collecting every key that is true and joining the names catches a bit that sets a wrong or
    // extra name. Each read also uses up the latched press, so the next pass lists just its own
    // button.
    for (const auto& c : cases) {
        Pad::PadState state;
        state.buttons = c.bit;
        Poll(0, state);
        EXPECT_EQ(Eval("local s = XInput.__GetState(0) local n = {} "
                       "for k, v in pairs(s) do if v == true then n[#n + 1] = k end end "
                       "return table.concat(n, ',')"),
                  c.name);
    }
}

TEST_F(GamePad, LatchedAndLiveStates) {
    InstallReader();
    Pad::PadState pressed, released;
    pressed.buttons = Pad::kA;
    Poll(2, pressed);
    Poll(2, released);
    // The press between two latches shows in the latched state; the live one shows the pad now.
    EXPECT_EQ(Eval("local latched, live = XInput.__GetState(2) return tostring(latched.A) .. ' ' .. tostring(live.A)"),
              "true nil");
    // The first read consumed the latched press, so the same call now finds A in neither state.
    EXPECT_EQ(Eval("local latched, live = XInput.__GetState(2) return tostring(latched.A) .. ' ' .. tostring(live.A)"),
              "nil nil");
}

TEST_F(GamePad, PadNumbersOutOfRange) {
    InstallReader();
    Poll(0, Pad::PadState{});
    EXPECT_EQ(Call("XInput.IsControllerConnected(0), XInput.IsControllerConnected(1)"), "true false");
    // With 4 slots, 4 is the first number past the end; -1 and the largest 32-bit integer cover
    // the two extremes.
    for (const char* pad : {"4", "-1", "2147483647"}) {
        EXPECT_EQ(Call(std::string("XInput.IsControllerConnected(") + pad + ")"), "false") << pad;
        EXPECT_EQ(Eval(std::string("return States(") + pad + ")"), "nil / nil") << pad;
        Run(std::string("XInput.SetRumble(") + pad + ", 1, 1)");
    }
    EXPECT_TRUE(pads->rumble.empty());
    EXPECT_EQ(Reported(), "");
}

// 0x12345 keeps 0x2345 and -1 becomes 0xFFFF. The second call runs with vibration off, so exactly
// one record must reach the fake pads.
TEST_F(GamePad, RumbleTakesTheLow16BitsWhileVibrationIsOn) {
    InstallReader();
    Run("XInput.SetRumble(3, 0x12345, -1)");
    Vars::config_Vibration.Set(0);
    Run("XInput.SetRumble(3, 5, 5)");
    EXPECT_EQ(pads->rumble, (std::vector<TestSupport::FakePads::Rumble>{{3, 0x2345, 0xFFFF}}));
}

TEST_F(GamePad, WrongArgumentsAreReported) {
    InstallReader();
    const struct {
        const char* call;
        const char* result;
    } cases[] = {
        {"XInput.IsControllerConnected('x')", "false"},
        {"XInput.IsControllerConnected()", "false"},
        {"XInput.__GetState()", ""},
        {"XInput.__GetState(0, 1)", ""},
        {"XInput.SetRumble(0, 1)", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Call(c.call), c.result) << c.call;
        EXPECT_NE(Reported(), "") << c.call;
    }
    // The refused SetRumble(0, 1) must not reach a pad with a made-up second motor value.
    EXPECT_TRUE(pads->rumble.empty());
}

}  // namespace
}  // namespace VYK
