// Path helpers, whole-file transfers, listings and metadata through the root file system.
#include "QAR/fsUtil.h"

#include <cstring>

#include "Platform/Sys/sysFile.h"
#include "QAR/crBytes.h"
#include "QAR/crStrID.h"
#include "QAR/crString.h"
#include "QAR/fsBlockStream.h"
#include "QAR/fsNative.h"

namespace QAR {

// Looks at whole components split at either slash, so "a..b" passes. Nothing is resolved: "a/../b"
// is refused although it would end up inside.
bool StaysBelowRoot(std::string_view path) {
    if (path.empty() || path[0] == '/' || path[0] == '\\') return false;
    for (size_t start = 0;;) {
        const size_t end = path.find_first_of("/\\", start);
        // For the last component the count is npos, which substr takes as the rest of the string.
        if (path.substr(start, end == std::string_view::npos ? end : end - start) == "..") return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

// Works in place: r reads, w writes and does not overtake r. Runs of '/' shrink to one, "/./"
// vanishes and "/../" takes back the last component written, so "a//b/./../c" becomes "a/c". Dots
// count only between two slashes, so a leading "./" or a final "/.." stays.
void NormalizePath(char* s) {
    size_t r = 0, w = 0;
    for (;;) {
        while (s[r] == '/') {
            size_t j = r;
            while (s[j + 1] == '/') ++j;
            if (s[j + 1] == '.' && s[j + 2] == '/') {
                // Lands on the '/' after the dot, so the loop can treat it as the start of another
                // "/./" or "/../".
                r = j + 2;
                continue;
            }
            if (s[j + 1] == '.' && s[j + 2] == '.' && s[j + 3] == '/') {
                r = j + 3;
                // With nothing written yet there is no component to remove and the ".." is just
                // dropped: "/../a" becomes "/a".
                if (w > 0) {
                    --w;
                    while (w > 0 && s[w] != '/') --w;
                    // The removed component was the first one: its '/' goes too, so the rest stays
                    // relative ("a/../b" is "b", not "/b").
                    if (w == 0 && s[0] != '/') r = j + 4;
                }
                continue;
            }
            r = j;
            break;
        }
        // The terminator is copied before the test returns, so the shortened string is closed.
        s[w] = s[r];
        if (!s[r]) return;
        ++r;
        ++w;
    }
}

// Splits at the last '/', which goes to neither part: "a/b.txt" gives "a" and "b.txt", "a/" gives
// "a" and "". Without a '/' the folder is empty. path must not point into either output, as both
// are cleared first.
void SplitPath(const char* path, std::string& folder, std::string& name) {
    folder.clear();
    name.clear();
    if (!path || !*path) return;
    if (const char* slash = strrchr(path, '/')) {
        folder.assign(path, slash - path);
        name = slash + 1;
    } else {
        name = path;
    }
}

// Only dots of the name count, and the last one decides: "a.d/b.tar.gz" gives "a.d", "b.tar" and
// "gz", while ".svn" gives an empty base and "svn".
void SplitPathExt(const char* path, std::string& folder, std::string& base, std::string& ext) {
    std::string name;
    SplitPath(path, folder, name);
    base.clear();
    ext.clear();
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos) {
        base = name;
    } else {
        base = name.substr(0, dot);
        ext = name.substr(dot + 1);
    }
}

// Keeps the closing separator, so repeated calls climb: "a/b/c", "a/b/", "a/". The next call
// returns false, having already shortened the path to "a".
bool ParentFolder(std::string& path) {
    size_t sep = path.find_last_of("/\\");
    if (sep != std::string::npos && sep + 1 == path.size()) {
        path.pop_back();
        sep = path.find_last_of("/\\");
    }
    if (sep == std::string::npos) return false;
    path.resize(sep + 1);
    return true;
}

ErrorCat FSReadWholeFile(const char* path, std::vector<uint8_t>& out) {
    RCPtr<IBlock> block;
    QAR_CHECK(FSOpen(block, path, OpenSharedRead));
    out.resize(block->GetSize());
    // An empty file is done without a read, as the vector may have no buffer to pass.
    return out.empty() ? nullptr : block->Read(0, out.data(), uint32_t(out.size()));
}

ErrorCat FSReadTextFile(const char* path, std::string& out) {
    RCPtr<IBlock> block;
    QAR_CHECK(FSOpen(block, path, OpenSharedRead));
    std::string text(block->GetSize(), '\0');
    QAR_CHECK(block->Read(0, text.data(), uint32_t(text.size())));
    // Cuts the text at its first zero byte, if it has one.
    text.resize(strlen(text.c_str()));
    out = std::move(text);
    return nullptr;
}

ErrorCat FSWriteFile(const std::string& text, const char* path) {
    RCPtr<IBlock> block;
    QAR_CHECK(FSOpen(block, path, OpenNewFile));
    QAR_CHECK(block->SetSize(uint32_t(text.size())));
    return block->Write(0, text.data(), uint32_t(text.size()));
}

ErrorCat FSReplaceFile(const char* finished, const char* target) {
    std::string osFinished;
    // Where the finished file has an OS path, one OS rename does the job and its result is final;
    // the steps through the root file system serve only files without one.
    if (!FSGetMetadataString(finished, MetaKeyOSPath(), osFinished) && !osFinished.empty()) {
        std::string osFolder, unused, folder, name;
        SplitPath(osFinished.c_str(), osFolder, unused);
        SplitPath(target, folder, name);
        // Only the name of target is used here; the folder is that of the finished file, so both
        // have to lie in the same folder.
        const std::string osTarget = osFolder + "/" + name;
        const Sys::FileError e = Sys::RenameReplacing(osFinished.c_str(), osTarget.c_str());
        if (e == Sys::FileError::None) return nullptr;
        return RaiseError(Err::FileSystem, "cannot replace %s: %s", target, Sys::FileErrorName(e));
    }
    RCPtr<IFileSystem> root;
    GetRootFS(root);
    if (!root) return RaiseError(Err::PathNotFound, "no root file system");
    const std::string aside = std::string(target) + ".old";
    const bool hadTarget = root->Exists(target);
    if (hadTarget) {
        if (root->Exists(aside.c_str())) (void)root->Delete(aside.c_str());  // a leftover of a failed replace
        // The old file is moved aside, not deleted, so that it can be put back if the next rename
        // fails.
        QAR_CHECK(root->Rename(target, aside.c_str()));
    }
    if (ErrorCat err = root->Rename(finished, target)) {
        if (hadTarget) (void)root->Rename(aside.c_str(), target);  // the old file back; err says what failed
        return err;
    }
    if (hadTarget) (void)root->Delete(aside.c_str());  // the new file is in place; a leftover is harmless
    return nullptr;
}

ErrorCat CommitDownload(const char* destination) {
    RCPtr<IBlock> source, target;
    QAR_CHECK(FSOpen(source, "AppData/download.tmp", OpenReadWhileWritten));
    QAR_CHECK(FSOpen(target, destination, OpenNewFile));
    return CopyBlock(source.Get(), target.Get());
}

ErrorCat FSGetCreationTime(const char* path, uint16_t out[8]) {
    RCPtr<IBlock> value;
    QAR_CHECK(FSGetMetadata(path, MetaKeyCreationTime(), value));
    // A missing value or one of another size is no error and leaves out as it was, so the caller
    // should fill it beforehand.
    if (!value || value->GetSize() != 16) return nullptr;
    uint8_t bytes[16];
    QAR_CHECK(value->Read(0, bytes, 16));
    for (int i = 0; i < 8; ++i) out[i] = LoadLE16(bytes + i * 2);
    return nullptr;
}

ErrorCat FSGetMemoryAddress(const char* path, const void*& address, uint32_t& size) {
    address = nullptr;
    size = 0;
    RCPtr<IBlock> value;
    QAR_CHECK(FSGetMetadata(path, MetaKeyMemoryAddress(), value));
    if (!value) return nullptr;
    uint8_t bytes[kMemoryAddressValueSize];
    // A value that is too short or unreadable counts as absent: the call succeeds with a null
    // address, which callers must test for.
    if (value->GetSize() < kMemoryAddressValueSize || value->Read(0, bytes, kMemoryAddressValueSize)) return nullptr;
    uint64_t a = 0;
    DecodeMemoryAddress(bytes, a, size);
    address = reinterpret_cast<const void*>(uintptr_t(a));
    return nullptr;
}

// ---- CFolderEnum

ErrorCat CFolderEnum::Start(const char* folder) {
    std::string top(folder ? folder : "");
    if (!top.empty() && (top.back() == '/' || top.back() == '\\')) top.pop_back();
    RCPtr<FS::IEnum> e;
    QAR_CHECK(FSEnum(e, top.c_str()));
    m_stack.push_back(e);
    return Advance();
}

ErrorCat CFolderEnum::Advance() {
    // Descends to the first entry that is not a folder, so contents come before their folder: "d"
    // holding "x", followed by "y", is listed as "x", "d", "y".
    while (!m_stack.empty() && m_stack.back()->IsValid() && (m_stack.back()->GetAttributes() & FS::faDirectory)) {
        RCPtr<FS::IEnum> e;
        QAR_CHECK(FSEnum(e, m_stack.back()->GetFullPath()));
        m_stack.push_back(e);
    }
    // A finished level gives way to the folder it listed, which is now the current entry.
    if (!m_stack.empty() && !m_stack.back()->IsValid()) m_stack.pop_back();
    return nullptr;
}

bool CFolderEnum::IsValid() { return !m_stack.empty() && m_stack.back()->IsValid(); }

ErrorCat CFolderEnum::Next() {
    if (m_stack.empty()) return nullptr;
    QAR_CHECK(m_stack.back()->Next());
    return Advance();
}

const char* CFolderEnum::GetName() { return m_stack.back()->GetName(); }
const char* CFolderEnum::GetFullPath() { return m_stack.back()->GetFullPath(); }
uint32_t CFolderEnum::GetAttributes() { return IsValid() ? m_stack.back()->GetAttributes() : 0; }

ErrorCat CreateFolderEnum(RCPtr<FS::IEnum>& out, const char* folder) {
    RCPtr<CFolderEnum> e(new CFolderEnum());
    // Set before Start, so out holds an enumerator even when an error is returned.
    out = e;
    return e->Start(folder);
}

namespace {

// The pattern is tested against the bare name, but full paths are stored. Results are added to
// what out already holds, and those found before an error remain.
ErrorCat ListInto(FS::IEnum* e, std::vector<std::string>& out, const char* pattern) {
    while (e->IsValid()) {
        if (WildcardMatch(e->GetName(), pattern)) out.emplace_back(e->GetFullPath());
        QAR_CHECK(e->Next());
    }
    return nullptr;
}

}  // namespace

// Lists one level only; attributes are not looked at, so matching folders are included.
ErrorCat FSListFiles(const char* folder, std::vector<std::string>& out, const char* pattern) {
    std::string top(folder ? folder : "");
    if (!top.empty() && top.back() == '/') top.pop_back();
    RCPtr<FS::IEnum> e;
    QAR_CHECK(FSEnum(e, top.c_str()));
    return ListInto(e.Get(), out, pattern);
}

ErrorCat FSListFilesRecursive(const char* folder, std::vector<std::string>& out, const char* pattern) {
    RCPtr<FS::IEnum> e;
    QAR_CHECK(CreateFolderEnum(e, folder));
    return ListInto(e.Get(), out, pattern);
}

// Asks a native file system created for the call, so the mounts of the root play no part. Every
// failure counts as "not a directory".
bool NativeIsDirectory(const char* osPath) {
    RCPtr<IFileSystem> native;
    if (CreateNativeFS(native)) return false;
    uint32_t bits = 0;
    return !native->GetAttributes(bits, osPath) && (bits & FS::faDirectory);
}

bool IsVersionedFolder(const char* osFolder) {
    if (!NativeIsDirectory(osFolder)) return false;
    const std::string svn = std::string(osFolder) + "/.svn";
    uint32_t bits = 0;
    // A plain file named ".svn" does not count, nor does a failed query.
    return !FSGetAttributes(bits, svn.c_str()) && (bits & FS::faDirectory);
}

}  // namespace QAR
