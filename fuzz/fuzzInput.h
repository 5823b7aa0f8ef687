// The fuzz input as a memory block, the form every block reader of the engine takes, and the
// thread the engine's readers run on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>

#include "Platform/Sys/sysThread.h"
#include "QAR/memBlock.h"

namespace FuzzInput {

// A block holding a copy of the input; null when no room could be had for it.
inline QAR::RCPtr<QAR::CMemBlock> Block(const uint8_t* data, size_t size, uint32_t granularity = 256) {
    QAR::RCPtr<QAR::CMemBlock> block = QAR::CreateMemBlock(granularity);
    if (block->SetSize(uint32_t(size)) || (size && block->Write(0, data, uint32_t(size)))) return {};
    return block;
}

// Runs work on a thread with the stack the engine gives its readers (the logic, frame and
// asynchronous reader threads), so that a reader running out of stack shows here as it would in
// the game rather than passing on the fuzzer's larger main stack. One thread serves every input:
// each thread holds an error slot for good.
inline void OnEngineThread(const std::function<void()>& work) {
    struct Worker {
        Sys::Event ready{false}, done{false};
        const std::function<void()>* job = nullptr;
        Sys::Thread thread;
        Worker() {
            if (!thread.Start("FuzzReader", Sys::Thread::kReaderStack, [this] {
                    for (;;) {
                        ready.Wait(Sys::Event::kInfinite);
                        (*job)();
                        done.Set();
                    }
                }))
                std::abort();
        }
    };
    static Worker* worker = new Worker;  // runs until the process ends
    worker->job = &work;
    worker->ready.Set();
    worker->done.Wait(Sys::Event::kInfinite);
}

}  // namespace FuzzInput
