// Game objects in a savegame: the object record under 'gobj', its own extension when it has one,
// the channels, the sound state and the attach spot (by name and rank, so a parent whose spots
// are ordered differently after a load still gives the spot of the same name). One routine runs
// both directions. A savegame is outside input: every reference is checked for its class, and
// what would leave a broken object tree stops the load.
#include "QAR/crDebug.h"
#include "QAR/memFixedAlloc.h"
#include "VYK/Map/pfPathfinder.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geEntityPersist.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectLife.h"
#include "VYK/World/geStaticClassData.h"

namespace VYK {

namespace {

QAR::ErrorCat Refuse(const char* what, const char* detail = "") {
    return QAR::RaiseError(QAR::Err::PersistError, "game object: %s%s", what, detail);
}

QAR::ErrorCat PersistChannel(QAR::IPersistStream* s, AnimChannel& ch) {
    QAR_CHECK(s->Persist(ch.state));
    QAR_CHECK(s->Persist(ch.flags));
    QAR_CHECK(s->Persist(ch.start));
    QAR_CHECK(s->Persist(ch.weight[0]));
    QAR_CHECK(s->Persist(ch.weight[1]));
    QAR_CHECK(s->Persist(ch.tWeight[0]));
    QAR_CHECK(s->Persist(ch.tWeight[1]));
    QAR_CHECK(s->Persist(ch.speed[0]));
    QAR_CHECK(s->Persist(ch.speed[1]));
    QAR_CHECK(s->Persist(ch.tSpeed[0]));
    return s->Persist(ch.tSpeed[1]);
}

QAR::ErrorCat PersistOrientation(QAR::IPersistStream* s, Orientation& o) {
    int16_t v[4] = {o.x, o.y, o.z, o.angle};
    QAR_CHECK(QAR::PersistShorts4(s, v));
    // A save runs on the logic thread while the frame builder reads orientations for the draw:
    // writing the same value back would still be a write it races with.
    if (!s->IsWriting()) o = Orientation{v[0], v[1], v[2], v[3]};
    return nullptr;
}

// The first spot of the spot's type in the parent's current state, -1 when it has none.
int32_t FirstOfType(const GameObject* parent, QAR::StrID spotName) {
    int32_t first = -1, end = -1;
    parent->GetSpotRange(GetSpotTypeId(spotName), first, parent->m_state, end);
    return first;
}

// Whether making parent the object's parent would close a circle (every walk of the tree would
// then run for ever).
bool ClosesCircle(const GameObject* object, const GameObject* parent) {
    int32_t links = 1 << 20;  // no stored chain is longer than the object pool
    for (const GameObject* p = parent; p; p = p->GetParent())
        if (p == object || links-- <= 0) return true;
    return false;
}

QAR::ErrorCat PersistGameObjectEx(GameObject* object, GameObjectEx* ex, QAR::IPersistStream* s) {
    const bool reading = !s->IsWriting();
    QAR::StrID entityName = ex->m_pShapeshifterEntity ? ex->m_pShapeshifterEntity->GetName() : QAR::StrID();
    QAR_CHECK(PersistStrId(s, entityName));
    if (reading && !entityName.IsEmpty()) object->SetEntity(entityName);

    uint32_t count = uint32_t(ex->m_attaches.size());
    QAR_CHECK(s->Persist(count));
    if (reading) ex->m_attaches.clear();
    for (uint32_t i = 0; i < count; ++i) {
        GameObject* child = reading ? nullptr : ex->m_attaches[i];
        QAR_CHECK(QAR::PersistObjectAs(s, child));
        // A null entry would crash every walk of the tree.
        if (reading && !child) return Refuse("null attachment");
        if (reading) ex->m_attaches.push_back(child);
    }
    QAR_CHECK(QAR::PersistPoint(s, ex->m_ptPrevPos));
    QAR_CHECK(PersistOrientation(s, ex->m_PrevOrientation));

    bool hasSound = ex->m_pSoundState != nullptr;
    QAR_CHECK(s->Persist(hasSound));
    if (hasSound) {
        if (reading && !ex->m_pSoundState) ex->m_pSoundState = new GameObjectSoundState();
        GameObjectSoundState& sound = *ex->m_pSoundState;
        QAR_CHECK(PersistStrId(s, sound.sound));
        QAR_CHECK(s->Persist(sound.startTime));
        // The loop start is stored twice; both read into the same field.
        QAR_CHECK(s->Persist(sound.loopStart));
        QAR_CHECK(s->Persist(sound.loopStart));
        QAR_CHECK(s->Persist(sound.loopEnd));
    }

    if (reading) {
        IPath* path = nullptr;
        QAR_CHECK(QAR::PersistObjectAs(s, path));
        delete ex->m_pPath;
        ex->m_pPath = path;
    } else {
        QAR_CHECK(s->PersistObject(ex->m_pPath));
    }
    GameObject* parent = ex->m_pParent;
    QAR_CHECK(QAR::PersistObjectAs(s, parent));
    if (reading) {
        if (ClosesCircle(object, parent)) return Refuse("parent chain back to the object");
        ex->m_pParent = parent;
    }

    for (int32_t* field : {&ex->m_tBorn, &ex->m_tBornAnim, &ex->m_timePos, &ex->m_timeAngle, &ex->m_timeAxis,
                           &ex->m_timeColorModifier, &ex->m_timeOpacity, &ex->m_timePosDelta, &ex->m_timeAngleDelta,
                           &ex->m_timeAxisDelta, &ex->m_timeColorModifierDelta, &ex->m_timeOpacityDelta})
        QAR_CHECK(s->Persist(*field));
    QAR_CHECK(PersistStrId(s, ex->m_idParFile));
    QAR_CHECK(PersistStrId(s, ex->m_idMaterial));
    QAR_CHECK(s->Persist(ex->m_color));

    // The attach spot by name and rank among the spots of its type in the parent's state.
    std::string spotName;
    int16_t ordinal = -1;
    if (!reading && ex->m_idxAttachSpot != -1 && parent) {
        const Entity* entity = parent->GetEntity();
        const QAR::StrID name = entity ? entity->GetSpotName(ex->m_idxAttachSpot) : QAR::StrID();
        spotName = name.c_str();
        const int32_t first = FirstOfType(parent, name);
        ordinal = first < 0 ? int16_t(-1) : int16_t(ex->m_idxAttachSpot - first);
    }
    QAR_CHECK(PersistString(s, spotName));
    QAR_CHECK(s->Persist(ordinal));
    if (reading) {
        if (ordinal == -1) {
            ex->m_idxAttachSpot = -1;
        } else {
            if (!parent) return Refuse("attach spot without parent");
            ex->m_idxAttachSpot = int16_t(FirstOfType(parent, QAR::StrID(std::string_view(spotName))) + ordinal);
        }
    }

    QAR_CHECK(s->Persist(ex->m_siModulation));
    QAR_CHECK(s->Persist(ex->m_animSpeedModifier));
    QAR_CHECK(s->Persist(ex->m_VisualClass));
    QAR_CHECK(s->Persist(ex->m_nPlayer));
    QAR_CHECK(PersistChannel(s, ex->m_BaseChannel));
    bool hasChannels = ex->m_pChannels != nullptr;
    QAR_CHECK(s->Persist(hasChannels));
    if (hasChannels) {
        if (reading && !ex->m_pChannels) ex->m_pChannels = new AnimChannel[kExtraChannelCount];
        for (int c = 0; c < kExtraChannelCount; ++c) QAR_CHECK(PersistChannel(s, ex->m_pChannels[c]));
    }
    // The channel masks tell the object's render object what changed since it last looked, and the
    // building thread clears them whenever it does: a loaded object has no render object yet, so they
    // are written as 0 (their timing would otherwise make two saves of one game differ).
    uint8_t majorMask = 0, minorMask = 0;
    QAR_CHECK(s->Persist(majorMask));
    QAR_CHECK(s->Persist(minorMask));
    if (reading) {
        ex->m_ChannelMajorMask = majorMask;
        ex->m_ChannelMinorMask = minorMask;
    }
    for (int32_t& value : ex->m_UserDataEx) QAR_CHECK(s->Persist(value));
    return nullptr;
}

}  // namespace

QAR::ErrorCat GameObject::Persist(QAR::IPersistStream* s) {
    const bool reading = !s->IsWriting();
    QAR_CHECK(s->Section("GameObject"));
    QAR::StrID className = GetClassName();
    QAR_CHECK(PersistStrId(s, className));
    if (reading) {
        m_pClassData = FindStaticClassData(className);
        if (!m_pClassData) return Refuse("no class ", className.c_str());
        const Entity* classEntity = m_pClassData->entity;
        SetEntity(classEntity ? classEntity->GetName() : QAR::StrID());
    }
    // The visual-change bits belong to the render side, which clears them once its building thread
    // has applied a change, so they are written as 0 (their timing would make two saves of one game
    // differ); a loaded object raises them all anyway.
    uint32_t flags = reading ? 0u : GetFlags() & ~uint32_t(gofVisualChangeMask), enumFlags = GetEnumFlags();
    QAR_CHECK(s->Persist(flags));
    QAR_CHECK(s->Persist(enumFlags));
    if (reading) {
        // Plain bits: the lists are entered once the whole record is read.
        m_gofFlags.store(flags, std::memory_order_release);
        m_efFlags.store(enumFlags, std::memory_order_release);
    }
    QAR_CHECK(s->Persist(m_idxMapEntry));
    QAR::Point pos = m_ptPos;
    QAR_CHECK(QAR::PersistPoint(s, pos));
    QAR_CHECK(PersistOrientation(s, m_Orientation));
    // The map being read registers the object at its stored place itself: telling a map here
    // as well would list the object twice (and destroy it twice).
    if (reading) m_ptPos = pos;
    QAR_CHECK(s->Persist(m_scale));
    QAR_CHECK(s->Persist(m_UserData));
    if (reading && (GetClassFlags() & cf3DBlockPass)) m_UserData = 0;
    QAR::StrID stateName = m_state >= 0 && m_state < GetGlobalStateCount() ? VYK::GetStateName(m_state) : QAR::StrID();
    QAR_CHECK(PersistStrId(s, stateName));
    if (reading) m_state = int16_t(stateName.IsEmpty() ? -1 : GetStateIndex(stateName));
    bool ownEx = !SharesDefaultEx();
    QAR_CHECK(s->Persist(ownEx));
    if (ownEx) QAR_CHECK(PersistGameObjectEx(this, EnsureEx(), s));
    if (reading) {
        SetFlags(gofVisualChangeMask);
        EnterLists(flags & (gofAlwaysRenderable | gofAttachedToCamera));
        m_pRenderObj.store(nullptr, std::memory_order_release);
        UpdateDistanceModifiers();
        if (m_pClassData->enumflags & efRoad) {
            EnsureEx()->m_VisualClass = kVisualRoad;
            AddToRoadSystem(this);
        }
    }
    return s->Persist(m_ColorModifier);
}

// ---- The persist factory's creator ------------------------------------------------------------------

GameObject::GameObject(PlainTag) {
    MarkGameObjectRecord(this, true);
    m_pEx.store(&GetDefaultGameObjectEx(), std::memory_order_release);
}

namespace {

// A record from the object pool in its plain state; null when the pool is exhausted, which the
// stream turns into a refused load.
QAR::IPersistent* CreatePersistedGameObject() {
    QAR::FixedSizeAllocator* pool = GetGameObjectAllocator();
    void* memory = pool ? pool->Alloc(uint32_t(GameObjectRecordSize())) : nullptr;
    return memory ? new (memory) GameObject(GameObject::PlainTag{}) : nullptr;
}

[[maybe_unused]] const bool s_registered =
    (QAR::GetPersistFactory()->RegisterPlain(GameObject::kClassId, &CreatePersistedGameObject), true);

}  // namespace

}  // namespace VYK
