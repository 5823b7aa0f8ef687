// Auxiliary library: checks, errors, registration, the string builder and chunk loading.
#include "lauxlib.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace {

// Helpers for C functions bound to scripts, written on top of the lua_* stack operations. The
// argument checks read a slot and, on a mismatch, pass through luaL_typerror and luaL_argerror to
// luaL_error, which prefixes the script position and raises, so callers go on only with accepted
// values. Registration finds or creates the module table and fills it with closures. The string
// builder collects bytes in an inline buffer and spills them as strings onto the Lua stack, so its
// caller must keep the stack balanced between calls. The loaders feed lua_load through small
// reader callbacks.
const char* kLoaded = "_LOADED";

void tag_error(lua_State* L, int narg, int tag) { luaL_typerror(L, narg, lua_typename(L, tag)); }

}  // namespace

int luaL_argerror(lua_State* L, int narg, const char* extramsg)
{
    lua_Debug ar;
    if (!lua_getstack(L, 0, &ar)) luaL_error(L, "bad argument #%d (%s)", narg, extramsg);
    lua_getinfo(L, "n", &ar);
    // With obj:f(x) the object itself is argument 1, so numbers shift down by one: a bad x is slot
    // 2 but reported as #1, and slot 1 becomes 0, the bad self.
    if (strcmp(ar.namewhat, "method") == 0) {
        narg--;
        if (narg == 0) luaL_error(L, "calling '%s' on bad self (%s)", ar.name, extramsg);
    }
    if (ar.name == nullptr) ar.name = "?";
    luaL_error(L, "bad argument #%d to '%s' (%s)", narg, ar.name, extramsg);
}

int luaL_typerror(lua_State* L, int narg, const char* tname)
{
    const char* msg = lua_pushfstring(L, "%s expected, got %s", tname, luaL_typename(L, narg));
    return luaL_argerror(L, narg, msg);
}

// Pushes exactly one string on either path, empty when no line is known, because luaL_error
// concatenates a fixed two values.
void luaL_where(lua_State* L, int level)
{
    lua_Debug ar;
    if (lua_getstack(L, level, &ar)) {
        lua_getinfo(L, "Sl", &ar);
        if (ar.currentline > 0) {
            lua_pushfstring(L, "%s:%d: ", ar.short_src, ar.currentline);
            return;
        }
    }
    lua_pushliteral(L, "");
}

int luaL_error(lua_State* L, const char* fmt, ...)
{
    va_list argp;
    va_start(argp, fmt);
    luaL_where(L, 1);
    lua_pushvfstring(L, fmt, argp);
    va_end(argp);
    lua_concat(L, 2);
    lua_error(L);
}

// Returns the position of the argument in lst, which must end with a null pointer: for {"a", "b",
// nullptr} the text "b" gives 1. The default is looked up too, so one absent from lst raises the
// error.
int luaL_checkoption(lua_State* L, int narg, const char* def, const char* const lst[])
{
    const char* name = (def) ? luaL_optstring(L, narg, def) : luaL_checkstring(L, narg);
    for (int i = 0; lst[i]; i++)
        if (strcmp(lst[i], name) == 0) return i;
    return luaL_argerror(L, narg, lua_pushfstring(L, "invalid option '%s'", name));
}

// Leaves one value on the stack either way: the entry already registered under tname (result 0) or
// a new table (result 1).
int luaL_newmetatable(lua_State* L, const char* tname)
{
    lua_getfield(L, LUA_REGISTRYINDEX, tname);
    if (!lua_isnil(L, -1)) return 0;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, tname);
    return 1;
}

void* luaL_checkudata(lua_State* L, int ud, const char* tname)
{
    void* p = lua_touserdata(L, ud);
    // The type test is identity of metatables: the value's own and the registry's entry for tname
    // must be the same object. Both are popped again, so the stack ends as it began.
    if (p != nullptr && lua_getmetatable(L, ud)) {
        lua_getfield(L, LUA_REGISTRYINDEX, tname);
        if (lua_rawequal(L, -1, -2)) {
            lua_pop(L, 2);
            return p;
        }
        lua_pop(L, 2);
    }
    luaL_typerror(L, ud, tname);
    return nullptr;
}

void* ToUserdataOfType(lua_State* L, const char* tname) { return luaL_checkudata(L, 1, tname); }

void luaL_checkstack(lua_State* L, int space, const char* mes)
{
    // The host interface raises the memory error itself past its bound; below it, growth works.
    if (space > 65536 - lua_gettop(L)) luaL_error(L, "stack overflow (%s)", mes);
    lua_checkstack(L, space);
}

void luaL_checktype(lua_State* L, int narg, int t)
{
    if (lua_type(L, narg) != t) tag_error(L, narg, t);
}

void luaL_checkany(lua_State* L, int narg)
{
    if (lua_type(L, narg) == LUA_TNONE) luaL_argerror(L, narg, "value expected");
}

const char* luaL_checklstring(lua_State* L, int narg, size_t* len)
{
    const char* s = lua_tolstring(L, narg, len);
    if (!s) tag_error(L, narg, LUA_TSTRING);
    return s;
}

const char* luaL_optlstring(lua_State* L, int narg, const char* def, size_t* len)
{
    if (lua_isnoneornil(L, narg)) {
        if (len) *len = (def ? strlen(def) : 0);
        return def;
    }
    return luaL_checklstring(L, narg, len);
}

lua_Number luaL_checknumber(lua_State* L, int narg)
{
    lua_Number d = lua_tonumber(L, narg);
    // Zero is also what a failed conversion yields, so only then is the slower lua_isnumber needed
    // to tell a real 0 from a wrong type.
    if (d == 0 && !lua_isnumber(L, narg)) tag_error(L, narg, LUA_TNUMBER);
    return d;
}

lua_Number luaL_optnumber(lua_State* L, int narg, lua_Number def) { return luaL_opt(L, luaL_checknumber, narg, def); }

lua_Integer luaL_checkinteger(lua_State* L, int narg) { return luaL_checknumber(L, narg); }

lua_Integer luaL_optinteger(lua_State* L, int narg, lua_Integer def) { return luaL_optnumber(L, narg, def); }

int luaL_getmetafield(lua_State* L, int obj, const char* event)
{
    if (!lua_getmetatable(L, obj)) return 0;
    lua_pushstring(L, event);
    // The raw read keeps a metatable of the metatable from supplying the field. On result 0
    // nothing stays pushed; on 1 only the field does.
    lua_rawget(L, -2);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 2);
        return 0;
    }
    lua_remove(L, -2);
    return 1;
}

int luaL_callmeta(lua_State* L, int obj, const char* event)
{
    // Makes a relative index absolute before pushes shift it: with 5 values, -1 becomes 5.
    // Pseudo-indices, at or below LUA_REGISTRYINDEX, do not move and stay as they are.
    if (obj < 0 && obj > LUA_REGISTRYINDEX) obj = lua_gettop(L) + obj + 1;
    if (!luaL_getmetafield(L, obj, event)) return 0;
    lua_pushvalue(L, obj);
    lua_call(L, 1, 1);
    return 1;
}

void luaL_register(lua_State* L, const char* libname, const luaL_Reg* l) { luaI_openlib(L, libname, l, 0); }

// Expects nup upvalues on top of the stack and, when libname is null, the target table directly
// below them. The upvalues are popped at the end and the table stays on top.
void luaI_openlib(lua_State* L, const char* libname, const luaL_Reg* l, int nup)
{
    if (libname) {
        int size = 0;
        for (const luaL_Reg* r = l; r->name; r++) size++;
        luaL_findtable(L, LUA_REGISTRYINDEX, kLoaded, size);
        lua_getfield(L, -1, libname);
        if (!lua_istable(L, -1)) {
            lua_pop(L, 1);
            if (luaL_findtable(L, LUA_GLOBALSINDEX, libname, size) != nullptr)
                luaL_error(L, "name conflict for module '%s'", libname);
            lua_pushvalue(L, -1);
            lua_setfield(L, -3, libname);
        }
        lua_remove(L, -2);
        // Moves the library table below the upvalues, the layout the loop relies on: for nup 2,
        // "u1 u2 lib" becomes "lib u1 u2".
        lua_insert(L, -(nup + 1));
    }
    for (; l->name; l++) {
        // The fixed index copies the whole group in order, since the top grows by one with each
        // push: for nup 2 it takes u1, then u2.
        for (int i = 0; i < nup; i++) lua_pushvalue(L, -nup);
        lua_pushcclosure(L, l->func, nup);
        lua_setfield(L, -(nup + 2), l->name);
    }
    lua_pop(L, nup);
}

const char* luaL_gsub(lua_State* L, const char* s, const char* p, const char* r)
{
    size_t l = strlen(p);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    const char* wild;
    // An empty pattern would match at s forever without advancing, so it is excluded and s is
    // copied unchanged.
    while (l > 0 && (wild = strstr(s, p)) != nullptr) {
        luaL_addlstring(&b, s, wild - s);
        luaL_addstring(&b, r);
        s = wild + l;
    }
    luaL_addstring(&b, s);
    luaL_pushresult(&b);
    return lua_tostring(L, -1);
}

// Walks a dotted path from the table at idx, creating missing tables. Success returns null with
// the last table pushed; a non-table on the way returns the rest of the path from that name, with
// nothing pushed.
const char* luaL_findtable(lua_State* L, int idx, const char* fname, int szhint)
{
    lua_pushvalue(L, idx);
    const char* e;
    do {
        e = strchr(fname, '.');
        if (e == nullptr) e = fname + strlen(fname);
        lua_pushlstring(L, fname, e - fname);
        lua_rawget(L, -2);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            // An intermediate table is sized for the one child about to be added, the last one for
            // szhint: "a.b" creates a with 1 and b with szhint.
            lua_createtable(L, 0, (*e == '.' ? 1 : szhint));
            lua_pushlstring(L, fname, e - fname);
            lua_pushvalue(L, -2);
            lua_settable(L, -4);
        } else if (!lua_istable(L, -1)) {
            lua_pop(L, 2);
            return fname;
        }
        lua_remove(L, -2);
        fname = e + 1;
    } while (*e == '.');
    return nullptr;
}

// ---- string builder ----

namespace {

#define bufflen(B) ((B)->p - (B)->buffer)
#define bufffree(B) ((size_t)(LUAL_BUFFER_INLINE - bufflen(B)))

const int kLimit = LUA_MINSTACK / 2;

int emptybuffer(luaL_Buffer* B)
{
    size_t l = bufflen(B);
    if (l == 0) return 0;
    lua_pushlstring(B->L, B->buffer, l);
    B->p = B->buffer;
    B->lvl++;
    return 1;
}

// Merges top pieces while the group is longer than the piece below or too many pieces remain. With
// lengths 100, 30, 40 (top last) and few pieces, 40 exceeds 30 and they join to 70; 70 does not
// exceed 100, so two pieces remain. Long pieces are thus seldom copied again.
void adjuststack(luaL_Buffer* B)
{
    if (B->lvl > 1) {
        lua_State* L = B->L;
        int toget = 1;  // pieces in the group
        size_t toplen = lua_strlen(L, -1);
        do {
            size_t l = lua_strlen(L, -(toget + 1));
            if (B->lvl - toget + 1 >= kLimit || toplen > l) {
                toplen += l;
                toget++;
            } else {
                break;
            }
        } while (toget < B->lvl);
        lua_concat(L, toget);
        B->lvl = B->lvl - toget + 1;
    }
}

}  // namespace

char* luaL_prepbuffer(luaL_Buffer* B)
{
    if (emptybuffer(B)) adjuststack(B);
    return B->buffer;
}

void luaL_addlstring(luaL_Buffer* B, const char* s, size_t l)
{
    while (l > 0) {
        if (bufffree(B) == 0) luaL_prepbuffer(B);
        size_t n = bufffree(B) < l ? bufffree(B) : l;
        memcpy(B->p, s, n);
        B->p += n;
        s += n;
        l -= n;
    }
}

void luaL_addstring(luaL_Buffer* B, const char* s) { luaL_addlstring(B, s, strlen(s)); }

void luaL_pushresult(luaL_Buffer* B)
{
    // Flushing first makes the tail the topmost piece; the concatenation then leaves one string,
    // which is why lvl becomes 1.
    emptybuffer(B);
    lua_concat(B->L, B->lvl);
    B->lvl = 1;
}

void luaL_addvalue(luaL_Buffer* B)
{
    lua_State* L = B->L;
    size_t vl;
    const char* s = lua_tolstring(L, -1, &vl);
    if (vl <= bufffree(B)) {
        memcpy(B->p, s, vl);
        B->p += vl;
        lua_pop(L, 1);
    } else {
        // The buffered text precedes the value but was just pushed above it, so the two are
        // swapped. emptybuffer has counted its own piece; the next line counts the value.
        if (emptybuffer(B)) lua_insert(L, -2);
        B->lvl++;
        adjuststack(B);
    }
}

void luaL_buffinit(lua_State* L, luaL_Buffer* B)
{
    B->L = L;
    B->p = B->buffer;
    B->lvl = 0;
}

// ---- chunk loading ----

namespace {

struct LoadF {
    int extraline;
    FILE* f;
    char buff[LUAL_BUFFER_INLINE];
};

const char* getF(lua_State*, void* ud, size_t* size)
{
    LoadF* lf = static_cast<LoadF*>(ud);
    // Stands in for a skipped first line, so that line numbers in messages still match the file.
    if (lf->extraline) {
        lf->extraline = 0;
        *size = 1;
        return "\n";
    }
    if (feof(lf->f)) return nullptr;
    *size = fread(lf->buff, 1, sizeof(lf->buff), lf->f);
    return (*size > 0) ? lf->buff : nullptr;
}

int errfile(lua_State* L, const char* what, int fnameindex)
{
    // Taken before any Lua call, which could change errno.
    const char* serr = strerror(errno);
    // Skips the "@" or "=" that marks the chunk name's kind.
    const char* filename = lua_tostring(L, fnameindex) + 1;
    lua_pushfstring(L, "cannot %s %s: %s", what, filename, serr);
    lua_remove(L, fnameindex);
    return LUA_ERRFILE;
}

struct LoadS {
    const char* s;
    size_t size;
};

const char* getS(lua_State*, void* ud, size_t* size)
{
    LoadS* ls = static_cast<LoadS*>(ud);
    if (ls->size == 0) return nullptr;
    *size = ls->size;
    // The whole block goes out in one piece; a zero size makes the next call report the end.
    ls->size = 0;
    return ls->s;
}

}  // namespace

int luaL_loadfile(lua_State* L, const char* filename)
{
    LoadF lf;
    int fnameindex = lua_gettop(L) + 1;
    lf.extraline = 0;
    if (filename == nullptr) {
        lua_pushliteral(L, "=stdin");
        lf.f = stdin;
    } else {
        lua_pushfstring(L, "@%s", filename);
        lf.f = fopen(filename, "r");
        if (lf.f == nullptr) return errfile(L, "open", fnameindex);
    }
    int c = getc(lf.f);
    if (c == '#') {
        lf.extraline = 1;
        while ((c = getc(lf.f)) != EOF && c != '\n') {
        }
        if (c == '\n') c = getc(lf.f);
    }
    // A precompiled chunk must be read in binary mode. Reopening starts at the beginning again, so
    // a leading text line is skipped once more up to the signature, and no newline may be put
    // before it. Standard input has no name to reopen.
    if (c == LUA_SIGNATURE[0] && filename) {
        lf.f = freopen(filename, "rb", lf.f);
        if (lf.f == nullptr) return errfile(L, "reopen", fnameindex);
        while ((c = getc(lf.f)) != EOF && c != LUA_SIGNATURE[0]) {
        }
        lf.extraline = 0;
    }
    // Gives back the character used for the test, so that getF delivers it; at end of file this
    // has no effect.
    ungetc(c, lf.f);
    int status = lua_load(L, getF, &lf, lua_tostring(L, -1));
    int readstatus = ferror(lf.f);
    if (filename) fclose(lf.f);
    if (readstatus) {
        // A read error outranks the load status: whatever lua_load pushed is dropped, leaving the
        // name for errfile to replace with its message.
        lua_settop(L, fnameindex);
        return errfile(L, "read", fnameindex);
    }
    lua_remove(L, fnameindex);
    return status;
}

int luaL_loadbuffer(lua_State* L, const char* buff, size_t size, const char* name)
{
    LoadS ls;
    ls.s = buff;
    ls.size = size;
    return lua_load(L, getS, &ls, name);
}

int luaL_loadstring(lua_State* L, const char* s) { return luaL_loadbuffer(L, s, strlen(s), s); }

// ---- traceback ----

void luaL_traceback(lua_State* L, lua_State* L1, const char* msg, int level)
{
    const int kLevels1 = 12;  // levels shown at the start
    const int kLevels2 = 10;  // levels shown at the end
    int top = lua_gettop(L);
    lua_Debug ar;
    bool firstpart = true;
    if (msg) lua_pushfstring(L, "%s\n", msg);
    lua_pushliteral(L, "stack traceback:");
    // After the increment, level is one past the frame held in ar.
    while (lua_getstack(L1, level++, &ar)) {
        if (level > kLevels1 && firstpart) {
            // Frames 0 to 11 are printed first. If at most 10 would follow the current one, level
            // steps back and all are printed; otherwise level advances until just 10 remain. With
            // 30 frames, 12 to 19 are replaced by the dots and 20 to 29 follow.
            if (!lua_getstack(L1, level + kLevels2, &ar)) {
                level--;
            } else {
                lua_pushliteral(L, "\n\t...");
                while (lua_getstack(L1, level + kLevels2, &ar)) level++;
            }
            firstpart = false;
            // The probes have overwritten ar, so the loop must fetch the frame again before
            // printing.
            continue;
        }
        lua_pushliteral(L, "\n\t");
        lua_getinfo(L1, "Snl", &ar);
        lua_pushfstring(L, "%s:", ar.short_src);
        if (ar.currentline > 0) lua_pushfstring(L, "%d:", ar.currentline);
        if (*ar.namewhat != '\0') {
            lua_pushfstring(L, " in function '%s'", ar.name);
        } else {
            if (*ar.what == 'm')
                lua_pushliteral(L, " in main chunk");
            else if (*ar.what == 'C' || *ar.what == 't')
                lua_pushliteral(L, " ?");
            else
                lua_pushfstring(L, " in function <%s:%d>", ar.short_src, ar.linedefined);
        }
        // Folding the text after each frame keeps the stack use constant however deep the calls
        // go.
        lua_concat(L, lua_gettop(L) - top);
    }
    lua_concat(L, lua_gettop(L) - top);
}
