// The folder, path and UTF-8 text functions of the scripts.
#include "VYK/ScriptAPI/luaFolders.h"

#include <langinfo.h>
#include <locale.h>
#include <wctype.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "Platform/Window/winFileDialog.h"
#include "QAR/crError.h"
#include "QAR/crString.h"
#include "QAR/fsFileSystem.h"
#include "QAR/fsNative.h"
#include "QAR/fsUtil.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"
#include "VYK/ScriptAPI/luaLibraries.h"

namespace VYK {

namespace {

int ScriptSetupDirectories(lua_State* L) {
    bool local = false;
    if (ReportIfRefused(LuaParams<bool>::Parse(L, local))) return 0;
    const ShellServices* shell = GetShellServices();
    if (shell && shell->mountUserFolders) (void)shell->mountUserFolders(local);
    return 0;
}

// --- file dialogs ---------------------------------------------------------------------------------
// The texts go whole into the dialog's arguments: a text too long for one is refused, never cut.

// A script string whole, zero bytes included (the filter list is zero-separated).
std::string WholeString(lua_State* L, int index) {
    size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    return text ? std::string(text, length) : std::string();
}

// Shows the dialog from the folder: its path, nothing when cancelled, or nil and the category.
int BrowseFrom(lua_State* L, const char* folder, Window::FileDialog& dialog) {
    QAR::ErrorCat err = nullptr;
    dialog.folder = QAR::MakeOSPath(folder, err);
    std::string path;
    if (!err) {
        switch (Window::ShowFileDialog(dialog, path)) {
        case Window::FileDialogAnswer::Chosen: return PushString(L, path.c_str());
        case Window::FileDialogAnswer::Cancelled: return 0;
        case Window::FileDialogAnswer::TooLong: break;
        }
        err = QAR::RaiseError(QAR::Err::FileSystem, "a dialog text is too long for one argument");
    }
    lua_pushnil(L);
    lua_pushstring(L, err.Text());
    return 2;
}

// folder, filter [, file must exist]: any other count shows the dialog with neither.
int ScriptOpenBrowseDialog(lua_State* L) {
    const char* folder = "";
    const char* filter = "";
    Window::FileDialog dialog;
    const int count = lua_gettop(L);
    if (count == 3 &&
        ReportIfRefused(LuaParams<const char*, const char*, bool>::Parse(L, folder, filter, dialog.mustExist)))
        return 0;
    if (count == 2 && ReportIfRefused(LuaParams<const char*, const char*>::Parse(L, folder, filter))) return 0;
    if (count == 2 || count == 3) dialog.filter = WholeString(L, 2);
    // The file name starts as the filter's first text, the label of its first pair.
    dialog.fileName = filter;
    return BrowseFrom(L, folder, dialog);
}

// folder, filter [, file name]: any other count shows the dialog with none of them.
int ScriptSaveBrowseDialog(lua_State* L) {
    const char* folder = "";
    const char* filter = "";
    const char* name = "";
    Window::FileDialog dialog;
    dialog.save = true;
    dialog.mustExist = false;
    const int count = lua_gettop(L);
    if (count == 3 && ReportIfRefused(LuaParams<const char*, const char*, const char*>::Parse(L, folder, filter, name)))
        return 0;
    if (count == 2 && ReportIfRefused(LuaParams<const char*, const char*>::Parse(L, folder, filter))) return 0;
    if (count == 2 || count == 3) dialog.filter = WholeString(L, 2);
    dialog.fileName = name;
    return BrowseFrom(L, folder, dialog);
}

// The two folder tests ask the machine about the path as the script gives it.
template <bool (*Test)(const char*)>
int ScriptFolderTest(lua_State* L) {
    const char* path = nullptr;
    if (ReportIfRefused(LuaParams<const char*>::Parse(L, path))) return PushBoolean(L, false);
    return PushBoolean(L, Test(path));
}

int ScriptSplitPath(lua_State* L) {
    const char* pathArg = nullptr;
    if (ReportIfRefused(LuaParams<const char*>::Parse(L, pathArg))) return 0;
    const std::string path = pathArg;
    const size_t slash = path.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot >= nameStart;
    const size_t nameEnd = hasExtension ? dot : path.size();
    lua_pushstring(L, slash == std::string::npos ? "" : path.substr(0, slash).c_str());
    lua_pushstring(L, path.substr(nameStart, nameEnd - nameStart).c_str());
    lua_pushstring(L, hasExtension ? path.substr(dot + 1).c_str() : "");
    return 3;
}

int ScriptConvertToOSPath(lua_State* L) {
    const char* path = nullptr;
    if (ReportIfRefused(LuaParams<const char*>::Parse(L, path))) return 0;
    std::string osPath;
    if (QAR::FSGetMetadataString(path, QAR::MetaKeyOSPath(), osPath)) osPath.clear();
    return PushString(L, osPath.c_str());
}

// A missing file falls back to the compressed texture of the same name: only a '.' inside the file
// name counts, so a path whose name has none (or whose only '.' is in a folder) gives 0.
int ScriptFileSize(lua_State* L) {
    if (lua_gettop(L) != 1 || lua_type(L, 1) != LUA_TSTRING) return PushInteger(L, 0);
    const std::string path = lua_tostring(L, 1);
    if (QAR::FSExists(path.c_str())) return PushInteger(L, static_cast<int32_t>(QAR::FSGetSize(path.c_str())));
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return PushInteger(L, 0);
    const std::string texture = path.substr(0, dot) + ".dds";
    return PushInteger(L, static_cast<int32_t>(QAR::FSGetSize(texture.c_str())));
}

// Read through a locale object made from the user's environment: the process locale stays "C".
int ScriptThousandsSeparator(lua_State* L) {
    std::string separator;
    if (locale_t user = newlocale(LC_MONETARY_MASK, "", static_cast<locale_t>(nullptr))) {
        separator = nl_langinfo_l(MON_THOUSANDS_SEP, user);
        freelocale(user);
    }
    return PushString(L, separator.c_str());
}

// --- Utf8 -----------------------------------------------------------------------------------------
// Every function stops at the string's first zero byte, so none reads past a script string.

int ScriptUtf8Len(lua_State* L) {
    const char* text = nullptr;
    if (ReportIfRefused(LuaParams<const char*>::Parse(L, text))) return PushInteger(L, 0);
    return PushInteger(L, static_cast<int32_t>(QAR::Utf8Length(text)));
}

int ScriptUtf8Advance(lua_State* L) {
    const char* text = nullptr;
    int32_t offset = 0, n = 0;
    if (ReportIfRefused(LuaParams<const char*, int, int>::Parse(L, text, offset, n))) return PushInteger(L, 0);
    // Taken unsigned, a negative offset is past the end like any other.
    if (static_cast<uint32_t>(offset) >= std::strlen(text)) return PushInteger(L, 0);
    return PushInteger(L, static_cast<int32_t>(QAR::Utf8Advance(text, text + offset, n) - text));
}

int ScriptUtf8GetCharPos(lua_State* L) {
    const char* text = nullptr;
    int32_t index = 0;
    if (ReportIfRefused(LuaParams<const char*, int>::Parse(L, text, index))) return PushInteger(L, 0);
    const char* start = QAR::Utf8Advance(text, text, index);
    const char* end = QAR::Utf8Advance(text, start, 1);
    lua_pushinteger(L, static_cast<int32_t>(start - text));
    lua_pushinteger(L, static_cast<int32_t>(end - text));
    return 2;
}

// Letters are told by a C.UTF-8 locale object, whatever the process locale is.
locale_t Utf8Locale() {
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

int ScriptUtf8IsAlpha(lua_State* L) {
    const char* text = nullptr;
    int32_t position = 0;
    if (ReportIfRefused(LuaParams<const char*, int>::Parse(L, text, position))) return PushInteger(L, 0);
    if (position < 1 || QAR::Utf8Length(text) < static_cast<uint32_t>(position)) return PushBoolean(L, false);
    const char* character = QAR::Utf8Advance(text, text, position - 1);
    char16_t units[4] = {};
    if (QAR::Utf8ToUtf16(character, units, units + 4, 1)) return PushBoolean(L, false);
    const locale_t locale = Utf8Locale();
    return PushBoolean(L, locale && iswalpha_l(static_cast<wint_t>(units[0]), locale) != 0);
}

struct Function {
    const char* name;
    lua_CFunction function;
};

const Function kGlobals[] = {
    {"OpenBrowseDialog", ScriptOpenBrowseDialog},
    {"SaveBrowseDialog", ScriptSaveBrowseDialog},
    {"SetupDirectories", ScriptSetupDirectories},
    {"ConvertToOSPath", ScriptConvertToOSPath},
    {"FileSize", ScriptFileSize},
    {"ThousandsSeparator", ScriptThousandsSeparator},
};

const Function kFolderFunctions[] = {
    {"IsFolderSynched", ScriptFolderTest<QAR::IsVersionedFolder>},
    {"IsFolderUnpacked", ScriptFolderTest<QAR::NativeIsDirectory>},
    {"SplitPath", ScriptSplitPath},
};

const Function kUtf8[] = {
    {"len", ScriptUtf8Len},
    {"Advance", ScriptUtf8Advance},
    {"GetCharPos", ScriptUtf8GetCharPos},
    {"IsAlpha", ScriptUtf8IsAlpha},
};

}  // namespace

void RegisterFolderFunctions(lua_State* L) {
    for (const Function& f : kGlobals) lua_register(L, f.name, f.function);
    for (const Function& f : kFolderFunctions) lua_register(L, f.name, f.function);
    lua_newtable(L);
    for (const Function& f : kUtf8) {
        lua_pushcfunction(L, f.function);
        lua_setfield(L, -2, f.name);
    }
    lua_setglobal(L, "Utf8");
}

}  // namespace VYK
