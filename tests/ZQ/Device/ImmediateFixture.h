// The immediate drawer on the recording device: the engine's shader cache over a temporary folder
// whose "shaders/ZQ/gr.fx" takes its depth, blend and cull states from the parameters the drawer
// sets, a current shader parameter block, a scene begun and the draw log on.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "DeviceFixture.h"
#include "ZQ/Debug/reImmediate.h"
#include "ZQ/Shader/reShaderCache.h"
#include "ZQ/Shader/reShaderParams.h"
#include "support/NativeRoot.h"

namespace ZQTest {

inline constexpr const char kTestGrEffect[] =
    "float4x4 World;\ntexture DiffuseMap;\nint ZFunc = 0;\nbool ZWriteEnable;\nbool AlphaBlendEnable;\nint CullMode = 0;\n"
    "technique T { pass P { ZFunc = <ZFunc>; ZWriteEnable = <ZWriteEnable>; AlphaBlendEnable = <AlphaBlendEnable>;"
    " CullMode = <CullMode>; } }\n";

inline float WordAsFloat(uint32_t w) {
    float f;
    std::memcpy(&f, &w, sizeof f);
    return f;
}

// One line from the origin along x, drawn.
inline void DrawUnitLine() {
    ZQ::ImVertex(0, 0, 0);
    ZQ::ImVertex(1, 0, 0);
    ZQ::ImEnd();
}

class ImmediateTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        ZQ::InitShaderGlobals(device);
        root.dir.Write("shaders/ZQ/ErrorShader.fx", "technique E { pass P { } }\n");
        root.dir.Write(ZQ::kGrShaderFile, kTestGrEffect);
        cache = std::make_unique<ZQ::ShaderCache>();
        cache->UpdateHardwareFlags();
        ZQ::SetEngineShaderCache(cache.get());
        ZQ::SetCurrentShaderParams(&params);
        ZQ::ImInit(*rd);
        ZQ::ImResetState();
        rd->BeginScene();
        control->SetLogging(true);
        control->ClearDraws();
    }
    void TearDown() override {
        if (ZQ::ImIsPending()) ZQ::ImEnd();
        rd->EndScene();
        ZQ::ImShutdown();
        ZQ::SetCurrentShaderParams(nullptr);
        ZQ::SetEngineShaderCache(nullptr);
        cache.reset();
        ZQ::InitShaderGlobals(nullptr);
        DeviceTest::TearDown();
    }
    size_t DrawCount() const { return control->Draws().size(); }
    const D3D9::DrawRecord& LastDraw() const { return control->Draws().back(); }
    // The value a render state took in the last draw's changes; -1 when it was not set.
    int64_t StateInLastDraw(D3D9::RenderState state) const {
        int64_t value = -1;
        for (const D3D9::StateChange& c : LastDraw().changes)
            if (c.kind == D3D9::StateChange::Kind::Render && c.state == uint32_t(state)) value = c.value;
        return value;
    }

    TestSupport::ScopedNativeRoot root;
    std::unique_ptr<ZQ::ShaderCache> cache;
    ZQ::ShaderParams params;
};

}  // namespace ZQTest
