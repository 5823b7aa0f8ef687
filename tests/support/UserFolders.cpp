/*
 * Points five environment variables into a temporary folder and puts their old values back in the
 * destructor.
 */
#include "UserFolders.h"

#include <stdlib.h>

namespace TestSupport {

UserFolders::UserFolders() {
    const std::pair<const char*, std::string> vars[] = {
        {"HOME", Home()},
        {"XDG_CONFIG_HOME", Config()},
        {"XDG_DATA_HOME", Data()},
        {"XDG_RUNTIME_DIR", Runtime()},
        {"XDG_CACHE_HOME", m_dir / "cache"},
    };
    for (const auto& [name, value] : vars) {
        const char* old = getenv(name);
        // Copied before setenv can invalidate old; "\1" keeps an unset variable distinct from an
        // empty one.
        m_saved.emplace_back(name, old ? old : "\1");
        setenv(name, value.c_str(), 1);
    }
}

UserFolders::~UserFolders() {
    // m_dir removes the folder only after this loop.
    for (const auto& [name, old] : m_saved) {
        if (old == "\1")
            unsetenv(name.c_str());
        else
            setenv(name.c_str(), old.c_str(), 1);
    }
}

}  // namespace TestSupport
