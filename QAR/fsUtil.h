// Helpers over the root file system: path splitting and normalisation, whole-file reading and
// writing, wildcard listings of a folder or a whole tree, time and memory-address metadata, and
// checks on folders of the machine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "QAR/fsFileSystem.h"

namespace QAR {

// Collapses repeated '/', drops "/./" and a component followed by "/..", in place. A leading
// component removed by ".." takes its '/' with it: "a/../b" gives "b".
void NormalizePath(char* path);
void SplitPath(const char* path, std::string& folder, std::string& name);
// Whether a relative path stays below the folder it is taken in: false for an absolute path and
// for any ".." step ('/' and '\\' both separate).
bool StaysBelowRoot(std::string_view path);
void SplitPathExt(const char* path, std::string& folder, std::string& base, std::string& ext);
// Cuts the last component (a trailing separator first); the separator stays. False when there is
// none.
bool ParentFolder(std::string& path);

// The file's bytes, whole; opened with OpenSharedRead.
ErrorCat FSReadWholeFile(const char* path, std::vector<uint8_t>& out);
// The file's text up to its first zero byte; opened with OpenSharedRead.
ErrorCat FSReadTextFile(const char* path, std::string& out);
ErrorCat FSWriteFile(const std::string& text, const char* path);
// Puts a finished file in the place of the target, a path of the same folder. Where both lie on
// disk the system's rename replaces the target in one step and the folder is synced: after a
// crash the target is the old file or the new one, whole, and the new one once this returns.
// Elsewhere the old target is kept aside until the new file is in place, and put back when that
// fails.
ErrorCat FSReplaceFile(const char* finished, const char* target);
// Copies "AppData/download.tmp" to the destination (the temporary file stays).
ErrorCat CommitDownload(const char* destination);
// The 16-byte "CreationTime"; the output stays as it was when the path has no such value.
ErrorCat FSGetCreationTime(const char* path, uint16_t out[8]);
// The address and size of a file that lies whole in memory; zeros when it does not.
ErrorCat FSGetMemoryAddress(const char* path, const void*& address, uint32_t& size);

// Lists a whole tree depth first, every folder after its content.
class CFolderEnum : public FS::IEnum, public CFSRefCounted {
public:
    ErrorCat Start(const char* folder);
    bool IsValid() override;
    ErrorCat Next() override;
    const char* GetName() override;
    const char* GetFullPath() override;
    uint32_t GetAttributes() override;
    // Descends into folders until the top stands on a file, or finishes the level below.
    ErrorCat Advance();

private:
    std::vector<RCPtr<FS::IEnum>> m_stack;
};

// The enumerator is handed out even when its creation failed (it is then not valid).
ErrorCat CreateFolderEnum(RCPtr<FS::IEnum>& out, const char* folder);
// Append the full paths of the entries whose names match the pattern ('*', '?', any letter case).
ErrorCat FSListFiles(const char* folder, std::vector<std::string>& out, const char* pattern);
ErrorCat FSListFilesRecursive(const char* folder, std::vector<std::string>& out, const char* pattern);

// Whether a path of the machine names a folder.
bool NativeIsDirectory(const char* osPath);
// A folder of the machine that holds a ".svn" folder (a version-control working copy).
bool IsVersionedFolder(const char* osFolder);

}  // namespace QAR
