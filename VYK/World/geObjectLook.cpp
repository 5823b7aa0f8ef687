// Game object colour and opacity (both changing linearly over a duration), the object's sound for
// the game sound manager, and the shape queries built on the entity's state data.
#include <algorithm>

#include "QAR/crDebug.h"
#include "VYK/Map/mapInterface.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectSounds.h"
#include "VYK/World/geObjectWorld.h"
#include "VYK/World/geStaticClassData.h"

namespace VYK {

namespace {

// The low three bytes hold the colour channels; the complement selects the opacity in the top byte
// of the same word.
constexpr uint32_t kColorMask = 0x00FFFFFF;

// The elapsed part of a change started at start, as a signed clock difference.
int64_t Since(int32_t time, int32_t start) { return int32_t(uint32_t(time) - uint32_t(start)); }

// Only a positive duration interpolates: a negative one would divide toward the wrong end.
bool Running(int32_t time, int32_t start, int32_t duration) {
    // A start still in the future counts as running, since the elapsed time is then negative and
    // so below the duration.
    return duration > 0 && Since(time, start) < duration;
}

}  // namespace

// ---- Colour and opacity -----------------------------------------------------------------------------

// The colour and the opacity share one start word: the colour's start in the low bytes, the
// opacity's in the top byte.
void GameObject::SetColorModifier(int32_t duration, uint32_t color, int32_t time) {
    if (duration != 0) {
        GameObjectEx* ex = EnsureEx();
        // The new change begins at the colour shown at this moment, so that colour must be read
        // before the times and the target are overwritten; otherwise it would jump.
        ex->m_startColorModifier = (GetColorModifier(time) & kColorMask) | (m_ColorModifier & ~kColorMask);
        ex->m_timeColorModifier = time;
        ex->m_timeColorModifierDelta = duration;
    }
    m_ColorModifier = (m_ColorModifier & ~kColorMask) | (color & kColorMask);
}

uint32_t GameObject::GetColorModifier(int32_t time) const {
    const GameObjectEx* ex = Ex();
    const int32_t d = ex->m_timeColorModifierDelta;
    if (!Running(time, ex->m_timeColorModifier, d)) return m_ColorModifier & kColorMask;
    // A time before the start gives 0 and holds the start colour; without the lower limit a
    // channel could leave 0..255 and spill into the next byte.
    const int64_t e = std::clamp<int64_t>(Since(time, ex->m_timeColorModifier), 0, d);
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const int64_t s = (ex->m_startColorModifier >> shift) & 0xFF;
        const int64_t target = (m_ColorModifier >> shift) & 0xFF;
        // The quotient is cut toward zero: a channel going from 200 to 101 is 200 - 49 = 151 at
        // half time.
        out |= uint32_t(s + e * (target - s) / d) << shift;
    }
    return out;
}

void GameObject::SetOpacity(int32_t opacity, int32_t time, int32_t duration) {
    if (duration != 0) {
        GameObjectEx* ex = EnsureEx();
        const int32_t o = GetOpacity(time);
        ex->m_startColorModifier = (uint32_t(o) << 24) | (m_ColorModifier & kColorMask);
        ex->m_timeOpacity = time;
        ex->m_timeOpacityDelta = duration;
    }
    // The opacity, a percentage, must fit one byte: the shift drops higher bits, so 256 would be
    // stored as 0.
    m_ColorModifier = (m_ColorModifier & kColorMask) | (uint32_t(opacity) << 24);
}

int32_t GameObject::GetOpacity(int32_t time) const {
    const GameObjectEx* ex = Ex();
    const int32_t d = ex->m_timeOpacityDelta;
    const int32_t target = int32_t(m_ColorModifier >> 24);
    if (!Running(time, ex->m_timeOpacity, d)) return target;
    // Not limited below: a time before the start reads past the start value.
    const int64_t s = ex->m_startColorModifier >> 24;
    // Going from 100 to 0 over 1000 ms, 250 ms after the start gives 75 and 500 ms before it gives
    // 150.
    return int32_t(s + Since(time, ex->m_timeOpacity) * (target - s) / d);
}

int32_t GameObject::GetVisualOpacity(int32_t time) const {
    int64_t r = GetOpacity(time);
    // The quotient is cut at each ancestor, not once at the end: 50 under two ancestors of 50
    // becomes 25, then 12.
    for (const GameObject* up = GetParent(); up; up = up->GetParent()) r = r * up->GetOpacity(time) / 100;
    return int32_t(r);
}

// ---- Sound ------------------------------------------------------------------------------------------

void GameObject::PlaySound(QAR::StrID sound, QAR::StrID type, int32_t start) {
    GameObjectEx* ex = EnsureEx();
    // The object keeps this record until StopSound deletes it. A later sound reuses it, which is
    // why the loop bounds are reset below too.
    if (!ex->m_pSoundState) ex->m_pSoundState = new GameObjectSoundState();
    GameObjectSoundState& s = *ex->m_pSoundState;
    s.sound = sound;
    s.type = type;
    s.startTime = start;
    s.loopStart = s.loopEnd = -1;
    // GetPlayingSound reports silence for an object without this flag, whatever its sound state
    // holds.
    if (!(GetEnumFlags() & efAudible)) SetEnumFlags(efAudible);
}

void GameObject::PlaySoundNow(QAR::StrID sound, QAR::StrID type) {
    SetFlags(gofExplicitSound);
    PlaySound(sound, type, GetAnimTime());
}

void GameObject::PlaySoundSimple(QAR::StrID sound, bool explicitSound) {
    // False leaves the flag as it is, so a mark set by an earlier explicit sound survives this
    // call.
    if (explicitSound) SetFlags(gofExplicitSound);
    PlaySound(sound, QAR::StrID(), GetAnimTime());
}

void GameObject::StopSound() {
    // gofExplicitSound stays: the sound manager clears it once the stop is heard.
    GameObjectEx* ex = Ex();
    // The default record is shared between objects, so it must be neither written to nor have its
    // state freed here.
    if (!SharesDefaultEx()) {
        delete ex->m_pSoundState;
        ex->m_pSoundState = nullptr;
    }
    if (IObjectSounds* sounds = GetObjectSounds()) sounds->QueueObjectStop(this);
    ClearEnumFlags(efAudible);
}

void GameObject::SetSoundStartTime(int32_t time) {
    GameObjectEx* ex = EnsureEx();
    if (ex->m_pSoundState) ex->m_pSoundState->startTime = time;
}

void GameObject::GetPlayingSound(PlayingSound& out) const {
    const int32_t clock = GetAnimTime();
    out = PlayingSound();
    // Both the main and the moment sound read "silence", not an empty id, when nothing plays.
    out.sound = out.momentSound = QAR::StrID("silence");
    out.start = out.momentTime = clock;
    if (!(GetEnumFlags() & efAudible) || (GetFlags() & gofDestroyed)) return;
    const GameObjectEx* ex = Ex();
    if (const GameObjectSoundState* s = ex->m_pSoundState) {
        out.sound = s->sound;
        out.type = s->type;
        out.start = s->startTime;
    }
    if (ex->m_nMomentSounds == 0 || !ex->m_pMomentSounds) return;
    int32_t since = -1, index = -1;
    QAR::StrID momentType;
    TimeSinceLastMoment(since, momentType, index);
    out.momentTime = -since;
    if (index == -1) return;
    for (int i = 0; i < ex->m_nMomentSounds && i < kMomentSoundCount; ++i) {
        const GameObjectSoundState& r = ex->m_pMomentSounds[i];
        // In a moment sound's record loopStart holds the index of its moment, not a loop bound.
        // The first match wins; with none, the moment sound stays "silence".
        if (r.loopStart != index) continue;
        out.momentSound = r.sound;
        out.momentType = r.type;
        // Turns the age of the moment into a clock time: at 5000, a moment 200 ago gives 4800.
        out.momentTime = clock - since;
        out.momentIndex = index;
        return;
    }
}

// ---- Shape ------------------------------------------------------------------------------------------

int32_t GameObject::GetRadius() const {
    // The low 16 bits of the user data are the radius before scaling: 300 at 150 percent gives
    // 450. The product is unsigned because large values of both factors exceed a signed 32-bit
    // result.
    if (GetFlags() & gofUserRadius) return int32_t((m_UserData & 0xFFFF) * uint32_t(m_scale) / 100);
    int32_t r = m_pClassData ? m_pClassData->radius : 0;
    const Entity* entity = GetEntity();
    // The class radius takes precedence; the state's bounding sphere serves only when the class
    // gives none above zero.
    if (r <= 0 && entity) {
        QAR::Point centre;
        entity->GetStateBSphere(m_state, centre, r);
    }
    return r < 0 ? 0 : int32_t(int64_t(r) * m_scale / 100);
}

int32_t GameObject::GetHeight() const {
    const Entity* entity = GetEntity();
    if (!entity) return 0;
    QAR::Point centre;
    int32_t radius = 0;
    entity->GetStateBSphere(m_state, centre, radius);
    // The top of the state's bounding sphere: radius 100 around a centre at height 80 gives 180,
    // or 270 at 150 percent. User and class radius play no part.
    const int64_t top = int64_t(radius) + (centre.z == QAR::NoZ ? 0 : centre.z);
    return int32_t(m_scale * top / 100);
}

void GameObject::GetStepVector(QAR::Point& out, int32_t state, int32_t degrees) const {
    const Entity* entity = GetEntity();
    if (!entity) {
        out = QAR::Point{0, 0, 0};
        return;
    }
    const QAR::Point step = entity->GetStepVector(state);
    const auto scaled = [this](int32_t v) { return int32_t(int64_t(v) * m_scale / 100); };
    // NoZ is a marker, not a height: scaling it would yield an ordinary number, so a step without
    // height keeps it.
    int32_t z = QAR::NoZ;
    if (step.z != QAR::NoZ) {
        const int64_t product = int64_t(step.z) * m_scale;
        z = product == QAR::NoZ ? QAR::NoZ : int32_t(product / 100);
    }
    out = QAR::Point::Rotate(QAR::Point{scaled(step.x), scaled(step.y), z}, degrees);
}

void GameObject::GetBSphere(QAR::Point& centre, int32_t& radius) const {
    QAR::Point visual;
    GetVisualPos(visual, GetAnimTime(), false);
    const Entity* entity = GetEntity();
    if (!entity) {
        centre = visual;
        radius = 0;
        return;
    }
    QAR::Point local;
    int32_t r = 0;
    entity->GetStateBSphere(m_state, local, r);
    // The stored angle is in arc-minutes and is passed on in whole degrees: 5400 becomes 90, and a
    // remainder below 60 is dropped.
    GetSpotWorldPos(m_scale, local, centre, visual, m_Orientation.angle / 60,
                    QAR::Point{m_Orientation.x, m_Orientation.y, m_Orientation.z});
    radius = int32_t(int64_t(m_scale) * r / 100);
}

void GameObject::GetBoundingBox(QAR::Box& out) const {
    QAR::Point v;
    GetVisualPos(v, GetAnimTime(), false);
    out.min = out.max = v;
    const Entity* entity = GetEntity();
    if (!entity) return;
    QAR::Point lo, hi;
    entity->GetStateBBox(m_state, lo, hi);
    // No scale and no rotation: the box of the state as it stands at the position.
    const auto shift = [&v](const QAR::Point& p) {
        // Adding to NoZ would destroy the marker. When only the position lacks a height, the
        // corner keeps its height relative to the object.
        const bool withZ = p.z != QAR::NoZ && v.z != QAR::NoZ;
        return QAR::Point{p.x + v.x, p.y + v.y, withZ ? p.z + v.z : p.z};
    };
    out.min = shift(lo);
    out.max = shift(hi);
}

}  // namespace VYK
