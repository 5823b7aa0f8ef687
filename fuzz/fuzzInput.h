// The fuzz input as a memory block, the form every block reader of the engine takes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "QAR/memBlock.h"

namespace FuzzInput {

// A block holding a copy of the input; null when no room could be had for it.
inline QAR::RCPtr<QAR::CMemBlock> Block(const uint8_t* data, size_t size, uint32_t granularity = 256) {
    QAR::RCPtr<QAR::CMemBlock> block = QAR::CreateMemBlock(granularity);
    if (block->SetSize(uint32_t(size)) || (size && block->Write(0, data, uint32_t(size)))) return {};
    return block;
}

}  // namespace FuzzInput
