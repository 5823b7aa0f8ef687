// Points the per-user folders (HOME and the XDG roots) at a fresh temporary folder for the life of
// a test, so registry values, lock files and application data land there and vanish afterwards.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "TempDir.h"

namespace TestSupport {

class UserFolders {
public:
    UserFolders();
    ~UserFolders();
    UserFolders(const UserFolders&) = delete;
    UserFolders& operator=(const UserFolders&) = delete;

    const TempDir& Dir() const { return m_dir; }
    std::string Config() const { return m_dir / "config"; }
    std::string Data() const { return m_dir / "data"; }
    std::string Runtime() const { return m_dir / "runtime"; }
    std::string Home() const { return m_dir / "home"; }

private:
    TempDir m_dir;
    std::vector<std::pair<std::string, std::string>> m_saved;  // name, old value ("\1" when unset)
};

}  // namespace TestSupport
