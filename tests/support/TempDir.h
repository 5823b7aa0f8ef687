// A temporary folder made for one test and removed with everything in it afterwards.
#pragma once

#include <string>

namespace TestSupport {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder's path, without a trailing '/'.
    const std::string& Path() const { return m_path; }
    // Path of a name inside the folder.
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }
    // Writes a file (creating parent folders) with the given bytes.
    void Write(const std::string& name, const std::string& bytes) const;
    // Reads a whole file; empty when missing.
    std::string Read(const std::string& name) const;
    bool Exists(const std::string& name) const;

private:
    std::string m_path;
};

}  // namespace TestSupport
