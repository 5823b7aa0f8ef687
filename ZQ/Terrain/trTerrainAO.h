// Terrain ambient occlusion: the 2048 x 2048 texture that darkens the ground in the terrain passes,
// loaded from the realm's "ao.dds" and kept across device resets, and the tool path that computes
// it from the heights (a horizon scan in eight directions, blurred and scaled up) and from the
// objects whose class darkens the ground around it, then saves it as that file in the user's
// folder for the realm and reloads it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QAR/crError.h"
#include "QAR/crPoint.h"
#include "ZQ/Terrain/trTerrainSource.h"

namespace D3D9 {
class IBaseTexture;
}

namespace ZQ {

inline constexpr int32_t kAOTextureSide = 2048;

// The horizon scan's grid: heights at half the terrain's resolution and the summed angles.
struct AOGrid {
    std::vector<uint16_t> heights, result;
    int32_t width = 0, height = 0;
    float step = 2.0f, scale = 0.001f;
    int32_t window = 70;
};

// Each grid height is the sum of a 2 x 2 block of samples shifted right by 2.
void HalveHeights(const uint16_t* samples, int32_t sampleW, int32_t sampleH, AOGrid& grid);
// One line of the grid in both directions: every sample adds the angle of its highest horizon
// within the window.
void ScanAOLine(const AOGrid& grid, int32_t start, int32_t length, int32_t stride, float step, std::vector<uint16_t>& out);
void ComputeHorizonAO(AOGrid& grid);
// A 5 x 5 box average, rows then columns, the range clamped to the image.
void FilterAOTexture(std::vector<uint16_t>& values, int32_t width, int32_t height);
// Area means from width x height to side x side.
void ResampleAO(const std::vector<uint16_t>& values, int32_t width, int32_t height, int32_t side,
                std::vector<uint16_t>& out);
// The darkness (0 to 255) around every object over a side x side image of the box.
void ComputeObjectAO(std::vector<uint8_t>& out, int32_t side, const QAR::Box& box,
                     const std::vector<TerrainAOObject>& objects, const ITerrainSource& model);
// The grey X8R8G8B8 image of the terrain term and the object darkness.
void BuildTerrainAOImage(const AOGrid& grid, const std::vector<uint8_t>& objects, int32_t side, std::vector<uint32_t>& out);
// Level i of the chain: the mean of the low bytes of each 2 x 2 block, grey; then DXT1 levels in a
// DDS image.
void EncodeAOImage(const std::vector<uint32_t>& image, int32_t side, std::vector<uint8_t>& dds);

// The shared texture, made at the engine's late initialisation and kept across device resets.
void InitTerrainAO();
void ReleaseTerrainAO();
bool CreateTerrainAOTexture();
// What the passes bind: none while forced off, the shader system's debug texture when one is
// active, else the texture once a load reached it, else the engine's neutral texture.
D3D9::IBaseTexture* GetTerrainAOTexture();
bool IsTerrainAOMissing();
// The folder of the last load that reached the texture (reloaded from after a device reset).
const std::string& GetTerrainAOFolder();

namespace TerrainAO {
// Where the game keeps the files it makes for a realm: the realm folder under the user's folder
// ("AppData/"), which the game may write while the realm's own folder may be read-only. Empty for
// a realm folder that would lead out of it.
std::string UserFolder(const std::string& realmFolder);
// Loads "ao.dds" of the folder; the file system's category when it cannot be read.
QAR::ErrorCat LoadTexture(const std::string& folder);
// The realm's texture: the one computed into its user folder first, else the one shipped in its
// folder; the category of the shipped file's load when neither was loaded.
QAR::ErrorCat LoadRealmTexture(const ITerrainSource& model);
// Computes the texture of the terrain, writes it as "ao.dds" of the realm's user folder and
// reloads it from there; false, logged, when forced off or the file cannot be written.
bool ComputeAndSave(const ITerrainSource& model);
}  // namespace TerrainAO

}  // namespace ZQ
