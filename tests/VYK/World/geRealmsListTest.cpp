// The realms list: entries, their checks, the default entry and the process-wide list.
#include "VYK/World/geRealmsList.h"

#include <gtest/gtest.h>

#include "support/NativeRoot.h"

namespace VYK {
namespace {

// The realms list is process-wide, so it is cleared both before and after each test; otherwise a
// list loaded by one test would still be there for the next.
class RealmsListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An entry is kept only if its folder exists, so the folders of the valid entries have to
        // be on disk before any list is read. Nothing creates "worlds/missing", which the
        // rejection cases rely on.
        for (const char* realm : {"north", "south", "east/"}) dir.Write(std::string("worlds/") + realm + "/keep", "");
        RealmsBrowser::ClearList();
    }
    void TearDown() override { RealmsBrowser::ClearList(); }

    bool Load(const std::string& xml, std::vector<RealmInfo>& list, int32_t& index) {
        dir.Write("worlds/realms.xml", xml);
        return RealmsBrowser::LoadFile("worlds/realms.xml", list, index);
    }

    TestSupport::ScopedNativeRoot root;
    // Bound to a member of root, so it must stay declared after it: members are initialised in
    // declaration order.
    const TestSupport::TempDir& dir = root.dir;
};

TEST_F(RealmsListTest, ReadsEntriesAndSkipsBadOnes) {
    std::vector<RealmInfo> list;
    int32_t index = -1;
    ASSERT_TRUE(Load(R"(<realms>
        <realm name="north" dir="north" desc="The north"/>
        <realm name="" dir="north" desc="no name"/>
        <realm name="nodir" dir="" desc="no dir"/>
        <realm name="gone" dir="missing" desc="missing folder"/>
        <realm name="nodesc" dir="north"/>
        <other name="x" dir="north" desc="y"/>
        <realm name="south" dir="south/" desc="The south"/>
        </realms>)", list, index));
    // Seven elements go in and five drop out: an empty name, an empty dir, a folder that is not
    // there, an absent desc and a tag other than realm. The check is fatal because list[0] and
    // list[1] are read next.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_STREQ(list[0].id.c_str(), "north");
    // The folder ends in one slash whether dir was written "north" or "south/".
    EXPECT_EQ(list[0].folder, "worlds/north/");
    EXPECT_EQ(list[0].desc, "The north");
    EXPECT_STREQ(list[1].id.c_str(), "south");
    EXPECT_EQ(list[1].folder, "worlds/south/");
    // Without a default element the first entry is chosen, replacing the -1 passed in.
    EXPECT_EQ(index, 0);
}

TEST_F(RealmsListTest, DefaultEntry) {
    struct Case {
        const char* defaults;
        int32_t index;
    };
    const Case cases[] = {
        {"", 0},
        {R"(<default realm="south"/>)", 1},
        {R"(<default realm="south"/><default realm="north"/>)", 0},  // the last one wins
        {R"(<default realm="north"/><default realm="south"/>)", 1},
        {R"(<default realm="unknown"/>)", 0},
    };
    for (const Case& c : cases) {
        std::vector<RealmInfo> list;
        int32_t index = -1;
        // The default elements come before the realms they name, so "south" can give 1 only if the
        // name is matched once the entries are known. An unknown name falls back to 0.
        const std::string xml = std::string("<realms>") + c.defaults +
                                R"(<realm name="north" dir="north" desc="N"/><realm name="south" dir="south" desc="S"/></realms>)";
        ASSERT_TRUE(Load(xml, list, index)) << c.defaults;
        EXPECT_EQ(index, c.index) << c.defaults;
    }
}

TEST_F(RealmsListTest, FilesThatDoNotLoad) {
    std::vector<RealmInfo> list;
    int32_t index = 7;
    EXPECT_FALSE(RealmsBrowser::LoadFile("worlds/none.xml", list, index));
    EXPECT_FALSE(Load("<realms><realm name='a'", list, index));
    // Neither the absent file nor the XML cut off inside a tag touches the caller's index.
    EXPECT_EQ(index, 7);
}

TEST_F(RealmsListTest, DefaultRealmOfAFile) {
    dir.Write("worlds/realms.xml", R"(<realms><default realm="south"/>
        <realm name="north" dir="north" desc="N"/><realm name="south" dir="south" desc="S"/></realms>)");
    RealmInfo info;
    ASSERT_TRUE(RealmsBrowser::GetDefaultRealm("worlds/realms.xml", info));
    EXPECT_STREQ(info.id.c_str(), "south");
    EXPECT_EQ(info.folder, "worlds/south/");
    EXPECT_EQ(info.desc, "S");
    // A list without a valid entry has no default to give.
    dir.Write("worlds/empty.xml", R"(<realms><realm name="gone" dir="missing" desc="x"/></realms>)");
    EXPECT_FALSE(RealmsBrowser::GetDefaultRealm("worlds/empty.xml", info));
    EXPECT_FALSE(RealmsBrowser::GetDefaultRealm("worlds/none.xml", info));
}

TEST_F(RealmsListTest, ProcessWideList) {
    EXPECT_EQ(RealmsBrowser::GetCurrentRealm(), nullptr);
    dir.Write("worlds/realms.xml", R"(<realms><default realm="south"/>
        <realm name="north" dir="north" desc="N"/><realm name="south" dir="south" desc="S"/></realms>)");
    ASSERT_TRUE(RealmsBrowser::LoadList("worlds/realms.xml"));
    ASSERT_NE(RealmsBrowser::GetCurrentRealm(), nullptr);
    EXPECT_STREQ(RealmsBrowser::GetCurrentRealm()->id.c_str(), "south");
    ASSERT_NE(RealmsBrowser::FindRealm(QAR::StrID("north")), nullptr);
    EXPECT_EQ(RealmsBrowser::FindRealm(QAR::StrID("north"))->desc, "N");
    // An unknown id gives null, with no fallback to the default entry.
    EXPECT_EQ(RealmsBrowser::FindRealm(QAR::StrID("west")), nullptr);
    RealmsBrowser::MarkLoaded();
    EXPECT_TRUE(RealmsBrowser::GetList().loaded);
    // Marking the list loaded also moves the current realm, from the default "south" to "north",
    // the entry at index 0.
    EXPECT_STREQ(RealmsBrowser::GetCurrentRealm()->id.c_str(), "north");
    RealmsBrowser::ClearList();
    EXPECT_FALSE(RealmsBrowser::GetList().loaded);
    EXPECT_EQ(RealmsBrowser::GetCurrentRealm(), nullptr);
}

}  // namespace
}  // namespace VYK
