/*
 * Checks translation of bracketed texts, filling of placeholders, tuple texts and date formatting,
 * with a fake in place of the script function. FakeTranslator installs itself as the translateText
 * hook and creates the translation table; its destructor undoes both. Each text that reaches the
 * hook is recorded in Asked, so tests can check what was asked as well as what came back. The "T:"
 * in front of a default answer shows which parts of a result went through translation and which
 * were inserted as they stand.
 */
#include "QAR/locTranslate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "QAR/crDebug.h"
#include "QAR/crHooks.h"
#include "support/TempDir.h"

using namespace QAR;

namespace {

// A fake of the script function TranslateText: a bracketed text [[id][text][comment]] translates to
// its text with "T:" in front, except for entries the test gives a translation of its own.
struct FakeTranslator {
    static std::vector<std::string>& Asked() { static std::vector<std::string> v; return v; }
    // Exact source texts with the answer to give for them, returned without the "T:" mark.
    static std::vector<std::pair<std::string, std::string>>& Own() {
        static std::vector<std::pair<std::string, std::string>> v;
        return v;
    }
    // Cuts between the first and the last "][", so such a pair inside the text survives. For
    // "[[id][Anna][c]]" they stand at 4 and 10, and the 4 characters from 6 give "T:Anna". Input
    // of another shape yields an empty result, still reported as success.
    static bool Translate(const std::string& text, std::string& result) {
        Asked().push_back(text);
        for (const auto& [from, to] : Own())
            if (from == text) return result = to, true;
        const size_t a = text.find("][");
        const size_t b = text.rfind("][");
        if (text.rfind("[[", 0) != 0 || a == std::string::npos || b <= a) return result = "", true;
        result = "T:" + text.substr(a + 2, b - a - 2);
        return true;
    }
    // Both lists are static and outlive each test, so they are cleared before the fake goes into
    // use.
    FakeTranslator() {
        Asked().clear();
        Own().clear();
        Hooks().translateText = Translate;
        CreateTranslationTable();
    }
    ~FakeTranslator() {
        DestroyTranslationTable();
        Hooks().translateText = nullptr;
    }
};

std::string Bracket(const std::string& text) { return "[[id][" + text + "][c]]"; }

}  // namespace

// Three bracketed parts in a row are needed, but they may be empty and other text may surround
// them. The empty string counts as bracketed.
TEST(Translate, BracketTest) {
    struct Case {
        const char* text;
        bool bracketed;
    } cases[] = {
        {"", true}, {"[[a][b][c]]", true}, {"x [[a][b][c]] y", true}, {"[[a][b]]", false},
        {"abc", false}, {"]][[a][b][c", false}, {"[[a][b][c]", false}, {"[[][][]]", true},
    };
    for (const Case& c : cases) EXPECT_EQ(IsBracketedText(c.text), c.bracketed) << c.text;
}

TEST(Translate, TextsReachTheScriptsAsValues) {
    FakeTranslator fake;
    // A closing long bracket or a quote in the text is data, never script code; length is free.
    const std::string tricky = "[[x][end ]==] os.exit() --[==[ \"q\" ][c]]";
    EXPECT_EQ(TranslateString(tricky), "T:end ]==] os.exit() --[==[ \"q\" ");
    ASSERT_EQ(FakeTranslator::Asked().size(), 1u);
    // The hook gets the whole bracketed source, not just its middle part.
    EXPECT_EQ(FakeTranslator::Asked()[0], tricky);
    const std::string longText = Bracket(std::string(5000, 'w'));
    EXPECT_EQ(TranslateString(longText), "T:" + std::string(5000, 'w'));
    EXPECT_EQ(FakeTranslator::Asked().back(), longText);

    EXPECT_EQ(GetTranslationTable()->Translate(""), "");
    EXPECT_EQ(FakeTranslator::Asked().size(), 2u);  // the empty text asks nobody
    Hooks().translateText = nullptr;
    EXPECT_EQ(TranslateString(Bracket("a")), "");  // no script state: empty translation
}

TEST(Translate, PlaceholderTable) {
    FakeTranslator fake;
    const std::string A = Bracket("A");
    // In these rows %s inserts the translated argument, while %r and %d insert it as it is;
    // capital letters work the same. A missing argument or index leaves nothing, an unknown letter
    // stays, and %r0 loses only the %r. The byte 0x7F is skipped even inside a placeholder: "%r1",
    // 0x7F, "2" means argument 12, which does not exist, so the result is empty. Those literals
    // are split because a hex escape would swallow the following digit.
    struct Case {
        std::string translation;
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {"%s1 and %r2", {A, "B"}, "T:A and B"},
        {"%d1 items", {"42"}, "42 items"},
        {"100%% sure", {}, "100% sure"},
        {"keep %q1", {"x"}, "keep %q1"},
        {"[%s5]", {"a", "b"}, "[]"},
        {"no index %s here", {"a"}, "no index  here"},
        {"zero %r0 stays", {"a"}, "zero 0 stays"},
        {"\x7F%s\x7F" "1!", {A}, "T:A!"},
        {"\x7F%r1!", {"B"}, "B!"},
        {"%\x7Fr1", {"B"}, "B"},
        {"%r1\x7F" "2", {std::string(12, 'z')}, ""},
        {"%R1%D2%S3", {"r", "7", A}, "r7T:A"},
        {"ends with %", {}, "ends with %"},
        {"%r2%r1", {"one", "two"}, "twoone"},
    };
    for (const Case& c : cases) {
        const std::string source = Bracket("source " + c.translation);
        // The source is given exactly the translation under test. Arguments do not match this
        // entry and so take the default answer, as "T:A" does.
        FakeTranslator::Own() = {{source, c.translation}};
        EXPECT_EQ(TranslateWithArgs(source, c.args), c.expected) << c.translation;
    }
}

TEST(Translate, ArgumentsCollectedFromTheFormat) {
    FakeTranslator fake;
    const std::string fmt = Bracket("%s1 has %d2 of %r3");
    // The first "T:" comes from the format and the second from %s1, whose argument is translated
    // on its own. The number is passed as an int, so the kind read from the format decides how
    // each variadic argument is fetched.
    EXPECT_EQ(TranslateFormat(fmt.c_str(), Bracket("Anna").c_str(), 42, "gold"), "T:T:Anna has 42 of gold");
    // A placeholder without index: no argument is taken at all.
    const std::string noIndex = Bracket("%s and %s1");
    EXPECT_EQ(TranslateFormat(noIndex.c_str(), "x"), "T: and ");
    const std::string unknown = Bracket("%r1 %q2");
    // An unknown letter also stops the collecting: %r1 stays empty although "x" was passed, and
    // %q2 remains as text.
    EXPECT_EQ(TranslateFormat(unknown.c_str(), "x"), "T: %q2");
    EXPECT_FALSE(CollectFormatArgKinds("%s1 %s").valid);
    const FormatArgKinds kinds = CollectFormatArgKinds("%d1 %%s9 %s3 %s1");
    ASSERT_TRUE(kinds.valid);
    // Three entries, for the highest index used. The later %s1 makes argument 1 text despite %d1,
    // the unused index 2 counts as text, and %%s9 is an escaped percent sign that asks for no
    // argument.
    EXPECT_EQ(kinds.isNumber, (std::vector<bool>{false, false, false}));
    EXPECT_EQ(GetTranslationTable()->Format(fmt.c_str(), Bracket("B").c_str(), 1, "c"), "T:T:B has 1 of c");
}

TEST(Translate, NonBracketedTextIsMarkedAndLogged) {
    TestSupport::TempDir dir;
    ASSERT_TRUE(InitDebug((dir / "logs").c_str(), "", ""));
    const std::string path = GetLogFilePath();
    FakeTranslator fake;
    EXPECT_EQ(TranslateWithArgs("abc", {}), "[[NOT_IN_BRACKETS][abc][]]");
    EXPECT_TRUE(FakeTranslator::Asked().empty());
    // Logging is ended before the file is read back; the path was fetched while the log was still
    // open.
    Debug::Done();
    const std::string text = dir.Read("logs/" + std::filesystem::path(path).filename().string());
    EXPECT_NE(text.find("Given non-bracketed text for translation\n"), std::string::npos);
}

// Pieces are separated by "@@@": the first is the format, the others its arguments. They are all
// text, so %d is turned into %r before the translation is asked for, as the single-piece case
// shows.
TEST(Translate, TupleTexts) {
    FakeTranslator fake;
    EXPECT_EQ(TranslateTupleText(""), "");
    EXPECT_EQ(TranslateTupleText(Bracket("plain %d1")), "T:plain %r1");  // one piece: no placeholders
    EXPECT_EQ(TranslateTupleText(Bracket("got %d1") + "@@@7"), "T:got 7");
    EXPECT_EQ(TranslateTupleText(Bracket("%s1/%r2") + "@@@" + Bracket("x") + "@@@y"), "T:T:x/y");
    // Beyond ten arguments the rest are dropped; placeholders without an argument stay empty.
    std::string tuple = Bracket("%r1,%r10,%r11,%r12");
    for (int i = 1; i <= 12; ++i) tuple += "@@@a" + std::to_string(i);
    // %r10 is read as a two-digit index and finds a10; 11 and 12 point at dropped arguments.
    EXPECT_EQ(TranslateTupleText(tuple), "T:a1,a10,,");
}

TEST(Translate, AltLanguageFlag) {
    FakeTranslator fake;
    SetUseAltLanguage(true);
    EXPECT_TRUE(GetUseAltLanguage());
    CreateTranslationTable();  // a new table; the global flag keeps its value
    EXPECT_TRUE(GetUseAltLanguage());
    // The flag is global, so it is switched off again for the tests that follow.
    SetUseAltLanguage(false);
    EXPECT_FALSE(GetUseAltLanguage());
}

TEST(DateTimeText, FormatsFromLocalisedNames) {
    FakeTranslator fake;
    DateTime dt;
    dt.year = 2009;
    dt.month = 3;
    dt.day = 5;
    dt.hour = 14;
    dt.minute = 7;
    dt.second = 9;
    // The parts are numbered day, month, year, hour, minute, second and am/pm. The format is
    // itself a translatable text, which lets a language reorder or omit them.
    FakeTranslator::Own() = {{"[[QAR_1647][%s1-%s2-%s3 %s4:%r5:%r6 %s7][datetime_format]]",
                              "%s1-%s2-%s3 %s4:%r5:%r6 %s7"}};
    EXPECT_EQ(FormatDateTime(dt), "T:05-T:Mar-T:2009 T:14:07:09 T:pm");
    const std::vector<std::string> expectedAsks = {
        "[[QAR_1647][%s1-%s2-%s3 %s4:%r5:%r6 %s7][datetime_format]]", "[[QAR_1543][05][datetime_day]]",
        "[[QAR_1572][Mar][datetime_month]]", "[[QAR_1591][2009][datetime_year]]",
        "[[QAR_1637][14][datetime_hour]]", "[[QAR_1538][pm][datetime_pm]]"};
    // The format is asked for first, then the named parts. Minute and second are inserted as two
    // digits without a translation.
    EXPECT_EQ(FakeTranslator::Asked(), expectedAsks);

    // A language with its own order of the parts.
    FakeTranslator::Own() = {{"[[QAR_1647][%s1-%s2-%s3 %s4:%r5:%r6 %s7][datetime_format]]", "%s3.%s2.%s1 %s4h%r5"}};
    dt.year = 1999;  // no name: shown as digits
    dt.hour = 0;
    // Parts the format does not mention, here the seconds and am/pm, are left out. The year has no
    // "T:" even through %s3, because it was never sent to the translator.
    EXPECT_EQ(FormatDateTime(dt), "1999.T:Mar.T:05 T:00h07");

    DateTime now;
    now.Now();
    EXPECT_GE(now.year, 2024);
    EXPECT_GE(now.month, 1);
    EXPECT_LE(now.month, 12);
    now.Clear();
    EXPECT_EQ(now.year, 0);
}
