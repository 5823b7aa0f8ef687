// Helpers for tests that write persistence streams into memory and read them back.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "QAR/crPersist.h"
#include "QAR/memBlock.h"

namespace TestSupport {

// Runs fn with a writer over a fresh memory block and returns the bytes written.
template <class Fn>
std::string WritePersisted(Fn fn) {
    QAR::RCPtr<QAR::CMemBlock> block = QAR::CreateMemBlock();
    {
        QAR::RCPtr<QAR::IPersistStream> out = QAR::CreatePersistStream(1, block);
        fn(out.Get());
    }  // the block stream cuts its spare tail when it goes
    return std::string(static_cast<const char*>(block->GetData()), block->GetSize());
}

// A reader over a copy of the bytes.
inline QAR::RCPtr<QAR::CStreamPSRead> ReadPersisted(const std::string& bytes) {
    QAR::RCPtr<QAR::CMemBlock> block = QAR::CreateMemBlock();
    EXPECT_EQ(block->SetSize(uint32_t(bytes.size())), nullptr);
    if (!bytes.empty()) {
        EXPECT_EQ(block->Write(0, bytes.data(), uint32_t(bytes.size())), nullptr);
    }
    QAR::RCPtr<QAR::IPersistStream> in = QAR::CreatePersistStream(0, block);
    return QAR::RCPtr<QAR::CStreamPSRead>(static_cast<QAR::CStreamPSRead*>(in.Get()));
}

inline std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace TestSupport
