// The boot operations: an operation may read through the reader while others wait for it.
#include "appTestSupport.h"

#include "QAR/crSync.h"
#include "QAR/ioQarAsyncReader.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lua.h"

namespace {

using AppTest::BootFixture;

using Boot = BootFixture;

// A script function that reads a file through the boot's asynchronous reader and waits for it, as
// engine code run by a boot operation may do. "<no reader>" or "<not served>" when it cannot.
int ReadThroughBootReader(lua_State* L) {
    struct Read {
        QAR::Event served;
    } read;
    char bytes[64] = {};
    QAR::IAsyncReader* reader = VYK::GetAsyncReader();
    if (!reader) {
        lua_pushstring(L, "<no reader>");
        return 1;
    }
    const int32_t id = reader->QueueRange(
        lua_tostring(L, 1), 0, 4, bytes,
        [](const char*, uint32_t, uint32_t, void*, void* user) {
            static_cast<Read*>(user)->served.Set();
            return int32_t(0);
        },
        &read, 0);
    // A reader with no free worker never serves it: the wait ends the test instead of hanging it.
    if (!read.served.Wait(10000)) {
        reader->Cancel(id);
        lua_pushstring(L, "<not served>");
        return 1;
    }
    reader->GetFinished(id);
    lua_pushstring(L, bytes);
    return 1;
}

TEST_F(Boot, ABootOperationCanUseTheReaderWhileOthersWait) {
    game.Write("data/VYK/autorun.lua", "Read = ReadThroughBootReader('Data/word.txt')\n");
    game.Write("Data/word.txt", "word");
    BootInit();
    lua_register(VYK::GetMainLuaState(), "ReadThroughBootReader", ReadThroughBootReader);
    BootStart();
    std::string read;
    VYK::LuaEvalString(read, "<failed>", "return Read");
    EXPECT_EQ(read, "word");
    EXPECT_TRUE(VYK::WaitForFinalBootOp());
}

}  // namespace
