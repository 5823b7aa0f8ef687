// DDS files loaded into existing texture ids: the answers on the device thread, the queue from
// other threads, tracked reads whose failure empties the file name, and releases that stop a read.
#include <gtest/gtest.h>

#include <thread>

#include "ZQ/Device/StepReader.h"
#include "ZQ/Device/TextureFixture.h"

namespace ZQ {
namespace {

using D3D9::Format;

// Every test starts with id holding a 64 x 64 DXT1 texture. other.dds matches it in size and
// format, big.dds differs in size, dxt5.dds in format, and plain.tga has no DDS header, so each
// refusal has a file that causes it.
class CustomLoadTest : public ZQTest::TextureTest {
protected:
    void SetUp() override {
        TextureTest::SetUp();
        SetUseAsyncReader(false);
        Write("c/small.dds", ZQTest::DDSFile(Format::DXT1, 64, 64));
        Write("c/other.dds", other);
        Write("c/big.dds", ZQTest::DDSFile(Format::DXT1, 128, 128));
        Write("c/dxt5.dds", ZQTest::DDSFile(Format::DXT5, 64, 64));
        Write("c/plain.tga", ZQTest::PlainTGA(4, 4));
        id = textures->LoadNew("c/small.dds");
        ASSERT_GE(id, 0);
    }
    // Readers the test steps, in place of the table's own.
    void StepReads() {
        auto base = std::make_unique<ZQTest::StepReader>();
        // The raw pointer is taken first because ownership moves into the table's reader below.
        // step is usable just as long as the table keeps that reader.
        step = base.get();
        step->files["c/other.dds"] = other;
        LowLevel().UseDDSReaders(std::make_unique<CAsyncDDSReader>(LowLevel().Headers(), std::move(base)), nullptr);
    }
    // The call made from another thread, as scripts make it.
    template <class F>
    static auto OffTheDeviceThread(F f) {
        decltype(f()) result{};
        // The join ends the thread before result and the caller's captures go out of scope, and it
        // makes the thread's write to result visible here.
        std::thread([&] { result = f(); }).join();
        return result;
    }

    const std::string other = ZQTest::DDSFile(Format::DXT1, 64, 64);
    TextureId id = kNoTexture;
    ZQTest::StepReader* step = nullptr;
};

TEST_F(CustomLoadTest, AnswersOnTheDeviceThread) {
    struct Case {
        const char* file;
        TextureId id;
        const char* answer;
    };
    const Case cases[] = {
        {"c/missing.dds", id, "Path Not Found"},
        {"c/plain.tga", id, "No texture header"},
        {"c/big.dds", id, "Texture size differs"},
        {"c/dxt5.dds", id, "Texture format differs"},
        {"c/other.dds", 12345, "LoadTexture failed"},
        {"c/other.dds", -1, "LoadTexture failed"},
        {"c/other.dds", id, nullptr},
        {"C/Other.DDS", id, nullptr},
    };
    for (const Case& c : cases) {
        // A null answer means success. EXPECT_STREQ accepts null and matches it with null alone,
        // so one check serves both outcomes.
        const char* answer = textures->LoadCustomTexture(c.id, c.file);
        EXPECT_STREQ(answer, c.answer) << c.file << " into " << c.id;
        const char* asyncAnswer = textures->LoadCustomTextureAsync(c.id, c.file, true);
        EXPECT_STREQ(asyncAnswer, c.answer) << c.file << " into " << c.id << " without waiting";
    }
    EXPECT_EQ(textures->GetLoadedFileName(id), "c/other.dds");
}

TEST_F(CustomLoadTest, OtherThreadsQueueForTheNextPendingLoads) {
    StepReads();
    EXPECT_STREQ(OffTheDeviceThread([&] { return textures->LoadCustomTextureAsync(id, "c/missing.dds", true); }),
                 "Path Not Found");
    EXPECT_STREQ(OffTheDeviceThread([&] { return textures->LoadCustomTextureAsync(id, "c/other.dds", true); }), nullptr);
    EXPECT_TRUE(step->queued.empty()) << "nothing touches the device off its thread";
    textures->ProcessPendingLoads();
    // A 64 x 64 chain has seven levels, 64 down to 1, and each level is a read of its own. This
    // ProcessPendingLoads starts them; the one after Step finishes the load.
    EXPECT_EQ(step->queued.size(), 7u);
    EXPECT_STREQ(OffTheDeviceThread([&] { return textures->LoadCustomTextureAsync(id, "c/small.dds", true); }),
                 "Texture in use");
    EXPECT_EQ(textures->GetFileName(id), "") << "the entry keeps its own names while a load waits";
    step->Step();
    textures->ProcessPendingLoads();
    EXPECT_FALSE(LowLevel().IsBusy(id));
    EXPECT_EQ(textures->GetLoadedFileName(id), "c/other.dds");
}

TEST_F(CustomLoadTest, AFailedTrackedReadEmptiesTheFileName) {
    StepReads();
    EXPECT_EQ(textures->LoadCustomTextureAsync(id, "c/other.dds", true), nullptr);
    ASSERT_TRUE(LowLevel().IsBusy(id));
    // One failed level out of seven is enough to fail the whole load.
    step->Fail(step->Pending()[0]);
    textures->ProcessPendingLoads();
    EXPECT_FALSE(LowLevel().IsBusy(id));
    EXPECT_EQ(textures->GetLoadedFileName(id), "") << "the texture keeps its fallback";
}

TEST_F(CustomLoadTest, AReleaseStopsTheReadBeforeTheTextureGoes) {
    StepReads();
    EXPECT_EQ(textures->LoadCustomTextureAsync(id, "c/other.dds", false), nullptr);
    textures->ReleaseTexture(id);
    EXPECT_EQ(step->cancelled.size(), 7u);
    EXPECT_FALSE(LowLevel().IsBusy(id));
    EXPECT_EQ(textures->GetBaseTexture(id), nullptr);
}

TEST_F(CustomLoadTest, AReaderSwitchMidReadStillFindsTheRequest) {
    StepReads();
    SetUseAsyncReader(false);
    // The request is taken with the async switch off and finished with it on. Polling must go to
    // the reader that holds the request; following the switch instead would leave the load
    // unfinished.
    EXPECT_EQ(textures->LoadCustomTextureAsync(id, "c/other.dds", true), nullptr);
    SetUseAsyncReader(true);
    step->Step();
    textures->ProcessPendingLoads();
    EXPECT_EQ(textures->GetLoadedFileName(id), "c/other.dds") << "polled on the reader that took it";
}

}  // namespace
}  // namespace ZQ
