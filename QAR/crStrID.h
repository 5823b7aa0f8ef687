// Interned string ids: every id made from the same text holds the same pointer, so ids are
// compared, copied and hashed as pointers. Names of XML elements and attributes, file metadata
// keys and many engine keys are ids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace QAR {

class StrID {
public:
    // The empty text.
    StrID();
    // Interns the text (null is taken as the empty text). Safe from any thread.
    StrID(const char* text);
    explicit StrID(std::string_view text);

    // The shared, zero-terminated copy of the text; valid for the rest of the process.
    const char* c_str() const { return m_text; }
    std::string_view View() const { return m_text; }
    bool IsEmpty() const { return m_text[0] == '\0'; }

    bool operator==(const StrID& other) const { return m_text == other.m_text; }
    bool operator!=(const StrID& other) const { return m_text != other.m_text; }
    // Orders by identity: stable within one run, not alphabetical.
    bool operator<(const StrID& other) const { return std::less<const char*>()(m_text, other.m_text); }

private:
    const char* m_text;
};

// Ids made by static initialisers: the empty text and "___null_string___".
extern const StrID EmptyStrID;
extern const StrID NullStrID;

struct StrIDStats {
    int count = 0;           // interned texts
    uint64_t textBytes = 0;  // sum of their lengths, without terminators
};
StrIDStats GetStrIDStats();

// Teardown: writes the table's statistics to the "Debug" log category. The texts themselves stay
// until the process ends, because static and cached ids may still be read after this point.
void DoneStrIDTable();

}  // namespace QAR

template <>
struct std::hash<QAR::StrID> {
    size_t operator()(const QAR::StrID& id) const noexcept { return std::hash<const char*>()(id.c_str()); }
};
