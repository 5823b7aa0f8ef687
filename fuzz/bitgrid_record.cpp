// Reads a bit-grid record (the bytes after its class id in a realm file) into both tile sizes and
// runs the whole-grid operations on what was read.
#include <cstddef>
#include <cstdint>

#include "QAR/crBitGrid.h"
#include "QAR/memBlock.h"
#include "fuzz/fuzzInput.h"

namespace {

template <class Grid>
void ReadAndUse(QAR::CMemBlock* bytes) {
    QAR::RCPtr<QAR::IPersistStream> in = QAR::CreatePersistStream(0, QAR::RCPtr<QAR::IBlock>(bytes));
    Grid grid;
    if (grid.Persist(in.Get())) return;
    Grid copy;
    copy.CopyFrom(grid);
    copy.UnionWith(grid);
    copy.CollapseAll();
    (void)copy.Checksum();
    (void)grid.MemoryUsed();
    // Probe a lattice of cells that reaches the last row and column.
    uint32_t stepA = grid.GetRows() / 128 + 1, stepB = grid.GetColumns() / 128 + 1;
    for (uint32_t a = 0; a < grid.GetRows(); a += stepA)
        for (uint32_t b = 0; b < grid.GetColumns(); b += stepB) (void)grid.Get(a, b);
    if (grid.GetRows() && grid.GetColumns()) (void)grid.Get(grid.GetRows() - 1, grid.GetColumns() - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x100000) return 0;
    QAR::RCPtr<QAR::CMemBlock> block = FuzzInput::Block(data, size);
    if (!block) return 0;
    ReadAndUse<QAR::HierarchicalBitGrid64>(block.Get());
    ReadAndUse<QAR::HierarchicalBitGrid32>(block.Get());
    return 0;
}
