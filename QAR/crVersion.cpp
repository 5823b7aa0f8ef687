// Version numbers and their texts.
#include "QAR/crVersion.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace QAR {

const char kBuiltInVersion[] = "1.7.327.86748";

namespace {

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void Version::Parse(const char* text, size_t size) {
    int32_t* fields[4] = {&m_major, &m_minor, &m_build, &m_revision};
    size_t pos = 0;
    while (pos < size && !IsDigit(text[pos])) ++pos;
    for (int field = 0; field < 4 && pos < size; ++field) {
        // A number runs to the first character that is not a digit; an over-long one saturates.
        int64_t value = 0;
        while (pos < size && IsDigit(text[pos])) {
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

}  // namespace QAR
