// The registry store over one ini-style file. Every operation reads the file afresh and a change
// writes it whole (to a temporary file renamed over the old one), so the file is never seen half
// written and what another process stored is never lost to a stale copy. Registry traffic is a
// handful of calls at start, so the cost does not matter.
//
// File layout:
//   [HKEY_LOCAL_MACHINE\Software\Velorash Games\Solvara3 Demo]
//   "Language"="English"
//   "LastRun"=dword:0000002a
// Inside quotes, \\ \" \n \r and \xHH stand for their bytes. Lines that are not one of these
// forms (or a comment starting with ';' or '#') are skipped; the file is the user's to edit.
#include "Platform/Sys/sysRegistry.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>

#include "Platform/Sys/sysFolders.h"

namespace Sys {

namespace {

constexpr size_t kMaxKeyPart = 255;
constexpr size_t kMaxLine = 1u << 20;  // longer lines in a hand-edited file are skipped

struct Section {
    std::string name;
    std::vector<RegValue> values;
};

using Store = std::vector<Section>;

// An open handle holds only a path, no section data. Each operation looks the path up in a freshly
// loaded store, so a key can vanish while its handle stays open.
struct OpenKey {
    std::string path;
    bool writable;
};

// Guards g_open and g_nextHandle. The public functions take it, and the helpers that touch the
// handle table rely on it being held already; it is not recursive, so they must not lock it again.
std::mutex g_lock;
std::map<RegKey, OpenKey> g_open;
RegKey g_nextHandle = 16;

// Folds A to Z only, whatever the locale; bytes of multi-byte characters compare exactly.
char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool SameKeyName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    return true;
}

// True when `section` is `key` or lies below it.
bool KeyCovers(const std::string& key, const std::string& section) {
    if (section.size() < key.size()) return false;
    if (!SameKeyName(key, section.substr(0, key.size()))) return false;
    // The character after the prefix must be a separator: "Root\Foo" covers "Root\Foo\Bar" but not
    // "Root\Foobar".
    return section.size() == key.size() || section[key.size()] == '\\';
}

Section* FindSection(Store& store, const std::string& key) {
    for (Section& s : store)
        if (SameKeyName(s.name, key)) return &s;
    return nullptr;
}

bool ValidSubkey(const std::string& subkey) {
    size_t partLen = 0;
    // The loop runs one step past the last character so that the final part is checked like the
    // others. "A\B" passes; "A\\B", "\A" and "A\" each hold an empty part and fail.
    for (size_t i = 0; i <= subkey.size(); ++i) {
        if (i == subkey.size() || subkey[i] == '\\') {
            if (partLen == 0 || partLen > kMaxKeyPart) return false;
            partLen = 0;
            continue;
        }
        // Control characters are refused because section names are written to the file without
        // escaping; a newline would split the header line.
        if (static_cast<unsigned char>(subkey[i]) < 0x20) return false;
        ++partLen;
    }
    return true;
}

// ---- reading and writing the file -------------------------------------------------------------

bool ParseQuoted(const std::string& line, size_t& pos, std::string& out) {
    // On success pos ends just behind the closing quote, where ParseValueLine goes on with '=' or
    // the end of the line. On failure pos and out may have been partly advanced, so the caller
    // drops the line.
    if (pos >= line.size() || line[pos] != '"') return false;
    out.clear();
    for (++pos; pos < line.size(); ++pos) {
        char c = line[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (++pos >= line.size()) return false;
        switch (line[pos]) {
            case '\\': out.push_back('\\'); break;
            case '"': out.push_back('"'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 'x': {
                // Both hex digits must lie inside the line. For \x1f the loop computes 1 * 16 + 15
                // = 31, and pos then moves onto the second digit, which the outer loop steps over.
                if (pos + 2 >= line.size()) return false;
                int v = 0;
                for (int k = 1; k <= 2; ++k) {
                    const char h = line[pos + k];
                    int d;
                    if (h >= '0' && h <= '9') d = h - '0';
                    else if (h >= 'a' && h <= 'f') d = h - 'a' + 10;
                    else if (h >= 'A' && h <= 'F') d = h - 'A' + 10;
                    else return false;
                    v = v * 16 + d;
                }
                out.push_back(static_cast<char>(v));
                pos += 2;
                break;
            }
            default: return false;
        }
    }
    return false;
}

// The counterpart of ParseQuoted: each escape written here is one it reads back. Line breaks must
// be escaped because Load splits the file at them before looking at quotes.
void WriteQuoted(std::string& out, const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            out.push_back('\\');
            out.push_back(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (u < 0x20) {
            out += "\\x";
            // The two nibbles give the digits: a tab, 9, becomes \x09.
            out.push_back(hex[u >> 4]);
            out.push_back(hex[u & 15]);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
}

bool ParseDword(const std::string& text, uint32_t& out) {
    // Eight hex digits fill 32 bits exactly, so the limit rules out overflow. Shorter numbers are
    // accepted: "2a" gives 2 * 16 + 10 = 42, the same as "0000002a".
    if (text.empty() || text.size() > 8) return false;
    uint32_t v = 0;
    for (char h : text) {
        uint32_t d;
        if (h >= '0' && h <= '9') d = static_cast<uint32_t>(h - '0');
        else if (h >= 'a' && h <= 'f') d = static_cast<uint32_t>(h - 'a' + 10);
        else if (h >= 'A' && h <= 'F') d = static_cast<uint32_t>(h - 'A' + 10);
        else return false;
        v = v * 16 + d;
    }
    out = v;
    return true;
}

// Adds a value only when the whole line parses; a malformed one leaves the section as it was. Save
// writes just what was parsed, so skipped lines and comments do not survive the next change.
void ParseValueLine(const std::string& line, Section& section) {
    size_t pos = 0;
    RegValue value;
    if (!ParseQuoted(line, pos, value.name)) return;
    if (pos >= line.size() || line[pos] != '=') return;
    ++pos;
    if (line.compare(pos, 6, "dword:") == 0) {
        value.type = RegType::Dword;
        if (!ParseDword(line.substr(pos + 6), value.dword)) return;
    } else {
        // Text behind the closing quote makes the line malformed, so it is skipped rather than
        // half understood.
        if (!ParseQuoted(line, pos, value.text) || pos != line.size()) return;
    }
    // A name may stand only once in a key; the first one written wins.
    for (const RegValue& v : section.values)
        if (v.name == value.name) return;
    section.values.push_back(std::move(value));
}

// A missing file is an empty store; a file that exists but cannot be read is a failure.
bool Load(const std::string& path, Store& store) {
    store.clear();
    if (path.empty()) return false;
    FILE* f = std::fopen(path.c_str(), "rb");
    // Only a file that access cannot find either counts as missing. Treating an unreadable file as
    // empty would let the next Save replace its contents.
    if (!f) return access(path.c_str(), F_OK) != 0;
    // Points into the store's vector, which may move its sections when it grows; it is therefore
    // set again right after each push_back.
    Section* current = nullptr;
    std::string line;
    bool tooLong = false;
    for (;;) {
        const int c = std::fgetc(f);
        if (c != EOF && c != '\n') {
            if (line.size() < kMaxLine) line.push_back(static_cast<char>(c));
            else tooLong = true;
            continue;
        }
        // Files edited with CR LF line ends are read the same way, since the CR is dropped before
        // the line's form is tested.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (tooLong || line.empty() || line[0] == ';' || line[0] == '#') {
            // skipped
        } else if (line[0] == '[' && line.back() == ']' && line.size() > 2) {
            const std::string name = line.substr(1, line.size() - 2);
            // A header that repeats an earlier one, in any ASCII case, continues that section, so
            // the next Save writes the two merged.
            current = FindSection(store, name);
            if (!current) {
                store.push_back(Section{name, {}});
                current = &store.back();
            }
        } else if (current) {
            ParseValueLine(line, *current);
        }
        line.clear();
        tooLong = false;
        // Tested after the line is handled, so a last line without a newline still counts.
        if (c == EOF) break;
    }
    // fgetc returns EOF for a read error too. Reporting it keeps a partly read store from being
    // saved over the full one.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool Save(const std::string& path, const Store& store) {
    const size_t slash = path.rfind('/');
    if (path.empty() || slash == std::string::npos || !MakeFolders(path.substr(0, slash)))
        return false;
    std::string text = "; Registry store of the engine: [key] lines, then \"name\"=\"text\" or \"name\"=dword:hex\n";
    for (const Section& s : store) {
        text += "[" + s.name + "]\n";
        for (const RegValue& v : s.values) {
            WriteQuoted(text, v.name);
            text.push_back('=');
            if (v.type == RegType::Dword) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "dword:%08x", v.dword);
                text += buf;
            } else {
                WriteQuoted(text, v.text);
            }
            text.push_back('\n');
        }
    }
    // The temporary file lies in the store's own folder, because rename can replace a file in one
    // step only within one file system.
    std::string temp = path + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // The data is forced to disk before the rename, so the store's name is not given to a file
    // whose contents have yet to arrive there.
    const bool written = done == text.size() && fsync(fd) == 0;
    // close comes first in the condition, so the descriptor is released on every path. After any
    // failure the temporary file is removed and the old store stays in place.
    if (close(fd) != 0 || !written || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

// Serialises read-modify-write cycles of several processes on one store: held on "<store>.lock"
// from the load to the rename. Readers need no lock, since the store is only ever replaced whole.
class StoreFileLock {
public:
    explicit StoreFileLock(const std::string& file) {
        const size_t slash = file.rfind('/');
        if (slash == std::string::npos || !MakeFolders(file.substr(0, slash))) return;
        // The lock lives on a file of its own because Save replaces the store: a lock on the store
        // would stay with the old file while another process locked the new one.
        m_fd = open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd >= 0) flock(m_fd, LOCK_EX);
    }
    ~StoreFileLock() {
        // Closing the only descriptor also gives up the flock.
        if (m_fd >= 0) close(m_fd);
    }
    StoreFileLock(const StoreFileLock&) = delete;
    StoreFileLock& operator=(const StoreFileLock&) = delete;

private:
    int m_fd = -1;
};

// ---- handles ------------------------------------------------------------------------------------

bool HandlePath(RegKey key, std::string* path, bool* writable) {
    // The roots are not in g_open; they are answered here and are writable. For other handles
    // g_lock must be held.
    if (key == kRegLocalMachine || key == kRegCurrentUser) {
        *path = key == kRegLocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
        if (writable) *writable = true;
        return true;
    }
    auto it = g_open.find(key);
    if (it == g_open.end()) return false;
    *path = it->second.path;
    if (writable) *writable = it->second.writable;
    return true;
}

bool IsRoot(const std::string& path) { return path.find('\\') == std::string::npos; }

bool KeyExists(const Store& store, const std::string& path) {
    // A path without a separator is a root, which exists even in an empty store.
    if (IsRoot(path)) return true;
    // A key also exists when only something below it has a section: "[Root\A\B]" alone makes
    // "Root\A" exist.
    for (const Section& s : store)
        if (KeyCovers(path, s.name)) return true;
    return false;
}

// Runs a change on the key's section and writes the store when the change says so.
template <class Change>
bool ChangeValues(RegKey key, Change change) {
    std::lock_guard<std::mutex> guard(g_lock);
    std::string path;
    bool writable = false;
    if (!HandlePath(key, &path, &writable) || !writable) return false;
    const std::string file = RegistryStorePath();
    // Must be taken before Load: a change another process saved between the load and this Save
    // would otherwise be overwritten. It is held until the function returns, after the rename.
    StoreFileLock fileLock(file);
    Store store;
    if (!Load(file, store) || !KeyExists(store, path)) return false;
    Section* section = FindSection(store, path);
    // The key may exist without a section of its own, as a root or as the parent of stored keys.
    // The section added here reaches the file only if the change asks for a save.
    if (!section) {
        store.push_back(Section{path, {}});
        section = &store.back();
    }
    // False from the change means nothing to write, which is still a success for the caller.
    if (!change(section->values)) return true;
    return Save(file, store);
}

}  // namespace

std::string RegistryStorePath() {
    const std::string folder = EngineConfigFolder();
    return folder.empty() ? std::string() : folder + "/registry.ini";
}

bool RegOpenKey(RegKey parent, const char* subkey, bool create, bool writable, RegKey* out) {
    std::lock_guard<std::mutex> guard(g_lock);
    std::string path;
    if (!out || !HandlePath(parent, &path, nullptr)) return false;
    const std::string sub = subkey ? subkey : "";
    // An empty subkey skips ValidSubkey, which would refuse it as an empty part, and opens the
    // parent's own path.
    if (!sub.empty()) {
        if (!ValidSubkey(sub)) return false;
        path += "\\" + sub;
    }
    const std::string file = RegistryStorePath();
    Store store;
    // The first look needs no file lock, so opening an existing key never waits for another
    // process's write.
    if (!Load(file, store)) return false;
    if (!KeyExists(store, path)) {
        if (!create) return false;
        StoreFileLock fileLock(file);
        if (!Load(file, store)) return false;  // again, under the lock
        // Another process may have created the key between the first load and the lock; then there
        // is nothing to save.
        if (!KeyExists(store, path)) {
            store.push_back(Section{path, {}});
            if (!Save(file, store)) return false;
        }
    }
    const RegKey handle = g_nextHandle++;
    // After the highest 32-bit number the counter wraps to 0 and restarts at 16, clear of kRegNone
    // and the two root handles.
    if (g_nextHandle == 0) g_nextHandle = 16;
    g_open[handle] = OpenKey{path, writable};
    *out = handle;
    return true;
}

void RegCloseKey(RegKey key) {
    std::lock_guard<std::mutex> guard(g_lock);
    // Closing a root or an unknown handle erases nothing, since neither is in the map.
    g_open.erase(key);
}

std::string RegKeyPath(RegKey key) {
    std::lock_guard<std::mutex> guard(g_lock);
    std::string path;
    HandlePath(key, &path, nullptr);
    return path;
}

bool RegEnumValues(RegKey key, std::vector<RegValue>* out) {
    std::lock_guard<std::mutex> guard(g_lock);
    out->clear();
    std::string path;
    if (!HandlePath(key, &path, nullptr)) return false;
    Store store;
    if (!Load(RegistryStorePath(), store) || !KeyExists(store, path)) return false;
    // A key that exists only through its subkeys has no section: the list stays empty and the call
    // still succeeds.
    if (Section* s = FindSection(store, path)) *out = std::move(s->values);
    return true;
}

namespace {
// Replaces a value in place, so it keeps its position in the stored order; a new name goes to the
// end.
bool SetValue(RegKey key, RegValue value) {
    return ChangeValues(key, [&](std::vector<RegValue>& values) {
        for (RegValue& old : values)
            if (old.name == value.name) {
                // The same value again leaves the store as it is: no rewrite and no wait for the disk
                // (the game sets its install values on every start).
                if (old.type == value.type && old.text == value.text && old.dword == value.dword) return false;
                old = std::move(value);
                return true;
            }
        values.push_back(std::move(value));
        return true;
    });
}
}  // namespace

bool RegSetString(RegKey key, const char* name, const std::string& text) {
    // The unused dword is 0, as ParseValueLine leaves it for text, so SetValue's comparison can
    // recognise an unchanged value.
    return name && SetValue(key, RegValue{name, RegType::String, text, 0});
}

bool RegSetDword(RegKey key, const char* name, uint32_t value) {
    return name && SetValue(key, RegValue{name, RegType::Dword, {}, value});
}

bool RegDeleteValue(RegKey key, const char* name) {
    if (!name) return false;
    // ChangeValues also returns true when nothing had to change, so this flag tells a deleted
    // value from one that was not there.
    bool found = false;
    const bool ok = ChangeValues(key, [&](std::vector<RegValue>& values) {
        for (size_t i = 0; i < values.size(); ++i)
            if (values[i].name == name) {
                values.erase(values.begin() + static_cast<ptrdiff_t>(i));
                found = true;
                return true;
            }
        return false;
    });
    return ok && found;
}

}  // namespace Sys
