// The script part of a savegame: the root value that the scripts' GetLuaSaveGameData chooses is
// written with pluto into the session's persistence stream behind the engine's objects, and read
// back into LuaLoadGameData. Engine objects inside script data travel as the stream's reference
// indices through the two permanents __index functions registered here.
//
// Section layout: "LUA\0", a reserved 32-bit field (0), then the pluto stream, which carries its
// own lengths, so the reader consumes exactly what pluto asks for.
#pragma once

#include "QAR/crError.h"

struct lua_State;

namespace QAR {
class IPersistStream;
}

namespace VYK {

// Error categories of storage and user profiles, which scripts see as codes of their own.
namespace SaveErr {
extern const char FileCorrupt[];          // "File is corrupt"
extern const char NoSuchUser[];           // "No such user"
extern const char StorageDisconnected[];  // "Storage disconnected"
}  // namespace SaveErr

// Registers __indexSavePermanents and __indexLoadPermanents into the script globals.
void RegisterSavegameLuaFunctions(lua_State* L);

// Writes the section on the main script state. Every failure fails the save: a stream error is
// returned as the stream's category (the first one), a failing script function or a value pluto
// refuses as "Persist Error".
QAR::ErrorCat SaveLuaState(QAR::IPersistStream* stream);

// Reads the section on the main script state. A stream whose next four bytes are not the tag has
// no script part: it loads nothing and succeeds. A damaged pluto stream or a failing script
// function fails the load with "Persist Error"; a stream error with its own category. The script
// code the load runs (the stream's rebuild functions included) runs under the load budget: past
// it the load fails as "File is corrupt".
QAR::ErrorCat LoadLuaState(QAR::IPersistStream* stream);

}  // namespace VYK
