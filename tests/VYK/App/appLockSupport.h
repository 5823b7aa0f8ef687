// The game lock, the frame lock and the console as the game installs them, for one test of real
// locks and threads; what the test found in the hooks comes back at its end.
#pragma once

#include "QAR/crHooks.h"
#include "VYK/App/appGame.h"
#include "VYK/Script/luaConsole.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Scene/reRenderObjGC.h"

namespace AppTest {

class GameLockHooks {
public:
    GameLockHooks() : m_saved(QAR::Hooks()), m_savedFrame(ZQ::GetFrameLockHooks()) {
        QAR::Hooks() = {};
        VYK::InstallGameLock();
        VYK::InstallConsoleHooks();
        VYK::SetConsoleShownQuery([] { return true; });
        VYK::ClearPendingConsoleLines();
    }
    ~GameLockHooks() {
        VYK::ClearPendingConsoleLines();
        VYK::SetConsoleShownQuery(nullptr);
        ZQ::GetRenderObjGCHooks() = {};
        ZQ::GetFrameLockHooks() = m_savedFrame;
        QAR::Hooks() = m_saved;
    }
    GameLockHooks(const GameLockHooks&) = delete;
    GameLockHooks& operator=(const GameLockHooks&) = delete;

private:
    QAR::EngineHooks m_saved;
    ZQ::FrameLockHooks m_savedFrame;
};

}  // namespace AppTest
