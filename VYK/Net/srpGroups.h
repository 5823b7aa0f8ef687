// The groups of the password logins: a safe prime N and a generator g. Clients accept only the 13
// built-in groups; a host reads its group from a small text file of "index:N:g" lines. Both write N
// and g in radix 64 (digits "0-9A-Za-z./", most significant first), decoded here.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

#include "VYK/Net/srpBytes.h"

namespace VYK {

constexpr size_t kSrpBuiltinGroupCount = 13;
// The file a host reads its group from, in the process's working directory.
constexpr const char* kSrpGroupFileName = "srp-tpasswd.conf";

// A built-in group: its radix-64 texts, an optional label and the decoded bytes.
struct SrpBuiltinGroupEntry {
    const char* modulusText;
    const char* generatorText;
    const char* label;  // nullptr when the group has none
    std::string modulus = {};
    std::string generator = {};
};

// Entry 0..12 with N and g decoded (on the first call for it, then kept for the process); nullptr
// for an index of 13 or more.
const SrpBuiltinGroupEntry* SrpBuiltinGroup(size_t index);
// True when N and g, byte for byte, are those of a built-in group (so N must be in minimal form).
bool SrpCheckBuiltinGroup(SrpView modulus, SrpView generator);

// Radix-64 text to the minimal big-endian bytes of its number: leading blanks, tabs and line feeds
// are skipped and the first character outside the digits ends the number.
std::string SrpDecodeRadix64(std::string_view text);

// One valid line of a group file.
struct SrpGroupEntry {
    int index = 0;
    std::string modulus;
    std::string generator;
};

// A group file open for reading. Lines that do not parse are skipped: an index field whose leading
// number (of its first 15 characters) is not above 0, or an N or g that decodes to no bytes.
class SrpGroupFile {
public:
    // nullptr when the file cannot be opened.
    static std::unique_ptr<SrpGroupFile> Open(const char* path);
    // Reads from a stream already open (which it closes).
    explicit SrpGroupFile(FILE* file) : m_file(file) {}
    ~SrpGroupFile();
    SrpGroupFile(const SrpGroupFile&) = delete;
    SrpGroupFile& operator=(const SrpGroupFile&) = delete;

    // The next valid entry; false at the end of the file.
    bool Next(SrpGroupEntry& entry);

private:
    // Reads a field up to ':' (consumed), a line end (left) or the end of the file, keeping at most
    // `keep` characters.
    std::string ReadField(size_t keep);
    // Skips past the next line feed; false when none is left.
    bool SkipLine();
    // The fields of one line into entry; false when they do not parse.
    bool ParseLine(SrpGroupEntry& entry);

    FILE* m_file;
};

}  // namespace VYK
