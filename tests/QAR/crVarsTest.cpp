// Engine variables without the script machine: kinds, notification and the by-name registry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QAR/crVars.h"

using namespace QAR;

namespace {

// Filled by Record, the change callback of the variables below, with names in the order of
// notification. It outlives a test, so it is cleared before use.
std::vector<std::string> g_notified;
void Record(LuaVar* var) { g_notified.push_back(var->Name()); }

TEST(crVars, KindsNotifyOnlyWhenToldTo) {
    g_notified.clear();
    LuaInt number("qartest.Int", 5, Record);
    LuaBool flag("qartest.Bool", true, Record);
    LuaFloat fraction("qartest.Float", 0.5f, Record);
    LuaStr text("qartest.Str", nullptr, Record);

    // The two arrays run in parallel. The lookup succeeds without any registration step because
    // constructing a variable enters it under its name.
    const LuaVar* const vars[] = {&number, &flag, &fraction, &text};
    const char* const typeNames[] = {"int", "bool", "float", "str"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(vars[i]->GetTypeName(), typeNames[i]);
        EXPECT_EQ(FindLuaVar(vars[i]->Name()), vars[i]);
    }
    EXPECT_EQ(number.Get(), 5);
    EXPECT_TRUE(flag.Get());
    EXPECT_FLOAT_EQ(fraction.Get(), 0.5f);
    EXPECT_EQ(*text.Get(), "");  // a null default is the empty text

    // The owner's direct writes are silent; a reader's copy of a text stays as it was.
    const std::shared_ptr<const std::string> before = text.Get();
    number.Set(6);
    // Set puts a new string in place instead of changing the shared one, so a pointer taken
    // earlier still reads the old text.
    text.Set("after");
    EXPECT_EQ(*before, "");
    EXPECT_EQ(*text.Get(), "after");
    EXPECT_FALSE(number.IsChanged());
    EXPECT_TRUE(g_notified.empty());

    // Touch and NotifyChanged both set the changed flag and call the callback.
    number.Touch();
    text.NotifyChanged();
    EXPECT_TRUE(number.IsChanged());
    EXPECT_TRUE(text.IsChanged());
    EXPECT_FALSE(flag.IsChanged());
    EXPECT_EQ(g_notified, (std::vector<std::string>{"qartest.Int", "qartest.Str"}));
    number.ClearChanged();
    EXPECT_FALSE(number.IsChanged());
}

TEST(crVars, VisitWalksOnlyThePrefixInNameOrder) {
    // Created in reverse order, so the expected result shows sorting by name. "qarvisitor" shares
    // the letters but not the dot, and must be left out.
    LuaInt b("qarvisit.b", 0);
    LuaInt a("qarvisit.a", 0);
    LuaInt outside("qarvisitor", 0);
    std::vector<std::string> names;
    // The visitor has no captures, so the result vector travels through the void pointer.
    VisitLuaVars("qarvisit.", [](LuaVar& var, void* out) { static_cast<std::vector<std::string>*>(out)->push_back(var.Name()); },
                 &names);
    EXPECT_EQ(names, (std::vector<std::string>{"qarvisit.a", "qarvisit.b"}));
    EXPECT_EQ(FindLuaVar("qarvisit.c"), nullptr);
    EXPECT_EQ(FindLuaVar(static_cast<const char*>(nullptr)), nullptr);
}

}  // namespace
