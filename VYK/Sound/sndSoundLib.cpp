/*
 * Keeps the silent back end's volumes in a table that Init sizes and fills with zeros; values are
 * stored unclamped, and channels outside the table read as 0.
 */
#include "VYK/Sound/sndSoundLib.h"

namespace VYK {

bool NullSoundLib::Init(int32_t channels, void*) {
    m_volumes.assign(channels > 0 ? static_cast<size_t>(channels) : 0, 0);
    return true;
}

int32_t NullSoundLib::GetVolume(int32_t channel) {
    if (channel < 0 || static_cast<size_t>(channel) >= m_volumes.size()) return 0;
    return m_volumes[static_cast<size_t>(channel)];
}

void NullSoundLib::SetVolume(int32_t channel, int32_t volume) {
    if (channel < 0 || static_cast<size_t>(channel) >= m_volumes.size()) return;
    m_volumes[static_cast<size_t>(channel)] = volume;
}

}  // namespace VYK
