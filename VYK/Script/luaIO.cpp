// The host io library: file handles over blocks of the root file system.
#include "VYK/Script/luaIO.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "QAR/crBytes.h"
#include "QAR/crDebug.h"
#include "QAR/crStrID.h"
#include "QAR/crString.h"
#include "QAR/crSync.h"
#include "QAR/fsFileSystem.h"
#include "QAR/fsUtil.h"
#include "QAR/locTranslate.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/Script/luaOS.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"

namespace VYK {

namespace {

constexpr char kHandleType[] = "TFileHandle";
// The io functions hold the handle metatable as their one upvalue; the current files live in it.
constexpr int kMetatable = lua_upvalueindex(1);
constexpr uint32_t kLineChunk = 0x7FFF;
constexpr uint32_t kReadChunk = 0x8000;
constexpr uint32_t kNumberWindow = 128;

// The payload of a "TFileHandle" userdata. The block carries one counted reference while open.
struct FileHandle {
    QAR::IBlock* block;
    uint32_t position;
    uint8_t text;  // "t" in the mode: CR LF also ends a line
};

// ---- handles ----

FileHandle* ToHandle(lua_State* L, int idx) {
    void* p = lua_touserdata(L, idx);
    if (!p || !lua_getmetatable(L, idx)) return nullptr;
    luaL_getmetatable(L, kHandleType);
    const bool ours = lua_rawequal(L, -1, -2);
    lua_pop(L, 2);
    return ours ? static_cast<FileHandle*>(p) : nullptr;
}

// The open handle at idx; argument errors name argument argNum.
FileHandle* CheckFile(lua_State* L, int idx, int argNum) {
    FileHandle* f = ToHandle(L, idx);
    if (!f) luaL_argerror(L, argNum, "bad file");
    if (!f->block) luaL_argerror(L, argNum, "attempt to use a closed file");
    return f;
}

// Pushes a new closed handle.
FileHandle* NewHandle(lua_State* L) {
    auto* f = static_cast<FileHandle*>(lua_newuserdata(L, sizeof(FileHandle)));
    f->block = nullptr;
    f->position = 0;
    f->text = 0;
    luaL_getmetatable(L, kHandleType);
    lua_setmetatable(L, -2);
    return f;
}

QAR::ErrorCat OpenBlock(FileHandle* f, const char* path, uint32_t flags) {
    QAR::RCPtr<QAR::IBlock> block;
    if (QAR::ErrorCat err = QAR::FSOpen(block, path, flags)) return err;
    f->block = block.Get();
    f->block->AddRef();
    return nullptr;
}

void CloseHandle(FileHandle* f) {
    if (f->block) f->block->Release();
    f->block = nullptr;
    f->position = 0;
}

// Opens path with a mode text into a new handle on the stack.
QAR::ErrorCat OpenWithMode(lua_State* L, const char* path, const char* mode) {
    FileHandle* f = NewHandle(L);
    if (QAR::ErrorCat err = OpenBlock(f, path, ParseOpenMode(mode))) return err;
    f->position = std::strchr(mode, 'a') ? f->block->GetSize() : 0;
    f->text = std::strchr(mode, 't') ? 1 : 0;
    return nullptr;
}

QAR::ErrorCat FlushRoot() {
    QAR::RCPtr<QAR::IFileSystem> root;
    QAR::GetRootFS(root);
    QAR::FSLockScope guard;
    return root ? root->Flush() : QAR::RaiseError(QAR::Err::PathNotFound, "no root file system");
}

// ---- reading ----

// Outcome of one read format: a value pushed, a failure (one value to be replaced by nil), or an
// error that pushed nil and its text.
enum class ReadResult { Ok, Fail, Error };

uint32_t BytesLeft(FileHandle* f) {
    const uint32_t size = f->block->GetSize();
    return f->position < size ? size - f->position : 0;
}

// Where the line ends in the chunk and how long its end mark is; false when it holds no end.
bool FindLineEnd(const char* chunk, uint32_t n, bool text, uint32_t& at, uint32_t& markLength) {
    if (text) {
        if (const void* p = memmem(chunk, n, "\r\n", 2)) {
            at = uint32_t(static_cast<const char*>(p) - chunk);
            markLength = 2;
            return true;
        }
    }
    for (char mark : {'\n', '\r'}) {
        if (const void* p = std::memchr(chunk, mark, n)) {
            at = uint32_t(static_cast<const char*>(p) - chunk);
            markLength = 1;
            return true;
        }
    }
    return false;
}

ReadResult ReadLine(lua_State* L, FileHandle* f) {
    if (BytesLeft(f) == 0) {
        lua_pushnil(L);
        return ReadResult::Fail;
    }
    std::string line;
    std::vector<char> chunk(kLineChunk);
    for (;;) {
        const uint32_t n = std::min(BytesLeft(f), kLineChunk);
        if (n == 0) break;
        if (QAR::ErrorCat err = f->block->Read(f->position, chunk.data(), n)) {
            PushFailure(L, err);  // a handle that cannot read says why instead of ending the line
            return ReadResult::Error;
        }
        uint32_t at = 0, markLength = 0;
        if (FindLineEnd(chunk.data(), n, f->text != 0, at, markLength)) {
            line.append(chunk.data(), at);
            f->position += at + markLength;
            lua_pushlstring(L, line.data(), line.size());
            return ReadResult::Ok;
        }
        line.append(chunk.data(), n);
        f->position += n;
        if (n < kLineChunk) break;  // the last line, without an end mark
    }
    lua_pushlstring(L, line.data(), line.size());
    return line.empty() ? ReadResult::Fail : ReadResult::Ok;
}

// Up to count bytes; all of the rest for "*a", which fails only when the file cannot be read (an
// empty string there would hide the failure as an empty file).
ReadResult ReadChars(lua_State* L, FileHandle* f, uint32_t count, bool all) {
    const uint32_t want = std::min(count, BytesLeft(f));
    std::string out(want, '\0');
    uint32_t done = 0;
    while (done < want) {
        const uint32_t n = std::min(want - done, kReadChunk);
        if (QAR::ErrorCat err = f->block->Read(f->position, out.data() + done, n)) {
            if (done > 0) break;  // what was read is returned; the next read reports the failure
            PushFailure(L, err);
            return ReadResult::Error;
        }
        done += n;
        f->position += n;
    }
    out.resize(done);
    lua_pushlstring(L, out.data(), out.size());
    return all || done == count || done > 0 ? ReadResult::Ok : ReadResult::Fail;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal integer: white space, an optional sign and digits, read from a window of 128 bytes.
// The position moves past everything the number took, so a loop of reads always ends; text that
// holds no digits is a failure and moves nothing. Values beyond 32 bits stick at the limits.
ReadResult ReadNumber(lua_State* L, FileHandle* f) {
    const uint32_t n = std::min(BytesLeft(f), kNumberWindow);
    char window[kNumberWindow];
    if (n == 0) {
        lua_pushnil(L);
        return ReadResult::Fail;
    }
    if (QAR::ErrorCat err = f->block->Read(f->position, window, n)) {
        PushFailure(L, err);
        return ReadResult::Error;
    }
    uint32_t i = 0;
    while (i < n && QAR::IsSpaceAscii(window[i])) ++i;
    bool negative = false;
    if (i < n && (window[i] == '+' || window[i] == '-')) negative = window[i++] == '-';
    const uint32_t digits = i;
    int64_t magnitude = 0;
    constexpr int64_t kLimit = int64_t(1) << 31;
    for (; i < n && IsDigit(window[i]); ++i) magnitude = std::min(magnitude * 10 + (window[i] - '0'), kLimit);
    if (i == digits) {
        lua_pushnil(L);
        return ReadResult::Fail;
    }
    f->position += i;
    lua_pushinteger(L, lua_Integer(negative ? -magnitude : std::min(magnitude, kLimit - 1)));
    return ReadResult::Ok;
}

// Format 0: the empty string while a byte is left, else a failure. Moves nothing.
ReadResult TestEof(lua_State* L, FileHandle* f) {
    char byte;
    if (BytesLeft(f) == 0 || f->block->Read(f->position, &byte, 1)) {
        lua_pushnil(L);
        return ReadResult::Fail;
    }
    lua_pushliteral(L, "");
    return ReadResult::Ok;
}

ReadResult ReadFormat(lua_State* L, FileHandle* f, int arg) {
    if (lua_type(L, arg) == LUA_TNUMBER) {
        const lua_Integer n = lua_tointeger(L, arg);
        // A negative count reads as a very large one: the rest of the file.
        return n == 0 ? TestEof(L, f) : ReadChars(L, f, uint32_t(n), false);
    }
    const char* format = luaL_checkstring(L, arg);
    luaL_argcheck(L, format[0] == '*', arg, "invalid option");
    switch (format[1]) {
    case 'a':
        return ReadChars(L, f, UINT32_MAX, true);
    case 'l':
        return ReadLine(L, f);
    case 'n':
        return ReadNumber(L, f);
    case 'w':
        luaL_error(L, "obsolete option `*w' to `read'");
    default:
        luaL_argerror(L, arg, "invalid format");
    }
    return ReadResult::Fail;
}

// Reads the formats from argument first on; without any, one line.
int ReadValues(lua_State* L, FileHandle* f, int first) {
    const int top = lua_gettop(L);
    if (top < first) {
        if (ReadLine(L, f) != ReadResult::Ok) {
            lua_pop(L, 1);
            lua_pushnil(L);
        }
        return 1;
    }
    luaL_checkstack(L, top - first + LUA_MINSTACK, "too many arguments");
    for (int arg = first; arg <= top; ++arg) {
        const ReadResult r = ReadFormat(L, f, arg);
        if (r == ReadResult::Error) break;
        if (r == ReadResult::Fail) {
            lua_pop(L, 1);
            lua_pushnil(L);
            break;
        }
    }
    return lua_gettop(L) - top;
}

// ---- writing ----

int WriteValues(lua_State* L, FileHandle* f, int first) {
    const int top = lua_gettop(L);
    for (int arg = first; arg <= top; ++arg) {
        char number[16];
        const char* data;
        size_t length;
        if (lua_type(L, arg) == LUA_TNUMBER) {
            length = size_t(snprintf(number, sizeof number, "%d", int(lua_tointeger(L, arg))));
            data = number;
        } else {
            data = luaL_checklstring(L, arg, &length);
        }
        if (length > UINT32_MAX - f->position)
            return PushFailure(L, QAR::RaiseError(QAR::Err::DiskFull, "a file ends at 4 GiB"));
        const uint32_t size = f->block->GetSize();
        const uint32_t end = f->position + uint32_t(length);
        if (end > size) {
            if (QAR::ErrorCat err = f->block->SetSize(end)) return PushFailure(L, err);
            // Grown space before the position would hold whatever the block had there: zero it.
            static const char kZeros[kReadChunk] = {};
            for (uint32_t at = size; at < f->position;) {
                const uint32_t n = std::min(f->position - at, kReadChunk);
                if (QAR::ErrorCat err = f->block->Write(at, kZeros, n)) return PushFailure(L, err);
                at += n;
            }
        }
        if (length > 0) {
            if (QAR::ErrorCat err = f->block->Write(f->position, data, uint32_t(length))) return PushFailure(L, err);
        }
        f->position = end;
    }
    lua_pushboolean(L, 1);
    return 1;
}

// ---- lines ----

int LinesIterator(lua_State* L) {
    FileHandle* f = static_cast<FileHandle*>(lua_touserdata(L, lua_upvalueindex(2)));
    if (!f || !f->block) luaL_error(L, "file is already closed");
    if (ReadLine(L, f) == ReadResult::Ok) return 1;
    if (lua_toboolean(L, lua_upvalueindex(3))) CloseHandle(f);
    return 0;
}

// Pushes an iterator over the file at idx.
void PushLinesIterator(lua_State* L, int idx, bool closeAtEnd) {
    luaL_getmetatable(L, kHandleType);
    lua_pushvalue(L, idx);
    lua_pushboolean(L, closeAtEnd);
    lua_pushcclosure(L, LinesIterator, 3);
}

// Reports a failed parse of an engine-style call (which then returns no results).
bool Reported(lua_State* L, const char* message) {
    if (message) ReportLuaError(L, message, 1);
    return message != nullptr;
}

// ---- the io table ----

int io_open(lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    const char* mode = luaL_optstring(L, 2, "r");
    if (QAR::ErrorCat err = OpenWithMode(L, path, mode)) return PushFailure(L, err);
    return 1;
}

// io.input and io.output: query or replace the current file.
int SetCurrentFile(lua_State* L, const char* field, const char* mode) {
    if (!lua_isnoneornil(L, 1)) {
        if (lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER) {
            const char* path = lua_tostring(L, 1);
            if (QAR::ErrorCat err = OpenWithMode(L, path, mode)) {
                QAR_LOG(QAR::Cat::Debug, "oops");
                luaL_argerror(L, 1, lua_pushfstring(L, "%s: %s", path, err));
            }
        } else {
            CheckFile(L, 1, 1);
            lua_pushvalue(L, 1);
        }
        lua_setfield(L, kMetatable, field);
    }
    lua_getfield(L, kMetatable, field);
    return 1;
}

int io_input(lua_State* L) { return SetCurrentFile(L, "_input", "r"); }
int io_output(lua_State* L) { return SetCurrentFile(L, "_output", "w"); }

// The current file of a field, checked; it is pushed on top of the stack.
FileHandle* CurrentFile(lua_State* L, const char* field) {
    lua_getfield(L, kMetatable, field);
    return CheckFile(L, lua_gettop(L), 1);
}

int io_close(lua_State* L) {
    FileHandle* f = lua_isnone(L, 1) ? CurrentFile(L, "_output") : CheckFile(L, 1, 1);
    CloseHandle(f);
    lua_pushboolean(L, 1);
    return 1;
}

int io_read(lua_State* L) {
    FileHandle* f = CurrentFile(L, "_input");
    lua_insert(L, 1);  // the file below the formats, so they are arguments 2..n as for the method
    return ReadValues(L, f, 2);
}

int io_write(lua_State* L) {
    FileHandle* f = CurrentFile(L, "_output");
    lua_insert(L, 1);
    return WriteValues(L, f, 2);
}

int io_lines(lua_State* L) {
    if (lua_isnoneornil(L, 1)) {
        CurrentFile(L, "_input");
        PushLinesIterator(L, lua_gettop(L), false);
        return 1;
    }
    const char* path = luaL_checkstring(L, 1);
    FileHandle* f = NewHandle(L);
    if (QAR::ErrorCat err = OpenBlock(f, path, QAR::OpenSharedRead)) luaL_argerror(L, 1, err.Text());
    PushLinesIterator(L, lua_gettop(L), true);
    return 1;
}

int io_flush(lua_State* L) {
    CurrentFile(L, "_output");
    return PushOutcome(L, FlushRoot());
}

int io_type(lua_State* L) {
    luaL_checkany(L, 1);
    FileHandle* f = ToHandle(L, 1);
    if (!f) lua_pushnil(L);
    else if (f->block) lua_pushliteral(L, "file");
    else lua_pushliteral(L, "closed file");
    return 1;
}

int io_popen(lua_State* L) { luaL_error(L, "`popen' not supported"); }
int io_tmpfile(lua_State* L) { luaL_error(L, "`tmpfile' not supported"); }

// The files of the whole tree whose names match, in the order of the tree walk. The walk also
// stands on every folder once its content is done; a script asking for the files of a tree wants
// no folders among them (the mode "folders" is there for those).
QAR::ErrorCat ListTreeFiles(const std::string& folder, const char* pattern, std::vector<std::string>& out) {
    QAR::RCPtr<QAR::FS::IEnum> e;
    QAR_CHECK(QAR::CreateFolderEnum(e, folder.c_str()));
    while (e->IsValid()) {
        if (!(e->GetAttributes() & QAR::FS::faDirectory) && QAR::WildcardMatch(e->GetName(), pattern))
            out.emplace_back(e->GetFullPath());
        QAR_CHECK(e->Next());
    }
    return nullptr;
}

int io_listfiles(lua_State* L) {
    const char* path = nullptr;
    const char* pattern = "*";
    const char* mode = "recursive";
    const int count = lua_gettop(L);
    const char* message = count == 1   ? LuaParams<const char*>::Parse(L, path).message
                          : count == 2 ? LuaParams<const char*, const char*>::Parse(L, path, pattern).message
                                       : LuaParams<const char*, const char*, const char*>::Parse(L, path, pattern, mode).message;
    if (Reported(L, message)) return 0;
    std::string folder = path;
    if (!folder.empty() && folder.back() == '/') folder.pop_back();
    std::vector<std::string> paths;
    QAR::ErrorCat err;
    if (std::strcmp(mode, "recursive") == 0) {
        err = ListTreeFiles(folder, pattern, paths);
    } else {
        err = QAR::FSListFiles(folder.c_str(), paths, pattern);
        if (!err && std::strcmp(mode, "folders") == 0) {
            std::erase_if(paths, [](const std::string& path) {
                uint32_t attributes = 0;
                return QAR::FSGetAttributes(attributes, path.c_str()) || !(attributes & QAR::FS::faDirectory);
            });
        }
    }
    if (err) return PushFailure(L, err);
    lua_createtable(L, int(paths.size()), 0);
    for (size_t i = 0; i < paths.size(); ++i) {
        lua_pushlstring(L, paths[i].data(), paths[i].size());
        lua_rawseti(L, -2, int(i + 1));
    }
    return 1;
}

int io_exists(lua_State* L) {
    lua_pushboolean(L, QAR::FSExists(luaL_checkstring(L, 1)));
    return 1;
}

int io_createpath(lua_State* L) { return PushOutcome(L, QAR::FSCreateDirectory(luaL_checkstring(L, 1))); }

// "creation_time" and "modification_time": the 16-byte local time of the file system.
int PushFileTime(lua_State* L, const char* path, const QAR::StrID& key, bool localised) {
    QAR::RCPtr<QAR::IBlock> block;
    if (QAR::ErrorCat err = QAR::FSGetMetadata(path, key, block)) return PushFailure(L, err);
    if (!block) return PushFailure(L, QAR::RaiseError(QAR::Err::FileSystem, "no %s for %s", key.c_str(), path));
    uint8_t bytes[16];
    if (QAR::ErrorCat err = block->Read(0, bytes, sizeof bytes)) return PushFailure(L, err);
    uint16_t fields[8];
    for (int i = 0; i < 8; ++i) fields[i] = QAR::LoadLE16(bytes + i * 2);
    if (localised) {
        QAR::DateTime dt;
        dt.year = fields[0];
        dt.month = fields[1];
        dt.dayOfWeek = fields[2];
        dt.day = fields[3];
        dt.hour = fields[4];
        dt.minute = fields[5];
        dt.second = fields[6];
        dt.milliseconds = fields[7];
        const std::string text = QAR::FormatDateTime(dt);
        lua_pushlstring(L, text.data(), text.size());
    } else {
        char text[64];
        snprintf(text, sizeof text, "%04d-%02d-%02d-%02d-%02d-%02d-%04d", int(fields[0]), int(fields[1]),
                 int(fields[3]), int(fields[4]), int(fields[5]), int(fields[6]), int(fields[7]));
        lua_pushstring(L, text);
    }
    return 1;
}

int io_getmetadata(lua_State* L) {
    const char* path = nullptr;
    const char* key = nullptr;
    bool localised = false;
    const ParseResult parsed = lua_gettop(L) == 2 ? LuaParams<const char*, const char*>::Parse(L, path, key)
                                                  : LuaParams<const char*, const char*, bool>::Parse(L, path, key, localised);
    if (Reported(L, parsed.message)) return 0;
    if (std::strcmp(key, "os_path") == 0) {
        std::string osPath;
        if (QAR::ErrorCat err = QAR::FSGetMetadataString(path, QAR::MetaKeyOSPath(), osPath)) return PushFailure(L, err);
        osPath.resize(std::strlen(osPath.c_str()));
        if (osPath.empty()) return PushFailure(L, QAR::RaiseError(QAR::Err::FileSystem, "no path on disk for %s", path));
        lua_pushlstring(L, osPath.data(), osPath.size());
        return 1;
    }
    if (std::strcmp(key, "creation_time") == 0) return PushFileTime(L, path, QAR::MetaKeyCreationTime(), localised);
    if (std::strcmp(key, "modification_time") == 0)
        return PushFileTime(L, path, QAR::MetaKeyModificationTime(), localised);
    lua_pushnil(L);
    lua_pushfstring(L, "unknown metadata key '%s'", key);
    return 2;
}

// ---- file methods ----

int f_read(lua_State* L) { return ReadValues(L, CheckFile(L, 1, 1), 2); }
int f_write(lua_State* L) { return WriteValues(L, CheckFile(L, 1, 1), 2); }

int f_lines(lua_State* L) {
    CheckFile(L, 1, 1);
    PushLinesIterator(L, 1, false);
    return 1;
}

int f_seek(lua_State* L) {
    static const char* const kWhence[] = {"set", "cur", "end", nullptr};
    FileHandle* f = CheckFile(L, 1, 1);
    const int whence = luaL_checkoption(L, 2, "cur", kWhence);
    const uint32_t offset = uint32_t(luaL_optinteger(L, 3, 0));
    if (whence == 0) f->position = offset;
    else if (whence == 1) f->position += offset;
    else f->position = f->block->GetSize() + offset;
    lua_pushinteger(L, lua_Integer(int32_t(f->position)));
    return 1;
}

int f_flush(lua_State* L) {
    CheckFile(L, 1, 1);
    return PushOutcome(L, FlushRoot());
}

int f_close(lua_State* L) {
    CloseHandle(CheckFile(L, 1, 1));
    lua_pushboolean(L, 1);
    return 1;
}

int f_gc(lua_State* L) {
    if (FileHandle* f = ToHandle(L, 1)) CloseHandle(f);
    return 0;
}

int f_tostring(lua_State* L) {
    FileHandle* f = ToHandle(L, 1);
    if (!f) lua_pushliteral(L, "invalid handle");
    else if (!f->block) lua_pushliteral(L, "file (closed file)");
    else lua_pushfstring(L, "file (%p)", static_cast<void*>(f));
    return 1;
}

const luaL_Reg kIoFunctions[] = {
    {"open", io_open},       {"input", io_input},         {"output", io_output},
    {"close", io_close},     {"read", io_read},           {"write", io_write},
    {"lines", io_lines},     {"flush", io_flush},         {"type", io_type},
    {"popen", io_popen},     {"tmpfile", io_tmpfile},     {"listfiles", io_listfiles},
    {"exists", io_exists},   {"createpath", io_createpath}, {"getmetadata", io_getmetadata},
    {nullptr, nullptr},
};

const luaL_Reg kFileMethods[] = {
    {"flush", f_flush}, {"read", f_read},   {"lines", f_lines},       {"seek", f_seek},
    {"write", f_write}, {"close", f_close}, {"__gc", f_gc},           {"__tostring", f_tostring},
    {nullptr, nullptr},
};

}  // namespace

uint32_t ParseOpenMode(const char* mode) {
    uint32_t flags = 0;
    if (std::strstr(mode, "r+")) flags = QAR::OpenRead | QAR::OpenWrite;
    else if (std::strstr(mode, "r")) flags = QAR::OpenReadWhileWritten;
    if (std::strstr(mode, "w+")) flags |= QAR::OpenRead | QAR::OpenNewFile;
    else if (std::strstr(mode, "w")) flags |= QAR::OpenNewFile;
    // "a" reads as well: a script that appends and then seeks back expects to read what it wrote.
    if (std::strstr(mode, "a")) flags |= QAR::OpenRead | QAR::OpenWrite | QAR::OpenCreate;
    return flags;
}

int OpenHostIoOs(lua_State* L) {
    OpenHostOs(L);
    lua_settop(L, 0);
    luaL_newmetatable(L, kHandleType);
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index");
    luaL_register(L, nullptr, kFileMethods);
    luaI_openlib(L, "io", kIoFunctions, 1);  // the metatable is every function's upvalue
    return 1;
}

}  // namespace VYK
