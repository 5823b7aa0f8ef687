// The script table fs: scripts mount a pack file into the union at run time (fs.Mount, read whole
// into memory or into the texture manager's pool) and unmount it again by its path (fs.Unmount).
// Boot registers the table after the script libraries and releases the packs at its end.
#pragma once

struct lua_State;

namespace VYK {

// The global table fs with Mount and Unmount.
void RegisterFsFunctions(lua_State* L);
// Forgets every pack the scripts mounted (logic thread; the union itself is boot's to release).
void ReleaseScriptPacks();

}  // namespace VYK
