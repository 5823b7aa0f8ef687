// A small in-memory file system for tests of code that reads and writes through the root file
// system: files are byte strings by path; opening one hands out a memory block that is stored back
// when written. Folders, attributes and metadata are not modelled.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "QAR/fsFileSystem.h"
#include "QAR/memBlock.h"

namespace TestSupport {

class MemoryFileSystem : public QAR::IFileSystem, public QAR::CRefCounted {
public:
    std::map<std::string, std::string> files;
    // Paths whose open fails with "File Sytem Error" although they exist.
    std::map<std::string, bool> unreadable;
    // The bytes all files may hold together: a block that would grow past it fails with "Disk Full"
    // and keeps its size, as a full disk answers.
    uint64_t capacity = UINT64_MAX;

    uint64_t Used() const {
        uint64_t used = 0;
        for (const auto& [path, bytes] : files) used += bytes.size();
        return used;
    }

    QAR::ErrorCat Open(QAR::RCPtr<QAR::IBlock>& out, const char* path, uint32_t flags) override {
        if (unreadable.count(path)) return QAR::RaiseError(QAR::Err::FileSystem, "%s", path);
        auto it = files.find(path);
        if (it == files.end()) {
            if (!(flags & QAR::OpenCreate)) return QAR::RaiseError(QAR::Err::FileNotFound, "%s", path);
            it = files.emplace(path, std::string()).first;
        }
        if (flags & QAR::OpenTruncate) it->second.clear();
        out = new FileBlock(*this, path, it->second);
        return nullptr;
    }
    bool Exists(const char* path) override { return files.count(path) != 0; }
    uint64_t GetSize(const char* path) override {
        auto it = files.find(path);
        return it == files.end() ? 0 : it->second.size();
    }
    QAR::ErrorCat Delete(const char* path) override {
        return files.erase(path) ? nullptr : QAR::RaiseError(QAR::Err::FileNotFound, "%s", path);
    }
    QAR::ErrorCat Enum(QAR::RCPtr<QAR::FS::IEnum>&, const char*) override { return QAR::Err::FileSystem; }
    // Like a disk's move: the target must not exist.
    QAR::ErrorCat Rename(const char* from, const char* to) override {
        auto it = files.find(from);
        if (it == files.end()) return QAR::RaiseError(QAR::Err::FileNotFound, "%s", from);
        if (files.count(to)) return QAR::RaiseError(QAR::Err::FileSystem, "%s exists", to);
        std::string bytes = std::move(it->second);
        files.erase(it);
        files[to] = std::move(bytes);
        return nullptr;
    }
    QAR::ErrorCat GetAttributes(uint32_t& out, const char* path) override {
        out = 0;
        return Exists(path) ? nullptr : QAR::Err::FileNotFound;
    }
    QAR::ErrorCat SetAttributes(const char*, uint32_t, uint32_t) override { return nullptr; }
    QAR::ErrorCat CreateDirectory(const char*) override { return nullptr; }
    QAR::ErrorCat Reserved1(const char*, uint32_t, uint32_t) override { return nullptr; }
    QAR::ErrorCat GetMetadata(const char*, const QAR::StrID&, QAR::RCPtr<QAR::IBlock>& out) override {
        out.Reset();
        return nullptr;
    }
    QAR::ErrorCat Reserved2(const char*, uint32_t, uint32_t) override { return nullptr; }
    QAR::ErrorCat SetMetadata(const char*, const QAR::StrID&, QAR::IBlock*) override { return nullptr; }
    QAR::ErrorCat Flush() override { return nullptr; }
    QAR::RCPtr<QAR::IFileSystem>& GetBaseFS(QAR::RCPtr<QAR::IFileSystem>& out) override {
        out.Reset();
        return out;
    }

private:
    // A growable memory block that writes its bytes back to the file on every change.
    class FileBlock : public QAR::CMemBlock {
    public:
        FileBlock(MemoryFileSystem& fs, std::string path, const std::string& bytes)
            : CMemBlock(256), m_fs(fs), m_path(std::move(path)) {
            EXPECT_EQ(CMemBlock::SetSize(static_cast<uint32_t>(bytes.size())), nullptr);
            if (!bytes.empty()) {
                EXPECT_EQ(CMemBlock::Write(0, bytes.data(), static_cast<uint32_t>(bytes.size())), nullptr);
            }
        }
        QAR::ErrorCat Write(uint32_t offset, const void* src, uint32_t count) override {
            QAR::ErrorCat err = CMemBlock::Write(offset, src, count);
            Store();
            return err;
        }
        QAR::ErrorCat SetSize(uint32_t size) override {
            if (size > m_size && m_fs.Used() - m_size + size > m_fs.capacity)
                return QAR::RaiseError(QAR::Err::DiskFull, "%s", m_path.c_str());
            QAR::ErrorCat err = CMemBlock::SetSize(size);
            Store();
            return err;
        }

    private:
        void Store() { m_fs.files[m_path].assign(reinterpret_cast<const char*>(m_data), m_size); }
        MemoryFileSystem& m_fs;
        std::string m_path;
    };
};

// Installs a memory file system as the root for the lifetime of a test.
class ScopedMemoryRoot {
public:
    ScopedMemoryRoot() : fs(new MemoryFileSystem) { QAR::SetRootFS(QAR::RCPtr<QAR::IFileSystem>(fs)); }
    ~ScopedMemoryRoot() { QAR::ReleaseRootFS(); }
    ScopedMemoryRoot(const ScopedMemoryRoot&) = delete;
    ScopedMemoryRoot& operator=(const ScopedMemoryRoot&) = delete;
    MemoryFileSystem* fs;  // owned by the root
};

}  // namespace TestSupport
