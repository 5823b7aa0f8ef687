// The billboard atlas and its index. On request the device thread draws every billboarded class
// from eight directions into a 2048 x 2048 target, once for colour and once for normals, saves
// both images and writes "textures/billboards.ini", which maps each class to the entity state
// drawn and its atlas slot as state x 65536 + slot in section "BillboardMap". Read back at
// start-up, the index gives every entity of such a class its billboard value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/D3D9/d3dMath.h"
#include "QAR/crIni.h"
#include "QAR/crPoint.h"

namespace VYK {
class Entity;
class GameObject;
}  // namespace VYK

namespace ZQ {

class IScriptReader;
class IEntityRenderStates;
class IQueueStateHook;
struct StateRenderData;

inline constexpr char kBillboardIndexFile[] = "textures/billboards.ini";
inline constexpr char kBillboardIndexSection[] = "BillboardMap";
// Where a run writes the index and the two images: the working folder, which the read union
// searches first, so the renderer reads them back as "textures/billboards.*".
inline constexpr char kBillboardWriteFolder[] = "Write/textures";
inline constexpr char kBillboardWriteIndex[] = "Write/textures/billboards.ini";
inline constexpr char kBillboardWriteColour[] = "Write/textures/billboards.tga";
inline constexpr char kBillboardWriteNormal[] = "Write/textures/billboards.norm.tga";
inline constexpr char kBillboardColourTexture[] = "textures/billboards.tga";
inline constexpr char kBillboardNormalTexture[] = "textures/billboards.norm.tga";
inline constexpr char kBillboardCaptureShader[] = "shaders/ZQ/genbb.fx";
// The class flag of classes drawn as billboards at a distance.
inline constexpr uint32_t kClassHasBillboard = 0x4;

// Every class with the billboard flag, an entity and a key in the index gives its entity the
// stored value; other entities keep theirs.
void ApplyBillboardIndex(QAR::IIni& index, IScriptReader& classes, IEntityRenderStates& entities);

// Reads the index and applies it over all classes, once per process; false when the index cannot
// be opened (billboards stay off for the run).
bool LoadBillboardIndex();

// The fixed layout of the atlas: cells of 64 pixels, eight views of a class side by side, four
// classes a row, 32 rows.
namespace BillboardAtlas {
constexpr uint32_t kSize = 2048, kCell = 64, kViews = 8;
constexpr uint32_t kClassesPerRow = kSize / (kCell * kViews);
constexpr int32_t kCapacity = int32_t(kClassesPerRow * (kSize / kCell));
constexpr uint32_t kBackground = 0x007F7F7F;
// The turn between two views, the float the captures were always made with (a little above a
// quarter turn of pi).
constexpr float kViewStep = 0.7854f;

// The viewport of view v (0..7) of slot k.
D3D9::Viewport CellViewport(int32_t slot, int32_t view);
// The capture's view matrix of view v: the box centre (metres) lands in the cell centre, the
// horizontal scale h and the vertical scale s make the box fill the cell.
D3D9::Matrix ViewMatrix(int32_t view, float h, float s, const float centre[3]);
// The orthographic projection: the view's x to -x on screen, its z up, its y to depth 0.5 y + 0.5.
D3D9::Matrix Projection();
// The scales of a state's box (engine units): h = 100 / (larger horizontal half extent), s = 100
// / (vertical half extent), each 0 when its half is 0 (a flat or open box is not drawn); the
// centre in metres, its height 0 when the box is open.
bool BoxScales(const QAR::Point& min, const QAR::Point& max, float& h, float& s, float centre[3]);
}  // namespace BillboardAtlas

// What the generator needs of the game world, on the device thread under the game lock.
class IBillboardAtlasWorld {
public:
    // A temporary game object of the class, null when none can be made; its entity (the
    // shapeshifter entity, else the class entity; null without one).
    virtual VYK::GameObject* CreateAtlasObject(const char* className) = 0;
    virtual const VYK::Entity* GetAtlasObjectEntity(VYK::GameObject* object) = 0;
    virtual void DestroyAtlasObject(VYK::GameObject* object) = 0;
    // The entity's states in its own order: the one after state (-1 starts; -1 at the end), each
    // state's animation file (empty: a static state) and box in engine units; false for a state
    // the entity lacks.
    virtual int32_t GetNextAtlasState(const VYK::Entity* entity, int32_t state) = 0;
    virtual bool DescribeAtlasState(const VYK::Entity* entity, int32_t state, std::string& animFile, QAR::Point& min,
                                    QAR::Point& max) = 0;
    virtual void SetAtlasObjectState(VYK::GameObject* object, int32_t state) = 0;
    // The state's render data (built when missing); null without.
    virtual StateRenderData* GetAtlasRenderData(const VYK::Entity* entity, int32_t state) = 0;

protected:
    ~IBillboardAtlasWorld() = default;
};

// The game engine's, installed at start (null: none; the generator logs and does nothing).
IBillboardAtlasWorld* GetBillboardAtlasWorld();
void SetBillboardAtlasWorld(IBillboardAtlasWorld* world);

// What the engine hands a run: its main render target, made current again at the end, and for
// tests a hook called before every draw of the capture queue.
struct BillboardAtlasRun {
    int32_t mainTarget = 0;
    IQueueStateHook* drawHook = nullptr;
};

// The names of every script class with the billboard flag's walk, sorted byte-wise.
std::vector<std::string> CollectBillboardClasses(IScriptReader& classes);

// What GenerateBillboardAtlas answers when another thread held the game lock: nothing was done,
// and the caller asks again at a later frame.
inline constexpr int32_t kBillboardAtlasBusy = -2;

// Device thread: the whole run under the game lock (zq.SceneThreshold held at 0 meanwhile): both
// passes over the sorted classes, the images and the index saved; every resource made is gone
// when it returns. The lock is only taken when it is free (the logic thread holds it through its
// passes and may wait there for a frame of this thread): kBillboardAtlasBusy when it was not.
// The number of classes that got a slot; -1 when the run could not start.
int32_t GenerateBillboardAtlas(IBillboardAtlasWorld& world, IScriptReader& classes, const BillboardAtlasRun& run);

}  // namespace ZQ
