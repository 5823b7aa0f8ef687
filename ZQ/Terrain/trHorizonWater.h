// The sea beyond the map's edge: eight large quads around the map, one per border cell, at the
// water level found along that border, drawn once as a seabed with the opaque scene and once as
// the surface after the water pass, through "shaders/ZQ/water.fx" compiled with "|HORIZON" (and
// "|SEABED"). The border levels are found lazily on the first draw after the patch water changed;
// the overall horizon level is read by the quadtree walk and the influence pass. Device thread,
// but the overall level may be read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "QAR/crRefCounted.h"
#include "ZQ/Shader/reShader.h"
#include "ZQ/Terrain/trWater.h"

namespace ZQ {

class ITerrainSource;
class ShaderParams;

// Border cells i = 0..7 by direction (dx, dy), x to the right and y down the map.
constexpr int32_t kHorizonCells = 8;
constexpr int32_t kHorizonDirections[kHorizonCells][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1},
                                                         {0, 1},   {1, -1},  {1, 0},  {1, 1}};
constexpr int32_t kHorizonNoGround = 9000000;
constexpr int32_t kHorizonStripVertices = 240;
constexpr int32_t kHorizonStripPrimitives = 238;

struct HorizonWaterLevels {
    int32_t level[kHorizonCells] = {};  // cm, 0 none
    int32_t ground[kHorizonCells] = {kHorizonNoGround, kHorizonNoGround, kHorizonNoGround, kHorizonNoGround,
                                     kHorizonNoGround, kHorizonNoGround, kHorizonNoGround, kHorizonNoGround};
    int32_t horizon = 0;  // the largest level
};

// The levels of the four edges from the samples strictly between their corners (ground below the
// water there), the corners from their two edges.
HorizonWaterLevels ComputeHorizonBorderLevels(const ITerrainSource& source);
// What one cell draws in a mode (1 seabed, 0 surface): false when it draws nothing; else its
// "WorldOffset" (size x, size y, origin x, origin y in metres) and its level b in cm. W and H are
// the map's size and R the horizon's range, in metres.
bool HorizonCellDraw(const HorizonWaterLevels& levels, int32_t cell, int32_t mode, float W, float H, float R,
                     D3D9::Vec4& worldOffset, int32_t& b);
// The unit square as one strip of 10 x 10 quads, rows joined by repeated vertices.
void BuildHorizonStrip(float out[kHorizonStripVertices * 2]);
// The defines of the surface shader (the seabed's add "|SEABED").
std::string HorizonShaderDefines(bool reflection, bool fresnel, bool specular, bool shiftAnim, bool srgbR5G6B5);

// The horizon shaders' parameter handles.
class MyShaderData final : public IShaderData {
public:
    void Bind(Shader* shader) override;
    bool IsOwnedByShader() const override { return true; }

    D3D9::EffectHandle height, waterBump, waterBump2, waterBump3, waterRefl, globalBump, heightFog, worldOffset,
        waterParams;
};

class HorizonWater {
public:
    HorizonWater() = default;
    // Release runs at the engine's teardown, while the device still exists.
    ~HorizonWater() = default;
    HorizonWater(const HorizonWater&) = delete;
    HorizonWater& operator=(const HorizonWater&) = delete;

    // The terrain whose border is followed, with the height of its reflection plane in metres
    // (0: no water in sight); null: none. A new terrain's levels are found again.
    void SetTerrain(const ITerrainSource* source, std::function<float()> reflectionWaterHeight);
    // The patch water changed: the levels are found again at the next draw.
    void Invalidate() { m_valid = false; }
    // Mode 1 seabed, 0 surface, with the view's scene parameters.
    void Render(ShaderParams* params, int32_t mode);
    void ComputeBorderLevels();
    bool SelectShaders(const WaterFrameInputs& frame);
    // The shaders, the declaration and the strip go (engine teardown).
    void Release();

    int32_t GetHorizonWaterLevel() const { return m_horizon.load(std::memory_order_acquire); }
    const HorizonWaterLevels& GetLevels() const { return m_levels; }
    bool IsValid() const { return m_valid; }
    Shader* GetSurfaceShader() const { return m_surface.Get(); }
    Shader* GetSeabedShader() const { return m_seabed.Get(); }

private:
    bool MakeGeometry();
    void DrawCells(Shader& shader, MyShaderData& data, int32_t mode, int32_t t, float windPower);

    const ITerrainSource* m_source = nullptr;
    std::function<float()> m_reflectionHeight;
    HorizonWaterLevels m_levels;
    bool m_valid = false;
    std::atomic<int32_t> m_horizon{0};
    QAR::RCPtr<Shader> m_surface, m_seabed;
    bool m_built = false;
    bool m_inputs[4] = {};
    D3D9::IVertexDeclaration* m_declaration = nullptr;
    std::vector<float> m_strip;
    int32_t m_globalBump = -1;
};

// The process's horizon water.
HorizonWater& GetHorizonWater();
// The overall horizon level in cm (0 without water along the border).
int32_t GetHorizonWaterLevel();

}  // namespace ZQ
