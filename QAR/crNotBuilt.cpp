// The stand-ins' log line.
#include "QAR/crNotBuilt.h"

#include <mutex>
#include <set>
#include <string>

#include "QAR/crDebug.h"

namespace QAR {

void LogNotBuilt(const char* what) {
    static std::mutex lock;
    static std::set<std::string> told;
    {
        std::lock_guard<std::mutex> guard(lock);
        // insert reports false for a name already in the set; the lock is released before the log
        // line is written.
        if (!told.insert(what).second) return;
    }
    QAR_LOG(Cat::Debug, "%s: not built yet, nothing done", what);
}

void LogNotBuiltOnce(std::atomic_flag& told, const char* what) {
    // test_and_set returns the old value, so a single caller sees it clear.
    if (!told.test_and_set()) QAR_LOG(Cat::Debug, "%s: not built yet, nothing done", what);
}

}  // namespace QAR
