// The language packs: the text pack of the chosen language, mounted into the union at boot with
// English as the fallback, and the voice pack of that language, mounted later at "CurrentLanguage".
// The chosen language is remembered as the application's language (GetAppLanguage).
#pragma once

namespace VYK {

// Mounts "Local/<language>.zpk" (the registry's "Language", else English), falling back to
// "Local/English.zpk"; when neither opens no pack is mounted. The language is remembered either way.
void MountLocalizationPack();
// Mounts "Local/voice/<language>.zpk" streamed at the mount point "CurrentLanguage", when present.
void MountVoicePack();

}  // namespace VYK
