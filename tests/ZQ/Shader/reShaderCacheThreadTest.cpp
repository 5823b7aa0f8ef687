// The shader cache between threads: the device thread makes and adds shaders while the building
// thread looks up the ones its objects' flags need.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ZQ/Device/RenderObjFixture.h"
#include "ZQ/Shader/reShaderCache.h"

namespace {

using namespace ZQ;

class ShaderCacheThreads : public ZQTest::RenderObjTest {};

TEST_F(ShaderCacheThreads, TheBuilderLooksUpShadersWhileTheDeviceAddsThem) {
    const QAR::StrID file("shaders/one.fx");
    QAR::RCPtr<Shader> first;
    ASSERT_TRUE(cache->GetShader(first, file, ShaderDesc{}, true));
    std::atomic<bool> done{false};
    std::thread builder([&] {
        while (!done.load()) {
            QAR::RCPtr<Shader> found;
            EXPECT_TRUE(cache->GetShader(found, file, ShaderDesc{}, true));  // never made here
            EXPECT_EQ(found.Get(), first.Get());
        }
    });
    // Variants enough to make the table grow under the builder's lookups.
    for (uint32_t variant = 1; variant <= 24; ++variant) {
        ShaderDesc desc;
        desc.variant = uint16_t(variant);
        QAR::RCPtr<Shader> made;
        EXPECT_TRUE(cache->GetShader(made, file, desc, true));
    }
    done.store(true);
    builder.join();
    EXPECT_GE(cache->GetShaderCount(), 25u);
}

}  // namespace
