// Ini documents: loading, lookups, edits and saving.
#include "QAR/crIni.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cstring>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "QAR/crString.h"
#include "QAR/fsFileSystem.h"

namespace QAR {

// ---- number readings -----------------------------------------------------------------------------

namespace {

inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Stops at the first character that is no digit, so "12abc" gives 12 and text without a leading
// number gives 0. GetColor relies on this to read one value of a comma-separated list.
int32_t ReadLeadingInt(const char* text) {
    if (!text) return 0;
    while (IsSpace(*text)) ++text;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    uint32_t value = 0;  // wraps at 32 bits
    while (IsDigitAscii(*text)) value = value * 10u + static_cast<uint32_t>(*text++ - '0');
    // Negating in unsigned arithmetic keeps the lowest value defined: "-2147483648" collects
    // 0x80000000, which negates to itself and converts to INT32_MIN.
    return static_cast<int32_t>(negative ? 0u - value : value);
}

// Under the "C" locale the decimal separator is a point, so "1,5" reads as 1 and the comma is left
// for GetFloats to split on. Text without a leading number gives 0.
double ReadLeadingDouble(const char* text) {
    if (!text) return 0.0;
    // The C library's own reading under the "C" locale, whatever locale the process runs in.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return cLocale ? strtod_l(text, nullptr, cLocale) : 0.0;
}

// Unlike ReadLeadingInt, the whole text must be a number: "12 " or "12abc" is an error, and out is
// then 0. Null, empty text or a lone sign counts as 0 without an error. A null return means
// success.
ErrorCat ParseIniInt(const char* text, int32_t& out) {
    out = 0;
    const char* p = text ? text : "";
    while (*p == ' ' || *p == '\t') ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    uint32_t value = 0;
    // Only a lower-case x starts a hexadecimal number; "0X10" takes the decimal branch and fails
    // at the X. The sign is already consumed, so "-0x10" gives -16, and "0xFFFFFFFF" wraps to -1.
    if (p[0] == '0' && p[1] == 'x') {
        for (p += 2; *p; ++p) {
            const int digit = HexValue(*p);
            if (digit < 0) return RaiseError(Err::InvalidFormat);
            value = value * 16u + static_cast<uint32_t>(digit);
        }
    } else {
        for (; *p; ++p) {
            if (!IsDigitAscii(*p)) return RaiseError(Err::InvalidFormat);
            value = value * 10u + static_cast<uint32_t>(*p - '0');
        }
    }
    out = static_cast<int32_t>(negative ? 0u - value : value);
    return nullptr;
}

// ---- the document ----------------------------------------------------------------------------------

namespace {

// Makes the index keys, so lookups ignore the case of ASCII letters; other bytes, such as those of
// UTF-8 sequences, must match exactly.
std::string Fold(std::string_view name) {
    std::string folded(name);
    for (char& c : folded)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return folded;
}

struct IniSection;

// A key with an empty name is a comment line: kept for saving, never found or enumerated.
struct IniKey {
    std::string name;
    std::string value;
    std::string comment;
};

// The keys sit in a list because the index stores iterators, which stay valid while other keys are
// added or erased. Whoever changes the list must change the index with it.
struct IniSection {
    std::string name;
    std::string comment;
    std::list<IniKey> keys;
    // Keys by folded name; of several equal names the last one is found.
    std::unordered_map<std::string, std::vector<std::list<IniKey>::iterator>> index;

    IniKey* Find(const char* key) {
        auto it = index.find(Fold(key));
        // back() needs a non-empty vector; RemoveKey keeps that true by erasing an index entry
        // together with its last iterator.
        return it == index.end() ? nullptr : &*it->second.back();
    }
    // Does not look for an equal name: a repeated key is kept as a second entry and hides the
    // earlier one from Find. SetString therefore searches first.
    void Append(std::string keyName, std::string value, std::string keyComment) {
        keys.push_back({std::move(keyName), std::move(value), std::move(keyComment)});
        if (!keys.back().name.empty()) index[Fold(keys.back().name)].push_back(std::prev(keys.end()));
    }
};

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Views into the text given to ReadIniLine, usable only while that text lives; Parse copies them
// into strings.
struct IniLine {
    std::string_view key;
    std::string_view value;
    std::string_view comment;
};

// Reads the next line from pos: line breaks before it are skipped, the line runs to the next
// carriage return or line feed (any length). Returns whether characters follow the line.
bool ReadIniLine(std::string_view text, size_t& pos, IniLine& line) {
    // Cleared even when no line is left, so that Parse sees an empty line at the end of the text
    // and not the previous one again.
    line = {};
    while (pos < text.size() && (text[pos] == '\r' || text[pos] == '\n')) ++pos;
    if (pos >= text.size()) return false;
    const size_t start = pos;
    while (pos < text.size() && text[pos] != '\r' && text[pos] != '\n') ++pos;
    std::string_view body = text.substr(start, pos - start);
    // The comment is cut off before the equals sign is searched, so "a=1;b=2" gives key "a", value
    // "1" and comment "b=2". A value therefore cannot contain a semicolon.
    const size_t semicolon = body.find(';');
    if (semicolon != std::string_view::npos) {
        line.comment = body.substr(semicolon + 1);
        body = body.substr(0, semicolon);
    }
    // Only the first equals sign splits: "a=b=c" gives the value "b=c". A line without one becomes
    // a key with an empty value.
    const size_t equals = body.find('=');
    if (equals != std::string_view::npos) {
        line.key = Trim(body.substr(0, equals));
        line.value = Trim(body.substr(equals + 1));
    } else {
        line.key = Trim(body);
    }
    // False may still come with a filled line, when the text ends without a line break; callers
    // have to look at the line as well.
    return pos < text.size();
}

// Gets the trimmed key with the comment already removed, so "[a] ;note" is a header. "[]" is one
// too, with an empty name.
bool IsHeader(std::string_view key) { return key.size() >= 2 && key.front() == '[' && key.back() == ']'; }

// The lists keep the document's order for saving and enumerating, the hash indexes answer lookups
// by folded name, and every edit updates both. Of several sections with the same name, lookups see
// the last.
class CHashIni final : public IIni, public CRefCounted {
public:
    // The pointer goes into the stored value: it holds until that key is set or removed, its
    // section is removed or the document is loaded anew.
    const char* GetString(const char* section, const char* key) override {
        IniKey* k = FindKey(section, key);
        return k ? k->value.c_str() : nullptr;
    }

    int32_t GetInt(const char* section, const char* key) override {
        IniKey* k = FindKey(section, key);
        if (!k) {
            // The interface answers 0 for a missing key; the slot keeps the reason for whoever asks.
            (void)RaiseError(Err::IniError, "key not found %s - %s", section, key);
            return 0;
        }
        int32_t value;
        // A malformed number also answers 0, with the error raised by ParseIniInt.
        return ParseIniInt(k->value.c_str(), value) ? 0 : value;
    }

    int32_t SetString(const char* section, const char* key, const char* value) override {
        if (IniKey* k = FindKey(section, key)) {
            // The comment and the place stay; the spelling of the name becomes the caller's.
            k->name = key;
            k->value = value ? value : "";
            return 0;
        }
        IniSection* s = FindSection(section);
        if (!s) s = AppendSection(section, "");
        s->Append(key, value ? value : "", "");
        return 0;
    }

    int32_t SetInt(const char* section, const char* key, int32_t value) override {
        return SetString(section, key, std::to_string(value).c_str());
    }

    // Removes only the last section of that name; an earlier one with the same name then becomes
    // the one lookups find.
    ErrorCat RemoveSection(const char* section) override {
        auto found = m_index.find(Fold(section));
        if (found == m_index.end()) return RaiseError(Err::IniError, "section not found");
        const auto it = found->second.back();
        found->second.pop_back();
        // An empty vector must not stay behind, because FindSection calls back() on whatever it
        // finds.
        if (found->second.empty()) m_index.erase(found);
        m_sections.erase(it);
        return nullptr;
    }

    ErrorCat RemoveKey(const char* section, const char* key) override {
        IniSection* s = FindSection(section);
        // Without a section there is no index to search, so a default iterator stands in; the test
        // of s below comes first, and it is never compared.
        auto found = s ? s->index.find(Fold(key)) : decltype(s->index.end())();
        if (!s || found == s->index.end()) return RaiseError(Err::IniError, "key not found %s - %s", section, key);
        const auto it = found->second.back();
        found->second.pop_back();
        if (found->second.empty()) s->index.erase(found);
        s->keys.erase(it);
        return nullptr;
    }

    bool GetFloat(const char* section, const char* key, float& out) override {
        return GetFloats(section, key, &out, 1);
    }
    float GetFloat(const char* section, const char* key) override {
        float value = 0.0f;
        return GetFloat(section, key, value) ? value : 0.0f;
    }

    // Returns false when the list is too short, but the values read so far are already in out: "1,
    // 2" with a count of 3 sets out[0] and out[1]. Surplus values are ignored, and an entry that
    // is no number reads as 0.
    bool GetFloats(const char* section, const char* key, float* out, int count) override {
        IniKey* k = FindKey(section, key);
        if (!k || count < 1) return false;
        const char* at = k->value.c_str();
        for (int i = 0;;) {
            out[i] = static_cast<float>(ReadLeadingDouble(at));
            if (++i == count) return true;
            const char* comma = std::strchr(at, ',');
            if (!comma) return false;
            at = comma + 1;
        }
    }

    int32_t SetFloats(const char* section, const char* key, const float* values, int count) override {
        std::string text;
        for (int i = 0; i < count; ++i) {
            // The shortest text that reads back as the same single-precision value.
            char number[32];
            const std::to_chars_result r = std::to_chars(number, number + sizeof number, values[i]);
            if (i) text += ", ";
            text.append(number, r.ptr);
        }
        // The values 0.5 and 2 are stored as "0.5, 2"; GetFloats reads them back because strtod
        // skips the space after the comma.
        return SetString(section, key, text.c_str());
    }

    uint32_t GetColor(const char* section, const char* key) override {
        IniKey* k = FindKey(section, key);
        if (!k) return 0;
        uint32_t channels[4] = {0, 0, 0, 0xFF};
        const char* at = k->value.c_str();
        for (int i = 0; i < 4 && at; ++i) {
            channels[i] = static_cast<uint32_t>(ReadLeadingInt(at)) & 0xFF;
            at = std::strchr(at, ',');
            if (at) ++at;
        }
        // The text's order is red, green, blue, alpha, packed with alpha on top: "255, 128, 0"
        // gives 0xFFFF8000. A missing alpha counts as 255, other missing channels as 0, and each
        // value keeps its low 8 bits, so 256 becomes 0.
        return channels[3] << 24 | channels[0] << 16 | channels[1] << 8 | channels[2];
    }

    bool HasSection(const char* section) override { return FindSection(section) != nullptr; }
    bool HasKey(const char* section, const char* key) override { return FindKey(section, key) != nullptr; }

    // The enumerator refers to the document's own list without holding a reference to the
    // document, so the caller must keep the document alive and must not remove the entry the
    // enumerator stands on.
    RCPtr<IEnum> EnumSections() override { return RCPtr<IEnum>(new CSectionEnum(m_sections)); }
    // For an unknown section the result is still an enumerator, whose Next answers false at once.
    RCPtr<IEnum> EnumKeys(const char* section) override { return RCPtr<IEnum>(new CKeyEnum(FindSection(section))); }

    bool Save(IBlock& block) override {
        std::string out;
        uint32_t offset = 0;
        auto put = [&](const std::string& line) {
            const uint32_t size = offset + static_cast<uint32_t>(line.size());
            // Both calls return an error or null. The block is grown to the line's end before the
            // write, and offset moves on only after both succeeded.
            if (block.SetSize(size) || block.Write(offset, line.data(), static_cast<uint32_t>(line.size())))
                return false;
            offset = size;
            return true;
        };
        for (const IniSection& s : m_sections) {
            if (!put(s.comment.empty() ? "[" + s.name + "]\r\n" : "[" + s.name + "] ;" + s.comment + "\r\n"))
                return false;
            for (const IniKey& k : s.keys) {
                std::string line;
                if (k.name.empty()) line = ";" + k.comment + "\r\n";
                else if (!k.comment.empty()) line = k.name + "=" + k.value + " ;" + k.comment + "\r\n";
                else line = k.name + "=" + k.value + "\r\n";
                if (!put(line)) return false;
            }
            // The blank line only separates sections for the reader; loading skips it.
            if (!put("\r\n")) return false;
        }
        return true;
    }

    bool Save(const char* path) override {
        RCPtr<IBlock> block;
        if (FSOpen(block, path, OpenNewFile)) return false;
        // A failed flush counts as a failed save.
        return Save(*block) && !block->Flush();
    }

    bool Load(IBlock& block) override {
        Clear();
        const uint32_t size = block.GetSize();
        std::string text;
        ErrorCat err = nullptr;
        // Read in pieces: after a read error the document holds what was read before it.
        constexpr uint32_t kPiece = 32768;
        // A block of 70000 bytes is read as 32768, 32768 and 4464.
        for (uint32_t at = 0; at < size && !err; at += kPiece) {
            const uint32_t n = size - at < kPiece ? size - at : kPiece;
            const size_t old = text.size();
            text.resize(old + n);
            err = block.Read(at, text.data() + old, n);
            // Drops the piece that failed, whose bytes would otherwise be parsed as text.
            if (err) text.resize(old);
        }
        Parse(text);
        return !err;
    }

    bool Load(const char* path) override {
        RCPtr<IBlock> block;
        if (FSOpen(block, path, OpenRead)) {
            // A file that cannot be opened leaves an empty document, not the previous contents.
            Clear();
            return false;
        }
        return Load(*block);
    }

    // Null text loads as an empty document. Parse copies what it keeps, so the buffer may go after
    // the call.
    bool LoadText(const char* text, uint32_t size) override {
        Clear();
        Parse(std::string_view(text, text ? size : 0));
        return true;
    }

private:
    class CSectionEnum final : public IEnum, public CRefCounted {
    public:
        explicit CSectionEnum(std::list<IniSection>& list) : m_list(list), m_at(list.end()) {}
        bool Next() override {
            // The end position stands for both "not started" and "finished"; m_started tells them
            // apart, so Next keeps answering false after the last section.
            if (!m_started) {
                m_started = true;
                m_at = m_list.begin();
            } else if (m_at != m_list.end()) {
                ++m_at;
            }
            return m_at != m_list.end();
        }
        const char* GetName() override { return m_at != m_list.end() ? m_at->name.c_str() : nullptr; }

    private:
        std::list<IniSection>& m_list;
        std::list<IniSection>::iterator m_at;
        bool m_started = false;
    };

    class CKeyEnum final : public IEnum, public CRefCounted {
    public:
        explicit CKeyEnum(IniSection* section) : m_section(section) {}
        bool Next() override {
            if (!m_section) return false;
            if (!m_started) {
                m_started = true;
                m_at = m_section->keys.begin();
            } else if (m_at != m_section->keys.end()) {
                ++m_at;
            }
            while (m_at != m_section->keys.end() && m_at->name.empty()) ++m_at;  // comment lines
            return m_at != m_section->keys.end();
        }
        const char* GetName() override {
            // m_at belongs to no list before the first Next, so m_started must be tested before
            // the comparison.
            return m_section && m_started && m_at != m_section->keys.end() ? m_at->name.c_str() : nullptr;
        }

    private:
        IniSection* m_section;
        std::list<IniKey>::iterator m_at;
        bool m_started = false;
    };

    IniSection* FindSection(const char* section) {
        // A null section name looks for the section with the empty name.
        auto it = m_index.find(Fold(section ? section : ""));
        return it == m_index.end() ? nullptr : &*it->second.back();
    }

    IniKey* FindKey(const char* section, const char* key) {
        IniSection* s = FindSection(section);
        return s && key ? s->Find(key) : nullptr;
    }

    // The returned pointer stays valid when further sections are added, since list elements do not
    // move; Parse and SetString append keys through it.
    IniSection* AppendSection(std::string_view name, std::string_view comment) {
        m_sections.push_back({std::string(name), std::string(comment), {}, {}});
        m_index[Fold(name)].push_back(std::prev(m_sections.end()));
        return &m_sections.back();
    }

    // The index holds iterators into the section list, so the two are emptied together.
    void Clear() {
        m_index.clear();
        m_sections.clear();
    }

    // Adds to what the document holds; the loading methods call Clear first.
    void Parse(std::string_view text) {
        size_t pos = 0;
        IniLine line;
        // Before the first header every line is ignored; a header that is the text's last line
        // (no line break after it) is not used either.
        IniSection* current = nullptr;
        while (!current) {
            if (!ReadIniLine(text, pos, line)) return;
            if (IsHeader(line.key)) current = AppendSection(line.key.substr(1, line.key.size() - 2), line.comment);
        }
        for (bool more = true; more;) {
            more = ReadIniLine(text, pos, line);
            // Blank lines end here, as does the empty result at the end of the text. A line with
            // only a comment passes and is appended with an empty name.
            if (line.key.empty() && line.comment.empty()) continue;
            if (IsHeader(line.key))
                current = AppendSection(line.key.substr(1, line.key.size() - 2), line.comment);
            else
                current->Append(std::string(line.key), std::string(line.value), std::string(line.comment));
        }
    }

    std::list<IniSection> m_sections;
    // Folded name to the sections of that name, oldest first; no vector in it is left empty.
    std::unordered_map<std::string, std::vector<std::list<IniSection>::iterator>> m_index;
};

}  // namespace

RCPtr<IIni> CreateIni() { return RCPtr<IIni>(new CHashIni); }

RCPtr<IIni> LoadIni(const char* path) {
    RCPtr<IIni> ini = CreateIni();
    // On a failed load the document is dropped, including whatever was read before the error, and
    // the caller gets a null pointer.
    return ini->Load(path) ? ini : RCPtr<IIni>();
}

}  // namespace QAR
