// Linker map files read for crash reports.
#include "QAR/crParsemap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "Platform/Sys/sysFile.h"
#include "QAR/crString.h"

namespace QAR {

namespace {

// A line is at most this long; longer text is cut into several lines.
constexpr size_t kReadSize = 10239;

// Lines of the map text: each ends at the first CR or LF, and the other half of a CR LF pair
// (in either order) is skipped with it.
class LineReader {
public:
    LineReader(const char* text, size_t size) : m_at(text), m_end(text + size) {}

    // Gives the next line without its line end; the view points into the text, which must outlive
    // it.
    bool Next(std::string_view& line) {
        if (m_at >= m_end) {
            m_atEnd = true;
            return false;
        }
        const size_t available = std::min(size_t(m_end - m_at), kReadSize);
        size_t length = 0;
        while (length < available && m_at[length] != '\r' && m_at[length] != '\n') ++length;
        line = std::string_view(m_at, length);
        const char* next = m_at + length;
        if (length < available) {
            const char first = *next++;
            // Only a different second character belongs to the pair: in LF LF the second ends an
            // empty line of its own, and that line closes a symbol section.
            if (next < m_end && (*next == '\r' || *next == '\n') && *next != first) ++next;
        }
        m_at = next;
        if (m_at >= m_end) m_atEnd = true;
        return true;
    }

    bool AtEnd() const { return m_atEnd; }

private:
    const char* m_at;
    const char* m_end;
    bool m_atEnd = false;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool StartsWithNoCase(std::string_view line, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return line.size() >= n && EqualNoCase(line.substr(0, n), prefix);
}

bool IsEmptyLine(std::string_view line) {
    return std::all_of(line.begin(), line.end(), IsBlank);
}

// Reading one symbol line, field by field.
class Fields {
public:
    explicit Fields(std::string_view line) : m_line(line) {}

    void SkipBlanks() {
        while (m_at < m_line.size() && IsBlank(m_line[m_at])) ++m_at;
    }
    // 1 to 8 hexadecimal digits.
    bool Hex(uint32_t& value) {
        SkipBlanks();
        value = 0;
        size_t digits = 0;
        while (m_at < m_line.size()) {
            const char c = m_line[m_at];
            int d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else break;
            // Eight digits fill the 32 bits; a ninth fails the field rather than pushing the first
            // out.
            if (++digits > 8) return false;
            value = (value << 4) | uint32_t(d);
            ++m_at;
        }
        // Stopping at another character is no failure here, so callers that need the whole word
        // check EndOfWord.
        return digits > 0;
    }
    bool Char(char expected) {
        SkipBlanks();
        if (m_at >= m_line.size() || m_line[m_at] != expected) return false;
        ++m_at;
        return true;
    }
    // A word up to the next blank, kept to the room of `out` (the rest of the word is skipped).
    bool Word(char* out, size_t room) {
        SkipBlanks();
        size_t n = 0;
        while (m_at < m_line.size() && !IsBlank(m_line[m_at])) {
            // One place is kept for the final zero, so room must be at least 1.
            if (n + 1 < room) out[n++] = m_line[m_at];
            ++m_at;
        }
        out[n] = '\0';
        return n > 0;
    }
    bool EndOfWord() const { return m_at >= m_line.size() || IsBlank(m_line[m_at]); }
    void Skip(size_t count) { m_at = std::min(m_line.size(), m_at + count); }
    // The rest of the line without surrounding blanks, kept to the room of `out`.
    void Rest(char* out, size_t room) {
        SkipBlanks();
        size_t end = m_line.size();
        while (end > m_at && IsBlank(m_line[end - 1])) --end;
        const size_t n = std::min(end - m_at, room - 1);
        std::memcpy(out, m_line.data() + m_at, n);
        out[n] = '\0';
    }

private:
    std::string_view m_line;
    size_t m_at = 0;
};

// "<section>:<offset> <name> <address> <5 flag characters> <library and object>"
bool ParseSymbolLine(std::string_view line, TAddress& record) {
    Fields fields(line);
    uint32_t section = 0;
    // "0001:00000010" gives section 1 and offset 0x10; EndOfWord rejects an offset with other
    // characters stuck to it.
    if (!fields.Hex(section) || !fields.Char(':') || !fields.Hex(record.offset) || !fields.EndOfWord()) return false;
    record.section = int32_t(section);
    if (!fields.Word(record.name, sizeof record.name)) return false;
    if (!fields.Hex(record.address) || !fields.EndOfWord()) return false;
    // The flag field has a fixed width and starts at the blank after the address: in "00401000 f i
    // main.obj" the five characters are " f i ".
    fields.Skip(5);
    fields.Rest(record.library, sizeof record.library);
    return true;
}

// A symbol section: a line under the heading is skipped, records run to an empty line.
bool ParseAddresses(LineReader& reader, MapSymbols& map) {
    std::string_view line;
    if (!reader.Next(line)) return true;
    while (reader.Next(line)) {
        if (IsEmptyLine(line)) return true;
        TAddress record;
        // One unreadable line fails the section, and ParseMapText then drops the whole map.
        if (!ParseSymbolLine(line, record)) return false;
        map.records.push_back(record);
    }
    return true;
}

// A map of a large program runs to tens of megabytes; anything far beyond is not a map.
constexpr uint64_t kMaxMapSize = 512ull << 20;

bool ReadMapFile(const char* path, std::string& text) {
    Sys::File* file = nullptr;
    if (Sys::File::Open(path, Sys::FileRead | Sys::FileShareRead | Sys::FileShareWrite, file) != Sys::FileError::None)
        return false;
    std::unique_ptr<Sys::File> owner(file);
    uint64_t size = 0;
    if (file->GetSize(size) != Sys::FileError::None || size > kMaxMapSize) return false;
    text.resize(size_t(size));
    uint64_t at = 0;
    while (at < size) {
        uint32_t done = 0;
        const uint32_t chunk = uint32_t(std::min<uint64_t>(size - at, 1u << 20));
        // A read may return less than asked. Zero bytes count as failure, or a file that shrank
        // after GetSize could keep this loop running for good.
        if (file->ReadAt(at, text.data() + at, chunk, done) != Sys::FileError::None || done == 0) return false;
        at += done;
    }
    return true;
}

}  // namespace

bool ParseMapText(const char* text, size_t size, MapSymbols& map) {
    map = MapSymbols();
    LineReader reader(text, size);
    std::string_view line;
    while (reader.Next(line)) {
        // Lines outside these two kinds of section are passed over, so a text without them parses
        // into an empty map.
        if (StartsWithNoCase(line, "  Address ") || StartsWithNoCase(line, " Static symbols")) {
            if (!ParseAddresses(reader, map)) {
                map = MapSymbols();
                return false;
            }
        }
    }
    if (!reader.AtEnd()) return false;
    // byAddress holds pointers into records, so it is filled only after the last record is added;
    // records must not change afterwards.
    map.byAddress.reserve(map.records.size());
    for (const TAddress& record : map.records) map.byAddress.push_back(&record);
    // The sort is stable, so symbols at one address keep their order in the file.
    std::stable_sort(map.byAddress.begin(), map.byAddress.end(),
                     [](const TAddress* a, const TAddress* b) { return a->address < b->address; });
    map.parsed = true;
    return true;
}

bool ParseMap(const char* path, MapSymbols& map) {
    // Cleared first, so a failure to read the file leaves no symbols from an earlier map.
    map = MapSymbols();
    if (!path || !*path) return false;
    std::string text;
    if (!ReadMapFile(path, text)) return false;
    return ParseMapText(text.data(), text.size(), map);
}

const TAddress* FindMapSymbol(const MapSymbols& map, uint32_t address) {
    const auto& sorted = map.byAddress;
    // The address must lie between the first and the last symbol's start; this also keeps it - 1
    // below inside the list.
    if (sorted.empty() || address < sorted.front()->address || address > sorted.back()->address) return nullptr;
    auto it = std::upper_bound(sorted.begin(), sorted.end(), address,
                               [](uint32_t a, const TAddress* record) { return a < record->address; });
    // upper_bound gives the first symbol past the address, so the one before it is the nearest at
    // or below: with symbols at 0x10, 0x20 and 0x30, 0x25 finds 0x20.
    return *(it - 1);
}

std::string PlainMapName(const char* name) {
    if (*name == '?') ++name;
    // "?Draw@Map@@QAEXXZ" gives "Draw"; a name without '@' is kept whole.
    const char* at = std::strchr(name, '@');
    return at ? std::string(name, size_t(at - name)) : std::string(name);
}

std::string UndecorateMapName(const char* name) {
    if (*name == '?') ++name;
    const char* at = std::strchr(name, '@');
    std::string function = at ? std::string(name, size_t(at - name)) : std::string(name);
    std::string result;
    // Two '@' in a row mean no scope. Otherwise the text up to the next '@' is the scope:
    // "?Draw@Map@@QAEXXZ" gives "Map::Draw", and any outer scopes are left out.
    if (at && at[1] != '\0' && at[1] != '@') {
        const char* scope = at + 1;
        const char* scopeEnd = std::strchr(scope, '@');
        size_t length = scopeEnd ? size_t(scopeEnd - scope) : std::strlen(scope);
        // 117 characters and "::" leave at least 8 of the 127 for the function's name.
        result.assign(scope, std::min<size_t>(length, 117));
        result += "::";
    }
    result += function;
    if (result.size() > 127) result.resize(127);
    return result;
}

bool FormatMapSymbol(const TAddress& record, uint32_t address, std::string& out) {
    // No text for symbols outside section 1 or for an address exactly at the symbol's start; out
    // is then unchanged.
    if (record.section != 1 || record.address == address) return false;
    char text[320];
    // The offset is an unsigned difference, so the record must start at or before the address, as
    // FindMapSymbol's does: 0x00401010 in a symbol at 0x00401000 prints +0x0010. Longer text is
    // cut at 319 characters.
    std::snprintf(text, sizeof text, "%08x %s+0x%04x (%s)", address, UndecorateMapName(record.name).c_str(),
                  address - record.address, record.library);
    out = text;
    return true;
}

}  // namespace QAR
