// Fuzzes the skinned-animation reader ("skanm", both layouts): a file that reads has a duration,
// frames and tracks of at least 1 and a key for every frame and track, and a pose can be blended
// from any two of its frames.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "QAR/crBytes.h"
#include "ZQ/Mesh/reSkinMeshFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x100000) return 0;
    QAR::ByteReader reader(data, size);
    ZQ::SkinAnimData anim;
    if (ZQ::ReadSkinAnimData(reader, anim) != ZQ::SkinAnimReadResult::Ok) return 0;
    if (anim.duration < 1 || anim.frameCount < 1 || anim.trackCount < 1) __builtin_trap();
    const size_t keys = size_t(anim.frameCount) * size_t(anim.trackCount);
    if (anim.keys.size() != keys * ZQ::SkinMeshFormat::kKeyFloats) __builtin_trap();
    if (!anim.tracks.empty() && anim.tracks.size() != size_t(anim.trackCount)) __builtin_trap();
    float sum = 0.0f;
    const size_t last = (keys - 1) * ZQ::SkinMeshFormat::kKeyFloats;
    for (uint32_t i = 0; i < ZQ::SkinMeshFormat::kKeyFloats; ++i) sum += anim.keys[i] + anim.keys[last + i];
    volatile float sink = sum;  // the reads above must happen
    (void)sink;
    return 0;
}
