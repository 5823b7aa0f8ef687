// The player profile and the data-file functions over a temporary folder as the root file system,
// with tagged compressed files decoded on reading as the booted engine does.
#include "VYK/ScriptAPI/luaProfile.h"

#include <gtest/gtest.h>

#include "QAR/crBytes.h"
#include "QAR/fsCompressed.h"
#include "QAR/fsUtil.h"
#include "ScriptSessionSupport.h"
#include "VYK/Script/luaVarCatalogue.h"
#include "VYK/ScriptAPI/luaUtility.h"
#include "support/NativeRoot.h"

namespace {

class ProfileFunctions : public ScriptTest::HostState {
protected:
    void SetUp() override {
        HostState::SetUp();
        QAR::RCPtr<QAR::IFileSystem> plain;
        QAR::GetRootFS(plain);
        QAR::RCPtr<QAR::IBlockDecompressFS> decoding;
        ASSERT_EQ(QAR::CreateBlockDecompressFS(decoding, plain), nullptr);
        QAR::RegisterStandardDecoders(decoding.Get());
        QAR::SetRootFS(QAR::RCPtr<QAR::IFileSystem>(decoding.Get()));
        native.dir.Write("AppData/keep", "");
        VYK::RegisterUtilityFunctions(L);
    }
    void TearDown() override {
        VYK::SetFileAgeClock({});
        HostState::TearDown();
    }
    std::string Profile() const { return native.dir.Read("AppData/vevazad"); }
    void SetProfile(const std::string& bytes) const { native.dir.Write("AppData/vevazad", bytes); }

    TestSupport::ScopedNativeRoot native;
};

TEST_F(ProfileFunctions, ProfileRoundTrip) {
    EXPECT_EQ(Call("ReadPlayerProfile()"), "5");  // nothing written yet
    EXPECT_EQ(Call("WritePlayerProfile('abc')"), "0");
    EXPECT_EQ(Profile().substr(0, 4), "LZSS");
    EXPECT_EQ(Call("ReadPlayerProfile()"), "0 abc");
    EXPECT_EQ(Call("UnobfuscateData('AppData/vevazad')"), "abc");
    // The whole text comes back, zero bytes and pages beyond the first included.
    Run("Long = string.rep('a\\0b', 30000)");
    EXPECT_EQ(Call("WritePlayerProfile(Long)"), "0");
    EXPECT_EQ(Eval("local code, text = ReadPlayerProfile() return tostring(code == 0 and text == Long)"), "true");
    EXPECT_EQ(Call("WritePlayerProfile('')"), "0");
    EXPECT_EQ(Call("ReadPlayerProfile()"), "3");  // an empty profile counts as corrupt
    EXPECT_EQ(Call("WritePlayerProfile(12, 13)"), "");
    EXPECT_NE(Reported().find("1 expected, got 2"), std::string::npos);
}

// A damaged profile file is corrupt (3), and a size its pages cannot hold is never allocated.
TEST_F(ProfileFunctions, DamagedProfilesAreCorrupt) {
    ASSERT_EQ(Call("WritePlayerProfile(string.rep('profile ', 100))"), "0");
    const std::string good = Profile();
    auto withSize = [&](uint32_t size, uint32_t pageSize) {
        std::string bytes = good;
        QAR::StoreLE32(reinterpret_cast<uint8_t*>(bytes.data()) + 4, size);
        QAR::StoreLE32(reinterpret_cast<uint8_t*>(bytes.data()) + 8, pageSize);
        return bytes;
    };
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"header only", good.substr(0, 8)},
        {"cut inside the pages", good.substr(0, good.size() - 5)},
        {"forged size", withSize(0x7FFFFFFF, 0x8000)},
        {"forged size in one huge page", withSize(0x1000000, 0x1000000)},
        {"not LZSS", "ZLIB" + good.substr(4)},
    };
    for (const auto& c : cases) {
        SetProfile(c.bytes);
        EXPECT_EQ(Call("ReadPlayerProfile()"), "3") << c.name;
    }
    EXPECT_EQ(Reported(), "");  // file failures are codes, never console lines
}

TEST_F(ProfileFunctions, ObfuscatedFilesReadBackAndFingerprintAlike) {
    native.dir.Write("data/plain.txt", "some text\nof two lines");
    EXPECT_EQ(Call("ObfuscateData('data/plain.txt', 'data/packed.bin')"), "");
    EXPECT_EQ(native.dir.Read("data/packed.bin").substr(0, 4), "LZSS");
    EXPECT_EQ(Call("UnobfuscateData('data/packed.bin')"), "some text\nof two lines");
    const std::string plain = Call("AuthenticateFile('data/plain.txt')");
    EXPECT_EQ(plain.size(), 32u);
    EXPECT_EQ(Call("AuthenticateFile('data/packed.bin')"), plain);
    native.dir.Write("data/other.txt", "some text\nof two lines!");
    EXPECT_NE(Call("AuthenticateFile('data/other.txt')"), plain);
    // The key is a setting: another key gives other fingerprints.
    const std::shared_ptr<const std::string> key = VYK::Vars::config_FileFingerprintKey.Get();
    VYK::Vars::config_FileFingerprintKey.Set("x");
    EXPECT_NE(Call("AuthenticateFile('data/plain.txt')"), plain);
    VYK::Vars::config_FileFingerprintKey.Set(*key);
    EXPECT_EQ(Call("AuthenticateFile('data/plain.txt')"), plain);

    EXPECT_EQ(Call("AuthenticateFile('data/missing.txt')"), "");
    EXPECT_EQ(Call("ObfuscateData('data/missing.txt', 'data/out.bin')"), "nil File Not Found");
    EXPECT_EQ(Call("UnobfuscateData('data/missing.txt')"), "nil File Not Found");
    EXPECT_EQ(Reported(), "");
    EXPECT_EQ(Call("AuthenticateFile(false)"), "");
    EXPECT_EQ(Call("ObfuscateData('data/plain.txt')"), "");
    EXPECT_EQ(Reported().empty(), false);
}

TEST_F(ProfileFunctions, TextsPassThroughUnchanged) {
    EXPECT_EQ(Call("Entangle('secret')"), "secret");
    EXPECT_EQ(Call("Disentangle('secret')"), "secret");
    EXPECT_EQ(Call("IsEntangled('secret')"), "true");
    EXPECT_EQ(Reported(), "");
    EXPECT_EQ(Call("Entangle({})"), "");
    EXPECT_EQ(Call("IsEntangled()"), "false");
    EXPECT_NE(Reported(), "");
}

// The file's local creation time and the UTC clock meet in one time base, in zones on both sides
// of UTC: comparing the local fields with UTC directly would be off by the zone's 14 hours.
int64_t g_now = 0;
int64_t g_zone = 0;

TEST_F(ProfileFunctions, FileAgeInZonesFarFromUtc) {
    native.dir.Write("AppData/old.txt", "x");
    uint16_t t[8] = {};
    ASSERT_EQ(QAR::FSGetCreationTime("AppData/old.txt", t), nullptr);
    const int64_t local = VYK::CivilToMs(t[0], t[1], t[3], t[4], t[5], t[6], t[7]);
    VYK::SetFileAgeClock({[] { return g_now; }, [](int64_t) { return g_zone; }});
    constexpr int64_t kHour = 3600000;
    const struct {
        int64_t zoneHours, ageHours;
        int32_t days;
        const char* result;
    } cases[] = {
        {14, 23, 1, "false"}, {-14, 23, 1, "false"}, {14, 25, 1, "true"}, {-14, 25, 1, "true"},
        {-14, 0, 0, "true"},  {14, -1, 0, "false"},  // made in the future
        {-14, 24 * 30, 30, "true"}, {-14, 24 * 30 - 1, 30, "false"},
    };
    for (const auto& c : cases) {
        g_zone = c.zoneHours * kHour;
        g_now = local - g_zone + c.ageHours * kHour;
        EXPECT_EQ(Call("FileAgeOlderThanDays('AppData/old.txt', " + std::to_string(c.days) + ")"), c.result)
            << c.zoneHours << " " << c.ageHours;
    }
    EXPECT_EQ(Call("FileAgeOlderThanDays('AppData/none.txt', 1000)"), "true");  // no creation time
    EXPECT_EQ(Reported(), "");
    EXPECT_EQ(Call("FileAgeOlderThanDays('AppData/old.txt')"), "");
    EXPECT_NE(Reported(), "");
}

TEST(CivilTime, DaysCountFromNineteenSeventy) {
    EXPECT_EQ(VYK::CivilToMs(1970, 1, 1, 0, 0, 0, 0), 0);
    EXPECT_EQ(VYK::CivilToMs(2000, 3, 1, 0, 0, 0, 0), 951868800000);
    EXPECT_EQ(VYK::CivilToMs(2024, 2, 29, 23, 59, 59, 999), 1709251199999);
    EXPECT_EQ(VYK::CivilToMs(1969, 12, 31, 0, 0, 0, 0), -86400000);
}

}  // namespace
