// The terrain passes on the recording device: the demo's terrain effects in a temporary root under
// the engine's shader cache, the texture manager, a 2 x 2-patch fake terrain of two types and a
// patch geometry of real (small) buffers that records what the passes ask of it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "BuildInfo.h"
#include "FakeTerrainSource.h"
#include "../Device/TextureFixture.h"
#include "ZQ/Scene/reSceneDescr.h"
#include "ZQ/Shader/reShaderCache.h"
#include "ZQ/Shader/reShaderParams.h"
#include "ZQ/Terrain/trQuadTree.h"
#include "ZQ/Terrain/trTerrainPasses.h"

namespace TerrainTest {

// Binary mode keeps the bytes as they are on disk. A missing file fails the test with its path but
// doesn't stop it; the result is then an empty string.
inline std::string DemoFile(const char* path) {
    std::ifstream in(std::filesystem::path(ENGINE_SOURCE_DIR) / path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Stream 0 holds 400 two-float positions; stream 1 a colour per vertex; one index list of 1944
// serves the strip and the LOD list. Patches listed in `withoutSlot` have no vertices.
class FakePatchGeometry final : public ZQ::ITerrainPatchGeometry {
public:
    // The create calls return raw references that this object owns until its destructor. A failed
    // call is reported without ending the test.
    explicit FakePatchGeometry(D3D9::IDevice* d) : device(d) {
        // Position comes from stream 0 and colour from stream 1, matching the strides of 8 and 4
        // bytes set below.
        const D3D9::VertexElement elements[] = {{0, 0, D3D9::DeclType::Float2, 0, D3D9::DeclUsage::Position, 0},
                                                {1, 0, D3D9::DeclType::Color, 0, D3D9::DeclUsage::Color, 0},
                                                D3D9::kDeclEnd};
        EXPECT_EQ(device->CreateVertexDeclaration(elements, declaration), D3D9::Result::Ok);
        EXPECT_EQ(device->CreateVertexBuffer(400 * 8, 0, D3D9::Pool::Managed, positions), D3D9::Result::Ok);
        EXPECT_EQ(device->CreateVertexBuffer(400 * 4, 0, D3D9::Pool::Managed, colours), D3D9::Result::Ok);
        EXPECT_EQ(device->CreateIndexBuffer(1944 * 2, 0, D3D9::Format::Index16, D3D9::Pool::Managed, indices),
                  D3D9::Result::Ok);
    }
    ~FakePatchGeometry() override {
        // The list type is spelled out because the four pointers have different types. A pointer
        // is still null if its creation failed.
        for (D3D9::IObject* o : std::initializer_list<D3D9::IObject*>{declaration, positions, colours, indices})
            if (o) (void)o->Release();
    }

    void SetPatchDeclaration(int32_t kind) override {
        // The kind is only recorded; one declaration serves whichever kind is asked for.
        declarations.push_back(kind);
        (void)device->SetVertexDeclaration(declaration);
        (void)device->SetStreamSource(0, positions, 0, 8);
        (void)device->SetStreamSource(1, colours, 0, 4);
    }
    bool SetPatchVertices(int32_t column, int32_t row) override {
        // Refused before the stream is touched, so the previous patch's colours stay bound.
        if (withoutSlot.count({column, row})) return false;
        (void)device->SetStreamSource(1, colours, 0, 4);
        return true;
    }
    void ActivatePatchStrip() override { (void)device->SetIndices(indices); }
    int32_t GetLODTableSize() const override { return lodTableSize; }
    int32_t GetLODBase(int32_t size) const override {
        // base16 = 0, then 8, 4 and 2 for a map of patchesX x patchesY.
        const int32_t b8 = (patches / 16) * (patches / 16), b4 = b8 + (patches / 8) * (patches / 8),
                      b2 = b4 + (patches / 4) * (patches / 4);
        // Other sizes, such as 1, have no LOD block and give -1.
        return size == 16 ? 0 : size == 8 ? b8 : size == 4 ? b4 : size == 2 ? b2 : -1;
    }
    bool ActivateLODBlock(int32_t index) override {
        // Logged in call order; any index is accepted and binds the same index buffer.
        lodBlocks.push_back(index);
        (void)device->SetIndices(indices);
        return true;
    }
    int64_t GetSharedPatchBytes() const override { return sharedBytes; }
    // This and the next two hooks draw nothing; they append to one list, so a test can check their
    // order as well as their presence.
    void RenderWater(ZQ::SceneView&) override { hooks.push_back("water"); }
    void RenderInfluenceNear(ZQ::SceneView&) override { hooks.push_back("influence near"); }
    void RenderInfluenceLOD(ZQ::SceneView&) override { hooks.push_back("influence lod"); }
    void GetShadowBias(float& depth, float& slope, float& receiver) const override {
        // Three different values, so a mix-up between them would show.
        depth = 0.25f, slope = 2.0f, receiver = 0.5f;
    }
    int32_t GetMainTargetWidth() const override { return 1024; }

    // Not owned, but it must outlive this object, whose buffers were created on it.
    D3D9::IDevice* device;
    D3D9::IVertexDeclaration* declaration = nullptr;
    D3D9::IVertexBuffer* positions = nullptr;
    D3D9::IVertexBuffer* colours = nullptr;
    D3D9::IIndexBuffer* indices = nullptr;
    // Pairs of column and row.
    std::set<std::pair<int32_t, int32_t>> withoutSlot;
    std::vector<int32_t> declarations, lodBlocks;
    std::vector<std::string> hooks;
    // Patches along one side of the map; a test with a larger source has to raise it, and
    // lodTableSize, to match.
    int32_t patches = 2;
    int32_t lodTableSize = 1;
    int64_t sharedBytes = 0;
};

inline ZQ::TerrainTypeInfo TypeNamed(const char* diffuse) {
    ZQ::TerrainTypeInfo t;
    t.diffuse = diffuse;
    t.tiles = 4.0f;
    t.noAO = true;
    return t;
}

// SetUp prepares everything except the passes. A test adjusts source and geometry, then calls
// Build, adds patches with AddPatch, calls Draw and reads Draws.
class TerrainDrawTest : public ZQTest::TextureTest {
protected:
    void SetUp() override {
        TextureTest::SetUp();
        ZQ::InitShaderGlobals(device);
        // The files keep their relative paths, so the names the engine asks for resolve in the
        // temporary root too.
        for (const char* file : {"shaders/ZQ/ErrorShader.fx", "shaders/ZQ/terrain.fx", "shaders/ZQ/terrainMisc.fx",
                                 "shaders/ZQ/TerrainError.fx"})
            Write(file, DemoFile((std::string("data/demo/loose/") + file).c_str()));
        Write("textures/sand.tga", ZQTest::PlainTGA(4, 4));
        Write("textures/grass.tga", ZQTest::PlainTGA(4, 4, 10, 200, 10));
        cache = std::make_unique<ZQ::ShaderCache>();
        cache->UpdateHardwareFlags();
        cache->SetErrorShaderName(QAR::StrID("shaders/ZQ/ErrorShader.fx"));
        // The engine gets a bare pointer while the fixture keeps ownership, so TearDown must clear
        // it before the cache goes.
        ZQ::SetEngineShaderCache(cache.get());
        ZQ::SetCurrentShaderParams(&params);
        // Sized from the source: 32 x 32 cells, all of type 0.
        source.FillTypes(0);
        // The position in this list is the type number in the map: 0 is sand, 1 is grass.
        source.types = {TypeNamed("textures/sand.tga"), TypeNamed("textures/grass.tga")};
        // Both start dirty, so the first query for each type reports a change.
        source.typeDirty = {true, true};
        geometry = std::make_unique<FakePatchGeometry>(device);
        view.params = std::make_unique<ZQ::ShaderParams>();
    }
    void TearDown() override {
        // Passes go first because they were built on the geometry and the source. The geometry
        // follows while the device still exists, and the global pointers are cleared before the
        // base class tears down.
        passes.reset();
        geometry.reset();
        view.params.reset();
        ZQ::SetCurrentShaderParams(nullptr);
        ZQ::SetEngineShaderCache(nullptr);
        cache.reset();
        ZQ::InitShaderGlobals(nullptr);
        TextureTest::TearDown();
    }
    // Type 1 over patch (1, 0) and the corner cells (0, 0) and (1, 0) of patch (0, 0).
    void PaintSecondType() {
        // Writes the 16 x 16 cells directly and leaves dirtyTypes alone, so painting after Build
        // signals no change by itself.
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 16; x < 32; ++x) source.Type(x, y) = 1;
    }
    void Build() {
        // The passes refer to the fixture's source and geometry, so replacing the geometry later
        // calls for another Build.
        passes = std::make_unique<ZQ::TerrainPasses>(source, rd.get(), *geometry);
        passes->RefreshTypeTextures();
    }
    // A visible record of the view's list.
    void AddPatch(int32_t column, int32_t row, float distanceSq, int32_t size = 1, uint8_t flags = 1) {
        ZQ::VisiblePatch p;
        p.column = column, p.row = row, p.distanceSq = distanceSq, p.size = size, p.flags = flags;
        // Stored by value; pointers are taken later in Publish, because growing the vector may
        // move its elements.
        records.push_back(p);
    }
    void Publish() {
        // Rebuilt from scratch on each call, so repeated draws don't list a patch twice. The
        // pointers hold only until records next grows.
        view.visiblePatches.clear();
        for (const ZQ::VisiblePatch& p : records) view.visiblePatches.push_back(&p);
    }
    void Draw() {
        Publish();
        rd->BeginScene();
        control->SetLogging(true);
        // Cleared inside the scene, so the log holds just the draws of the calls below.
        control->ClearDraws();
        // Must precede RenderTerrain, which takes no view of its own.
        passes->SetupPassDistances(view);
        passes->RenderTerrain();
        rd->EndScene();
    }
    // A reference to the device's log, which the next Draw clears; copy it to compare two draws.
    const std::vector<D3D9::DrawRecord>& Draws() const { return control->Draws(); }

    std::unique_ptr<ZQ::ShaderCache> cache;
    ZQ::ShaderParams params;
    // 33 samples make 32 cells a side, or 2 x 2 patches of 16 cells, as FakePatchGeometry's
    // default expects.
    FakeTerrainSource source{33, 33};
    std::unique_ptr<FakePatchGeometry> geometry;
    std::unique_ptr<ZQ::TerrainPasses> passes;
    // Owns the patches that view.visiblePatches points to.
    std::vector<ZQ::VisiblePatch> records;
    ZQ::SceneView view;
};

}  // namespace TerrainTest
