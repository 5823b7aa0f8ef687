// The string-id table: texts interned once and never freed while the process runs.
#include "QAR/crStrID.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "QAR/crDebug.h"
#include "QAR/crHooks.h"

namespace QAR {

namespace {

// The table is split into shards, each with its own lock, so threads interning different texts
// rarely wait on each other. A text always lands in the same shard (chosen by its hash).
constexpr size_t kShardCount = 16;

// Copies are carved from large chunks: one allocation per few thousand ids instead of one each.
class TextArena {
public:
    const char* Copy(std::string_view text) {
        const size_t need = text.size() + 1;
        if (need > kChunkSize / 4) return CopyAlone(text);
        if (need > m_left) {
            m_next = static_cast<char*>(Allocate(kChunkSize));
            m_left = kChunkSize;
        }
        char* out = m_next;
        if (!text.empty()) std::memcpy(out, text.data(), text.size());
        out[text.size()] = '\0';
        m_next += need;
        m_left -= need;
        return out;
    }

private:
    static constexpr size_t kChunkSize = 16 * 1024;

    static void* Allocate(size_t size) {
        void* p = std::malloc(size);
        if (!p) HookCriticalError("Out of memory while interning a string id");
        return p;
    }
    static const char* CopyAlone(std::string_view text) {
        char* out = static_cast<char*>(Allocate(text.size() + 1));
        std::memcpy(out, text.data(), text.size());
        out[text.size()] = '\0';
        return out;
    }

    char* m_next = nullptr;
    size_t m_left = 0;
};

struct Shard {
    std::mutex lock;
    std::unordered_set<std::string_view> texts;
    TextArena arena;
    uint64_t textBytes = 0;
};

struct Table {
    Shard shards[kShardCount];
};

// Created on first use and deliberately never destroyed: ids are plain pointers into it and may be
// read by static destructors and late threads. The static pointer keeps it reachable for leak
// checkers.
Table& GetTable() {
    static Table* table = new Table;
    return *table;
}

const char* Intern(std::string_view text) {
    const size_t hash = std::hash<std::string_view>()(text);
    Shard& shard = GetTable().shards[(hash >> 7) % kShardCount];
    std::lock_guard<std::mutex> guard(shard.lock);
    auto found = shard.texts.find(text);
    if (found != shard.texts.end()) return found->data();
    const char* copy = shard.arena.Copy(text);
    shard.texts.insert(std::string_view(copy, text.size()));
    shard.textBytes += text.size();
    return copy;
}

const char* EmptyText() {
    static const char* const empty = Intern(std::string_view());
    return empty;
}

}  // namespace

StrID::StrID() : m_text(EmptyText()) {}

StrID::StrID(const char* text) : m_text(text && *text ? Intern(text) : EmptyText()) {}

StrID::StrID(std::string_view text) : m_text(text.empty() ? EmptyText() : Intern(text)) {}

const StrID EmptyStrID;
const StrID NullStrID("___null_string___");

StrIDStats GetStrIDStats() {
    StrIDStats stats;
    for (Shard& shard : GetTable().shards) {
        std::lock_guard<std::mutex> guard(shard.lock);
        stats.count += static_cast<int>(shard.texts.size());
        stats.textBytes += shard.textBytes;
    }
    return stats;
}

void DoneStrIDTable() {
    const StrIDStats stats = GetStrIDStats();
    if (Cat::Debug.IsEnabled())
        Cat::Debug.Printf("StrID statistics:\n\tnumber of strings: %d\n\ttotal memory: %d Kb\n", stats.count,
                          static_cast<int>(stats.textBytes / 1024));
}

}  // namespace QAR
