// The collector walks both lists with a cursor that carries over between frames, a bounded number
// of steps each frame, and removes by moving the last entry into the hole.
#include "ZQ/Scene/reRenderObjGC.h"

#include <algorithm>
#include <cstdio>

#include "QAR/crHooks.h"
#include "QAR/crSync.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Scene/reRenderObj.h"

namespace ZQ {

namespace {

QAR::CriticalSection& CollectorLock() {
    static QAR::CriticalSection lock;
    return lock;
}

std::atomic<ITerrainObjects*> g_terrain{nullptr};
RenderObjGC* g_engineGC = nullptr;

// The collector a thread empties (CollectAll) and the list it deletes: the children its deletions
// hand over join that list, as they did when the deletions ran under the collector lock, while
// objects other threads hand over meanwhile wait in the collector as before.
thread_local const RenderObjGC* t_emptied = nullptr;
thread_local std::vector<IRenderObj*>* t_emptiedList = nullptr;

}  // namespace

ITerrainObjects* GetTerrainObjects() { return g_terrain.load(std::memory_order_acquire); }
void SetTerrainObjects(ITerrainObjects* terrain) { g_terrain.store(terrain, std::memory_order_release); }

RenderObjGCHooks& GetRenderObjGCHooks() {
    static RenderObjGCHooks hooks;
    return hooks;
}

RenderObjGC* GetRenderObjGC() { return g_engineGC; }
void SetRenderObjGC(RenderObjGC* gc) { g_engineGC = gc; }

RenderObjGC::RenderObjGC(int32_t statsId) : StatsSender(statsId) {}

RenderObjGC::~RenderObjGC() { CollectAll(); }

void RenderObjGC::Push(IRenderObj* renderObj) {
    if (!renderObj) return;
    QAR::ScopedLock hold(CollectorLock());
    m_owned.push_back(renderObj);
}

void RenderObjGC::Add(IRenderObj* renderObj) {
    if (!renderObj) return;
    if (t_emptied == this) {
        t_emptiedList->push_back(renderObj);
        return;
    }
    QAR::ScopedLock hold(CollectorLock());
    renderObj->SetLastQueuedFrame(GetRenderFrameNumber());
    m_dropped.push_back(renderObj);
}

size_t RenderObjGC::GetOwnedCount() const {
    QAR::ScopedLock hold(CollectorLock());
    return m_owned.size();
}

size_t RenderObjGC::GetDroppedCount() const {
    QAR::ScopedLock hold(CollectorLock());
    return m_dropped.size();
}

uint32_t RenderObjGC::OwnedAgeLimit(size_t n) {
    // Under memory pressure the idle age halves, up to three times.
    const size_t most = size_t(std::max(0, Vars::config_MaxGameRenderObjCount.Get()));
    const int32_t frames = Vars::zq_RenderObjGCFrames.Get();
    int32_t limit = frames;
    if (n > most / 2) limit = frames / 2;
    if (n > most * 3 / 4) limit /= 2;
    if (n > most * 7 / 8) limit /= 2;
    return uint32_t(std::max(0, limit));
}

void RenderObjGC::RemoveAt(std::vector<IRenderObj*>& list, uint32_t index) {
    list[index] = list.back();
    list.pop_back();
}

// The logic thread reaches a living object's render object through its link under the game lock;
// the link is cleared first and the object deleted before the lock goes, so that thread never
// meets a deleted render object. A busy game lock skips the object for this frame.
bool RenderObjGC::TryDeleteOwned(IRenderObj* o, uint32_t age, uint32_t limit, Doomed& doomed) {
    if (age < kMinAge) return false;
    if (!o->GetGameObject()) {
        doomed.objects.push_back(o);
        return true;
    }
    if (age <= limit) return false;
    const RenderObjGCHooks& hooks = GetRenderObjGCHooks();
    if (!hooks.tryEnterGameLock || !hooks.leaveGameLock || !hooks.unlinkRenderObj) return false;
    if (!hooks.tryEnterGameLock()) return false;
    // The game lock stays held until the object is deleted, after the collector lock goes.
    if (VYK::GameObject* object = o->GetGameObject()) (void)hooks.unlinkRenderObj(object, o);
    doomed.objects.push_back(o);
    ++doomed.gameLocks;
    return true;
}

void RenderObjGC::Doomed::DeleteAll() {
    for (IRenderObj* o : objects) delete o;
    objects.clear();
    for (; gameLocks > 0; --gameLocks) GetRenderObjGCHooks().leaveGameLock();
}

void RenderObjGC::DeleteOwned(IRenderObj* o) {
    const RenderObjGCHooks& hooks = GetRenderObjGCHooks();
    // The object may have gone while the game lock was being taken; a failed exchange means the
    // link already holds another render object, so o is out of reach either way.
    if (VYK::GameObject* object = o->GetGameObject())
        if (hooks.unlinkRenderObj) (void)hooks.unlinkRenderObj(object, o);
    delete o;
}

void RenderObjGC::CollectOwned(int32_t frame, Doomed& doomed) {
    const size_t n = m_owned.size();
    const size_t budget = std::max<size_t>(100, n / 4);
    const uint32_t limit = OwnedAgeLimit(n);
    for (size_t step = 0; step < budget && !m_owned.empty(); ++step) {
        if (m_ownedCursor >= m_owned.size()) m_ownedCursor = 0;
        IRenderObj* o = m_owned[m_ownedCursor];
        const uint32_t age = uint32_t(frame) - uint32_t(o->GetLastQueuedFrame());
        if (TryDeleteOwned(o, age, limit, doomed))
            RemoveAt(m_owned, m_ownedCursor);  // o is gone; the cursor stays on the moved entry
        else
            ++m_ownedCursor;
    }
}

void RenderObjGC::CollectDropped(int32_t frame, Doomed& doomed) {
    const size_t m = m_dropped.size();
    const size_t budget = m <= 64 ? m : m / 8 + 63;
    for (size_t step = 0; step < budget && !m_dropped.empty(); ++step) {
        if (m_droppedCursor >= m_dropped.size()) m_droppedCursor = 0;
        IRenderObj* o = m_dropped[m_droppedCursor];
        const uint32_t age = uint32_t(frame) - uint32_t(o->GetLastQueuedFrame());
        if (age < kMinAge) {
            ++m_droppedCursor;
            continue;
        }
        if (ITerrainObjects* terrain = GetTerrainObjects()) terrain->RemoveObject(o);
        doomed.objects.push_back(o);
        RemoveAt(m_dropped, m_droppedCursor);
    }
}

// Objects are deleted after the collector lock goes: a destructor takes its object's own locks (the
// particle render lock), which other threads hold while they hand objects over here.
void RenderObjGC::Collect(int32_t frame) {
    Doomed doomed;
    {
        QAR::ScopedLock hold(CollectorLock());
        CollectOwned(frame, doomed);
        CollectDropped(frame, doomed);
    }
    doomed.DeleteAll();
}

bool RenderObjGC::TryCollectAll() {
    QAR::GameLockTryScope game;
    if (!game.Held()) return false;
    CollectAll();
    return true;
}

void RenderObjGC::CollectAll() {
    // Game objects outlive this (a shader change drops the frame data mid-game): their links are
    // cleared under the game lock, taken before the collector lock as every thread takes them.
    QAR::GameLockScope game;
    std::vector<IRenderObj*> owned, dropped;
    {
        QAR::ScopedLock hold(CollectorLock());
        owned.swap(m_owned);
        dropped.swap(m_dropped);
        m_ownedCursor = m_droppedCursor = 0;
    }
    // Deleted after the collector lock goes, as in Collect. A game render object hands its child
    // over as it goes: the child joins the dropped ones deleted here.
    const RenderObjGC* const outerEmptied = t_emptied;
    std::vector<IRenderObj*>* const outerList = t_emptiedList;
    t_emptied = this;
    t_emptiedList = &dropped;
    for (IRenderObj* o : owned) DeleteOwned(o);
    for (size_t i = 0; i < dropped.size(); ++i) delete dropped[i];
    t_emptied = outerEmptied;
    t_emptiedList = outerList;
}

int RenderObjGC::WriteStats(char* buffer, int size, float, bool) {
    if (size > 0) buffer[0] = '\0';
    return 0;
}

}  // namespace ZQ
