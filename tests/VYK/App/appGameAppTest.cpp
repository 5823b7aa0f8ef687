// The application object's critical-error texts and crash-report address check.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "QAR/crHooks.h"
#include "QAR/crString.h"
#include "QAR/locTranslate.h"
#include "VYK/App/appGameApp.h"

namespace {

std::string UnspecifiedMessage(const char* fileName, int line) {
    const uint32_t hash = QAR::SuperFastHash(fileName, uint32_t(std::string(fileName).size()));
    char text[160];
    std::snprintf(text, sizeof text, "Unspecified error occured (code %08X:%04X). Game will now close.", hash, line);
    return text;
}

// Translation as the scripts give it: the text field of the entry, marked.
bool FakeTranslate(const std::string& entry, std::string& result) {
    const size_t start = entry.find("][") + 2;
    result = "<" + entry.substr(start, entry.find("][", start) - start) + ">";
    return true;
}

class CriticalError : public ::testing::Test {
protected:
    void SetUp() override { QAR::CreateTranslationTable(); }
    void TearDown() override {
        QAR::Hooks().translateText = nullptr;
        QAR::DestroyTranslationTable();
    }
};

TEST_F(CriticalError, MessageFormsWithoutScripts) {
    struct Case {
        const char* text;
        const char* file;
        int line;
        std::string message;
    };
    const Case cases[] = {
        // A bracketed text is shown as it is (its own text, since no script translates it).
        {"[[VYK_NO_REALM][The realm could not be loaded.][Error Message]]", "x.cpp", 1, "The realm could not be loaded."},
        // Anything else is the unspecified error: the hash of the lower-case file name after its
        // last separator, and the line as four hexadecimal digits.
        {"Out of memory", "C:\\Src\\VYK\\AppBoot.CPP", 42, UnspecifiedMessage("appboot.cpp", 42)},
        {"Out of memory", "/home/dev/src/VYK/appBoot.cpp", 42, UnspecifiedMessage("appboot.cpp", 42)},
        {"no separator", "Main.cpp", 0x1234, UnspecifiedMessage("main.cpp", 0x1234)},
        {"", "", 7, UnspecifiedMessage("", 7)},
        {nullptr, nullptr, 70000, UnspecifiedMessage("", 70000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        const VYK::CriticalErrorTexts texts = VYK::FormatCriticalError(c.text, c.file, c.line);
        EXPECT_EQ(texts.message, c.message);
        EXPECT_EQ(texts.caption, "Critical Error");
    }
}

TEST_F(CriticalError, MessageFormsTranslatedByScripts) {
    QAR::Hooks().translateText = FakeTranslate;
    VYK::CriticalErrorTexts texts = VYK::FormatCriticalError("[[ID][Shown][c]]", "a.cpp", 3);
    EXPECT_EQ(texts.message, "<Shown>");
    EXPECT_EQ(texts.caption, "<Critical Error>");
    // The code is argument 1 of the translated entry, itself translated.
    texts = VYK::FormatCriticalError("plain", "dir\\File.cpp", 16);
    char code[32];
    std::snprintf(code, sizeof code, "%08X:0010", QAR::SuperFastHash("file.cpp", 8));
    EXPECT_EQ(texts.message, "<Unspecified error occured (code <" + std::string(code) + ">). Game will now close.>");
}

TEST(CriticalErrorDeathTest, EndsTheProcessWithMinusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(VYK::OnCriticalError("[[ID][The end.][c]]", "f.cpp", 1), ::testing::ExitedWithCode(255), "The end\\.");
}

TEST(CrashReportPage, OnlyWebAddressesAreOpened) {
    struct Case {
        const char* url;
        bool ok;
    };
    const Case cases[] = {
        {"https://support.example.org/crash", true},
        {"http://example.org", true},
        {"HTTPS://EXAMPLE.ORG/a?b=c&d=e", true},
        {nullptr, false},
        {"", false},
        {"https://", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"--help", false},
        {"-https://example.org", false},
        {"https://example.org/a b", false},
        {"https://example.org/\nsecond", false},
        {"ftp://example.org", false},
    };
    for (const Case& c : cases) EXPECT_EQ(VYK::IsWebAddress(c.url), c.ok) << (c.url ? c.url : "(null)");
}

}  // namespace
