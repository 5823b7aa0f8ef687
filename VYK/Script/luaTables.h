// Readers of script tables for engine code: reference-counted enumerators opened on a table named
// by a dotted path from the script globals ("TerrainTextures.terrains.3"), or on the table on top
// of the stack, that walk its entries in place on the script stack. While an enumerator lives it
// keeps the table and its current key and value on the stack; releasing it restores the stack, so
// nested enumerators are released in the reverse order of their opening.
#pragma once

#include <cstdint>
#include <string>

#include "QAR/crError.h"
#include "QAR/crRefCounted.h"
#include "ZQ/Device/reScriptReader.h"

struct lua_State;

namespace VYK {

// "Lua Table Reader Error"
extern const char LuaTableReaderError[];

class CBaseTableEnum : public QAR::CRefCounted {
public:
    // True while the enumerator stands on an entry.
    bool IsValid() const { return m_hasEntry; }
    // Advances to the next entry of the enumerator's kind; false when the table is exhausted.
    virtual bool Next() = 0;

    lua_State* State() const { return m_state; }
    // Stack positions of the walked table and of the current key and value.
    int TablePosition() const { return m_tablePosition; }
    int KeyPosition() const { return m_tablePosition + 1; }
    int ValuePosition() const { return m_tablePosition + 2; }

protected:
    explicit CBaseTableEnum(lua_State* L) : m_state(L) {}
    ~CBaseTableEnum() override;

    // Opens on the table named by path, or on the table on top of the stack when path is null.
    QAR::ErrorCat Open(const char* path);
    // Steps to the next entry whose value has one of the two types (the second may be the first).
    bool NextOfType(int type, int otherType);

private:
    friend const char* TableEnumGetKey(CBaseTableEnum& e);

    lua_State* m_state;
    int m_savedTop = -1;  // -1 after a failed open: nothing to restore
    int m_tablePosition = 0;
    bool m_hasEntry = false;
    bool m_exhausted = false;
    std::string m_keyText;
};

// Stands on entries whose value is a table.
class CTableEnum : public CBaseTableEnum {
public:
    explicit CTableEnum(lua_State* L) : CBaseTableEnum(L) {}
    bool Next() override;
    using CBaseTableEnum::Open;
};

// Stands on entries whose value is a number or a string.
class CValueEnum : public CBaseTableEnum {
public:
    explicit CValueEnum(lua_State* L) : CBaseTableEnum(L) {}
    bool Next() override;
    using CBaseTableEnum::Open;
};

// Format the path (at most 255 characters; a longer one is refused) and open an enumerator on it,
// standing on its first entry. On failure out is null and the stack unchanged.
QAR::ErrorCat OpenValueEnum(QAR::RCPtr<CValueEnum>& out, lua_State* L, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
QAR::ErrorCat OpenTableEnum(QAR::RCPtr<CTableEnum>& out, lua_State* L, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// A value enumerator on the table on top of the stack.
QAR::ErrorCat OpenValueEnumOnStack(QAR::RCPtr<CValueEnum>& out, lua_State* L);

// The current key as text (a number key by its decimal text; the key itself is not converted).
// The text stays valid until the next call on the same enumerator.
const char* TableEnumGetKey(CBaseTableEnum& e);
// The current value as text (null for a table value).
const char* TableEnumGetString(CBaseTableEnum& e);
// The current value as an integer: a number, or a text read as "0x.." hexadecimal or decimal.
QAR::ErrorCat TableEnumGetInt(CBaseTableEnum& e, int32_t& out);

// Pushes the value found by walking the path of keys from the globals, each key pushed as a value
// (never spliced into code); lookups go through metamethods, as an expression's would. A missing
// step gives nil. False, with nothing pushed, when a lookup raised an error (logged as "LuaEval").
bool PushPathValue(lua_State* L, const ZQ::ScriptPath& path);

// Copies the next "."-separated segment of a dotted path into segment (256 bytes, cut to 255
// characters) and advances the cursor past it; true when a "." followed.
bool NextDottedName(const char*& cursor, char (&segment)[256]);

}  // namespace VYK
