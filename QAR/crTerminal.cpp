#include "QAR/crTerminal.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <vector>

#include "Platform/Sys/sysThread.h"
#include "QAR/crHooks.h"
#include "QAR/crSync.h"

namespace QAR {

namespace {

// Record kinds and their packed lengths (kind byte plus 32-bit little-endian words).
constexpr uint8_t kKindKey = 0, kKindMouse = 1, kKindSystem = 2;
constexpr size_t kKeyRecord = 13, kMouseRecord = 17, kSystemRecord = 5;

struct TerminalState {
    CriticalSection lock;  // recursive: dispatch re-enters it per event
    std::vector<Terminal::Target*> targets;
    std::vector<uint8_t> queue;
    std::unordered_map<int32_t, uint8_t> keyState;  // logic thread only
};

TerminalState& State() {
    static TerminalState state;
    return state;
}

std::atomic<uint32_t> g_logicThreadId{0};
std::atomic<Terminal::SystemKeyStateQuery> g_systemKeyState{nullptr};

void PutWord(uint8_t* out, int32_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v >> 16);
    out[3] = static_cast<uint8_t>(v >> 24);
}

int32_t GetWord(const uint8_t* in) {
    return static_cast<int32_t>(uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 |
                                uint32_t(in[3]) << 24);
}

void Append(uint8_t kind, const int32_t* words, size_t count) {
    uint8_t record[kMouseRecord];
    record[0] = kind;
    for (size_t i = 0; i < count; ++i) PutWord(record + 1 + 4 * i, words[i]);
    TerminalState& s = State();
    ScopedLock guard(s.lock);
    s.queue.insert(s.queue.end(), record, record + 1 + 4 * count);
}

// Calls one handler of every target in order until one consumes the event. Indexing (rather than
// iterating) keeps this sound when a handler destroys a target, which removes it from the list.
template <typename Call>
int32_t CallTargets(Call call) {
    TerminalState& s = State();
    for (size_t i = 0; i < s.targets.size(); ++i) {
        if (call(s.targets[i]) == 0) return 0;
    }
    return 1;
}

using KeyNameTable = std::unordered_map<std::string, int32_t>;

KeyNameTable BuildKeyNames() {
    KeyNameTable t;
    for (int32_t c = 'A'; c <= 'Z'; ++c) {
        t[std::string(1, static_cast<char>(c))] = c;
        t[std::string(1, static_cast<char>(c - 'A' + 'a'))] = c;
    }
    for (int32_t c = '0'; c <= '9'; ++c) t[std::string(1, static_cast<char>(c))] = c;
    for (int32_t i = 1; i <= 24; ++i) t["F" + std::to_string(i)] = 111 + i;
    for (int32_t i = 0; i <= 9; ++i) t["NUMPAD" + std::to_string(i)] = 96 + i;
    static const struct {
        const char* name;
        int32_t key;
    } kNamed[] = {
        {"LBUTTON", 1},     {"RBUTTON", 2},      {"CONTROLBREAK", 3}, {"MBUTTON", 4},
        {"BACKSPACE", 8},   {"TAB", 9},          {"CLEAR", 12},       {"RETURN", 13},
        {"ENTER", 13},      {"SHIFT", 16},       {"CONTROL", 17},     {"ALT", 18},
        {"PAUSE", 19},      {"CAPITAL", 20},     {"CAPSLOCK", 20},    {"ESC", 27},
        {"SPACE", 32},      {" ", 32},           {"PAGEUP", 33},      {"PAGEDOWN", 34},
        {"END", 35},        {"HOME", 36},        {"LEFT", 37},        {"UP", 38},
        {"RIGHT", 39},      {"DOWN", 40},        {"SELECT", 41},      {"EXECUTE", 43},
        {"SNAPSHOT", 44},   {"INSERT", 45},      {"DELETE", 46},      {"HELP", 47},
        {"NUMPAD*", 106},   {"MULTIPLY", 106},   {"NUMPAD+", 107},    {"ADD", 107},
        {"NUMPADENTER", 108}, {"SEPARATOR", 108}, {"NUMPAD-", 109},   {"SUBTRACT", 109},
        {"NUMPAD.", 110},   {"DECIMAL", 110},    {"NUMPAD/", 111},    {"DIVIDE", 111},
        {"NUMLOCK", 144},   {"SCROLL", 145},     {"LSHIFT", 160},     {"RSHIFT", 161},
        {"LCTRL", 162},     {"LCONTROL", 162},   {"RCTRL", 163},      {"RCONTROL", 163},
        {"LALT", 164},      {"RALT", 165},
        {"SEMICOLON", 186}, {":", 186},          {";", 186},
        {"EQUALS", 187},    {"PLUS", 187},       {"+", 187},          {"=", 187},
        {"COMMA", 188},     {"<", 188},          {",", 188},
        {"MINUS", 189},     {"_", 189},          {"-", 189},
        {"DOT", 190},       {">", 190},          {".", 190},
        {"SLASH", 191},     {"?", 191},          {"/", 191},
        {"TILDE", 192},     {"~", 192},
        {"OPENSQ", 219},    {"{", 219},          {"[", 219},
        {"BACKSLASH", 220}, {"|", 220},          {"\\", 220},
        {"CLOSESQ", 221},   {"}", 221},          {"]", 221},
        {"QUOTE", 222},     {"\"", 222},         {"'", 222},
    };
    for (const auto& n : kNamed) t[n.name] = n.key;
    return t;
}

}  // namespace

namespace Terminal {

Target::~Target() {
    TerminalState& s = State();
    ScopedLock guard(s.lock);
    for (auto it = s.targets.begin(); it != s.targets.end(); ++it) {
        if (*it == this) {
            s.targets.erase(it);
            break;
        }
    }
}

int32_t Target::OnKey(const KeyEvent&) { return 1; }
int32_t Target::OnMouse(const MouseEvent&) { return 1; }
int32_t Target::OnSystem(int32_t) { return 1; }

void AddTarget(Target* target) {
    TerminalState& s = State();
    ScopedLock guard(s.lock);
    s.targets.push_back(target);
}

void ClearTargets() {
    TerminalState& s = State();
    ScopedLock guard(s.lock);
    s.targets.clear();
}

void QueueKeyEvent(int32_t type, int32_t virtualKey, uint16_t character, uint8_t repeat) {
    const int32_t words[] = {type, virtualKey, int32_t(character) | int32_t(repeat) << 16};
    Append(kKindKey, words, 3);
}

void QueueMouseEvent(int32_t type, int32_t x, int32_t y, int32_t wheel) {
    const int32_t words[] = {type, x, y, wheel};
    Append(kKindMouse, words, 4);
}

void QueueSystemEvent(int32_t code) {
    const int32_t words[] = {code};
    Append(kKindSystem, words, 1);
}

void DispatchEvents() {
    TerminalState& s = State();
    ScopedLock guard(s.lock);
    const size_t end = s.queue.size();
    size_t at = 0;
    uint8_t record[kMouseRecord];
    while (at < end) {
        // Copy each record out: a handler may queue more events, which can move the buffer.
        const uint8_t kind = s.queue[at];
        const size_t length = kind == kKindKey     ? kKeyRecord
                              : kind == kKindMouse ? kMouseRecord
                              : kind == kKindSystem ? kSystemRecord
                                                    : 1;
        if (length > end - at) break;
        std::memcpy(record, s.queue.data() + at, length);
        at += length;
        if (kind == kKindKey) {
            const int32_t packed = GetWord(record + 9);
            const KeyEvent event{GetWord(record + 1), GetWord(record + 5),
                                 static_cast<uint16_t>(packed & 0xFFFF),
                                 static_cast<uint8_t>((packed >> 16) & 0xFF)};
            DispatchKeyEvent(event);
            // The table follows every key event, consumed or not, so queries agree with the keys.
            if (event.type == kKeyDown)
                s.keyState[event.virtualKey] = 1;
            else if (event.type == kKeyUp)
                s.keyState[event.virtualKey] = 0;
        } else if (kind == kKindMouse) {
            const MouseEvent event{GetWord(record + 1), GetWord(record + 5), GetWord(record + 9),
                                   GetWord(record + 13)};
            DispatchMouseEvent(event);
        } else if (kind == kKindSystem) {
            const int32_t code = GetWord(record + 1);
            if (code == kSystemInactivate) s.keyState.clear();
            DispatchSystemEvent(code);
        }
    }
    s.queue.clear();
}

int32_t DispatchKeyEvent(const KeyEvent& event) {
    GameLockScope gameLock;
    ScopedLock guard(State().lock);
    return CallTargets([&](Target* t) { return t->OnKey(event); });
}

int32_t DispatchMouseEvent(const MouseEvent& event) {
    GameLockScope gameLock;
    ScopedLock guard(State().lock);
    return CallTargets([&](Target* t) { return t->OnMouse(event); });
}

int32_t DispatchSystemEvent(int32_t code) {
    return CallTargets([&](Target* t) { return t->OnSystem(code); });
}

void SetLogicThreadId(uint32_t threadId) { g_logicThreadId.store(threadId); }

void SetSystemKeyStateQuery(SystemKeyStateQuery query) { g_systemKeyState.store(query); }

const KeyNameTable& GetVirtualKeyNameTable() {
    static const KeyNameTable table = BuildKeyNames();
    return table;
}

}  // namespace Terminal

int32_t GetVirtualKeyState(int32_t virtualKey) {
    const uint32_t logic = g_logicThreadId.load();
    if (logic != 0 && logic == Sys::CurrentThreadId()) {
        const auto& keys = State().keyState;
        const auto it = keys.find(virtualKey);
        if (it != keys.end()) return it->second;
    }
    const Terminal::SystemKeyStateQuery query = g_systemKeyState.load();
    const int16_t system = query ? query(virtualKey) : 0;
    return (system & 0x8000) ? (int32_t(uint16_t(system)) | 1) : int32_t(uint16_t(system));
}

void InitVirtualKeyNames() { Terminal::GetVirtualKeyNameTable(); }

std::string GetVirtualKeyNames(int32_t virtualKey) {
    std::string names;
    for (const auto& [name, key] : Terminal::GetVirtualKeyNameTable()) {
        if (key != virtualKey) continue;
        if (!names.empty()) names += ',';
        names += name;
    }
    return names;
}

int32_t GetVirtualKeyByName(const char* name) {
    if (name == nullptr || name[0] == '\0') return 0;
    std::string key(name);
    if (key.size() >= 2)
        for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto& table = Terminal::GetVirtualKeyNameTable();
    const auto it = table.find(key);
    return it == table.end() ? 0 : it->second;
}

}  // namespace QAR
