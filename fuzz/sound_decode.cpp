// Feeds arbitrary bytes to the sound decoders (WAV and Ogg Vorbis, picked by content), seeks and
// reads every frame, so a reader that strays outside its bytes shows up under the sanitizers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Platform/Sound/sndDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x100000) return 0;
    std::unique_ptr<Snd::Decoder> decoder =
        Snd::OpenDecoder(Snd::Bytes{data, static_cast<uint32_t>(size), nullptr});
    if (!decoder) return 0;
    std::vector<int16_t> out(4096 * 2);
    // Bounded work: a header may claim hours of sound.
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < 64 && decoder->Read(out.data(), 4096) > 0; ++i) {
        }
        (void)decoder->Seek(decoder->Frames() / 2);  // a failed seek leaves the position alone
    }
    return 0;
}
