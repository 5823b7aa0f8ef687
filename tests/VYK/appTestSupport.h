// Helpers of the application-shell tests: packs written into a test's folder, and a boot of such
// a folder with its own per-user folders, log and teardown.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Window/winDialog.h"
#include "QAR/crDebug.h"
#include "QAR/crHooks.h"
#include "QAR/crSystem.h"
#include "QAR/fsChangeMonitor.h"
#include "QAR/fsFileSystem.h"
#include "QAR/fsPack.h"
#include "QAR/fsPool.h"
#include "QAR/fsUtil.h"
#include "QAR/locTranslate.h"
#include "QAR/memBlock.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/App/appBoot.h"
#include "VYK/App/appBootFS.h"
#include "VYK/App/appBootOps.h"
#include "VYK/App/appFolders.h"
#include "VYK/App/appGameApp.h"
#include "VYK/ScriptAPI/luaKeybindings.h"
#include "VYK/App/appPad.h"
#include "VYK/App/appRegistry.h"
#include "VYK/Script/luaState.h"
#include "VYK/Sound/sndGameSoundManager.h"
#include "VYK/Sound/sndSystem.h"
#include "VYK/ScriptAPI/luaFsTable.h"
#include "VYK/ScriptAPI/luaLibraries.h"
#include "VYK/ScriptAPI/luaTerminal.h"
#include "VYK/World/geStaticClassData.h"
#include "support/TempDir.h"
#include "support/UserFolders.h"

namespace AppTest {

// The bytes of a pack holding the files (path -> content); folders are made as needed.
inline std::string PackBytes(const std::map<std::string, std::string>& files) {
    QAR::RCPtr<QAR::CMemBlock> container = QAR::CreateMemBlock(4096);
    {
        QAR::RCPtr<QAR::IPool> pool;
        QAR::RCPtr<QAR::IFileSystem> pack;
        EXPECT_EQ(QAR::CreateBlockPool(pool, container.Get()), nullptr);
        EXPECT_EQ(QAR::CreatePackFS(pack, pool.Get()), nullptr);
        for (const auto& [path, content] : files) {
            for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
                EXPECT_EQ(pack->CreateDirectory(path.substr(0, slash).c_str()), nullptr) << path;
            QAR::RCPtr<QAR::IBlock> file;
            EXPECT_EQ(pack->Open(file, path.c_str(), QAR::OpenNewFile), nullptr) << path;
            EXPECT_EQ(file->SetSize(uint32_t(content.size())), nullptr);
            EXPECT_EQ(file->Write(0, content.data(), uint32_t(content.size())), nullptr);
        }
        EXPECT_EQ(pack->Flush(), nullptr);
        EXPECT_EQ(pool->Flush(), nullptr);
    }
    return std::string(static_cast<const char*>(container->GetData()), container->GetSize());
}

// The text of a file through the root file system; "<missing>" when it cannot be read.
inline std::string ReadRoot(const char* path) {
    std::string text;
    if (QAR::FSReadTextFile(path, text)) return "<missing>";
    return text;
}

// A game folder with its own per-user folders and log. The test fills the folder, then boots it
// with BootInit (and BootStart); the teardown releases everything boot made.
class BootFixture : public ::testing::Test {
protected:
    void SetUp() override {
        QAR::SetAppKeyName("Solvara3 Demo");
        ASSERT_TRUE(QAR::InitDebug((users.Dir() / "logs").c_str(), "", ""));
        Window::SetDialogResponder(RecordDialog);
        QAR::Hooks().showDialog = &Window::ShowDialog;  // as the game has it
        Dialogs().clear();
    }
    void TearDown() override {
        VYK::SetLibraryRegistrationObserver(nullptr);
        VYK::DoneBoot();
        // BootStart's post-load step makes the sound system, its manager, the key bindings and the
        // static class snapshot; left behind, a later test in this process would find a sound
        // system it never made, or ask the boot's classes instead of its own.
        VYK::SetGameSoundManager(nullptr);
        VYK::DestroySoundSystem();
        VYK::DestroyKeybindings();
        VYK::DestroyStaticClassData();
        VYK::DestroyLuaTerminalTarget();
        VYK::ReleaseXInput();
        VYK::DoneLuaState();
        VYK::UnmountUserFolders();
        QAR::ReleaseRootFS();
        QAR::DestroyTranslationTable();
        VYK::InstallCriticalErrorHandler(false);
        VYK::SetQuitFlag(false);
        QAR::Hooks().showDialog = nullptr;
        Window::SetDialogResponder(nullptr);
        QAR::Debug::Done();
    }

    void BootInit() { VYK::bootInit(game.Path().c_str()); }
    void BootStart() { VYK::boot_start(); }

    // Closes the log and gives its text.
    std::string Log() {
        const std::string path = QAR::GetLogFilePath();
        QAR::Debug::Done();
        FILE* f = std::fopen(path.c_str(), "rb");
        std::string text;
        if (!f) return text;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        std::fclose(f);
        return text;
    }

    // Sets a value of the application's registry key.
    static void SetAppValue(const char* name, const char* text) {
        VYK::RegistryKeyHolder holder;
        ASSERT_EQ(VYK::RegistryOpenKey(holder, (std::string(VYK::kCompanyKey) + "\\Solvara3 Demo").c_str(),
                                       QAR::kRegAccessRead | QAR::kRegAccessWrite),
                  nullptr);
        VYK::RegistryWriteString(holder, name, text);
        QAR::SetAppKeyName("Solvara3 Demo");  // forget the cached name and language
    }

    // The dialogs shown, as "<title>: <text>".
    static std::vector<std::string>& Dialogs() {
        static std::vector<std::string> dialogs;
        return dialogs;
    }
    static int RecordDialog(const char* title, const char* text, const Window::DialogButton*, int, int defaultResult) {
        Dialogs().push_back(std::string(title) + ": " + text);
        return defaultResult;
    }

    TestSupport::UserFolders users;
    TestSupport::TempDir game;
};

// The steps the pipeline took, from its trace (SetPipelineTrace) and from scripts (TraceStep).
inline std::mutex g_stepsLock;
inline std::vector<std::string> g_steps;
inline void RecordStep(const char* step) {
    std::lock_guard<std::mutex> guard(g_stepsLock);
    g_steps.emplace_back(step);
}
inline std::vector<std::string> TakeSteps() {
    std::lock_guard<std::mutex> guard(g_stepsLock);
    std::vector<std::string> steps;
    steps.swap(g_steps);
    return steps;
}
inline int ScriptTraceStep(lua_State* L) {
    RecordStep(lua_tostring(L, 1));
    return 0;
}

}  // namespace AppTest
