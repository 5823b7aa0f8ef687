// The GL back end beyond the shared contract: what the adapter offers and refuses, GL errors as
// violations, a lost context as device loss, the offscreen back buffer across a reset, draws from
// buffers and from memory (sized by the front: ASan sees any read past them) with culling, alpha
// test, clip plane 0 and instancing, the depth writes of a draw after a depth-only clear, and
// 64 x 64 frames against golden images (a clear, also as a screenshot through the image saver, a
// DXT1 texture, a multisampled target resolved by StretchRect).
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Platform/D3D9/d3dFormat.h"
#include "Platform/D3D9/d3dFront.h"
#include "Platform/D3D9/d3dGLContext.h"
#include "Platform/D3D9/d3dGLDevice.h"
#include "Platform/D3D9/d3dGLFormat.h"
#include "Platform/D3D9/d3dImage.h"
#include "support/GLTestContext.h"
#include "support/GoldenImage.h"

using namespace D3D9;

namespace {

// A pre-transformed vertex: pixel position, 1/w, colour, texture coordinate.
struct ScreenVertex {
    float x, y, z, rhw;
    uint32_t colour;
    float u, v;
};

const VertexElement kScreenVertex[] = {{0, 0, DeclType::Float4, 0, DeclUsage::PositionT, 0},
                                       {0, 16, DeclType::Color, 0, DeclUsage::Color, 0},
                                       {0, 20, DeclType::Float2, 0, DeclUsage::TexCoord, 0},
                                       kDeclEnd};

// Positions on stream 0 and colours on stream 1, each stream a plain array.
struct Position {
    float x, y, z, rhw;
};

const VertexElement kTwoStreams[] = {{0, 0, DeclType::Float4, 0, DeclUsage::PositionT, 0},
                                     {1, 0, DeclType::Color, 0, DeclUsage::Color, 0},
                                     kDeclEnd};

std::vector<ScreenVertex> Quad(float left, float top, float right, float bottom, uint32_t colour) {
    return {{left, top, 0.5f, 1, colour, 0, 0},
            {right, top, 0.5f, 1, colour, 1, 0},
            {left, bottom, 0.5f, 1, colour, 0, 1},
            {right, bottom, 0.5f, 1, colour, 1, 1}};
}

class GLDevice : public GLContextTest {
protected:
    void SetUp() override {
        GLContextTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        adapter = CreateGLAdapter(context, GLProfile(context->Info()));
        PresentParams params;
        params.backBufferWidth = params.backBufferHeight = 64;
        params.backBufferFormat = Format::A8R8G8B8;
        params.autoDepthStencil = true;
        params.autoDepthStencilFormat = Format::D24S8;
        ASSERT_EQ(adapter->CreateDevice(DeviceType::Hal, nullptr, params, device), Result::Ok);
        control = DeviceControl(device);
        ASSERT_EQ(device->CreateVertexDeclaration(kScreenVertex, screen), Result::Ok);
    }
    void TearDown() override {
        if (screen) { EXPECT_EQ(screen->Release(), 0u); }
        if (device) {
            EXPECT_EQ(control->Counters().violations, 0u) << Log();
            EXPECT_EQ(device->Release(), 0u);
        }
        if (adapter) { EXPECT_EQ(adapter->Release(), 0u); }
    }
    std::string Log() const {
        std::string all;
        for (const std::string& line : control->Messages()) all += line + "\n";
        return all;
    }

    // The target's pixels as 0xAARRGGBB, through a copy in system memory.
    std::vector<uint32_t> Read(ISurface* target) {
        const SurfaceDesc desc = target->GetDesc();
        ISurface* copy = nullptr;
        EXPECT_EQ(device->CreateOffscreenPlainSurface(desc.width, desc.height, desc.format, Pool::SystemMem, copy),
                  Result::Ok);
        EXPECT_EQ(device->GetRenderTargetData(target, copy), Result::Ok);
        std::vector<uint32_t> pixels(size_t(desc.width) * desc.height);
        LockedRect lr;
        EXPECT_EQ(copy->LockRect(lr, nullptr, LockFlag::ReadOnly), Result::Ok);
        for (uint32_t y = 0; y < desc.height; ++y) {
            std::memcpy(&pixels[size_t(y) * desc.width], static_cast<uint8_t*>(lr.bits) + y * lr.pitch,
                        desc.width * 4);
        }
        EXPECT_EQ(copy->UnlockRect(), Result::Ok);
        EXPECT_EQ(copy->Release(), 0u);
        return pixels;
    }
    std::vector<uint32_t> ReadBackBuffer() {
        ISurface* back = nullptr;
        EXPECT_EQ(device->GetBackBuffer(back), Result::Ok);
        std::vector<uint32_t> pixels = Read(back);
        EXPECT_EQ(back->Release(), 1u);
        return pixels;
    }
    void DrawStrip(const std::vector<ScreenVertex>& v) {
        ASSERT_EQ(device->SetVertexDeclaration(screen), Result::Ok);
        ASSERT_EQ(device->DrawPrimitiveUP(PrimitiveType::TriangleStrip, uint32_t(v.size() - 2), v.data(),
                                          sizeof(ScreenVertex)),
                  Result::Ok);
    }

    IAdapter* adapter = nullptr;
    IDevice* device = nullptr;
    IDeviceControl* control = nullptr;
    IVertexDeclaration* screen = nullptr;
};

TEST(GLAdapter, WithoutAContextEveryDeviceIsNotAvailable) {
    AdapterProfile profile;
    ASSERT_TRUE(RecordingProfile("sm3", profile));
    IAdapter* adapter = CreateGLAdapter(nullptr, profile);
    PresentParams params;
    params.backBufferWidth = params.backBufferHeight = 16;
    IDevice* device = nullptr;
    EXPECT_EQ(adapter->CreateDevice(DeviceType::Hal, nullptr, params, device), Result::NotAvailable);
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(adapter->CheckDeviceFormat(Format::X8R8G8B8, 0, ResourceType::Texture, Format::A8R8G8B8),
              Result::NotAvailable);
    EXPECT_EQ(adapter->Release(), 0u);
}

TEST(GLAdapter, FormatsWithoutAGLCounterpartOrS3TCAreNotOffered) {
    for (Format f : {Format::RAWZ, Format::DF16, Format::DXT2, Format::DXT4, Format::RESZ}) {
        EXPECT_FALSE(GLOffers(f, true)) << FormatName(f);
    }
    for (Format f : {Format::DXT1, Format::DXT3, Format::DXT5}) {
        EXPECT_TRUE(GLOffers(f, true)) << FormatName(f);
        EXPECT_FALSE(GLOffers(f, false)) << FormatName(f);
    }
    EXPECT_EQ(ToGLFormat(Format::A8R8G8B8).format, GLenum(GL_BGRA));
}

TEST_F(GLDevice, VendorDepthFormatsAreRefusedAndTheVideoFigureIsAnswered) {
    DisplayMode mode;
    ASSERT_EQ(adapter->GetDisplayMode(mode), Result::Ok);
    for (Format f : {Format::RAWZ, Format::DF16}) {
        EXPECT_EQ(adapter->CheckDeviceFormat(mode.format, Usage::DepthStencil, ResourceType::Texture, f),
                  Result::NotAvailable);
        ITexture* t = nullptr;
        EXPECT_EQ(device->CreateTexture(16, 16, 1, Usage::DepthStencil, f, Pool::Default, t), Result::InvalidCall);
    }
    EXPECT_EQ(adapter->CheckDeviceFormat(mode.format, Usage::DepthStencil, ResourceType::Texture, Format::INTZ),
              Result::Ok);
    EXPECT_EQ(adapter->CheckDeviceFormat(mode.format, 0, ResourceType::Texture, Format::DXT5),
              context->Info().s3tc ? Result::Ok : Result::NotAvailable);
    // Without a memory-info extension the device still answers a budget.
    EXPECT_GE(adapter->GetVideoMemory(), uint64_t(256) << 20);
    EXPECT_GT(device->GetAvailableTextureMem(), 0u);
    EXPECT_EQ(control->Counters().refusals, 2u);
}

TEST_F(GLDevice, AGLErrorCountsAsAViolationAfterTheCallOrOncePerFrame) {
    gl().Enable(0xFFFF);
    EXPECT_EQ(control->Counters().violations, 1u);
    std::vector<std::string> messages = control->Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "glEnable: GL_INVALID_ENUM");
    // As a release build checks: once, when the frame is presented.
    context->MutableGL().CheckEveryCall(false);
    gl().Enable(0xFFFF);
    EXPECT_EQ(control->Counters().violations, 1u);
    ASSERT_EQ(device->Present(), Result::Ok);
    EXPECT_EQ(control->Counters().violations, 2u);
    messages = control->Messages();
    EXPECT_EQ(messages.back(), "frame: GL_INVALID_ENUM");
    // The fixture's end expects no violation: this device ends here.
    EXPECT_EQ(device->Release(), 0u);
    device = nullptr;
}

bool s_loseNext = false;
GLenum APIENTRY LosingGetError() {
    const bool lose = s_loseNext;
    s_loseNext = false;
    return lose ? GL_CONTEXT_LOST : GL_NO_ERROR;
}

TEST_F(GLDevice, ALostContextIsReportedAsDeviceLossNotACrash) {
    GLFunctions& table = context->MutableGL().MutableTable();
    const PFNGLGETERRORPROC real = table.GetError;
    table.GetError = LosingGetError;
    s_loseNext = true;
    ASSERT_EQ(device->Clear(0, nullptr, ClearFlag::Target, 0xFF000000, 1.0f, 0), Result::Ok);
    EXPECT_TRUE(gl().ContextLost());
    EXPECT_EQ(device->Present(), Result::Ok);  // the frame that saw it ends
    EXPECT_EQ(device->TestCooperativeLevel(), Result::DeviceNotReset);
    EXPECT_EQ(device->Present(), Result::DeviceLost);
    EXPECT_EQ(control->Counters().violations, 1u);
    table.GetError = real;
    EXPECT_EQ(device->Release(), 0u);
    device = nullptr;
}

TEST_F(GLDevice, AResetMakesTheOffscreenBackBufferAtTheNewSize) {
    PresentParams params;
    params.backBufferWidth = 48;
    params.backBufferHeight = 20;
    params.backBufferFormat = Format::A8R8G8B8;
    ASSERT_EQ(device->Reset(params), Result::Ok);
    ASSERT_EQ(device->Clear(0, nullptr, ClearFlag::Target, 0xFF112233, 1.0f, 0), Result::Ok);
    ASSERT_EQ(device->Present(), Result::Ok);
    const std::vector<uint32_t> pixels = ReadBackBuffer();
    ASSERT_EQ(pixels.size(), 48u * 20u);
    EXPECT_EQ(pixels.back(), 0xFF112233u);
    EXPECT_EQ(pixels.front(), 0xFF112233u);
}

// A draw switches on the vertex inputs its declaration feeds and off those it no longer feeds,
// from a fresh device's first draw on: a colour the declaration lacks reads as opaque white.
TEST_F(GLDevice, EachDrawFeedsTheInputsOfItsDeclarationFromTheFirstDrawOn) {
    const VertexElement positionOnly[] = {{0, 0, DeclType::Float4, 0, DeclUsage::PositionT, 0}, kDeclEnd};
    IVertexDeclaration* bare = nullptr;
    ASSERT_EQ(device->CreateVertexDeclaration(positionOnly, bare), Result::Ok);
    ASSERT_EQ(device->Clear(0, nullptr, ClearFlag::Target | ClearFlag::ZBuffer, 0xFF000000, 1.0f, 0), Result::Ok);
    ASSERT_EQ(device->BeginScene(), Result::Ok);
    ASSERT_EQ(device->SetRenderState(RenderState::ZEnable, 0), Result::Ok);
    DrawStrip(Quad(0, 0, 32, 32, 0xFFFF0000));  // position, colour and texture coordinate
    ASSERT_EQ(device->SetVertexDeclaration(bare), Result::Ok);
    const std::vector<ScreenVertex> white = Quad(32, 0, 64, 32, 0xFF0000FF);
    ASSERT_EQ(device->DrawPrimitiveUP(PrimitiveType::TriangleStrip, 2, white.data(), sizeof(ScreenVertex)), Result::Ok);
    DrawStrip(Quad(0, 32, 32, 64, 0xFF00FF00));  // the colour fed again
    ASSERT_EQ(device->EndScene(), Result::Ok);
    const std::vector<uint32_t> p = ReadBackBuffer();
    EXPECT_EQ(p[16 * 64 + 16], 0xFFFF0000u);
    EXPECT_EQ(p[16 * 64 + 48], 0xFFFFFFFFu);
    EXPECT_EQ(p[48 * 64 + 16], 0xFF00FF00u);
    EXPECT_EQ(p[48 * 64 + 48], 0xFF000000u);
    EXPECT_EQ(bare->Release(), 0u);
}

TEST_F(GLDevice, DrawsFromMemoryAreCulledAndAlphaTestedAsTheDeviceSays) {
    ASSERT_EQ(device->Clear(0, nullptr, ClearFlag::Target | ClearFlag::ZBuffer, 0xFF000000, 1.0f, 0), Result::Ok);
    ASSERT_EQ(device->BeginScene(), Result::Ok);
    ASSERT_EQ(device->SetRenderState(RenderState::ZEnable, 0), Result::Ok);
    // Clockwise on the screen: kept by the default culling of counter-clockwise faces.
    DrawStrip(Quad(0, 0, 32, 32, 0xFFFF0000));
    // The same quad wound the other way: culled.
    std::vector<ScreenVertex> ccw = Quad(32, 0, 64, 32, 0xFF00FF00);
    std::swap(ccw[1], ccw[2]);
    DrawStrip(ccw);
    // Alpha below the reference is discarded, at or above it drawn.
    ASSERT_EQ(device->SetRenderState(RenderState::AlphaTestEnable, 1), Result::Ok);
    ASSERT_EQ(device->SetRenderState(RenderState::AlphaRef, 0x80), Result::Ok);
    ASSERT_EQ(device->SetRenderState(RenderState::AlphaFunc, uint32_t(Compare::GreaterEqual)), Result::Ok);
    ASSERT_EQ(device->SetRenderState(RenderState::CullMode, uint32_t(CullMode::None)), Result::Ok);
    DrawStrip(Quad(0, 32, 32, 64, 0x7F0000FF));
    DrawStrip(Quad(32, 32, 64, 64, 0x80FFFFFF));
    ASSERT_EQ(device->EndScene(), Result::Ok);
    ASSERT_EQ(device->Present(), Result::Ok);
    const std::vector<uint32_t> p = ReadBackBuffer();
    EXPECT_EQ(p[16 * 64 + 16], 0xFFFF0000u);
    EXPECT_EQ(p[16 * 64 + 48], 0xFF000000u);
    EXPECT_EQ(p[48 * 64 + 16], 0xFF000000u);
    EXPECT_EQ(p[48 * 64 + 48], 0x80FFFFFFu);
    // The quad's edges fall between pixel centres as the device's do: 32 columns exactly.
    EXPECT_EQ(p[16 * 64 + 31], 0xFFFF0000u);
    EXPECT_EQ(p[16 * 64 + 32], 0xFF000000u);
    EXPECT_EQ(control->Counters().draws, 4u);
}

// An instanced run as the renderer draws it: stream 0's frequency holds the run's length and the
// counts are multiplied by it (here over a mesh laid out three times, its copies 1 and 2 on the
// right half): each of the three instances draws one quad, reading its colour from the instance
// stream by divisor, and the run adds up as three single draws do, leaving the right half black.
// Counts that do not divide by the run (the device's per-instance reading) draw the same.
TEST_F(GLDevice, AnInstancedRunDrawsItsShareOfTheMultipliedCounts) {
    IVertexDeclaration* decl = nullptr;
    ASSERT_EQ(device->CreateVertexDeclaration(kTwoStreams, decl), Result::Ok);
    Position quads[12];
    uint16_t indices[18];
    for (uint16_t q = 0; q < 3; ++q) {
        const float left = q == 0 ? 0.0f : 32.0f;
        const Position corners[4] = {
            {left, 0, 0.5f, 1}, {left + 32, 0, 0.5f, 1}, {left, 64, 0.5f, 1}, {left + 32, 64, 0.5f, 1}};
        std::memcpy(&quads[q * 4], corners, sizeof corners);
        const uint16_t order[6] = {0, 1, 2, 2, 1, 3};
        for (int i = 0; i < 6; ++i) indices[q * 6 + i] = uint16_t(q * 4 + order[i]);
    }
    const uint32_t colours[3] = {0xFF400000, 0xFF004000, 0xFF000040};
    IVertexBuffer* geometry = nullptr;
    IVertexBuffer* instances = nullptr;
    IIndexBuffer* ib = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(sizeof quads, 0, Pool::Managed, geometry), Result::Ok);
    ASSERT_EQ(device->CreateVertexBuffer(sizeof colours, Usage::Dynamic, Pool::Default, instances), Result::Ok);
    ASSERT_EQ(device->CreateIndexBuffer(sizeof indices, 0, Format::Index16, Pool::Managed, ib), Result::Ok);
    void* p = nullptr;
    ASSERT_EQ(geometry->Lock(0, 0, p, 0), Result::Ok);
    std::memcpy(p, quads, sizeof quads);
    ASSERT_EQ(geometry->Unlock(), Result::Ok);
    ASSERT_EQ(instances->Lock(0, 0, p, LockFlag::Discard), Result::Ok);
    std::memcpy(p, colours, sizeof colours);
    ASSERT_EQ(instances->Unlock(), Result::Ok);
    ASSERT_EQ(ib->Lock(0, 0, p, 0), Result::Ok);
    std::memcpy(p, indices, sizeof indices);
    ASSERT_EQ(ib->Unlock(), Result::Ok);

    enum class Way { Multiplied, PerInstance, Singles };
    auto frame = [&](Way way) {
        EXPECT_EQ(device->Clear(0, nullptr, ClearFlag::Target, 0xFF000000, 1.0f, 0), Result::Ok);
        EXPECT_EQ(device->BeginScene(), Result::Ok);
        EXPECT_EQ(device->SetRenderState(RenderState::ZEnable, 0), Result::Ok);
        EXPECT_EQ(device->SetRenderState(RenderState::AlphaBlendEnable, 1), Result::Ok);
        EXPECT_EQ(device->SetRenderState(RenderState::SrcBlend, 2), Result::Ok);   // one
        EXPECT_EQ(device->SetRenderState(RenderState::DestBlend, 2), Result::Ok);  // one
        EXPECT_EQ(device->SetVertexDeclaration(decl), Result::Ok);
        EXPECT_EQ(device->SetStreamSource(0, geometry, 0, sizeof(Position)), Result::Ok);
        EXPECT_EQ(device->SetIndices(ib), Result::Ok);
        if (way != Way::Singles) {
            EXPECT_EQ(device->SetStreamSource(1, instances, 0, 4), Result::Ok);
            EXPECT_EQ(device->SetStreamSourceFreq(0, StreamFreq::IndexedData | 3), Result::Ok);
            EXPECT_EQ(device->SetStreamSourceFreq(1, StreamFreq::InstanceData | 1), Result::Ok);
            const uint32_t times = way == Way::Multiplied ? 3 : 1;
            EXPECT_EQ(device->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, 4 * times, 0, 2 * times),
                      Result::Ok);
            EXPECT_EQ(device->SetStreamSourceFreq(0, 1), Result::Ok);
            EXPECT_EQ(device->SetStreamSourceFreq(1, 1), Result::Ok);
        } else {
            // A stride of 0 gives every vertex of a single draw the same colour.
            for (uint32_t i = 0; i < 3; ++i) {
                EXPECT_EQ(device->SetStreamSource(1, instances, i * 4, 0), Result::Ok);
                EXPECT_EQ(device->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, 4, 0, 2), Result::Ok);
            }
        }
        EXPECT_EQ(device->SetRenderState(RenderState::AlphaBlendEnable, 0), Result::Ok);
        EXPECT_EQ(device->EndScene(), Result::Ok);
        EXPECT_EQ(device->Present(), Result::Ok);
        return ReadBackBuffer();
    };
    const std::vector<uint32_t> run = frame(Way::Multiplied);
    const std::vector<uint32_t> singles = frame(Way::Singles);
    EXPECT_EQ(run[32 * 64 + 16], 0xFF404040u);
    EXPECT_EQ(run[32 * 64 + 48], 0xFF000000u);
    EXPECT_EQ(run, singles);
    EXPECT_EQ(frame(Way::PerInstance), singles);
    for (IObject* o : std::initializer_list<IObject*>{ib, instances, geometry, decl}) EXPECT_EQ(o->Release(), 0u);
}

// Fills every level-0 texel of the texture with the colour (0xAARRGGBB).
void Fill(ITexture* texture, uint32_t level, uint32_t colour) {
    SurfaceDesc desc;
    ASSERT_EQ(texture->GetLevelDesc(level, desc), Result::Ok);
    LockedRect lr;
    ASSERT_EQ(texture->LockRect(level, lr, nullptr, 0), Result::Ok);
    for (uint32_t y = 0; y < desc.height; ++y)
        for (uint32_t x = 0; x < desc.width; ++x)
            std::memcpy(static_cast<uint8_t*>(lr.bits) + y * lr.pitch + x * 4, &colour, 4);
    ASSERT_EQ(texture->UnlockRect(level), Result::Ok);
}

// Each channel of the pixel within `tolerance` of the expected one.
::testing::AssertionResult Near(uint32_t actual, uint32_t expected, int tolerance) {
    for (int c = 0; c < 32; c += 8)
        if (std::abs(int(actual >> c & 0xFF) - int(expected >> c & 0xFF)) > tolerance)
            return ::testing::AssertionFailure() << std::hex << actual << " is not " << expected;
    return ::testing::AssertionSuccess();
}

// sRGB sampling decodes a texel as the sampler state says, and sRGB writes encode what a draw
// writes: 0x80 reads as 0x37 decoded, and 0x80 written as sRGB is 0xBC; decoded and encoded again
// it stays 0x80. Alpha is never converted. Clears write their colour as given.
TEST_F(GLDevice, SrgbSamplingAndWritesFollowTheirStates) {
    if (!context->Info().srgbDecode) GTEST_SKIP() << "the context cannot decode sRGB per sampler";
    EXPECT_EQ(adapter->CheckDeviceFormat(Format::X8R8G8B8, Usage::QuerySrgbRead | Usage::QuerySrgbWrite,
                                         ResourceType::Texture, Format::A8R8G8B8),
              Result::Ok);
    ITexture* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(2, 2, 1, 0, Format::A8R8G8B8, Pool::Managed, texture), Result::Ok);
    Fill(texture, 0, 0x80808080);
    ASSERT_EQ(device->Clear(0, nullptr, ClearFlag::Target, 0xFF808080, 1.0f, 0), Result::Ok);
    ASSERT_EQ(device->BeginScene(), Result::Ok);
    ASSERT_EQ(device->SetRenderState(RenderState::ZEnable, 0), Result::Ok);
    ASSERT_EQ(device->SetRenderState(RenderState::CullMode, uint32_t(CullMode::None)), Result::Ok);
    ASSERT_EQ(device->SetTexture(0, texture), Result::Ok);
    for (SamplerState f : {SamplerState::MinFilter, SamplerState::MagFilter})
        ASSERT_EQ(device->SetSamplerState(0, f, uint32_t(TextureFilter::Point)), Result::Ok);
    struct Quarter {
        float left, top;
        uint32_t decode, encode;
    } const quarters[] = {{0, 0, 0, 0}, {32, 0, 1, 0}, {0, 32, 0, 1}, {32, 32, 1, 1}};
    for (const Quarter& q : quarters) {
        ASSERT_EQ(device->SetSamplerState(0, SamplerState::SrgbTexture, q.decode), Result::Ok);
        ASSERT_EQ(device->SetRenderState(RenderState::SrgbWriteEnable, q.encode), Result::Ok);
        DrawStrip(Quad(q.left, q.top, q.left + 32, q.top + 32, 0xFFFFFFFF));
    }
    ASSERT_EQ(device->EndScene(), Result::Ok);
    ASSERT_EQ(device->SetTexture(0, nullptr), Result::Ok);
    // Read back while the write state is still on: the bytes come back as stored.
    const std::vector<uint32_t> p = ReadBackBuffer();
    EXPECT_TRUE(Near(p[16 * 64 + 16], 0x80808080, 0));
    EXPECT_TRUE(Near(p[16 * 64 + 48], 0x80373737, 1));
    EXPECT_TRUE(Near(p[48 * 64 + 16], 0x80BCBCBC, 1));
    EXPECT_TRUE(Near(p[48 * 64 + 48], 0x80808080, 1));
    // A clear writes its colour unconverted, the state on or not.
    const Rect corner{0, 0, 2, 2};
    ASSERT_EQ(device->Clear(1, &corner, ClearFlag::Target, 0xFF808080, 1.0f, 0), Result::Ok);
    ASSERT_EQ(device->Present(), Result::Ok);
    EXPECT_EQ(ReadBackBuffer()[0], 0xFF808080u);
    EXPECT_EQ(texture->Release(), 0u);
}

// A texture made with automatic mipmaps makes them again after level 0 changes, before it is next
// sampled: by a lock, and for a target texture by a clear or a draw. Sampling only its 1 x 1 level
// shows the average of level 0.
TEST_F(GLDevice, AutomaticMipmapsFollowLevelZero) {
    ITexture* managed = nullptr;
    ITexture* target = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 0, Usage::AutoGenMipMap, Format::A8R8G8B8, Pool::Managed, managed),
              Result::Ok);
    ASSERT_EQ(device->CreateTexture(4, 4, 0, Usage::AutoGenMipMap | Usage::RenderTarget, Format::A8R8G8B8,
                                    Pool::Default, target),
              Result::Ok);
    ASSERT_EQ(managed->GetLevelCount(), 1u);  // as the device reports it; the chain is the device's
    // A checker of red and blue: its 1 x 1 level is purple.
    LockedRect lr;
    ASSERT_EQ(managed->LockRect(0, lr, nullptr, 0), Result::Ok);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) {
            const uint32_t c = (x ^ y) & 1 ? 0xFFFF0000u : 0xFF0000FFu;
            std::memcpy(static_cast<uint8_t*>(lr.bits) + y * lr.pitch + x * 4, &c, 4);
        }
    ASSERT_EQ(managed->UnlockRect(0), Result::Ok);
    const auto smallest = [&](ITexture* texture) {
        EXPECT_EQ(device->BeginScene(), Result::Ok);
        EXPECT_EQ(device->SetRenderState(RenderState::ZEnable, 0), Result::Ok);
        EXPECT_EQ(device->SetTexture(0, texture), Result::Ok);
        for (SamplerState f : {SamplerState::MinFilter, SamplerState::MagFilter, SamplerState::MipFilter})
            EXPECT_EQ(device->SetSamplerState(0, f, uint32_t(TextureFilter::Point)), Result::Ok);
        EXPECT_EQ(device->SetSamplerState(0, SamplerState::MaxMipLevel, 2), Result::Ok);
        DrawStrip(Quad(0, 0, 64, 64, 0xFFFFFFFF));
        EXPECT_EQ(device->SetTexture(0, nullptr), Result::Ok);
        EXPECT_EQ(device->EndScene(), Result::Ok);
        EXPECT_EQ(device->Present(), Result::Ok);
        return ReadBackBuffer()[32 * 64 + 32];
    };
    EXPECT_TRUE(Near(smallest(managed), 0xFF800080, 1));
    Fill(managed, 0, 0xFF00FF00);
    EXPECT_EQ(smallest(managed), 0xFF00FF00u);

    ISurface* level0 = nullptr;
    ASSERT_EQ(target->GetSurfaceLevel(0, level0), Result::Ok);
    const auto backToTheBackBuffer = [&] {
        ISurface* back = nullptr;
        ASSERT_EQ(device->GetBackBuffer(back), Result::Ok);
        ASSERT_EQ(device->SetRenderTarget(0, back), Result::Ok);
        EXPECT_EQ(back->Release(), 1u);
    };
    ASSERT_EQ(device->SetRenderTarget(0, level0), Result::Ok);
    ASSERT_EQ(device->Clear(0, nullptr, ClearFlag::Target, 0xFF2040C0, 1.0f, 0), Result::Ok);
    backToTheBackBuffer();
    EXPECT_EQ(smallest(target), 0xFF2040C0u);
    ASSERT_EQ(device->SetRenderTarget(0, level0), Result::Ok);
    ASSERT_EQ(device->BeginScene(), Result::Ok);
    ASSERT_EQ(device->SetRenderState(RenderState::ZEnable, 0), Result::Ok);
    DrawStrip(Quad(0, 0, 4, 4, 0xFFC04020));
    ASSERT_EQ(device->EndScene(), Result::Ok);
    backToTheBackBuffer();
    EXPECT_EQ(smallest(target), 0xFFC04020u);
    EXPECT_EQ(level0->Release(), 1u);
    EXPECT_EQ(managed->Release(), 0u);
    EXPECT_EQ(target->Release(), 0u);
}

// EvictManagedResources frees the GL storage of managed textures and buffers; their bytes in
// memory bring them back at their next use, also after a lock that changed them while evicted.
TEST_F(GLDevice, ManagedResourcesComeBackFromMemoryAfterAnEvict) {
    ITexture* texture = nullptr;
    IVertexBuffer* vertices = nullptr;
    IIndexBuffer* indices = nullptr;
    ASSERT_EQ(device->CreateTexture(2, 2, 1, 0, Format::A8R8G8B8, Pool::Managed, texture), Result::Ok);
    Fill(texture, 0, 0xFF3060C0);
    const std::vector<ScreenVertex> quad = Quad(8, 8, 40, 40, 0xFFFFFFFF);
    const uint16_t order[6] = {0, 1, 2, 2, 1, 3};
    ASSERT_EQ(device->CreateVertexBuffer(uint32_t(quad.size() * sizeof(ScreenVertex)), 0, Pool::Managed, vertices),
              Result::Ok);
    ASSERT_EQ(device->CreateIndexBuffer(sizeof order, 0, Format::Index16, Pool::Managed, indices), Result::Ok);
    void* p = nullptr;
    ASSERT_EQ(vertices->Lock(0, 0, p, 0), Result::Ok);
    std::memcpy(p, quad.data(), quad.size() * sizeof(ScreenVertex));
    ASSERT_EQ(vertices->Unlock(), Result::Ok);
    ASSERT_EQ(indices->Lock(0, 0, p, 0), Result::Ok);
    std::memcpy(p, order, sizeof order);
    ASSERT_EQ(indices->Unlock(), Result::Ok);
    const auto frame = [&] {
        EXPECT_EQ(device->Clear(0, nullptr, ClearFlag::Target, 0xFF000000, 1.0f, 0), Result::Ok);
        EXPECT_EQ(device->BeginScene(), Result::Ok);
        EXPECT_EQ(device->SetRenderState(RenderState::ZEnable, 0), Result::Ok);
        EXPECT_EQ(device->SetTexture(0, texture), Result::Ok);
        EXPECT_EQ(device->SetVertexDeclaration(screen), Result::Ok);
        EXPECT_EQ(device->SetStreamSource(0, vertices, 0, sizeof(ScreenVertex)), Result::Ok);
        EXPECT_EQ(device->SetIndices(indices), Result::Ok);
        EXPECT_EQ(device->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, 4, 0, 2), Result::Ok);
        EXPECT_EQ(device->EndScene(), Result::Ok);
        EXPECT_EQ(device->Present(), Result::Ok);
        const std::vector<uint32_t> pixels = ReadBackBuffer();
        return std::make_pair(pixels[24 * 64 + 24], pixels[48 * 64 + 48]);
    };
    const auto before = frame();
    EXPECT_EQ(before.first, 0xFF3060C0u);
    EXPECT_EQ(before.second, 0xFF000000u);
    // The names the draw used: the texture on unit 0, the index buffer of the vertex layout.
    GLint textureName = 0, indexName = 0;
    gl().ActiveTexture(GL_TEXTURE0);
    gl().GetIntegerv(GL_TEXTURE_BINDING_2D, &textureName);
    gl().GetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &indexName);
    ASSERT_TRUE(gl().IsTexture(GLuint(textureName)));
    ASSERT_TRUE(gl().IsBuffer(GLuint(indexName)));

    ASSERT_EQ(device->EvictManagedResources(), Result::Ok);
    EXPECT_FALSE(gl().IsTexture(GLuint(textureName)));
    EXPECT_FALSE(gl().IsBuffer(GLuint(indexName)));
    EXPECT_EQ(frame(), before);

    ASSERT_EQ(device->EvictManagedResources(), Result::Ok);
    Fill(texture, 0, 0xFF20A040);
    EXPECT_EQ(frame().first, 0xFF20A040u);
    for (IObject* o : std::initializer_list<IObject*>{indices, vertices, texture}) EXPECT_EQ(o->Release(), 0u);
}

// The device sets the vertex layout's index buffer only when it changes: each draw reads the
// buffer bound for it, and a released buffer leaves none behind for the next one made.
TEST_F(GLDevice, EachIndexedDrawReadsTheIndexBufferBoundForIt) {
    IVertexBuffer* vertices = nullptr;
    const std::vector<ScreenVertex> quad = Quad(8, 8, 40, 40, 0xFF4080C0);
    ASSERT_EQ(device->CreateVertexBuffer(uint32_t(quad.size() * sizeof(ScreenVertex)), 0, Pool::Managed, vertices),
              Result::Ok);
    void* p = nullptr;
    ASSERT_EQ(vertices->Lock(0, 0, p, 0), Result::Ok);
    std::memcpy(p, quad.data(), quad.size() * sizeof(ScreenVertex));
    ASSERT_EQ(vertices->Unlock(), Result::Ok);
    // The quad's upper-left triangle or its lower-right one.
    const auto make = [&](const std::array<uint16_t, 3>& order) {
        IIndexBuffer* indices = nullptr;
        EXPECT_EQ(device->CreateIndexBuffer(sizeof order, 0, Format::Index16, Pool::Managed, indices), Result::Ok);
        EXPECT_EQ(indices->Lock(0, 0, p, 0), Result::Ok);
        std::memcpy(p, order.data(), sizeof order);
        EXPECT_EQ(indices->Unlock(), Result::Ok);
        return indices;
    };
    const auto frame = [&](std::initializer_list<IIndexBuffer*> draws) {
        EXPECT_EQ(device->Clear(0, nullptr, ClearFlag::Target, 0xFF000000, 1.0f, 0), Result::Ok);
        EXPECT_EQ(device->BeginScene(), Result::Ok);
        EXPECT_EQ(device->SetRenderState(RenderState::ZEnable, 0), Result::Ok);
        EXPECT_EQ(device->SetRenderState(RenderState::CullMode, uint32_t(CullMode::None)), Result::Ok);
        EXPECT_EQ(device->SetVertexDeclaration(screen), Result::Ok);
        EXPECT_EQ(device->SetStreamSource(0, vertices, 0, sizeof(ScreenVertex)), Result::Ok);
        for (IIndexBuffer* indices : draws) {
            EXPECT_EQ(device->SetIndices(indices), Result::Ok);
            EXPECT_EQ(device->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, 4, 0, 1), Result::Ok);
        }
        EXPECT_EQ(device->SetIndices(nullptr), Result::Ok);
        EXPECT_EQ(device->EndScene(), Result::Ok);
        EXPECT_EQ(device->Present(), Result::Ok);
        const std::vector<uint32_t> pixels = ReadBackBuffer();
        return std::make_pair(pixels[12 * 64 + 12], pixels[36 * 64 + 36]);
    };
    const auto upperLeft = std::make_pair(0xFF4080C0u, 0xFF000000u), lowerRight = std::make_pair(0xFF000000u, 0xFF4080C0u);
    IIndexBuffer* first = make({0, 1, 2});
    IIndexBuffer* second = make({2, 1, 3});
    EXPECT_EQ(frame({first, second}), std::make_pair(0xFF4080C0u, 0xFF4080C0u));
    EXPECT_EQ(frame({second}), lowerRight);
    EXPECT_EQ(frame({first}), upperLeft);
    EXPECT_EQ(first->Release(), 0u);
    EXPECT_EQ(second->Release(), 0u);
    IIndexBuffer* third = make({2, 1, 3});
    EXPECT_EQ(frame({third}), lowerRight);
    EXPECT_EQ(third->Release(), 0u);
    EXPECT_EQ(vertices->Release(), 0u);
}

// The device specifies an input's array again only when its buffer, shape or place changes: each
// draw reads the streams bound for it when one stream changes and the other stays, when only the
// offset into a buffer moves, and when a released buffer's name is handed out again.
TEST_F(GLDevice, EachDrawReadsTheStreamsBoundForIt) {
    IVertexDeclaration* decl = nullptr;
    ASSERT_EQ(device->CreateVertexDeclaration(kTwoStreams, decl), Result::Ok);
    // The left half's strip, then the right half's.
    const Position quads[8] = {{0, 0, 0.5f, 1},  {32, 0, 0.5f, 1},  {0, 64, 0.5f, 1},  {32, 64, 0.5f, 1},
                               {32, 0, 0.5f, 1}, {64, 0, 0.5f, 1}, {32, 64, 0.5f, 1}, {64, 64, 0.5f, 1}};
    const auto make = [&](const void* bytes, uint32_t size) {
        IVertexBuffer* buffer = nullptr;
        EXPECT_EQ(device->CreateVertexBuffer(size, 0, Pool::Managed, buffer), Result::Ok);
        void* p = nullptr;
        EXPECT_EQ(buffer->Lock(0, 0, p, 0), Result::Ok);
        std::memcpy(p, bytes, size);
        EXPECT_EQ(buffer->Unlock(), Result::Ok);
        return buffer;
    };
    const auto colours = [&](uint32_t colour) {
        const uint32_t four[4] = {colour, colour, colour, colour};
        return make(four, sizeof four);
    };
    IVertexBuffer* positions = make(quads, sizeof quads);
    IVertexBuffer* red = colours(0xFFC00000);
    IVertexBuffer* blue = colours(0xFF0000C0);
    struct Strip {
        uint32_t half;  // 0 left, 1 right
        IVertexBuffer* colours;
    };
    // The left and the right half's pixel after the strips.
    const auto frame = [&](std::initializer_list<Strip> strips) {
        EXPECT_EQ(device->Clear(0, nullptr, ClearFlag::Target, 0xFF000000, 1.0f, 0), Result::Ok);
        EXPECT_EQ(device->BeginScene(), Result::Ok);
        EXPECT_EQ(device->SetRenderState(RenderState::ZEnable, 0), Result::Ok);
        EXPECT_EQ(device->SetRenderState(RenderState::CullMode, uint32_t(CullMode::None)), Result::Ok);
        EXPECT_EQ(device->SetVertexDeclaration(decl), Result::Ok);
        for (const Strip& s : strips) {
            EXPECT_EQ(device->SetStreamSource(0, positions, s.half * 4 * sizeof(Position), sizeof(Position)), Result::Ok);
            EXPECT_EQ(device->SetStreamSource(1, s.colours, 0, 4), Result::Ok);
            EXPECT_EQ(device->DrawPrimitive(PrimitiveType::TriangleStrip, 0, 2), Result::Ok);
        }
        EXPECT_EQ(device->SetStreamSource(0, nullptr, 0, 0), Result::Ok);
        EXPECT_EQ(device->SetStreamSource(1, nullptr, 0, 0), Result::Ok);
        EXPECT_EQ(device->EndScene(), Result::Ok);
        EXPECT_EQ(device->Present(), Result::Ok);
        const std::vector<uint32_t> pixels = ReadBackBuffer();
        return std::make_pair(pixels[32 * 64 + 16], pixels[32 * 64 + 48]);
    };
    const uint32_t black = 0xFF000000;
    EXPECT_EQ(frame({{0, red}, {1, blue}}), std::make_pair(0xFFC00000u, 0xFF0000C0u));
    EXPECT_EQ(frame({{1, red}}), std::make_pair(black, 0xFFC00000u));  // the colours' buffer alone changes
    EXPECT_EQ(frame({{0, red}}), std::make_pair(0xFFC00000u, black));  // the positions' offset alone changes
    EXPECT_EQ(red->Release(), 0u);
    EXPECT_EQ(blue->Release(), 0u);
    IVertexBuffer* green = colours(0xFF00C000);
    EXPECT_EQ(frame({{0, green}}), std::make_pair(0xFF00C000u, black));
    EXPECT_EQ(green->Release(), 0u);
    EXPECT_EQ(positions->Release(), 0u);
    EXPECT_EQ(decl->Release(), 0u);
}

// Locks of default-pool buffers map their GL storage whole, nested locks sharing the mapping:
// discarding maps it invalidated (orphaned), no-overwrite unsynchronised, a plain lock readable, all
// flushed explicitly at the unlock. What the locks wrote is drawn; a plain lock reads it back.
TEST_F(GLDevice, DefaultPoolBufferLocksMapGLStorage) {
    IVertexBuffer* dynamic = nullptr;
    IVertexBuffer* fixed = nullptr;
    const uint32_t quadBytes = 4 * sizeof(ScreenVertex);
    ASSERT_EQ(device->CreateVertexBuffer(3 * quadBytes, Usage::Dynamic, Pool::Default, dynamic), Result::Ok);
    ASSERT_EQ(device->CreateVertexBuffer(quadBytes, 0, Pool::Default, fixed), Result::Ok);
    // The buffer the device mapped for the lock, and its access flags (0 when it is not mapped).
    const auto mapping = [&] {
        GLint mapped = 0, access = 0;
        gl().GetBufferParameteriv(GL_COPY_WRITE_BUFFER, GL_BUFFER_MAPPED, &mapped);
        gl().GetBufferParameteriv(GL_COPY_WRITE_BUFFER, GL_BUFFER_ACCESS_FLAGS, &access);
        return mapped ? GLbitfield(access) : GLbitfield(0);
    };
    const uint32_t colours[3] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
    const auto write = [&](void* to, uint32_t quad) {
        const std::vector<ScreenVertex> v = Quad(float(quad * 16), 0, float(quad * 16 + 16), 16, colours[quad]);
        std::memcpy(to, v.data(), quadBytes);
    };
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(dynamic->Lock(0, quadBytes, first, LockFlag::Discard), Result::Ok);
    EXPECT_EQ(mapping(), GLbitfield(GL_MAP_WRITE_BIT | GL_MAP_FLUSH_EXPLICIT_BIT | GL_MAP_INVALIDATE_BUFFER_BIT));
    write(first, 0);
    ASSERT_EQ(dynamic->Unlock(), Result::Ok);
    EXPECT_EQ(mapping(), 0u);
    ASSERT_EQ(dynamic->Lock(quadBytes, quadBytes, first, LockFlag::NoOverwrite), Result::Ok);
    ASSERT_EQ(dynamic->Lock(2 * quadBytes, quadBytes, second, LockFlag::NoOverwrite), Result::Ok);
    EXPECT_EQ(mapping(), GLbitfield(GL_MAP_WRITE_BIT | GL_MAP_FLUSH_EXPLICIT_BIT | GL_MAP_UNSYNCHRONIZED_BIT));
    EXPECT_EQ(static_cast<uint8_t*>(second) - static_cast<uint8_t*>(first), ptrdiff_t(quadBytes));
    write(first, 1);
    write(second, 2);
    ASSERT_EQ(dynamic->Unlock(), Result::Ok);
    EXPECT_NE(mapping(), 0u);  // the outer lock still holds it
    ASSERT_EQ(dynamic->Unlock(), Result::Ok);
    EXPECT_EQ(mapping(), 0u);

    ASSERT_EQ(fixed->Lock(0, 0, first, 0), Result::Ok);
    EXPECT_EQ(mapping(), GLbitfield(GL_MAP_WRITE_BIT | GL_MAP_FLUSH_EXPLICIT_BIT | GL_MAP_READ_BIT));
    write(first, 2);
    ASSERT_EQ(fixed->Unlock(), Result::Ok);
    std::vector<uint8_t> expected(quadBytes);
    write(expected.data(), 2);
    ASSERT_EQ(fixed->Lock(0, 0, first, LockFlag::ReadOnly), Result::Ok);
    EXPECT_EQ(std::memcmp(first, expected.data(), quadBytes), 0);
    ASSERT_EQ(fixed->Unlock(), Result::Ok);

    ASSERT_EQ(device->Clear(0, nullptr, ClearFlag::Target, 0xFF000000, 1.0f, 0), Result::Ok);
    ASSERT_EQ(device->BeginScene(), Result::Ok);
    ASSERT_EQ(device->SetRenderState(RenderState::ZEnable, 0), Result::Ok);
    ASSERT_EQ(device->SetVertexDeclaration(screen), Result::Ok);
    ASSERT_EQ(device->SetStreamSource(0, dynamic, 0, sizeof(ScreenVertex)), Result::Ok);
    for (uint32_t quad = 0; quad < 3; ++quad)
        ASSERT_EQ(device->DrawPrimitive(PrimitiveType::TriangleStrip, quad * 4, 2), Result::Ok);
    ASSERT_EQ(device->EndScene(), Result::Ok);
    ASSERT_EQ(device->Present(), Result::Ok);
    const std::vector<uint32_t> p = ReadBackBuffer();
    for (uint32_t quad = 0; quad < 3; ++quad) EXPECT_EQ(p[8 * 64 + quad * 16 + 8], colours[quad]) << quad;
    EXPECT_EQ(p[8 * 64 + 56], 0xFF000000u);
    EXPECT_EQ(fixed->Release(), 0u);
    EXPECT_EQ(dynamic->Release(), 0u);
}

// A depth-only clear writes depth whatever the write mask, and the draw after it sets the mask the
// device says again: a near quad drawn with depth writes off leaves the depth as cleared, so a far
// quad over it shows. (A clear of the target as well would hide a kept mask.)
TEST_F(GLDevice, ADrawAfterADepthOnlyClearKeepsItsDepthWritesOff) {
    const auto at = [](float z, uint32_t colour) {
        std::vector<ScreenVertex> v = Quad(0, 0, 64, 64, colour);
        for (ScreenVertex& corner : v) corner.z = z;
        return v;
    };
    ASSERT_EQ(device->Clear(0, nullptr, ClearFlag::Target | ClearFlag::ZBuffer, 0xFF000000, 1.0f, 0), Result::Ok);
    ASSERT_EQ(device->BeginScene(), Result::Ok);
    ASSERT_EQ(device->SetRenderState(RenderState::ZEnable, 1), Result::Ok);
    ASSERT_EQ(device->SetRenderState(RenderState::ZFunc, uint32_t(Compare::LessEqual)), Result::Ok);
    ASSERT_EQ(device->SetRenderState(RenderState::ZWriteEnable, 0), Result::Ok);
    DrawStrip(at(0.5f, 0xFF0000FF));  // the states are applied with depth writes off
    ASSERT_EQ(device->Clear(0, nullptr, ClearFlag::ZBuffer, 0, 1.0f, 0), Result::Ok);
    DrawStrip(at(0.2f, 0xFFFF0000));  // near, states unchanged
    DrawStrip(at(0.8f, 0xFF00FF00));  // far
    ASSERT_EQ(device->EndScene(), Result::Ok);
    const std::vector<uint32_t> p = ReadBackBuffer();
    EXPECT_EQ(p[32 * 64 + 32], 0xFF00FF00u) << "the near quad wrote depth";
}

// Clip plane 0 works in clip space: x >= 0.1 keeps the columns whose centres lie right of 35.2.
TEST_F(GLDevice, ClipPlaneZeroCutsATransformedQuad) {
    const VertexElement elements[] = {{0, 0, DeclType::Float3, 0, DeclUsage::Position, 0}, kDeclEnd};
    IVertexDeclaration* decl = nullptr;
    ASSERT_EQ(device->CreateVertexDeclaration(elements, decl), Result::Ok);
    const float quad[4][3] = {{-1, 1, 0.5f}, {1, 1, 0.5f}, {-1, -1, 0.5f}, {1, -1, 0.5f}};
    const float plane[4] = {1, 0, 0, -0.1f};
    ASSERT_EQ(device->Clear(0, nullptr, ClearFlag::Target, 0xFF000000, 1.0f, 0), Result::Ok);
    ASSERT_EQ(device->BeginScene(), Result::Ok);
    ASSERT_EQ(device->SetRenderState(RenderState::ZEnable, 0), Result::Ok);
    ASSERT_EQ(device->SetRenderState(RenderState::CullMode, uint32_t(CullMode::None)), Result::Ok);
    ASSERT_EQ(device->SetClipPlane(0, plane), Result::Ok);
    ASSERT_EQ(device->SetRenderState(RenderState::ClipPlaneEnable, 1), Result::Ok);
    ASSERT_EQ(device->SetVertexDeclaration(decl), Result::Ok);
    ASSERT_EQ(device->DrawPrimitiveUP(PrimitiveType::TriangleStrip, 2, quad, sizeof quad[0]), Result::Ok);
    ASSERT_EQ(device->EndScene(), Result::Ok);
    ASSERT_EQ(device->Present(), Result::Ok);
    const std::vector<uint32_t> p = ReadBackBuffer();
    for (uint32_t y : {0u, 31u, 63u}) {
        EXPECT_EQ(p[y * 64 + 35], 0xFF000000u) << y;
        EXPECT_EQ(p[y * 64 + 36], 0xFFFFFFFFu) << y;
        EXPECT_EQ(p[y * 64 + 63], 0xFFFFFFFFu) << y;
    }
    EXPECT_EQ(decl->Release(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Golden frames.

TEST_F(GLDevice, GoldenClear) {
    ASSERT_EQ(device->Clear(0, nullptr, ClearFlag::Target | ClearFlag::ZBuffer, 0xFF204080, 1.0f, 0), Result::Ok);
    ASSERT_EQ(device->SetViewport(Viewport{8, 8, 40, 24, 0, 1}), Result::Ok);
    const Rect rects[2] = {{0, 0, 24, 64}, {40, 20, 64, 64}};
    ASSERT_EQ(device->Clear(2, rects, ClearFlag::Target, 0xFFFFC000, 1.0f, 0), Result::Ok);
    ASSERT_EQ(device->Present(), Result::Ok);
    EXPECT_TRUE(TestSupport::MatchesGolden("gl_clear", 64, 64, ReadBackBuffer()));
    // A screenshot through the image saver holds the same frame.
    ISurface* back = nullptr;
    ASSERT_EQ(device->GetBackBuffer(back), Result::Ok);
    std::vector<uint8_t> png;
    ASSERT_EQ(SaveSurfaceToFileInMemory(device, png, ImageFileFormat::Png, back), Result::Ok);
    EXPECT_EQ(back->Release(), 1u);
    ImageData saved, pixels;
    ASSERT_EQ(LoadImageFromMemory(png.data(), uint32_t(png.size()), saved), Result::Ok);
    ASSERT_EQ(ConvertImage(saved, Format::A8R8G8B8, 64, 64, 1, pixels), Result::Ok);
    std::vector<uint32_t> shot(64 * 64);
    std::memcpy(shot.data(), pixels.surfaces[0].data(), shot.size() * 4);
    EXPECT_TRUE(TestSupport::MatchesGolden("gl_clear", 64, 64, shot));
}

TEST_F(GLDevice, GoldenDxt1Texture) {
    if (!context->Info().s3tc) GTEST_SKIP() << "no S3TC here";
    // 16 x 16 of uniform 4 x 4 blocks: DXT1 holds them exactly up to 5-6-5 rounding.
    ImageData pattern;
    pattern.format = Format::A8R8G8B8;
    pattern.width = pattern.height = 16;
    pattern.levels = 1;
    pattern.surfaces.emplace_back(16 * 16 * 4);
    const uint32_t palette[4] = {0xFFF80000, 0xFF00FC00, 0xFF0000F8, 0xFFF8FCF8};
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            const uint32_t c = palette[(x / 4 + y / 4 * 3) % 4];
            std::memcpy(&pattern.surfaces[0][(y * 16 + x) * 4], &c, 4);
        }
    }
    ImageData dxt;
    ASSERT_EQ(ConvertImage(pattern, Format::DXT1, 16, 16, 1, dxt), Result::Ok);
    ITexture* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(16, 16, 1, 0, Format::DXT1, Pool::Managed, texture), Result::Ok);
    LockedRect lr;
    ASSERT_EQ(texture->LockRect(0, lr, nullptr, 0), Result::Ok);
    ASSERT_EQ(dxt.surfaces[0].size(), 4u * size_t(lr.pitch));
    std::memcpy(lr.bits, dxt.surfaces[0].data(), dxt.surfaces[0].size());
    ASSERT_EQ(texture->UnlockRect(0), Result::Ok);
    ASSERT_EQ(device->Clear(0, nullptr, ClearFlag::Target, 0xFF000000, 1.0f, 0), Result::Ok);
    ASSERT_EQ(device->BeginScene(), Result::Ok);
    ASSERT_EQ(device->SetRenderState(RenderState::ZEnable, 0), Result::Ok);
    ASSERT_EQ(device->SetTexture(0, texture), Result::Ok);
    for (SamplerState s : {SamplerState::MinFilter, SamplerState::MagFilter}) {
        ASSERT_EQ(device->SetSamplerState(0, s, uint32_t(TextureFilter::Point)), Result::Ok);
    }
    DrawStrip(Quad(0, 0, 64, 64, 0xFFFFFFFF));
    ASSERT_EQ(device->SetTexture(0, nullptr), Result::Ok);
    ASSERT_EQ(device->EndScene(), Result::Ok);
    ASSERT_EQ(device->Present(), Result::Ok);
    const std::vector<uint32_t> frame = ReadBackBuffer();
    EXPECT_TRUE(TestSupport::MatchesGolden("gl_dxt1", 64, 64, frame));
    EXPECT_EQ(frame[0] & 0xFF00FFFF, 0xFF000000u);  // the top-left block is red: not cut by the quad's edge
    EXPECT_GE(frame[0] >> 16 & 0xFF, 0xF0u);
    // Point sampling with the device's pixel centres: each texel covers exactly 4 x 4 pixels.
    EXPECT_EQ(frame[15], frame[0]);
    EXPECT_NE(frame[16], frame[0]);
    EXPECT_EQ(frame[15 * 64], frame[0]);
    EXPECT_NE(frame[16 * 64], frame[0]);
    EXPECT_EQ(texture->Release(), 0u);
}

TEST_F(GLDevice, GoldenMultisampledTargetResolvedByStretchRect) {
    ISurface* multi = nullptr;
    ISurface* resolved = nullptr;
    ASSERT_EQ(device->CreateRenderTarget(64, 64, Format::A8R8G8B8, MultisampleType::Samples4, 0, false, multi),
              Result::Ok);
    ASSERT_EQ(device->CreateRenderTarget(64, 64, Format::A8R8G8B8, MultisampleType::None, 0, false, resolved),
              Result::Ok);
    ASSERT_EQ(device->SetRenderTarget(0, multi), Result::Ok);
    ASSERT_EQ(device->SetDepthStencilSurface(nullptr), Result::Ok);
    ASSERT_EQ(device->Clear(0, nullptr, ClearFlag::Target, 0xFF000000, 1.0f, 0), Result::Ok);
    ASSERT_EQ(device->BeginScene(), Result::Ok);
    ASSERT_EQ(device->SetRenderState(RenderState::ZEnable, 0), Result::Ok);
    ASSERT_EQ(device->SetRenderState(RenderState::CullMode, uint32_t(CullMode::None)), Result::Ok);
    const std::vector<ScreenVertex> triangle = {{4, 4, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                                                {60, 12, 0.5f, 1, 0xFFFF8000, 0, 0},
                                                {18, 58, 0.5f, 1, 0xFF0080FF, 0, 0}};
    ASSERT_EQ(device->SetVertexDeclaration(screen), Result::Ok);
    ASSERT_EQ(device->DrawPrimitiveUP(PrimitiveType::TriangleList, 1, triangle.data(), sizeof(ScreenVertex)),
              Result::Ok);
    ASSERT_EQ(device->EndScene(), Result::Ok);
    ASSERT_EQ(device->StretchRect(multi, nullptr, resolved, nullptr, TextureFilter::None), Result::Ok);
    const std::vector<uint32_t> frame = Read(resolved);
    EXPECT_TRUE(TestSupport::MatchesGolden("gl_msaa_resolve", 64, 64, frame));
    // Edge pixels mix the triangle with the background.
    uint32_t mixed = 0;
    for (uint32_t c : frame) mixed += (c & 0xFF00) != 0 && (c & 0xFF00) < 0x7000 && (c & 0xFF0000) < 0x700000;
    EXPECT_GT(mixed, 10u);
    // Scaled, the multisampled image is resolved first, then filtered.
    ISurface* half = nullptr;
    ASSERT_EQ(device->CreateRenderTarget(32, 32, Format::A8R8G8B8, MultisampleType::None, 0, false, half),
              Result::Ok);
    ASSERT_EQ(device->StretchRect(multi, nullptr, half, nullptr, TextureFilter::Linear), Result::Ok);
    const std::vector<uint32_t> small = Read(half);
    EXPECT_EQ(small[31 * 32 + 31], 0xFF000000u);
    EXPECT_NE(small[10 * 32 + 12] & 0xFFFFFF, 0u);
    EXPECT_EQ(half->Release(), 0u);
    ISurface* back = nullptr;
    ASSERT_EQ(device->GetBackBuffer(back), Result::Ok);
    ASSERT_EQ(device->SetRenderTarget(0, back), Result::Ok);
    EXPECT_EQ(back->Release(), 1u);
    EXPECT_EQ(resolved->Release(), 0u);
    EXPECT_EQ(multi->Release(), 0u);
}

}  // namespace
