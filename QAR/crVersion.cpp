// Version numbers and their texts.
#include "QAR/crVersion.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "QAR/crDebug.h"
#include "QAR/crString.h"
#include "QAR/fsFileSystem.h"

namespace QAR {

const char kBuiltInVersion[] = "1.7.327.86748";

void Version::Parse(const char* text, size_t size) {
    int32_t* fields[4] = {&m_major, &m_minor, &m_build, &m_revision};
    size_t pos = 0;
    while (pos < size && !IsDigitAscii(text[pos])) ++pos;
    for (int field = 0; field < 4 && pos < size; ++field) {
        // A number runs to the first character that is not a digit; an over-long one saturates.
        int64_t value = 0;
        while (pos < size && IsDigitAscii(text[pos])) {
            value = value * 10 + (text[pos] - '0');
            if (value > INT32_MAX) value = INT32_MAX;
            ++pos;
        }
        *fields[field] = static_cast<int32_t>(value);
        ++pos;  // the separator
    }
    MakeTexts();
}

void Version::MakeTexts() {
    m_number = static_cast<int32_t>(int64_t(m_major) * 100 + m_minor);
    std::snprintf(m_shortText, sizeof m_shortText, "%d.%02d", m_major, m_minor);
    std::snprintf(m_longText, sizeof m_longText, "%d.%02d.%03d", m_major, m_minor, m_build);
    std::snprintf(m_buildText, sizeof m_buildText, "Build %d (%s)", m_build, m_shortText);
}

RCPtr<Version> MakeBuiltInVersion() {
    RCPtr<Version> version(new Version);
    version->Parse(kBuiltInVersion, sizeof kBuiltInVersion - 1);
    return version;
}

RCPtr<Version> ParseVersion(const char* text, size_t size) {
    RCPtr<Version> version = MakeBuiltInVersion();
    version->Parse(text, size);
    return version;
}

ErrorCat ParseVersion(Version& version, IBlock& block) {
    // A version file is one short line; a larger file is read only as far as a version text can
    // reach, never loaded whole.
    constexpr uint32_t kMaxVersionText = 4096;
    const uint32_t size = std::min(block.GetSize(), kMaxVersionText);
    char text[kMaxVersionText];
    if (ErrorCat err = block.Read(0, text, size)) return err;
    version.Parse(text, size);
    return nullptr;
}

RCPtr<Version> LoadVersion() {
    static const char kFile[] = "Version.txt";
    RCPtr<Version> version = MakeBuiltInVersion();
    if (!FSExists(kFile)) return version;
    RCPtr<IBlock> block;
    ErrorCat err = FSOpen(block, kFile, OpenRead);
    if (!err) {
        // Parse a copy so that a failed read leaves the built-in values untouched.
        RCPtr<Version> read = MakeBuiltInVersion();
        err = ParseVersion(*read, *block);
        if (!err) version = read;
    }
    if (err) QAR_LOG(Cat::Version, "Failed loading of version file %s\r\n", kFile);
    return version;
}

}  // namespace QAR
