// The terrain's readers of outside input on a 17 x 17 model: the input as a water layer file
// (raw or LZIS, resampling on), as a forced-passable grid file, and as a "Terrain" savegame
// section; the model is queried after each so that whatever was read is also used.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "QAR/crPersist.h"
#include "QAR/fsFileSystem.h"
#include "QAR/fsNative.h"
#include "QAR/memBlock.h"
#include "VYK/Map/trModel.h"
#include "VYK/Map/trSample.h"
#include "fuzz/fuzzInput.h"

namespace {

void Use(VYK::TerrainModel& t) {
    const VYK::TerrainSizes& s = t.GetSizes();
    for (int32_t y = -100; y <= s.sizeY + 100; y += 333)
        for (int32_t x = -100; x <= s.sizeX + 100; x += 333) {
            (void)VYK::SampleSurfaceHeight(t, x, y);
            (void)t.IsPassable(3, {x, y, 0});
            (void)t.IsOceanWater({x, y, 0});
        }
    (void)t.GetPassabilityChecksum();
    (void)t.FormatMemoryUsed();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x100000) return 0;
    // The layer and grid readers open files through the root: a native one over a folder of our own.
    // The folder goes when the process ends (libFuzzer leaves through exit).
    static char made[] = "/tmp/terrain_files_fuzzXXXXXX";
    static const std::string folder = [] {
        if (!mkdtemp(made)) std::abort();
        std::atexit([] {
            std::error_code ignored;  // nothing is left to report to
            std::filesystem::remove_all(made, ignored);
        });
        QAR::RCPtr<QAR::IFileSystem> native;
        if (QAR::CreateNativeFS(native, made)) std::abort();
        QAR::SetRootFS(native);
        return std::string(made);
    }();
    FILE* f = std::fopen((folder + "/x.water").c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    VYK::TerrainModel t;
    if (!t.Allocate(17, 17)) return 0;
    (void)t.LoadWaterHeightMap("x.water");
    (void)t.LoadGridFile("x.water", VYK::tgForcedPassable);
    Use(t);

    QAR::RCPtr<QAR::CMemBlock> block = FuzzInput::Block(data, size);
    if (!block) return 0;
    QAR::RCPtr<QAR::IPersistStream> in = QAR::CreatePersistStream(0, QAR::RCPtr<QAR::IBlock>(block.Get()));
    if (!t.Persist(in.Get())) Use(t);
    return 0;
}
