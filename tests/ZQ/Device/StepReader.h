// A base reader the test drives step by step: reads wait until Step serves them from files held in
// memory; single reads can be failed or forgotten (lost) on request, and cancels are recorded.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "QAR/ioQarAsyncReader.h"

namespace ZQTest {

class StepReader final : public QAR::IAsyncReader {
public:
    struct Read {
        std::string path;
        uint32_t offset = 0, length = 0;
        void* buffer = nullptr;
        int32_t state = QAR::kReadPending;
    };

    // Serves every waiting read: its bytes when the file holds the range, else a failure.
    void Step() {
        for (auto& [id, r] : reads) {
            if (r.state != QAR::kReadPending) continue;
            const auto file = files.find(r.path);
            if (file == files.end() || uint64_t(r.offset) + r.length > file->second.size()) {
                r.state = QAR::kReadFailed;
                continue;
            }
            std::memcpy(r.buffer, file->second.data() + r.offset, r.length);
            r.state = QAR::kReadDone;
        }
    }
    void Fail(int32_t id) { reads.at(id).state = QAR::kReadFailed; }
    void Lose(int32_t id) { reads.erase(id); }
    std::vector<int32_t> Pending() const {
        std::vector<int32_t> ids;
        for (const auto& [id, r] : reads)
            if (r.state == QAR::kReadPending) ids.push_back(id);
        return ids;
    }

    int32_t GetFinished(int32_t id) override {
        const auto it = reads.find(id);
        if (it == reads.end()) return QAR::kReadUnknown;
        const int32_t state = it->second.state;
        if (state != QAR::kReadPending) reads.erase(it);
        return state;
    }
    void Cancel(int32_t id) override {
        if (reads.erase(id)) cancelled.push_back(id);
    }
    int32_t QueueFile(const char*, QAR::FileBuffer*, uint32_t) override { return -1; }
    int32_t QueueRange(const char* path, uint32_t offset, uint32_t length, void* buffer, QAR::ReadCallback, void*,
                       uint32_t priority) override {
        return QueueRead(path, offset, length, buffer, priority);
    }
    int32_t QueueRead(const char* path, uint32_t offset, uint32_t length, void* buffer, uint32_t) override {
        const int32_t id = nextId++;
        reads[id] = {path, offset, length, buffer, QAR::kReadPending};
        queued.push_back(reads[id]);
        return id;
    }
    int32_t ReadNow(const char*, uint32_t, uint32_t, void*) override { return QAR::kReadFailed; }
    int32_t CountPending() override { return int32_t(Pending().size()); }

    std::map<std::string, std::string> files;  // path as asked for -> bytes
    std::map<int32_t, Read> reads;
    std::vector<Read> queued;  // every read ever queued, in order
    std::vector<int32_t> cancelled;
    int32_t nextId = 100;
};

}  // namespace ZQTest
