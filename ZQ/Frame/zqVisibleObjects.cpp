// The building thread's walk over the visible game objects and the queueing of their render objects.
#include "ZQ/Frame/zqVisibleObjects.h"

#include <cmath>
#include <utility>
#include <vector>

#include "ZQ/Device/reVars.h"
#include "ZQ/Frame/zqEngine.h"
#include "ZQ/Frame/zqEngineServices.h"
#include "ZQ/Frame/zqShadows.h"
#include "ZQ/Mesh/reGameRenderObj.h"
#include "ZQ/Mesh/reObjectDebug.h"
#include "ZQ/Scene/reDeviceQueues.h"
#include "ZQ/Scene/reRenderObj.h"
#include "ZQ/Scene/reRenderQueue.h"
#include "ZQ/Scene/reGameObjects.h"
#include "ZQ/Shadow/reShadowBias.h"
#include "ZQ/Terrain/trTerrainRenderer.h"
#include "ZQ/Terrain/trTerrainService.h"
#include "ZQ/UI/zqUserInterface.h"

namespace ZQ {

namespace {

constexpr uint32_t kObjectRealTimeClock = 0x20;
constexpr uint32_t kObjectUsesPosition = 0x400100;  // flags that make the render object's sphere unfit
constexpr uint32_t kObjectNoCull = 0x2000000;       // bone-attached: no sphere test at all
constexpr uint32_t kObjectFullOpacity = 0x10000;
constexpr uint32_t kObjectZOnTop = 0x800000;
constexpr uint32_t kObjectBit31 = 0x80000000u;
constexpr uint32_t kEntityAlwaysVisible = 0x10;
constexpr uint8_t kExtensionNotQueued = 3;
constexpr int32_t kGameRenderObjTypeId = 27214;

// An attachment's fade range from its 16-bit fade word: far = v >> 6, near = far - (v & 0x3F);
// none (-1, -1) for 0.
std::pair<float, float> FadeRangeOf(uint16_t word) {
    if (!word) return {-1.0f, -1.0f};
    const int32_t far = word >> 6;
    return {float(far - (word & 0x3F)), float(far)};
}

Sphere SphereAt(const QAR::Point& centre, int32_t radiusCm, int32_t scalePercent) {
    // 64 bits: a large radius times a large scale must not wrap.
    const float radius = float(int64_t(radiusCm) * scalePercent / 100) * 0.01f;
    const float z = centre.z == QAR::NoZ ? 0.0f : centre.z * 0.01f;
    return Sphere{centre.x * 0.01f, centre.y * 0.01f, z, radius};
}

Sphere WorldSphereOf(const IRenderObj& r) {
    const float* s = r.GetWorldSphere();
    return Sphere{s[0], s[1], s[2], s[3]};
}

// One visit's facts: the position group is asked for the first time a test needs it, since most
// objects are tested by their render object's sphere alone.
class VisitFacts {
public:
    VisitFacts(IVisibleObjectSource& source, VYK::GameObject* object, VisibleObjectFacts& facts)
        : o(facts), m_source(source), m_object(object) {}
    VisibleObjectFacts& o;
    const VisibleObjectFacts& Positioned() {
        if (!m_positioned) m_source.DescribeVisiblePosition(m_object, o);
        m_positioned = true;
        return o;
    }
    const VisibleObjectFacts& WithOpacity() {
        m_source.DescribeVisibleOpacity(m_object, o);
        return o;
    }

private:
    IVisibleObjectSource& m_source;
    VYK::GameObject* m_object;
    bool m_positioned = false;
};

// The sphere test of step 4; false when the object is outside the view.
bool InsideView(const SceneView& view, IRenderObj* r, VisitFacts& facts, uint32_t& inFlags) {
    if (r && !(facts.o.flags & kObjectUsesPosition)) {
        if (View::CullSphere(WorldSphereOf(*r), view.planesB) == kCullOutside) return false;
        inFlags |= CollectFlag::InsideFrustum;
        return true;
    }
    if (facts.o.extensionKind) return true;
    const VisibleObjectFacts& o = facts.Positioned();
    if (!o.hasAttachments && !(o.flags & kObjectUsesPosition) && o.pos.z != QAR::NoZ)
        return View::CullSphere(SphereAt(o.pos, o.entityRadius, o.scalePercent), view.planesB) != kCullOutside;
    if (o.flags & kObjectNoCull) return true;
    return View::CullSphere(SphereAt(o.renderPos, o.entityRadius, o.worldScale), view.planesB) != kCullOutside;
}

// Step 7: the render object the object has, made at once when its entity draws its state (a
// particle object off the device thread is queued instead), else queued for the device thread.
GameRenderObj* EnsureRenderObj(Engine& engine, IRenderObjLinks& access, VYK::GameObject* object,
                               const VisibleObjectFacts& o) {
    std::atomic<GameRenderObj*>& link = access.RenderObjLink(object);
    GameRenderObj* r = link.load(std::memory_order_acquire);
    if (r) {
        r->SelectLod();
        return r;
    }
    if (!o.hasEntity || !o.takesRenderState || (!IsDeviceThread() && access.IsParticleObject(object))) {
        QueueRenderObjCreate(object);
        return nullptr;
    }
    GameRenderObj* made = engine.CreateRenderObjIfVisible(object);
    if (!made) return nullptr;
    GameRenderObj* expected = nullptr;
    // A render object made meanwhile by another thread wins; the collector owns the one made here.
    return link.compare_exchange_strong(expected, made, std::memory_order_acq_rel) ? made : expected;
}

// A surface switch asks for the queued object's surfaces of one kind: wireframes in the kind's
// colour, or filled (the build kind in its own colour, the others in the object's hashed colour).
struct SurfaceSwitch {
    const QAR::LuaInt& on;
    ObjectDebugEntry::Kind drawing;
    int32_t surfaceKind;  // -1: every kind
};

constexpr int32_t kSurfaceKinds = 17;

const SurfaceSwitch kSurfaceSwitches[] = {
    {Vars::zq_ShowSurfaces, ObjectDebugEntry::Wireframe, -1},
    {Vars::zq_ShowBuildSurfaces, ObjectDebugEntry::Filled, 2},
    {Vars::zq_ShowBlockPass, ObjectDebugEntry::Filled, 13},
    {Vars::zq_ShowSelectionCollisions, ObjectDebugEntry::Wireframe, 8},
};

// The debug shapes of a queued object the walk marked, drawn over the frame it was queued for
// (the requests wait in the half being built): with zq.ShowCollisions its collision spheres, boxes
// and collision surfaces, with each surface switch its surfaces of that switch's kind. Every
// request names the render object, so one deleted meanwhile takes its requests with it.
void QueueDebugShapes(GameRenderObj* r, uint32_t mode) {
    if (!(mode & CollectFlag::DebugShapes)) return;
    ObjectDebugEntry entry;
    entry.renderObj = r;
    if (Vars::zq_ShowCollisions.Get()) {
        entry.kind = ObjectDebugEntry::RenderObject;
        QueueObjectDebugShape(entry);
    }
    entry.object = r->GetObject();
    if (!entry.object) return;
    for (const SurfaceSwitch& s : kSurfaceSwitches) {
        if (!s.on.Get()) continue;
        entry.kind = s.drawing;
        const int32_t first = s.surfaceKind < 0 ? 0 : s.surfaceKind;
        const int32_t last = s.surfaceKind < 0 ? kSurfaceKinds - 1 : s.surfaceKind;
        for (entry.surfaceKind = first; entry.surfaceKind <= last; ++entry.surfaceKind) QueueObjectDebugShape(entry);
    }
}

}  // namespace

float ObjectFadeOpacity(const SceneView& view, const VisibleObjectFacts& object, float fadeFar, float fadeNear) {
    const float opacity = float(object.visualOpacity) * 0.01f;
    if (fadeFar <= 0.0f) return opacity;
    const float dx = object.pos.x * 0.01f - view.cameraPos[0];
    const float dy = object.pos.y * 0.01f - view.cameraPos[1];
    const float t = std::sqrt(dx * dx + dy * dy);
    const float m = view.view.lodScale;
    const float far = fadeFar * m, near = fadeNear * m;
    if (t >= far) return 0.0f;
    if (t < near) return opacity;
    const float factor = (far - t) / (far - near);
    return factor > 0.0f ? opacity * factor : 0.0f;
}

namespace {

// A visit after its stamp and its facts: the view tests, the attachments, the render object, its
// update for the view, the fade and the queueing. r is the object's render object as read after
// its facts.
bool FinishVisit(Engine& engine, IVisibleObjectSource& access, IRenderObjLinks& links, SceneView& view,
                 VYK::GameObject* object, VisitFacts& facts, GameRenderObj* r, uint32_t inFlags, int32_t cullStamp,
                 float fadeNear, float fadeFar, uint32_t mode) {
    const VisibleObjectFacts& o = facts.o;
    if (o.hasEntity && !(inFlags & CollectFlag::InsideFrustum) && !InsideView(view, r, facts, inFlags)) return false;
    if ((mode & CollectFlag::ViewKindMask) == SceneView::Reflection &&
        !GetTerrainQueries().IsCellVisible(facts.Positioned().visualPos))
        return false;
    if (o.hasAttachments) {
        const uint32_t childFlags = (o.flags & kObjectNoCull) ? CollectFlag::InsideFrustum : 0;
        std::vector<std::pair<VYK::GameObject*, uint16_t>> attached;
        access.GetAttachments(object, attached);
        for (const auto& [child, word] : attached) {
            const auto [near, far] = FadeRangeOf(word);
            (void)CollectVisibleObjects(engine, child, childFlags, cullStamp, near, far, mode);  // each on its own
        }
    }
    r = EnsureRenderObj(engine, links, object, o);
    if (!r) return false;
    if (o.extensionKind == kExtensionNotQueued) {
        // Seen, though it draws itself (a code renderable): the collector keeps what is in view.
        r->SetLastQueuedFrame(view.frameNumber);
        return true;
    }
    // The update keeps the world sphere with the placement; it is made here only when the update
    // stopped short of it.
    if (r->UpdateForView()) r->UpdateWorldBounds();
    if (o.entityFlags & kEntityAlwaysVisible) inFlags |= CollectFlag::InsideFrustum;
    // The fade is worked out only for what survived the tests: most objects handed over do not.
    r->SetOpacity((o.flags & kObjectFullOpacity) ? 1.0f : ObjectFadeOpacity(view, facts.WithOpacity(), fadeFar, fadeNear));
    if (!engine.CullAndQueueObject(r, o.flags, inFlags, mode)) return false;
    r->SetLastQueuedFrame(view.frameNumber);
    QueueDebugShapes(r, mode);
    return true;
}

// What a list's walk keeps between lists of the building thread.
struct ListScratch {
    std::vector<VYK::GameObject*> objects;
    std::vector<VisibleObjectHead> heads;
    std::vector<uint8_t> tested;
    std::vector<VYK::GameObject*> described;
    std::vector<VisibleObjectFacts> facts;
};

// How the sphere test before the facts left an object of a list.
enum : uint8_t { kMetAlready, kOutside, kInside, kUntested };

}  // namespace

bool CollectVisibleObjects(Engine& engine, VYK::GameObject* object, uint32_t inFlags, int32_t cullStamp,
                           float fadeNear, float fadeFar, uint32_t mode) {
    IVisibleObjectSource* access = GetVisibleObjectSource();
    IRenderObjLinks* links = GetRenderObjLinks();
    SceneView* view = engine.GetViewInFill();
    if (!access || !links || !view || !access->Visit(object, cullStamp)) return false;
    VisibleObjectFacts o;
    VisitFacts facts(*access, object, o);
    access->DescribeVisible(object, engine.Handover().FrameClock(), o);
    GameRenderObj* r = links->RenderObjLink(object).load(std::memory_order_acquire);
    return FinishVisit(engine, *access, *links, *view, object, facts, r, inFlags, cullStamp, fadeNear, fadeFar, mode);
}

int32_t CollectVisibleList(Engine& engine, const SubmittedObject* objects, size_t count, uint32_t inFlags,
                           int32_t cullStamp, uint32_t mode) {
    IVisibleObjectSource* access = GetVisibleObjectSource();
    IRenderObjLinks* links = GetRenderObjLinks();
    SceneView* view = engine.GetViewInFill();
    if (!access || !links || !view || count == 0) return 0;
    thread_local ListScratch s;
    s.objects.resize(count);
    for (size_t i = 0; i < count; ++i) s.objects[i] = objects[i].object;
    s.heads.resize(count);  // the source writes every head it hands over
    int32_t queued = 0;
    if (!access->DescribeVisibleHeads(s.objects.data(), count, s.heads.data())) {
        for (size_t i = 0; i < count; ++i)
            queued += CollectVisibleObjects(engine, objects[i].object, inFlags, cullStamp, float(objects[i].lodNear),
                                            float(objects[i].lodFar), mode);
        return queued;
    }
    // The render objects' spheres first: most of a visible block lies outside the view, and the
    // facts of those objects are never read. Nothing is stamped yet, so an object an earlier one
    // reaches as its attachment is still visited from there, as it would be one by one.
    const uint32_t stamp = uint32_t(cullStamp);
    s.tested.resize(count);
    s.described.clear();
    for (size_t i = 0; i < count; ++i) {
        const VisibleObjectHead& h = s.heads[i];
        uint8_t& tested = s.tested[i];
        tested = kUntested;
        if (*h.stamp == stamp) {
            tested = kMetAlready;
            continue;
        }
        const GameRenderObj* r = h.link->load(std::memory_order_acquire);
        if (h.hasEntity && !(inFlags & CollectFlag::InsideFrustum) && r && !(h.flags & kObjectUsesPosition)) {
            tested = View::CullSphere(WorldSphereOf(*r), view->planesB) == kCullOutside ? kOutside : kInside;
            if (tested == kOutside) continue;
        }
        s.described.push_back(s.objects[i]);
    }
    s.facts.resize(s.described.size());
    const int32_t clock = engine.Handover().FrameClock();
    if (!access->DescribeVisibleList(s.described.data(), s.described.size(), clock, s.facts.data()))
        for (size_t k = 0; k < s.described.size(); ++k) {
            s.facts[k] = VisibleObjectFacts{};
            access->DescribeVisible(s.described[k], clock, s.facts[k]);
        }
    size_t next = 0;
    for (size_t i = 0; i < count; ++i) {
        const VisibleObjectHead& h = s.heads[i];
        const uint8_t tested = s.tested[i];
        if (tested == kMetAlready) continue;
        VisibleObjectFacts* o = tested == kOutside ? nullptr : &s.facts[next++];
        // Met meanwhile as an attachment of an object before it in the list.
        if (*h.stamp == stamp) continue;
        *h.stamp = stamp;
        if (!o) continue;
        VisitFacts facts(*access, s.objects[i], *o);
        GameRenderObj* r = h.link->load(std::memory_order_acquire);
        const uint32_t flags = tested == kInside ? inFlags | CollectFlag::InsideFrustum : inFlags;
        queued += FinishVisit(engine, *access, *links, *view, s.objects[i], facts, r, flags, cullStamp,
                              float(objects[i].lodNear), float(objects[i].lodFar), mode);
    }
    return queued;
}

bool Engine::CullAndQueueObject(IRenderObj* r, uint32_t objectFlags, uint32_t inFlags, uint32_t mode) {
    SceneView* view = m_viewInFill;
    if (!view || (r->GetRenderFlags() & RenderFlag::Hidden) || r->GetCullStamp() == m_cullStamp) return false;
    r->SetCullStamp(m_cullStamp);
    if (!(inFlags & CollectFlag::InsideFrustum) && View::CullSphere(WorldSphereOf(*r), view->planesB) == kCullOutside)
        return false;
    const float visibility = r->GetVisibility();
    if (visibility == 0.0f) return false;
    uint32_t flags = (r->GetRenderFlags() & ~(0x7u | 0x4000u | RenderFlag::Unapplied)) |
                     (inFlags & ~CollectFlag::InsideFrustum);
    if (objectFlags & kObjectZOnTop) flags |= 0x4000;
    if (objectFlags & kObjectBit31) flags |= 0x40000;
    const float d = r->GetDistance();
    if (d < m_shadowRange) {
        if (visibility > 0.6f) flags |= RenderFlag::ShadowCaster;
        if ((mode & CollectFlag::ShadowCasters) && (flags & 0x20)) {
            const float f = d / m_shadowRange;
            r->SetShadowFade(f * f);
            // The map reads its casters at the fit after this walk: seen in this frame, the
            // collector keeps it till then even when its ops are not queued.
            r->SetLastQueuedFrame(view->frameNumber);
            GetShadowPart().AddShadowCaster(r);
        }
    }
    const uint32_t kind = mode & CollectFlag::ViewKindMask;
    if (kind == SceneView::Main) {
        flags &= ~RenderFlag::FarNormals;
        if (d > m_normalmapRange) flags |= RenderFlag::FarNormals;
    }
    r->SetFlags(flags);
    if (kind == SceneView::Main && r->GetTypeId() == kGameRenderObjTypeId) {
        GameRenderObj* game = static_cast<GameRenderObj*>(r);
        const IRenderObj* child = game->GetChildRenderObj();
        if (child && child->GetSelectionTarget())
            GetInterfacePicking().AssignPreciseSelectionId(game->SelectionId(), game->GetObject(), r->GetWorldSphere(),
                                                        view->view);
    }
    if (kind == SceneView::Shadow && (!(flags & RenderFlag::ShadowCaster) || r->IsShadowExcluded())) return false;
    const bool queued = view->queue0 && r->AddToQueue(view->queue0.get());
    if ((mode & CollectFlag::ZPass) && view->queue1 && !r->IsZPassExcluded() && visibility == 1.0f)
        (void)r->AddToQueue(view->queue1.get());  // the pre-pass is extra: the colour pass decides
    if (!queued) return false;
    r->OnQueued();
    r->SetLastQueuedFrame(view->frameNumber);
    return true;
}

std::unique_ptr<TerrainService> MakeTerrainService(Engine& engine, std::function<int32_t()> fadeCullRadius,
                                                   std::function<int64_t()> now) {
    TerrainServiceHooks hooks;
    hooks.submit = [&engine](VYK::GameObject* object, uint32_t layer, int32_t lodNear, int32_t lodFar, uint32_t flags) {
        (void)CollectVisibleObjects(engine, object, layer, engine.GetCullStamp(), float(lodNear), float(lodFar),
                                    flags);  // whether it was queued is the walk's business
    };
    hooks.submitList = [&engine](const SubmittedObject* objects, size_t count, uint32_t flags) {
        (void)CollectVisibleList(engine, objects, count, 0, engine.GetCullStamp(), flags);  // likewise
    };
    hooks.queueRenderObject = [&engine](IRenderObj* renderObj, uint32_t layer, uint32_t flags) {
        (void)engine.CullAndQueueObject(renderObj, 0, layer, flags);  // whether it was queued is the walk's business
    };
    hooks.fadeCullRadius = std::move(fadeCullRadius);
    hooks.now = std::move(now);
    hooks.shadowBias = [](float& depth, float& slope, float& receiver) {
        const IShadowBias* biases = GetShadowBias();
        if (!biases) return;
        const ShadowBiasEntry terrain = biases->GetEntry(1);  // entry 1 is the terrain's
        depth = terrain.ssdb, slope = terrain.sssb, receiver = terrain.ssrb;
    };
    return std::make_unique<TerrainService>(std::move(hooks));
}

}  // namespace ZQ
