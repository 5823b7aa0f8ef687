// The language pack: the registry's language, falling back to English.
#include "appTestSupport.h"

namespace {

using AppTest::BootFixture;
using AppTest::PackBytes;
using AppTest::ReadRoot;

using Boot = BootFixture;

// Boots the file systems once per row with a chosen mix of language packs, then compares the
// reported language with the text read from lang.txt. The same file name sits in both packs, so
// its content tells which one was mounted.
TEST_F(Boot, TheLanguagePackFallsBackToEnglish) {
    struct Case {
        const char* registry;  // the registry's "Language" (null: not set)
        bool germanPack;
        bool englishPack;
        const char* language;
        const char* text;
    };
    // With no pack at all the language still reads English, although lang.txt is missing.
    const Case cases[] = {
        {nullptr, true, true, "English", "en"},
        {"German", true, true, "German", "de"},
        {"Klingon", true, true, "English", "en"},
        {"German", false, true, "English", "en"},
        {"German", false, false, "English", "<missing>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.registry ? c.registry : "(none)");
        TestSupport::TempDir folder;
        if (c.germanPack) folder.Write("Local/German.zpk", PackBytes({{"lang.txt", "de"}}));
        if (c.englishPack) folder.Write("Local/English.zpk", PackBytes({{"lang.txt", "en"}}));
        SetAppValue("Language", c.registry ? c.registry : "");
        ASSERT_EQ(VYK::bootInit_FileSystems(folder.Path().c_str()), nullptr);
        EXPECT_EQ(VYK::GetAppLanguage(), c.language);
        EXPECT_EQ(ReadRoot("lang.txt"), c.text);
        // The boot ends here, before the row's folder goes out of scope.
        VYK::DoneBoot();
        QAR::ReleaseRootFS();
    }
}

}  // namespace
