/* A tiny native module for the package library's loader tests. Its entry functions use no
   script-machine call (the test executable exports none), so each returns no results. */
struct lua_State;

int luaopen_testmod(struct lua_State* L) { (void)L; return 0; }
int luaopen_testmod_sub(struct lua_State* L) { (void)L; return 0; }
