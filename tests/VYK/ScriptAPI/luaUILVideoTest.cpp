// The scripts' interface videos over synthetic clips: UIL.OpenBink, every method of "VYK.Bink",
// the errors each reports or raises, and what collecting a value does.
#include "VYK/ScriptAPI/luaUILVideo.h"

#include <gtest/gtest.h>

#include "Platform/Bink/binkSynthetic.h"
#include "ScriptAPI/PointScriptSupport.h"
#include "ZQ/UI/zqBinkVideo.h"

namespace VYK {
namespace {

// Exercises video objects from Lua over a synthetic backend that keeps a record of what was asked
// of each clip. A script opens a clip and calls its methods, and the tests compare the returned
// values, the record or the native wrapper behind the userdata. The backend must be installed
// before any clip is opened, and it is removed last: closing the script state only gives the
// videos up, and the calls after it close and release them while the backend is still there.
class UILVideoScript : public ScriptTest::PointScript {
protected:
    void SetUp() override {
        PointScript::SetUp();
        Bink::SetVideoBackend(&backend);
        backend.AddClip("clip", {.width = 32, .height = 18, .frames = 40, .frameRate = 30000, .frameRateDiv = 1001});
        RegisterUILVideoFunctions(L);
        lua_settop(L, 0);
    }
    void TearDown() override {
        PointScript::TearDown();  // collects the values left
        ZQ::CloseAllVideos();
        ZQ::ReleaseClosedVideos();
        Bink::SetVideoBackend(nullptr);
    }
    Bink::SyntheticBackend backend;
};

TEST_F(UILVideoScript, MethodsReadAndChangeTheVideo) {
    Run("V = UIL.OpenBink('clip')");
    // Frames count from 1, and the frame rate comes back as a numerator and a divisor, 30000 /
    // 1001 or about 29.97. Volume is limited to 200, so 300 reads back as 200, while loop points
    // are stored unchecked, even past the clip's 40 frames.
    const Case cases[] = {
        {"type(V), tostring(V:Measure())", "userdata (32, 18)"},
        {"V:GetFrameCount(), V:GetFrame(), V:GetFrameRate()", "40 1 30000 1001"},
        {"V:GetVolume()", "100"},
        {"local _ = V:SetVolume(300) return V:GetVolume()", "200"},
        {"local _ = V:SetVolume(50) return V:GetVolume()", "50"},
        {"V:GetLoopPoints()", "0 0"},
        {"local _ = V:SetLoopPoints(10, 50) return V:GetLoopPoints()", "10 50"},
        {"local _ = V:SetLoopPoints(-3, 900) return V:GetLoopPoints()", "-3 900"},  // checked when used
    };
    ExpectResults(cases);
    Run("V:SetLooping(true)");
    auto** slot = static_cast<ZQ::BinkWrapper**>(nullptr);
    lua_getglobal(L, "V");
    // The userdata holds a pointer to the wrapper, hence the double indirection. The global V
    // keeps the object alive after the pop, so the wrapper stays valid for the checks below.
    slot = static_cast<ZQ::BinkWrapper**>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    ASSERT_NE(slot, nullptr);
    ZQ::BinkWrapper* video = *slot;
    EXPECT_TRUE(video->IsLooping());
    Run("V:SetLooping('yes')");  // not a boolean: off
    EXPECT_FALSE(video->IsLooping());
    Run("V:Pause()");
    EXPECT_TRUE(backend.Record("clip").paused);
    Run("V:Pause(false)");
    EXPECT_FALSE(backend.Record("clip").paused);
    Run("V:Pause(0)");  // not a boolean: pauses
    EXPECT_TRUE(backend.Record("clip").paused);
    EXPECT_EQ(Reported(), "");
}

TEST_F(UILVideoScript, OpeningTracksAndFailures) {
    EXPECT_EQ(Outcome("UIL.OpenBink('missing')"), "nil");
    EXPECT_EQ(Outcome("UIL.OpenBink()"), "");
    EXPECT_NE(Reported().find("missing argument #1 in function OpenBink"), std::string::npos);
    EXPECT_EQ(Outcome("type(UIL.OpenBink('clip', 0, '1', {}, 7))"), "userdata");
    // Each argument after the name is one audio track. The string '1' is converted to 1 and the
    // table counts as 0, so neither shortens the list.
    EXPECT_EQ(backend.Record("clip").tracks, (std::vector<uint32_t>{0, 1, 0, 7}));
    EXPECT_EQ(Outcome("type(UIL.OpenBink('clip'))"), "userdata");
    EXPECT_TRUE(backend.Record("clip").tracks.empty());
    EXPECT_EQ(Reported(), "");
}

TEST_F(UILVideoScript, WrongObjectsRaiseAndWrongArgumentsReport) {
    Run("V = UIL.OpenBink('clip')");
    // Calling with a dot lets the test pass a wrong object as self, which raises an error. A wrong
    // argument on a proper video is only reported.
    const ErrorCase cases[] = {
        {"V.GetFrame(point(1, 2))", "raised: 'bink' expected", ""},
        {"V.GetVolume(5)", "raised: 'bink' expected", ""},
        {"V.Close({})", "raised: 'bink' expected", ""},
        {"V.SetVolume(V, 'loud')", "", "expected"},
        {"V:SetLoopPoints(1, {})", "", "expected"},
        {"V:Draw(point(1, 2))", "", "expected"},
        {"V:Draw(box(0, 0, 10, 10), 'red')", "", "expected"},
    };
    ExpectErrors(cases);
    EXPECT_EQ(Outcome("V:GetVolume(), V:GetLoopPoints()"), "100 0 0");  // nothing changed
}

TEST_F(UILVideoScript, CloseAndCollectionLeaveTheClosingToTheDeviceThread) {
    Run("V = UIL.OpenBink('clip') W = UIL.OpenBink('clip')");
    EXPECT_EQ(ZQ::OpenVideoCount(), 2u);
    // Neither Close nor the collector touches the backend: the count stays at 2 and the clip stays
    // open until CloseAllVideos. The second collection finishes objects that had to survive the
    // first for their finalizers.
    Run("V:Close() V = nil W = nil collectgarbage() collectgarbage()");
    EXPECT_EQ(ZQ::OpenVideoCount(), 2u);  // closed at the next draw or at shutdown
    EXPECT_TRUE(backend.Record("clip").open);
    ZQ::CloseAllVideos();
    EXPECT_EQ(ZQ::OpenVideoCount(), 0u);
    EXPECT_FALSE(backend.Record("clip").open);
    EXPECT_EQ(Reported(), "");
}

}  // namespace
}  // namespace VYK
