// The depth view of zq.ShowDepthBuffer without a depth texture or a screen texture: the target's
// colour cleared to black, then 256 full-screen grey planes, nearer ones darker, each drawn against
// the scene's depth.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "ZQ/Device/ImmediateFixture.h"
#include "ZQ/Frame/zqEngineServices.h"

namespace {

using namespace ZQ;

class DepthView : public ZQTest::ImmediateTest {};

TEST_F(DepthView, WithoutTexturesGreyPlanesAreDrawnAgainstTheDepth) {
    DebugDrawPart part;
    part.DrawDepthBufferView(nullptr, nullptr);
    ASSERT_EQ(DrawCount(), 256u);
    // The last plane: grey 255, the farthest, depth-tested.
    const uint32_t* words = ImVertexData();
    float z = 0;
    std::memcpy(&z, &words[2], sizeof z);
    EXPECT_FLOAT_EQ(z, 1.0f - 1.0f / (std::pow(255.0f, 1.5f) + 1.0f));
    EXPECT_EQ(words[3] & 0xFFFFFFu, 0xFFFFFFu);
    EXPECT_EQ(ImVertexCount(), 4u);
    EXPECT_FALSE(ImGetDepthTest()) << "the drawer's state is reset afterwards";
}

}  // namespace
