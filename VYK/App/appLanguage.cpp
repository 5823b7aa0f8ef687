// The language packs.
#include "VYK/App/appLanguage.h"

#include <string>

#include "QAR/crDebug.h"
#include "QAR/crProfile.h"
#include "QAR/crSystem.h"
#include "QAR/fsBlockStream.h"
#include "QAR/fsPack.h"
#include "QAR/fsPool.h"
#include "VYK/App/appBootFS.h"
#include "VYK/App/appGameApp.h"

namespace VYK {

void MountLocalizationPack() {
    QAR::ScopedTimer timer("Boot::Mount Localization Data");
    // An empty answer stands for no chosen language, so the path below always has a language in
    // it.
    std::string language = QAR::GetLanguage();
    if (language.empty()) language = "English";
    std::string path = "Local/" + language + ".zpk";
    QAR::RCPtr<QAR::IBlock> file;
    // OpenShared's result is true on failure, so this branch is the fallback; a second failure
    // leaves the file null for the check further down.
    if (OpenShared(file, path.c_str())) {
        language = "English";
        path = "Local/English.zpk";
        if (OpenShared(file, path.c_str())) file.Reset();
    }
    // Set before the early return because MountVoicePack builds its path from it. With "French"
    // chosen but no Local/French.zpk, the voice path becomes "Local/voice/English.zpk", matching
    // the text.
    SetAppLanguage(language);
    if (!file) return;
    QAR::RCPtr<QAR::IBlock> memory;
    // The pack is mounted from a copy in memory, not from the opened file. A failed copy skips the
    // mount and shares its log line.
    QAR::ErrorCat err = QAR::CopyToMemory(file.Get(), memory);
    if (!err) err = MountPack(path.c_str(), memory.Get(), false, false);
    if (err) QAR_LOG(QAR::Cat::Debug, "could not load packfile %s : %s", path.c_str(), BootErrorText(err));
}

void MountVoicePack() {
    const std::string voice = "Local/voice/" + GetAppLanguage() + ".zpk";
    QAR::RCPtr<QAR::IBlock> block;
    // A missing voice pack ends quietly here.
    if (OpenShared(block, voice.c_str())) return;
    QAR::RCPtr<QAR::IPool> pool;
    QAR::RCPtr<QAR::IFileSystem> pack;
    if (QAR::OpenBlockPool(pool, block.Get()) || QAR::CreatePackFS(pack, pool.Get())) return;
    if (QAR::ErrorCat err = MountAtOwnPoint(pack.Get(), "CurrentLanguage"))
        QAR_LOG(QAR::Cat::Debug, "could not mount %s : %s", voice.c_str(), BootErrorText(err));
}

}  // namespace VYK
