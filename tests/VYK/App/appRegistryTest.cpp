// The install's registry values and the key holder.
#include <gtest/gtest.h>

#include "Platform/Sys/sysProcess.h"
#include "QAR/crError.h"
#include "QAR/fsFileSystem.h"
#include "QAR/fsNative.h"
#include "VYK/App/appRegistry.h"
#include "support/UserFolders.h"

namespace {

using VYK::RegistryKeyHolder;

std::string ReadValue(const std::string& key, const char* name) {
    RegistryKeyHolder holder;
    EXPECT_EQ(VYK::RegistryOpenKey(holder, key.c_str(), QAR::kRegAccessRead), nullptr);
    return VYK::RegistryReadString(holder, name);
}

const std::string kAppKey = std::string(VYK::kCompanyKey) + "\\Solvara3 Demo";

class InstallRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        QAR::RCPtr<QAR::IFileSystem> native;
        ASSERT_EQ(QAR::CreateNativeFS(native, users.Dir().Path().c_str()), nullptr);
        QAR::SetRootFS(native);
    }
    void TearDown() override { QAR::ReleaseRootFS(); }

    TestSupport::UserFolders users;
};

TEST_F(InstallRegistry, WritesEveryValueUnderItsExactName) {
    users.Dir().Write("config.lua", "-- marker");
    VYK::WriteInstallRegistry("Solvara3 Demo", "1.07.328", "config.lua");

    const std::string folder = users.Dir().Path() + "/";
    EXPECT_EQ(ReadValue(kAppKey, "Version"), "1.07.328");
    EXPECT_EQ(ReadValue(kAppKey, "Path"), folder);
    EXPECT_EQ(ReadValue(VYK::kCompanyKey, "LastRun"), Sys::ExecutablePath());
    EXPECT_EQ(ReadValue(VYK::kCompanyKey, "LastRunPath"), folder);
    // Value names match exactly: another letter case is another value.
    EXPECT_EQ(ReadValue(kAppKey, "version"), "");
    EXPECT_EQ(ReadValue(kAppKey, "PATH"), "");
    // The application's key is found whatever the letter case of the key names.
    EXPECT_EQ(ReadValue("software\\velorash games\\solvara3 demo", "Version"), "1.07.328");
}

TEST_F(InstallRegistry, WithoutTheMarkerOnlyTheVersionIsWritten) {
    VYK::WriteInstallRegistry("Solvara3 Demo", "1.07.328", "config.lua");
    EXPECT_EQ(ReadValue(kAppKey, "Version"), "1.07.328");
    EXPECT_EQ(ReadValue(kAppKey, "Path"), "");
    EXPECT_EQ(ReadValue(VYK::kCompanyKey, "LastRun"), "");
    EXPECT_EQ(ReadValue(VYK::kCompanyKey, "LastRunPath"), "");
}

TEST(RegistryKeyHolder, OpensCreatesAndReportsBadKeys) {
    TestSupport::UserFolders users;
    RegistryKeyHolder holder;
    // Without an open key nothing is written and nothing is read.
    VYK::RegistryWriteString(holder, "Name", "text");
    EXPECT_EQ(VYK::RegistryReadString(holder, "Name"), "");

    ASSERT_EQ(VYK::RegistryOpenKey(holder, "SOFTWARE\\Velorash Games\\Test", QAR::kRegAccessRead | QAR::kRegAccessWrite),
              nullptr);
    VYK::RegistryWriteString(holder, "Name", "text");
    VYK::RegistryWriteString(holder, "Empty", "");
    EXPECT_EQ(VYK::RegistryReadString(holder, "Name"), "text");
    EXPECT_EQ(VYK::RegistryReadString(holder, "name"), "");
    EXPECT_EQ(VYK::RegistryReadString(holder, "Missing"), "");

    // A key name with an empty part can be neither opened nor made.
    EXPECT_EQ(VYK::RegistryOpenKey(holder, "SOFTWARE\\\\Broken", QAR::kRegAccessRead), QAR::Err::RegistryKey);
    EXPECT_STREQ(QAR::FindThreadErrorSlot(), "Registry Key Error -> Erorr creating key SOFTWARE\\\\Broken");
    EXPECT_EQ(holder.key, QAR::kRegNone);

    // The holder's root is used: the same path below the current-user root is another key.
    RegistryKeyHolder user(QAR::kRegCurrentUser);
    ASSERT_EQ(VYK::RegistryOpenKey(user, "SOFTWARE\\Velorash Games\\Test", QAR::kRegAccessRead), nullptr);
    EXPECT_EQ(VYK::RegistryReadString(user, "Name"), "");
}

}  // namespace
