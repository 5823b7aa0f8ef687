// The terrain's geometry on the device: the 17 x 17 grid every near patch shares with its triangle
// strip, the pool of per-patch vertex slots (heights and normals of the patches around the camera,
// handed out again as the camera moves), one 19 x 19 level-of-detail block per LOD buffer with the
// list they share, the coarse grid the water pass draws on, and the three vertex declarations.
// The shared objects exist while at least one terrain renderer does (Init with the first, Shutdown
// with the last). Everything here is made, locked and filled on the device thread; another thread
// may only ask which slot a patch holds.
#pragma once

#include <cstdint>

#include "Platform/D3D9/d3dDevice.h"
#include "ZQ/Device/reVertexBuffer.h"

namespace ZQ {

class RenderDevice;
class ITerrainSource;

// One per-patch vertex slot: the patch it holds (row * patch columns + column, -1 free), whether
// its buffer holds that patch's current heights, and the buffer (289 four-byte vertices, DYNAMIC,
// DEFAULT pool).
struct VBSlot {
    int32_t key = -1;
    bool valid = false;
    VertexBuffer vb{"VBSlot's vb (terrain)"};
};

// The three declarations: a near patch with texture coordinates (grid on stream 0, slot on stream
// 1), the same without them (positions on stream 0), and a level-of-detail block.
enum class TerrainDeclaration : uint32_t { PatchWithUV = 0, Patch = 1, LODBlock = 2 };

namespace TerrainVb {

// Sizes of what this module makes.
constexpr uint32_t kPatchSide = 17;                            // vertices per patch side
constexpr uint32_t kPatchVertices = kPatchSide * kPatchSide;   // 289
constexpr uint32_t kPatchStripIndices = 574;
constexpr uint32_t kCoarseVertices = 400;
constexpr uint32_t kCoarseListIndices = 1536;
constexpr uint32_t kLODSide = 19;
constexpr uint32_t kLODVertices = kLODSide * kLODSide;        // 361
constexpr uint32_t kLODListIndices = 1944;
constexpr uint32_t kGridStride = 16, kPositionStride = 8, kSlotStride = 4, kLODStride = 16;

// ---- Life with the terrain renderers ----
// Makes every shared buffer, the declarations and the slot pool, and registers the slot buffers'
// loss and reset callbacks. The patch grid of the terrain that asks (columns x rows) bounds the
// pool. Does nothing when it is already made.
void Init(RenderDevice& device, int32_t patchColumns, int32_t patchRows);
// Releases everything Init made and takes the callbacks back.
void Shutdown();
bool IsInitialised();

// The patch grid of the current terrain (the water stream's creation sets it too).
void SetPatchGrid(int32_t patchRows, int32_t patchColumns);
int32_t GetPatchColumns();
int32_t GetPatchRows();

// ---- Shared geometry ----
VertexBuffer* GetPatchGrid();       // 289 x (float x, y metres; float u, v)
VertexBuffer* GetPatchPositions();  // 289 x (float x, y metres)
IndexBuffer* GetPatchStrip();       // 574 indices, a strip of 572 triangles
VertexBuffer* GetCoarseGrid();      // 16 coarse patches of 5 x 5 vertices, Morton order
IndexBuffer* GetCoarseList();       // 1536 indices, triangle list
D3D9::IVertexDeclaration* GetDeclaration(TerrainDeclaration which);
// Binding for the passes (device thread): the declaration, with the patch grid (PatchWithUV) or
// the patch positions (Patch) on stream 0; a patch's slot on stream 1 (false, nothing bound, when
// it has none); the patch strip as the indices. False when the declaration is missing.
bool SetPatchDeclaration(TerrainDeclaration which);
bool SetPatchVertices(int32_t column, int32_t row);
void ActivatePatchStrip();
// Bytes of the shared buffers and the slot buffers, for the statistics line.
uint32_t GetSharedBufferBytes();

// ---- The slot pool ----
// The slot range in whole metres and the number of slots, fixed at Init.
int32_t GetSlotRange();
int32_t GetSlotCount();
// index from 0 to GetSlotCount() - 1.
const VBSlot& GetSlot(int32_t index);
// The slot that holds the patch, -1 when none (any thread).
int32_t FindSlot(int32_t column, int32_t row);
// The slot buffer of a patch; null when it has none or the buffer is absent (device thread).
VertexBuffer* GetSlotBuffer(int32_t column, int32_t row);
// The patch's slot must be filled again.
void InvalidateSlot(int32_t column, int32_t row);
// The DEFAULT-pool slot buffers, every slot free (reset) / released with the key map (loss).
bool CreateSlotBuffers();
void ReleaseSlotBuffers();

// ---- Level-of-detail blocks (the current terrain renderer's) ----
// Makes that many "Terrain LOD" buffers and the LOD list (filled); the bytes asked for
// (count * 5776 + 3888).
uint32_t CreateLODBuffers(int32_t count);
void ReleaseLOD();
int32_t GetLODBlockCount();
// Fills LOD buffer `index` for the block of `size` patches a side at (row, column).
void BuildLODBlock(int32_t index, int32_t row, int32_t column, int32_t size, const ITerrainSource& model);
void FillLODList();
// Binds LOD buffer `index` on stream 0 and the LOD list as indices; false (nothing bound) for an
// index without a buffer.
bool ActivateLODBlock(int32_t index);
VertexBuffer* GetLODBlock(int32_t index);
IndexBuffer* GetLODList();

}  // namespace TerrainVb

// Device thread, every frame's set-up: gives slots to the patches within the slot range of the
// reference point (metres) and fills those that are new or invalid.
void UpdatePatchVertexSlots(const float referencePoint[2], const ITerrainSource& model);

// The bytes of one patch's slot vertices and of one LOD block's vertices, as they are uploaded
// (289 x 4 and 361 x 16 bytes).
void MakePatchSlotVertices(const ITerrainSource& model, int32_t column, int32_t row, int32_t patchColumns,
                           int32_t patchRows, uint8_t out[TerrainVb::kPatchVertices * TerrainVb::kSlotStride]);
void MakeLODBlockVertices(const ITerrainSource& model, int32_t row, int32_t column, int32_t size,
                          int32_t patchColumns, int32_t patchRows,
                          uint8_t out[TerrainVb::kLODVertices * TerrainVb::kLODStride]);

}  // namespace ZQ
