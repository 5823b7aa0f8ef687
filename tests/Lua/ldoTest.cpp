// Calls, errors and coroutines through host functions: statuses and messages of protected
// calls, the host-call limit, __call, and coroutine status transitions.
#include <gtest/gtest.h>

#include "LuaTestSupport.h"
#include "VYK/External/Lua/ldebug.h"
#include "VYK/External/Lua/ldo.h"
#include "VYK/External/Lua/lfunc.h"
#include "VYK/External/Lua/lgc.h"
#include "VYK/External/Lua/lmem.h"
#include "VYK/External/Lua/lstring.h"
#include "VYK/External/Lua/ltable.h"
#include "VYK/External/Lua/lzio.h"

namespace {

// Calls the function at the top (with no arguments) in protected mode, wanting nresults.
struct CallCtx {
    // A plain stack pointer is enough here, because DoCall reads it before the call can move the
    // stack.
    StkId func;
    int nresults;
};
// Has the shape luaD_pcall asks of the function it runs: the state and one untyped pointer, which
// comes back as the CallCtx that PCall filled in.
void DoCall(lua_State* L, void* ud) {
    auto* c = static_cast<CallCtx*>(ud);
    luaD_call(L, c->func, c->nresults);
}
// The function lies below its arguments, so with 2 arguments it is at top - 3. Its position is
// also passed as an offset from savestack, which stays valid if the stack is reallocated during
// the call; on an error the message is put at that place. errfunc is an offset of the same kind,
// and 0 means no message handler.
int PCall(lua_State* L, int nargs, int nresults, ptrdiff_t errfunc = 0) {
    CallCtx c{L->top - (nargs + 1), nresults};
    return luaD_pcall(L, DoCall, &c, savestack(L, c.func), errfunc);
}

// luaG_runerror throws and does not come back, so no return statement is needed.
int Raise(lua_State* L) { luaG_runerror(L, "boom %d", 7); }
// Throws the value on the stack top as it is, which shows that an error need not be a string.
int RaiseValue(lua_State* L) {
    LuaTest::PushNumber(L, 99);
    luaG_errormsg(L);
}
// Arguments lie between base and top, so their distance is the count. The result is pushed above
// them, and the returned 1 tells the caller how many values to take from the top.
int ReturnArgCount(lua_State* L) {
    lua_Number n = lua_Number(L->top - L->base);
    LuaTest::PushNumber(L, n);
    return 1;
}
// Has no end condition: each level enters another host call through luaD_call, and only the
// nesting limit stops it.
int Recurse(lua_State* L) {
    LuaTest::PushCFunction(L, Recurse);
    luaD_call(L, L->top - 1, 0);
    return 0;
}
int ErroringHandler(lua_State* L) { luaG_runerror(L, "handler failed"); }
// The handler finds the error value as its first argument at base, and the one value it returns
// becomes the error that the protected call leaves behind.
int WrappingHandler(lua_State* L) {
    std::string msg = "handled: " + LuaTest::StringOf(L->base);
    LuaTest::PushString(L, msg);
    return 1;
}
int AllocateHuge(lua_State* L) {
    luaM_realloc_(L, nullptr, 0, 200 * 1024 * 1024);  // larger than the whole script pool
    return 0;
}

// Each test gets its own state, so what one leaves on the stack cannot reach the next.
struct LuaCalls : ::testing::Test {
    lua_State* L = LuaTest::NewState();
    ~LuaCalls() override { lua_close(L); }
};

TEST_F(LuaCalls, HostFunctionResultsAreAdjusted) {
    LuaTest::PushCFunction(L, ReturnArgCount);
    LuaTest::PushNumber(L, 1);
    LuaTest::PushNumber(L, 2);
    // Three slots are in use, the function and two arguments; the results will start in the
    // function's slot.
    StkId func = L->top - 3;
    ASSERT_EQ(PCall(L, 2, 3), 0);
    // One result was returned and three were wanted, so two nils are added. The function and
    // arguments are gone, which leaves top at func + 3 by coincidence of 1 + 2 slots in and 3 out.
    EXPECT_EQ(L->top, func + 3);
    EXPECT_EQ(nvalue(func), 2);
    EXPECT_TRUE(ttisnil(func + 1));
    EXPECT_TRUE(ttisnil(func + 2));
    EXPECT_EQ(L->ci, L->base_ci);
}

// A failed call leaves exactly one value, the error, where the function was. That is why a single
// top-- after each case empties the stack again.
TEST_F(LuaCalls, ErrorStatusesAndMessages) {
    LuaTest::PushCFunction(L, Raise);
    EXPECT_EQ(PCall(L, 0, 0), LUA_ERRRUN);
    EXPECT_EQ(LuaTest::StringOf(L->top - 1), "boom 7");
    L->top--;
    LuaTest::PushCFunction(L, RaiseValue);
    EXPECT_EQ(PCall(L, 0, 0), LUA_ERRRUN);
    EXPECT_EQ(nvalue(L->top - 1), 99);
    L->top--;
    LuaTest::PushCFunction(L, AllocateHuge);
    EXPECT_EQ(PCall(L, 0, 0), LUA_ERRMEM);
    EXPECT_EQ(LuaTest::StringOf(L->top - 1), "not enough memory");
    L->top--;
    // The state stays usable.
    LuaTest::PushCFunction(L, ReturnArgCount);
    EXPECT_EQ(PCall(L, 0, 1), 0);
    EXPECT_EQ(L->ci, L->base_ci);
    // A throw jumps over the decrements of the calls it leaves, so the protected call has to put
    // the old count back. Otherwise each error would bring the state nearer to the nesting limit.
    EXPECT_EQ(L->nCcalls, 0);
}

// The handler is pushed first and stays below the called function. After a failure the stack holds
// the handler and the message, hence the top -= 2 between cases.
TEST_F(LuaCalls, MessageHandlers) {
    LuaTest::PushCFunction(L, WrappingHandler);
    ptrdiff_t handler = savestack(L, L->top - 1);
    LuaTest::PushCFunction(L, Raise);
    EXPECT_EQ(PCall(L, 0, 0, handler), LUA_ERRRUN);
    EXPECT_EQ(LuaTest::StringOf(L->top - 1), "handled: boom 7");
    L->top -= 2;
    LuaTest::PushCFunction(L, ErroringHandler);
    handler = savestack(L, L->top - 1);
    LuaTest::PushCFunction(L, Raise);
    // An error inside the handler changes the status from LUA_ERRRUN to LUA_ERRERR, and a fixed
    // text replaces both messages.
    EXPECT_EQ(PCall(L, 0, 0, handler), LUA_ERRERR);
    EXPECT_EQ(LuaTest::StringOf(L->top - 1), "error in error handling");
    L->top -= 2;
    LuaTest::PushNumber(L, 3);  // not a function
    handler = savestack(L, L->top - 1);
    LuaTest::PushCFunction(L, Raise);
    EXPECT_EQ(PCall(L, 0, 0, handler), LUA_ERRERR);
}

TEST_F(LuaCalls, HostCallNestingIsLimited) {
    LuaTest::PushCFunction(L, Recurse);
    // Passing the limit is an ordinary run error that a protected call can catch, and the depth
    // counter and call info are back at their start afterwards.
    EXPECT_EQ(PCall(L, 0, 0), LUA_ERRRUN);
    EXPECT_EQ(LuaTest::StringOf(L->top - 1), "C stack overflow");
    EXPECT_EQ(L->nCcalls, 0);
    EXPECT_EQ(L->ci, L->base_ci);
}

// Builds a table whose metatable has a host closure under __call. Calling the table puts the table
// itself before the given arguments, so one argument is counted as two. A number has no such
// metamethod and gives the error instead.
TEST_F(LuaCalls, CallMetamethodGetsTheValueFirst) {
    Table* mt = luaH_new(L, 0, 0);
    LuaTest::PushTable(L, mt);
    Closure* cl = luaF_newCclosure(L, 0, hvalue(gt(L)));
    cl->c.f = ReturnArgCount;
    setclvalue(L, luaH_setstr(L, mt, luaS_new(L, "__call")), cl);
    Table* callable = luaH_new(L, 0, 0);
    callable->metatable = mt;
    LuaTest::PushTable(L, callable);
    LuaTest::PushNumber(L, 1);
    ASSERT_EQ(PCall(L, 1, 1), 0);
    EXPECT_EQ(nvalue(L->top - 1), 2);  // the table and the argument
    L->top--;
    LuaTest::PushNumber(L, 5);
    EXPECT_EQ(PCall(L, 0, 0), LUA_ERRRUN);
    EXPECT_EQ(LuaTest::StringOf(L->top - 1), "attempt to call a number value");
}

// Loads a whole text through the chunk loader.
int LoadText(lua_State* L, const std::string& text, const char* name) {
    // Reader state: the whole text is delivered as one piece, then the end is signalled.
    struct Src {
        const std::string* text;
        bool done;
    } src{&text, false};
    ZIO z;
    luaZ_init(L, &z, [](lua_State*, void* ud, size_t* size) -> const char* {
        auto* s = static_cast<Src*>(ud);
        // A null pointer tells the stream that no input is left.
        if (s->done) return nullptr;
        s->done = true;
        *size = s->text->size();
        // The stream reads straight from this buffer, so the string must outlive the parse; the
        // caller's reference sees to that.
        return s->text->data();
    }, &src);
    return luaD_protectedparser(L, &z, name);
}

TEST_F(LuaCalls, LoadedChunksRunAndSyntaxErrorsAreReported) {
    ASSERT_EQ(LoadText(L, "local a = 40 return a + 2", "=chunk"), 0);
    ASSERT_TRUE(ttisfunction(L->top - 1));
    ASSERT_EQ(PCall(L, 0, 1), 0);
    EXPECT_EQ(nvalue(L->top - 1), 42);
    L->top--;
    EXPECT_EQ(LoadText(L, "return +", "=chunk"), LUA_ERRSYNTAX);
    EXPECT_TRUE(ttisstring(L->top - 1));
    // rfind with position 0 tests for a prefix. The leading "=" of the chunk name is not shown.
    EXPECT_EQ(LuaTest::StringOf(L->top - 1).rfind("chunk:1:", 0), 0u);
}

TEST_F(LuaCalls, ScriptRecursionOverflowsTheCallInfoArrayAndRecovers) {
    // The second round shows that the first overflow left the state able to run into the limit
    // again in the same way.
    for (int round = 0; round < 2; round++) {
        // The addition after the inner call keeps it from being a tail call, so every level holds
        // its own call info entry.
        ASSERT_EQ(LoadText(L, "local function f(n) return 1 + f(n + 1) end return f(1)", "=rec"), 0);
        EXPECT_EQ(PCall(L, 0, 1), LUA_ERRRUN);
        EXPECT_NE(LuaTest::StringOf(L->top - 1).find("stack overflow"), std::string::npos);
        // The array may grow past the limit to leave room for handling the error, and must be cut
        // back once that is done.
        EXPECT_LE(L->size_ci, LUAI_MAXCALLS);
        EXPECT_EQ(L->ci, L->base_ci);
        L->top--;
    }
    // A depth of 1000 stays under the limit: f(0) gives 0 and each of the 1000 levels above adds
    // 1.
    ASSERT_EQ(LoadText(L, "local function f(n) if n == 0 then return 0 end return 1 + f(n - 1) end return f(1000)", "=ok"), 0);
    ASSERT_EQ(PCall(L, 0, 1), 0);
    EXPECT_EQ(nvalue(L->top - 1), 1000);
}

// ---- coroutines ----

int YieldTwo(lua_State* L) {
    LuaTest::PushNumber(L, 10);
    LuaTest::PushNumber(L, 20);
    // lua_yield's result has to be returned directly, as it marks the call as suspended with the
    // two top values handed over.
    return lua_yield(L, 2);
}
// The inner luaD_call puts a host call between the resume and the yield. It cannot be suspended,
// so the yield raises an error.
int YieldInsideCall(lua_State* L) {
    LuaTest::PushCFunction(L, YieldTwo);
    luaD_call(L, L->top - 1, 0);
    return 0;
}
lua_State* gSelf = nullptr;
// L and gSelf are the same thread here, so the refusal's message already lies on this stack; with
// the status pushed above it, there are two results.
int ResumeSelf(lua_State* L) {
    int status = lua_resume(gSelf, 0);  // pushes its message on this same thread
    LuaTest::PushNumber(L, status);
    return 2;
}

struct LuaCoroutines : LuaCalls {
    // The thread is pushed on the parent's stack to keep it from being collected, while the body
    // goes on the thread's own stack, where the first resume looks for it.
    lua_State* NewThread(lua_CFunction body) {
        lua_State* co = luaE_newthread(L);
        setthvalue(L, L->top, co);
        incr_top(L);
        LuaTest::PushCFunction(co, body);
        return co;
    }
};

TEST_F(LuaCoroutines, YieldAndFinish) {
    lua_State* co = NewThread(YieldTwo);
    EXPECT_EQ(lua_resume(co, 0), LUA_YIELD);
    EXPECT_EQ(co->status, LUA_YIELD);
    ASSERT_EQ(co->top - co->base, 2);
    EXPECT_EQ(nvalue(co->base), 10);
    EXPECT_EQ(nvalue(co->base + 1), 20);
    // Drops the two yielded values, so that only the 5 is passed in by the next resume.
    co->top = co->base;
    LuaTest::PushNumber(co, 5);  // becomes the yielding function's result
    EXPECT_EQ(lua_resume(co, 1), 0);
    EXPECT_EQ(co->status, 0);
    EXPECT_EQ(co->ci, co->base_ci);
    EXPECT_EQ(nvalue(co->top - 1), 5);
}

TEST_F(LuaCoroutines, DeadCoroutineCannotResume) {
    lua_State* co = NewThread(Raise);
    EXPECT_EQ(lua_resume(co, 0), LUA_ERRRUN);
    EXPECT_EQ(LuaTest::StringOf(co->top - 1), "boom 7");
    EXPECT_EQ(co->status, LUA_ERRRUN);
    // The refused resume reports an error of its own, but the thread keeps the status of the error
    // that killed it.
    EXPECT_EQ(lua_resume(co, 0), LUA_ERRRUN);
    EXPECT_EQ(LuaTest::StringOf(co->top - 1), "cannot resume dead coroutine");
    EXPECT_EQ(co->status, LUA_ERRRUN);
}

TEST_F(LuaCoroutines, RunningCoroutineCannotResumeItself) {
    lua_State* co = NewThread(ResumeSelf);
    gSelf = co;
    // The outer resume succeeds, since the inner refusal is only a returned status and not a
    // thrown error.
    EXPECT_EQ(lua_resume(co, 0), 0);
    ASSERT_GE(co->top - co->base, 2);
    EXPECT_EQ(LuaTest::StringOf(co->top - 2), "cannot resume non-suspended coroutine");
    EXPECT_EQ(nvalue(co->top - 1), LUA_ERRRUN);
    gSelf = nullptr;
}

TEST_F(LuaCoroutines, NoYieldAcrossHostCalls) {
    lua_State* co = NewThread(YieldInsideCall);
    EXPECT_EQ(lua_resume(co, 0), LUA_ERRRUN);
    EXPECT_EQ(LuaTest::StringOf(co->top - 1), "attempt to yield across metamethod/C-call boundary");
}

int gNestDepth = 0;
// Every level resumes a new thread that runs this function again, until a resume is refused. That
// level returns the message as a normal result, so all the resumes outside it report 0.
int NestResume(lua_State* L) {
    gNestDepth++;
    lua_State* co = luaE_newthread(L);
    setthvalue(L, L->top, co);
    incr_top(L);
    LuaTest::PushCFunction(co, NestResume);
    int status = lua_resume(co, 0);
    LuaTest::PushNumber(L, status == 0 ? 0 : status);
    if (status != 0) setobj(L, L->top - 1, co->top - 1);  // hand the message outwards
    return 1;
}

TEST_F(LuaCoroutines, NestedResumesAreBounded) {
    gNestDepth = 0;
    lua_State* co = NewThread(NestResume);
    EXPECT_EQ(lua_resume(co, 0), 0);
    // A refused resume never enters the body, so the counter equals the number of resumes that
    // were let through.
    EXPECT_EQ(gNestDepth, LUAI_MAXCCALLS);
    EXPECT_EQ(G(L)->resumedepth, 0);
}

TEST_F(LuaCalls, OversizedRequestsAreRefused) {
    int status = LuaTest::Protected(L, [](lua_State* L, void*) {
        // 0x7FFFFFFF elements of 16 bytes make about 32 GiB, which is turned down by the size
        // check before any allocation. The status is therefore LUA_ERRRUN and not LUA_ERRMEM.
        luaM_reallocv(L, nullptr, 0, 0x7FFFFFFF, 16);
    });
    EXPECT_EQ(status, LUA_ERRRUN);
    EXPECT_EQ(LuaTest::StringOf(L->top - 1), "memory allocation error: block too big");
    L->top--;
    status = LuaTest::Protected(L, [](lua_State* L, void*) { luaS_newudata(L, size_t(0xFFFFFFF0u), nullptr); });
    EXPECT_EQ(status, LUA_ERRRUN);
    EXPECT_EQ(LuaTest::StringOf(L->top - 1), "memory allocation error: block too big");
}

TEST_F(LuaCoroutines, UnprotectedErrorEndsTheProcessAfterThePanicFunction) {
    // The statement runs in a child process, so the exit does not end the test program, and the
    // pattern is matched against what the child wrote to stderr.
    EXPECT_EXIT(
        {
            lua_atpanic(L, [](lua_State* L) {
                fprintf(stderr, "panic: %s\n", LuaTest::StringOf(L->top - 1).c_str());
                // Returning from the panic function does not resume the script; the process then
                // exits with status 1.
                return 0;
            });
            LuaTest::PushCFunction(L, Raise);
            luaD_call(L, L->top - 1, 0);
        },
        ::testing::ExitedWithCode(1), "panic: boom 7");
}

}  // namespace
