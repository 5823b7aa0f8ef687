// The game render object's per-frame update for 20,000 objects: idle static objects (only the
// distance to refresh), moving ones (placed anew every frame) and ones attached to a parent's spot
// (placed through the parent every frame), against a plain loop that only refreshes the same
// objects' distances. Items are objects updated.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "QAR/memFixedAlloc.h"
#include "ZQ/Mesh/reEntity.h"
#include "ZQ/Mesh/reGameRenderObj.h"
#include "ZQ/Scene/reDeviceQueues.h"
#include "ZQ/Scene/reRenderObj.h"
#include "ZQ/Scene/reGameObjects.h"

namespace {

// A Scene places one render object per Object, plus one for a common parent, in a pool and gives
// each a mesh child, while World answers the engine's questions about entities and placement from
// the Objects' facts. The Kind decides which facts remain after linking, and so what work Update
// finds. The timed loop advances the frame number and updates each object through its link; the
// reference loop walks an idle scene and sets the distances itself. World must be registered and
// the pool created before the first link, and both are taken down only after the last unlink.
constexpr int32_t kObjects = 20000;

// The mesh child of every record: one op, a 2 m sphere.
class MeshChild final : public ZQ::IRenderObj {
public:
    class Op final : public ZQ::IRenderOp {
    public:
        // Zero counts and null buffers leave nothing to draw; the op exists so that the update has
        // one op to keep current.
        void GetGeometry(uint32_t& v, ZQ::IndexBuffer*& i, uint32_t& s, uint32_t& c, D3D9::PrimitiveType& t) override {
            v = s = c = 0;
            i = nullptr;
            t = D3D9::PrimitiveType::TriangleList;
        }
        void GetVertexBuffer(ZQ::VertexBuffer*& b, uint32_t& base) override {
            b = nullptr;
            base = 0;
        }
        D3D9::IVertexDeclaration* GetVertexDecl(int32_t, bool) override { return nullptr; }
        bool IsTranslucent() const override { return false; }
    };
    void SetMaterial(ZQ::Material*) override {}
    bool AddToQueue(ZQ::IRenderQueue*) override { return false; }
    bool IsShadowExcluded() const override { return false; }
    bool CastsShadow() const override { return true; }
    bool ReceivesShadow() const override { return false; }
    void GetLocalSphere(float out[4]) const override {
        out[0] = out[1] = out[2] = 0.0f;
        out[3] = 2.0f;
    }
    void GetLocalBox(float out[6]) const override {
        // The first three values are the minimum corner and the last three the maximum, a cube
        // around the sphere of radius 2.
        for (int i = 0; i < 6; ++i) out[i] = i < 3 ? -2.0f : 2.0f;
    }
    uint32_t GetOpCount() const override { return 1; }
    // The interface wants a mutable op from a const method, hence the cast. The op is a member, so
    // the pointer is valid only as long as this child.
    ZQ::IRenderOp* GetOp(uint32_t) const override { return const_cast<Op*>(&m_op); }
    float GetVisibility() const override { return 1.0f; }
    bool IsZPassExcluded() const override { return false; }
    int32_t GetTypeId() const override { return 40365; }

private:
    Op m_op;
};

enum class Kind { Idle, Moving, Attached };

// The address of an Object serves as its game object handle: Id casts it out and Of casts it back.
// Handles are kept by the render objects, so an Object must not move once linked.
struct Object {
    std::atomic<ZQ::GameRenderObj*> link{nullptr};
    ZQ::ObjectPlacementFacts facts;
    VYK::GameObject* Id() { return reinterpret_cast<VYK::GameObject*>(this); }
    static Object& Of(VYK::GameObject* o) { return *reinterpret_cast<Object*>(o); }
};

// One entity with one state (no levels), the objects' placement facts as a world would answer them.
class World final : public ZQ::IRenderObjLinks,
                    public ZQ::IEntityRenderStates,
                    public ZQ::IObjectPlacement {
public:
    std::atomic<ZQ::GameRenderObj*>& RenderObjLink(VYK::GameObject* o) override { return Object::Of(o).link; }
    bool IsParticleObject(VYK::GameObject*) override { return false; }
    void Describe(VYK::GameObject*, ZQ::RenderObjFacts&) override {}
    bool DescribeEntityState(const VYK::Entity*, int32_t state, ZQ::EntityStateFacts& out) override {
        out.entityName = "bench";
        out.stateName = "idle";
        // State 0 is the only one that exists; for others the names are filled in but the answer
        // is false.
        return state == 0;
    }
    ZQ::StateRenderDataBase* GetStateRenderSlot(const VYK::Entity*, int32_t, bool) override { return slot.get(); }
    // Takes ownership of the data and deletes what the slot held before. Entity, state and flag
    // are ignored, so all objects share this one slot.
    bool SetStateRenderSlot(const VYK::Entity*, int32_t, bool, ZQ::StateRenderDataBase* data) override {
        slot.reset(data);
        return true;
    }
    bool DescribeObjectEntity(VYK::GameObject*, ZQ::ObjectEntityFacts& out) override {
        out.entity = Entity();
        out.state = 0;
        out.visualKind = ZQ::VisualKind::EntityStates;
        return true;
    }
    // Hands out a copy at each call, so facts changed after linking are seen at the next query,
    // and the engine cannot clear them here.
    bool DescribePlacement(VYK::GameObject* o, ZQ::ObjectPlacementFacts& out) override {
        out = Object::Of(o).facts;
        return true;
    }
    bool GetSpotPlacement(const VYK::Entity*, int32_t, ZQ::SpotFacts& out) override {
        out.matrix = D3D9::MatrixTranslation(0.0f, 1.0f, 2.0f);
        return true;
    }
    // The address of a static char gives a unique, non-null identity. There is no entity behind
    // it, so it must not be dereferenced.
    static const VYK::Entity* Entity() {
        static char entity;
        return reinterpret_cast<const VYK::Entity*>(&entity);
    }
    std::unique_ptr<ZQ::StateRenderDataBase> slot;
};

struct Scene {
    std::vector<Object> objects = std::vector<Object>(kObjects);
    Object parent;
    std::vector<uint8_t> pool;
    // The extra child at index kObjects belongs to the parent. Render objects are given plain
    // pointers into this vector, so it must not be resized.
    std::vector<MeshChild> children = std::vector<MeshChild>(kObjects + 1);
    World world;

    explicit Scene(Kind kind) {
        ZQ::FillWorldSlots(&world);
        const uint32_t stride = QAR::FixedSizeAllocator::ElementStride(ZQ::GameRenderObjRecordSize());
        // Sized by the allocator's stride rather than the bare record size, for all objects and
        // the parent, with 128 bytes to spare. The scene owns this memory, so the pool must be
        // destroyed before the vector goes.
        pool.resize(size_t(stride) * (kObjects + 1) + 128);
        ZQ::CreateGameRenderObjPool(kObjects + 1, pool.data());
        parent.facts.visualPos[0] = 5.0f;
        // The parent is linked first, so its render object exists before any object is attached to
        // it.
        Link(parent, children[kObjects]);
        for (int32_t i = 0; i < kObjects; ++i) {
            Object& o = objects[size_t(i)];
            // A grid of 200 columns and 100 rows, 2 apart. Object 399 is in column 199, row 1,
            // which gives visualPos (398, 2) and renderPos (39800, 200), a hundred times as large.
            o.facts.visualPos[0] = float(i % 200) * 2.0f;
            o.facts.visualPos[1] = float(i / 200) * 2.0f;
            o.facts.renderPos = QAR::Point{i % 200 * 200, i / 200 * 200, 0};
            // Both change flags are set for the first update inside Link. The kind's own flags
            // replace them only afterwards, so they do not carry over into the timed frames.
            o.facts.flags = ZQ::PlacementFlag::PositionChanged | ZQ::PlacementFlag::OrientationChanged;
            Link(o, children[size_t(i)]);
            if (kind == Kind::Moving) o.facts.flags = ZQ::PlacementFlag::MoveInterpolated;
            if (kind == Kind::Attached) {
                o.facts.flags = 0;
                o.facts.parent = parent.Id();
                o.facts.attachSpot = 0;
                // Nothing resets this fact, so an attached object asks for a visual update in
                // every frame even though its flags are 0.
                o.facts.needsVisualUpdate = true;
            } else if (kind == Kind::Idle) {
                o.facts.flags = 0;
            }
        }
    }
    // The order matters: the render objects live in pool memory and must be gone before the pool
    // is destroyed, and World stays registered until the end.
    ~Scene() {
        for (Object& o : objects) Unlink(o);
        Unlink(parent);
        ZQ::ClearDeviceQueues();
        ZQ::DestroyGameRenderObjPool();
        ZQ::EmptyWorldSlots(&world);
    }
    // Builds the render object in pool memory and updates it once with its child in place. The
    // link is stored last, so it is still null during that first update.
    void Link(Object& o, MeshChild& child) {
        auto* r = new (ZQ::AllocGameRenderObj()) ZQ::GameRenderObj(o.Id(), 0);
        r->SetChildRenderObj(&child);
        r->UpdateNow(true);
        o.link.store(r);
    }
    // The exchange takes the pointer and clears the link in one step, so a second call finds null
    // and returns. The child is dropped first because the scene owns it.
    static void Unlink(Object& o) {
        ZQ::GameRenderObj* r = o.link.exchange(nullptr);
        if (!r) return;
        r->DropChildRenderObj();
        r->ForgetObject();
        delete r;
    }
};

void BM_GameRenderObjUpdate(benchmark::State& state, Kind kind) {
    Scene scene(kind);
    int32_t frame = 1;
    for (auto _ : state) {
        // The counter starts at 1 and is raised before use, so the first timed frame is 2 and no
        // two iterations share a number.
        ZQ::SetRenderFrameNumber(++frame);
        for (Object& o : scene.objects) o.link.load(std::memory_order_relaxed)->Update(0);
        // Clearing is not part of an update, so the clock stops for it; without it the queued
        // placements would pile up over the iterations.
        state.PauseTiming();
        ZQ::ClearDeviceQueues();  // the device side's queued placements
        state.ResumeTiming();
    }
    ZQ::SetRenderFrameNumber(0);
    state.SetItemsProcessed(state.iterations() * kObjects);
}

// The reference: the same objects' op distances refreshed from their spheres, nothing else.
void BM_DistancesOnly(benchmark::State& state) {
    Scene scene(Kind::Idle);
    const float camera[3] = {100.0f, 100.0f, 30.0f};
    for (auto _ : state) {
        for (Object& o : scene.objects) {
            ZQ::GameRenderObj* r = o.link.load(std::memory_order_relaxed);
            const float* s = r->GetWorldSphere();
            const float dx = camera[0] - s[0], dy = camera[1] - s[1], dz = camera[2] - s[2];
            // Distance to the sphere's surface, negative when the camera is inside. A sphere at
            // (100, 100, 0) with radius 2 gives 30 - 2 = 28.
            r->SetOpsDistance(std::sqrt(dx * dx + dy * dy + dz * dz) - s[3]);
        }
        // Makes the compiler treat the stored distances as read, so the loop cannot be dropped.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
}

BENCHMARK_CAPTURE(BM_GameRenderObjUpdate, IdleStatic, Kind::Idle);
BENCHMARK_CAPTURE(BM_GameRenderObjUpdate, Moving, Kind::Moving);
BENCHMARK_CAPTURE(BM_GameRenderObjUpdate, Attached, Kind::Attached);
BENCHMARK(BM_DistancesOnly);

}  // namespace
