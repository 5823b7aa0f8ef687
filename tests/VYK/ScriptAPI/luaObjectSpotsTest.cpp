// Spots, attachments and placing on spots for scripts: ranges by type and their empty results,
// random picks from the two generators, the invalid-spot report, world spots, the attachment
// tree and the four steps of placing an object on another's spot.
#include "VYK/ScriptAPI/luaObjectSpots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "Platform/Sys/sysThread.h"
#include "QAR/crSync.h"
#include "ScriptAPI/ObjectEntityScriptSupport.h"
#include "VYK/World/geSession.h"

namespace VYK {
namespace {

using ObjectScriptTest::EntityScript;
using ObjectTest::GameObject;
using ObjectTest::LogCapture;

// Checks the script calls on spots by running Lua snippets on objects of the worker entity and
// comparing the returned values as text. The fixture puts a game session and a random generator in
// place around each test. The tests lead from index ranges through random picks and spot records
// to world positions, attachments and placement. They lean on one layout: in state 0 the worker
// has origin spots 0 to 9 and Hit spots 10 to 12, and in state 1 it has no spots.
class ObjectSpotsScript : public EntityScript {
protected:
    void SetUp() override {
        EntityScript::SetUp();
        SetGameSession(&session);
        CreateProcessRandomGenerator(17);
    }
    void TearDown() override {
        // Undoes SetUp in reverse order. The session pointer is cleared here because the session
        // is a member of the fixture, and the global pointer would otherwise outlive it.
        DestroyRandomGenerator();
        SetGameSession(nullptr);
        EntityScript::TearDown();
    }

    GameSession session;
};

// End indices are exclusive, while GetSpotRange gives an inclusive pair: Hit begins at 10 and ends
// at 13, so its range is 10 12. For a missing type both indices are -1, and taking one off the end
// gives -1 -2. An origin without spots gives -1 -1 instead, because index -1 stands for the object
// itself.
TEST_F(ObjectSpotsScript, RangesOfATypeInAState) {
    Worker("W");
    GameObject* walker = Worker("V");
    // State 1 is walk. Calls on V that name no state use its current one, so they find nothing
    // where the same calls on W succeed.
    walker->SetState(1, 0, 100, nullptr);
    Named("U");
    const struct {
        const char* code;
        const char* result;
    } cases[] = {
        {"return W:GetSpotBeginIndex(Hit), W:GetSpotEndIndex(Hit), W:GetSpotRange(Hit)", "10 13 10 12"},
        {"return GetSpotBeginIndex('worker', 0, Origin), GetSpotEndIndex(W, 0, Origin), HasSpot('worker', 0, Hit)",
         "0 10 true"},
        // walk has no spots: its origin is taken as present, another type is missing.
        {"return V:HasSpot(Origin), V:HasSpot(Hit), V:GetSpotRange(Origin)", "true false -1 -1"},
        {"return V:GetSpotRange(Door)", "-1 -2"},
        {"return V:GetSpotBeginIndex(Hit), V:GetSpotEndIndex(Hit), V:GetRandomSpot(Hit), V:GetRandomSpotSync(Hit)",
         "-1 -1 -1 -1"},
        {"return GetSpotRange('worker', 3, Hit)", "-1 -2"},
        {"return GetSpotRange('crate', 0, Hit)", "-1 -2"},
        // An object without an entity has no spots, but its origin.
        {"return U:HasSpot(Origin), U:HasSpot(Hit), U:GetSpotBeginIndex(Hit), U:GetSpotRange(Hit)",
         "true false -1 -1 -2"},
        {"return GetAllSpotsBeginIndex('worker', 0), GetAllSpotsEndIndex(W, 0), GetAllSpotsBeginIndex(W, 1)",
         "0 13 -1"},
        {"return GetAllSpotsEndIndex('worker', 3)", "-1"},
    };
    for (const auto& c : cases) EXPECT_EQ(Outcome(c.code), c.result) << c.code;
    // A missing state, type or entity on the object is a normal answer here and raises no error.
    EXPECT_EQ(Reported(), "");
}

TEST_F(ObjectSpotsScript, RandomSpotsDrawInsideTheRangeFromTheirGenerators) {
    Worker("W");
    const std::string draws =
        "local t = {} for i = 1, 40 do t[i] = %s end table.sort(t) return t[1], t[40], table.concat(t, ',')";
    // Sorting the 40 draws puts the lowest first and the highest last, so the text starts with the
    // two ends of what was drawn, followed by the whole list.
    auto drawn = [&](const char* call) {
        std::string code = draws;
        code.replace(code.find("%s"), 2, call);
        return Outcome(code);
    };
    for (const char* call : {"W:GetRandomSpot(Hit)", "GetRandomSpot('worker', 0, Hit)", "W:GetRandomSpotSync(Hit)"}) {
        const std::string all = drawn(call);
        // Both ends of the inclusive range must turn up. With even draws from three spots, 40
        // picks miss a given one about once in ten million runs.
        EXPECT_EQ(all.substr(0, 5), "10 12") << call;
        EXPECT_NE(all.find("11"), std::string::npos) << call;
    }
    // The synchronised picks repeat after the same seed, whatever the process generator does.
    const std::string sequence =
        "local t = {} for i = 1, 20 do t[i] = GetRandomSpotSync(W, 0, Hit) end "
        "return table.concat(t, ',')";
    SeedSync(5);
    const std::string first = Outcome(sequence);
    // Reseeding the process generator and drawing seven times from it would change the second
    // sequence if the synchronised picks took anything from it.
    SeedAsync(99);
    Run("for i = 1, 7 do GetRandomSpot(W, 0, Hit) end");
    // The first run moved the synchronised generator on by its draws, so it needs the same seed
    // again to start from the same point.
    SeedSync(5);
    EXPECT_EQ(Outcome(sequence), first);
    EXPECT_EQ(Reported(), "");
}

TEST_F(ObjectSpotsScript, SpotRecordsByIndexReportAMissingSpotOncePerEntity) {
    Worker("W");
    const struct {
        const char* code;
        const char* result;
    } cases[] = {
        {"return GetSpotName('worker', 10), GetSpotAnnotation(W, 10), GetSpotsType('worker', 0) == Origin",
         "Hit left true"},
        {"return GetSpotAngle('worker', 10), GetSpotAnglePrecise(W, 10), GetSpotScale('worker', 10)", "90 5400 150"},
        {"return select('#', GetSpotAnnotation('worker', 11)), GetSpotScale('worker', 11), GetSpotAngle('worker', 11)",
         "0 100 0"},
        {"return GetEntitySpotPos('worker', 10), GetEntitySpotPos('nobody', 10), GetEntitySpotPos('worker', -1)",
         "(100, 0, 0) (0, 0, 0) (0, 0, 0)"},
    };
    // Spot 10 has its own values, its angle being 90 degrees or 5400 minutes. Spot 11 has no
    // annotation, so that call returns no value at all rather than an empty string, and its scale
    // reads 100.
    for (const auto& c : cases) EXPECT_EQ(Outcome(c.code), c.result) << c.code;

    const std::string line = "Invalid spot accessed for entity ";
    {
        // Index -1 means no spot and gives default values without a report. The inner block ends
        // this capture before the next one starts.
        LogCapture log;
        EXPECT_EQ(Outcome("return GetSpotName('worker', -1), GetSpotScale(W, -1), GetSpotsType('worker', -1)"),
                  " 100 -1");
        EXPECT_EQ(log.Text().find(line), std::string::npos);
    }
    // The worker's first out-of-range access must fall inside this capture, as later ones stay
    // silent. Index 13 is the first one past its spots.
    LogCapture log;
    EXPECT_EQ(Outcome("return GetSpotName('worker', 13), GetSpotAngle(W, 99), GetSpotAnglePrecise('worker', 2000)"),
              " 0 0");
    EXPECT_EQ(Outcome("return GetSpotName('crate', 0), select('#', GetSpotAnnotation('crate', 5))"), " 0");
    const std::string text = log.Text();
    EXPECT_NE(text.find(line + "worker"), std::string::npos) << text;
    // The first and the last match are the same place, so three bad accesses left one line.
    EXPECT_EQ(text.find(line + "worker"), text.rfind(line + "worker")) << text;
    EXPECT_NE(text.find(line + "crate"), std::string::npos) << text;
    EXPECT_EQ(Reported(), "");
}

TEST_F(ObjectSpotsScript, SpotsOfPlacedObjects) {
    GameObject* w = Worker("W");
    Worker("V")->SetState(1, 0, 100, nullptr);
    const struct {
        const char* code;
        const char* result;
    } cases[] = {
        {"return W:GetSpotPos(10), W:GetSpotVisualPos(10), W:GetSpotPos(-1)",
         "(1100, 1000, 0) (1100, 1000, 0) (1000, 1000, 0)"},
        {"return W:GetSpotRotation(10)", "90 (0, 0, 4096)"},
        {"return W:GetSpotVisualRotation(10)", "90 (0, 0, 4096)"},
        {"return W:GetNearestSpot(Hit, point(1200, 1000, 0)), W:GetNearestSpot(1, Hit, point(0, 0, 0))", "10 -1"},
        {"return W:GetRandomSpotPos(Hit), W:GetRandomSpotPosSync(0, Hit)", "(1100, 1000, 0) (1100, 1000, 0)"},
        // Without a spot of the type there is no position, not even the origin's.
        {"return select('#', W:GetRandomSpotPos(Door)), select('#', V:GetRandomSpotPosSync(Hit))", "0 0"},
        {"return select('#', W:GetRandomSpotPos(1, Hit))", "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(Outcome(c.code), c.result) << c.code;
    // Turned with its object.
    w->SetAngle(90 * 60, 0, 0);
    // W turns about its own position: the spot's offset (100, 0) becomes (0, 100), and the spot's
    // own 90 degrees add to the object's 90 to give 180.
    EXPECT_EQ(Outcome("return W:GetSpotPos(10), W:GetSpotRotation(10)"), "(1000, 1100, 0) 180 (0, 0, 4096)");
    EXPECT_EQ(Reported(), "");

    // Method calls count the object itself, so W:GetSpotPos() passes one argument, while the
    // global GetSpotAngle('worker') counts just what is written. GetEntitySpotPos takes an entity
    // name only and refuses an object, which GetSpotAngle and GetSpotScale accept.
    ExpectRefused({
        {"W:GetSpotPos()", "", "2 expected, got 1"},
        {"W:GetSpotVisualPos('a')", "(0, 0, 0)", "'number' expected"},
        {"W:GetSpotRotation(1, 2)", "0", "2 expected, got 3"},
        {"W:GetSpotVisualRotation()", "(0, 0, 0)", "2 expected, got 1"},
        {"W:GetNearestSpot(Hit)", "-1", "3 expected, got 2"},
        {"W:GetRandomSpotPos()", "-1", "2 expected, got 1"},
        {"W:GetSpotRange()", "-1 -1", "3 expected, got 1"},
        {"HasSpot('nobody', 0, Hit)", "false", "no such entity"},
        {"GetSpotAngle('worker')", "(0, 0, 0)", "2 expected, got 1"},
        {"GetSpotScale('worker', 'a')", "0", "'number' expected"},
        {"GetEntitySpotPos(W, 1)", "(0, 0, 0)", "'string (strid)' expected"},
    });
}

TEST_F(ObjectSpotsScript, AttachmentTree) {
    Worker("P");
    Named("C");
    Worker("D", {100, 100, 0});
    EXPECT_EQ(Outcome("return P:GetNumAttaches(), P:GetAttach(0), C:GetParent(), C:GetAttachSpot()"), "0 nil nil -1");
    EXPECT_EQ(Outcome("P:Attach(D, 11) P:Attach(C, 10) "
                      "return C:GetParent() == P, C:GetAttachSpot(), P:GetNumAttaches(), P:GetAttach(1) == C"),
              "true 10 2 true");
    // Attachments are indexed in the order they were attached, not by spot: D came first and is 0
    // although it hangs on spot 11. Indices outside 0 to 1 give nil.
    EXPECT_EQ(Outcome("return P:GetAttach(-1), P:GetAttach(2), P:GetAttach(0) == D, C:GetPos()"),
              "nil nil true (1100, 1000, 0)");
    EXPECT_EQ(Outcome("return P:HasEntity(), C:HasEntity()"), "true false");
    // Detaching twice, and an object that never had a parent, change nothing more.
    EXPECT_EQ(Outcome("C:Detach() C:Detach() P:Detach() return C:GetParent(), P:GetNumAttaches(), P:GetAttach(0) == D"),
              "nil 1 true");
    // A parent cannot hang below its own child.
    EXPECT_EQ(Outcome("D:Attach(P, 0) return P:GetParent(), D:GetNumAttaches()"), "nil 0");
    // The repeated detaches and the refused cycle pass silently, so callers cannot tell from an
    // error that nothing happened.
    EXPECT_EQ(Reported(), "");
    // A wrong argument count returns no value at all, unlike the nil for an index out of range.
    EXPECT_EQ(Outcome("return P:GetAttach()"), "");
    EXPECT_NE(Reported().find("2 expected, got 1"), std::string::npos);
    EXPECT_EQ(Outcome("P:Attach(5, 1) return P:GetNumAttaches()"), "1");
    EXPECT_NE(Reported().find("'luaGameObject' expected, got 'number'"), std::string::npos);
}

// The frame thread changes attachment lists under the attach lock while scripts read them: a read
// takes the count and the entry under one hold, never from a list being reallocated.
TEST_F(ObjectSpotsScript, GetAttachReadsUnderTheAttachLockWhileAnotherThreadChangesTheList) {
    GameObject* parent = Worker("P");
    Worker("D", {100, 100, 0});
    GameObject* extra = Worker("E", {200, 200, 0});
    Run("P:Attach(D, 11)");
    std::atomic<bool> done{false};
    Sys::Thread other;
    ASSERT_TRUE(other.Start("attaches", Sys::Thread::kMinStack, [&] {
        while (!done.load()) {
            // Taken anew on each round, so the reader gets its turn in between, and held over the
            // push and the pop, so no reader sees the extra entry. D stays at index 0 throughout,
            // which is why each read must find it.
            QAR::ScopedLock lock(GetAttachLock());
            std::vector<GameObject*>& list = parent->Ex()->m_attaches;
            list.push_back(extra);
            list.shrink_to_fit();  // each change moves the list to new memory
            list.pop_back();
            list.shrink_to_fit();
        }
    }));
    // An EXPECT rather than an ASSERT, because returning early would skip the stop and the join
    // while the other thread still uses this function's locals.
    EXPECT_EQ(Outcome("local same = 0 for i = 1, 3000 do if P:GetAttach(0) == D then same = same + 1 end end "
                      "return same"),
              "3000");
    // Must come before the join, since the thread's loop ends only on this flag.
    done.store(true);
    ASSERT_TRUE(other.Join());
}

TEST_F(ObjectSpotsScript, PlacingOnASpotMovesTurnsAndTiltsOverGameTime) {
    GameObject* w = Worker("W");
    GameObject* u = Named("U", "Unit", {50, 50, 0});
    Run("U:SetLocationToObjSpot(W, 10, 1000)");
    // The stored position is the target at once; only the visual one travels during the 1000 of
    // game time.
    EXPECT_EQ(u->m_ptPos, (QAR::Point{1100, 1000, 0}));
    EXPECT_EQ(Outcome("return U:GetVisualPos(), U:TimeToPosInterpolationEnd(), U:GetAngle()"), "(50, 50, 0) 1000 90");
    clock.gameTime = 1500;
    // Halfway from (50, 50) to (1100, 1000): 50 + 1050 / 2 = 575 and 50 + 950 / 2 = 525, with the
    // angle at 45 of 90.
    EXPECT_EQ(Outcome("return U:GetVisualPos(), U:GetVisualAngle()"), "(575, 525, 0) 45");
    clock.gameTime = 2000;
    EXPECT_EQ(Outcome("return U:GetVisualPos(), U:GetVisualAngle(), U:GetAxis()"), "(1100, 1000, 0) 90 (0, 0, 4096)");
    EXPECT_EQ(Reported(), "");

    // Each form with and without a duration; the random ones pick among the Hit spots.
    const char* forms[] = {"U:SetLocationToObjSpot(W, 11)", "U:SetLocationToRandomObjSpot(W, Hit)",
                           "U:SetLocationToRandomObjSpot(W, Hit, 0)", "U:SetLocationToRandomObjStateSpot(W, 0, Hit)",
                           "U:SetLocationToRandomObjStateSpot(W, 0, Hit, 0)"};
    for (const char* form : forms) {
        // Put back before each form, or the position left by the previous one would satisfy the
        // check. Spot 11 lies where spot 10 does, and the random forms are held to that same
        // point, so Hit spots lying apart would make them fail by chance.
        u->SetPosNow({50, 50, 0});
        Run(form);
        EXPECT_EQ(u->m_ptPos, (QAR::Point{1100, 1000, 0})) << form;
    }
    EXPECT_EQ(Reported(), "");

    // Outside the terrain, and a random pick that finds no spot: reported, nothing moves.
    u->SetPosNow({50, 50, 0});
    // Spot 10 now falls at x = 9950 + 100 = 10050, past the terrain's edge, although W itself
    // stands inside. The last refused call fails for another reason: state 1 has no Hit spot.
    w->SetPosNow({9950, 1000, 0});
    const char* refused[] = {"U:SetLocationToObjSpot(W, 10)", "U:SetLocationToRandomObjStateSpot(W, 0, Hit, 100)",
                             "U:SetLocationToRandomObjStateSpot(W, 1, Hit)"};
    for (const char* call : refused) {
        Run(call);
        EXPECT_NE(Reported().find("result"), std::string::npos) << call;
        EXPECT_EQ(u->m_ptPos, (QAR::Point{50, 50, 0})) << call;
    }
    Run("U:SetLocationToObjSpot(W)");
    EXPECT_NE(Reported().find("3 expected, got 2"), std::string::npos);
    Run("U:SetLocationToRandomObjStateSpot(W, 0, Hit, 0, 0)");
    EXPECT_NE(Reported().find("5 expected, got 6"), std::string::npos);
    // Calls refused for their argument count must leave U in place as well.
    EXPECT_EQ(u->m_ptPos, (QAR::Point{50, 50, 0}));
}

}  // namespace
}  // namespace VYK
