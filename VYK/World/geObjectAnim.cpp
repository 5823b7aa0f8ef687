// Game object state and animation channels. The game side keeps no poses: a channel is a handful
// of integers (state, flags, phase at a reference time, start, speed and weight each with a linear
// ramp) from which the phase at any time is computed, so animation time is exact, saveable and the
// same on every machine. Products are taken in 64 bits: a channel never re-timed would otherwise
// wrap after about six hours of its clock.
#include <algorithm>
#include <cinttypes>
#include <set>
#include <string>

#include "QAR/crDebug.h"
#include "VYK/Map/mapInterface.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectSounds.h"
#include "VYK/World/geObjectWorld.h"

namespace VYK {

namespace {

// The ceiling ScaleTime returns for a time that will not be reached, such as at speed 0. It fits
// an int32_t, so callers can compare it like any other time.
constexpr int32_t kNeverTime = 999999999;
// Channel 0 is the base channel, kept in the Ex record itself. Channels 1 to kLastChannel live in
// a separate array at index channel - 1, so this is the highest valid channel number and not a
// count.
constexpr int32_t kLastChannel = kExtraChannelCount;

// Saturates instead of wrapping, so an oversized 64-bit product keeps its sign.
int32_t Narrow(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// value x 10000 / divisor: 999999999 when the divisor is 0 or the result is larger; a non-zero
// value that scales to 0 gives 1 when what it measures loops.
int32_t ScaleTime(int64_t value, int64_t divisor, bool loops) {
    // The divisor is a speed in percent times a modifier in percent, so normal playback is 100 x
    // 100 = 10000 and leaves the value as it is. At speed 200 and modifier 100, 500 ms becomes 500
    // x 10000 / 20000 = 250 ms. A stopped channel has divisor 0 and must leave here, before the
    // division.
    if (divisor == 0) return kNeverTime;
    int64_t r = value * 10000 / divisor;
    if (r > kNeverTime) r = kNeverTime;
    // One ms at speed 300 and modifier 100 is 10000 / 30000 = 0, which becomes 1 for a loop. In a
    // loop, 0 is thus left for a value that was 0 itself.
    if (r == 0 && value != 0 && loops) r = 1;
    return Narrow(r);
}

// Null for a missing entity as well as for a null lookup, so the helpers built on it answer 0 or
// false without testing the entity themselves.
const Entity::State* StateRecord(const Entity* entity, int32_t state) {
    return entity ? entity->GetState(false, state) : nullptr;
}

// A record time in ms at the record's speed; a record without a speed plays at its own times.
int32_t AtRecordSpeed(const Entity::State& record, int32_t time) {
    // The record's speed is in percent: 1000 ms at animSpeed 200 plays in 500 ms. This is separate
    // from the channel's speed and the object's modifier, which are applied later.
    return record.animSpeed > 0 ? Narrow(int64_t(time) * 100 / record.animSpeed) : time;
}

// Gives 0 when there is no record. Callers have to treat 0 as having no length, since phases are
// taken modulo this value.
int32_t StateDuration(const Entity* entity, int32_t state) {
    const Entity::State* record = StateRecord(entity, state);
    return record ? AtRecordSpeed(*record, record->animDuration) : 0;
}

bool StateLoops(const Entity* entity, int32_t state) {
    const Entity::State* record = StateRecord(entity, state);
    return record && record->looping;
}

// The state must lie in the global state range and also have a record in this entity. A number
// that is valid for one entity can therefore be refused by another.
bool ValidForEntity(const Entity* entity, int32_t state) {
    return state >= 0 && state < GetGlobalStateCount() && StateRecord(entity, state) != nullptr;
}

QAR::StrID SoundTypeOf(QAR::StrID sound) {
    IObjectSounds* sounds = GetObjectSounds();
    return sounds ? sounds->SoundTypeOf(sound) : QAR::StrID();
}

// Runs the change on every attachment that follows its parent's state.
template <class Change>
void RepeatOnSynced(GameObject* object, Change change) {
    // Callers test gofSyncState on the parent before coming here; the loop tests it on each child.
    // An object still on the shared default Ex is left out, as it has no attachment list of its
    // own.
    if (object->SharesDefaultEx()) return;
    // The lock stays held while the change runs, and a child's change can come back here for its
    // own attachments. The lock must therefore allow the same thread to take it again.
    QAR::ScopedLock lock(GetAttachLock());
    for (GameObject* child : object->Ex()->m_attaches)
        if (child->GetFlags() & gofSyncState) change(child);
}

}  // namespace

// ---- Channel records --------------------------------------------------------------------------------

int32_t AnimChannel::GetSpeed(int32_t t) const {
    const int32_t d = tSpeed[1];
    // Subtracting as unsigned and reading the result as signed gives the right distance even when
    // the clock wraps between the two times. A time before the ramp starts comes out negative and
    // reads the start speed.
    const int32_t e = int32_t(uint32_t(t) - uint32_t(tSpeed[0]));
    if (d == 0 || e < 0) return speed[0];
    // The second element is the change over the ramp, not the target. With speed {100, 100} over
    // 1000 ms, 250 ms gives 125. Capping the elapsed time at the ramp length keeps the value at
    // 200 afterwards.
    return Narrow(speed[0] + int64_t(speed[1]) * std::min(e, d) / d);
}

// Works like GetSpeed on the weight pair. With a ramp length of 0 only weight[0] is read, so a
// stale change left in weight[1] has no effect.
int32_t AnimChannel::GetWeight(int32_t t) const {
    const int32_t d = tWeight[1];
    const int32_t e = int32_t(uint32_t(t) - uint32_t(tWeight[0]));
    if (d == 0 || e < 0) return weight[0];
    return Narrow(weight[0] + int64_t(weight[1]) * std::min(e, d) / d);
}

// Returns the undirected phase, which grows with time even on a reversed channel; GetDirectedPhase
// applies the direction. The stored phase belongs to the moment tSpeed[0], so whoever moves that
// time must first bring the phase up to it.
int32_t AnimChannel::GetPhase(int32_t t, int32_t duration, int32_t modifier) const {
    if (duration == 0) return 0;
    const int64_t e = int32_t(uint32_t(t) - uint32_t(tSpeed[0]));
    const int64_t e2 = e - tSpeed[1];
    // The integral of the speed: a trapezoid over the ramp, a rectangle after it.
    int64_t a;
    // For a ramp from 100 to 200 over 1000 ms, 500 ms in gives 500 x (150 + 100) / 200 = 625. At
    // 1500 ms the ramp is over: (150 x 1000 + 500 x 200) / 100 = 2500.
    if (e2 < 0)
        a = e * (GetSpeed(t) + speed[0]) / 200;
    else
        a = ((speed[0] + speed[1] / 2) * int64_t(tSpeed[1]) + e2 * (speed[0] + speed[1])) / 100;
    // The modifier applies to the whole span since tSpeed[0]. Changing it without re-timing would
    // also rescale time already played.
    a = modifier * a / 100;
    // Comparing whole cycles tells whether the end was crossed since the reference time. With
    // duration 1000, phase 900 and an advance of 200, the quotients are 0 and 1, so the result
    // stays at 999 instead of wrapping to 100.
    if ((flags & eHoldAtEnd) && phase / duration < (a + phase) / duration) return duration - 1;
    return int32_t((a + phase) % duration);
}

int32_t AnimChannel::GetDirectedPhase(int32_t duration, int32_t t, int32_t modifier) const {
    if (duration == 0) return 0;
    const int32_t p = GetPhase(t, duration, modifier);
    if (!(flags & eReverse)) return p;
    // A held channel runs from duration - 1 down to 0 and rests on the first position. A looping
    // one starts at the full duration: with 1000 and p = 0 it gives 1000, where the held form
    // gives 999.
    return (flags & eHoldAtEnd) ? duration - 1 - p : duration - p;
}

// ---- Channels of the object -------------------------------------------------------------------------

AnimChannel* GameObject::PrepareChannel(int32_t channel) {
    // The gate for writing to a channel: null means there is no entity, the entity has no first
    // state, or the channel is out of range. Callers must then leave the object unchanged.
    const Entity* entity = GetEntity();
    if (!entity || entity->GetNextState(-1) < 0 || channel < 0 || channel > kLastChannel) return nullptr;
    GameObjectEx* ex = EnsureEx();
    if (channel == 0) return &ex->m_BaseChannel;
    // All extra channels are allocated together on first use, so pointers to them stay good when
    // another channel is prepared later.
    if (!ex->m_pChannels) ex->m_pChannels = new AnimChannel[kExtraChannelCount];
    return &ex->m_pChannels[channel - 1];
}

namespace {
// The reading counterpart of PrepareChannel: it allocates nothing, so a query does not give an
// object channels. Null means out of range or that no extra channel has been prepared yet.
const AnimChannel* ReadChannel(const GameObject* object, int32_t channel) {
    const GameObjectEx* ex = object->Ex();
    if (channel == 0) return &ex->m_BaseChannel;
    if (channel < 0 || channel > kLastChannel || !ex->m_pChannels) return nullptr;
    return &ex->m_pChannels[channel - 1];
}
}  // namespace

// Reports a state the caller has already refused; it makes no check itself and changes nothing on
// the object. Each key of class name and state is logged once, however many objects hit it.
void GameObject::ValidateState(int32_t state) const {
    static QAR::CriticalSection lock;
    static std::set<std::string> reported;
    const std::string key = std::string(GetClassName().c_str()) + std::to_string(state);
    {
        // The set is shared by all objects, so insertion is guarded. The guard ends before the log
        // call, which runs without this lock.
        QAR::ScopedLock guard(lock);
        if (!reported.insert(key).second) return;
    }
    QAR_LOG(QAR::Cat::SetStateDbg, "Invalid state %s set for object [%s@%" PRIuPTR "]", VYK::GetStateName(state).c_str(),
            GetClassName().c_str(), reinterpret_cast<uintptr_t>(this));
}

void GameObject::SetAnim(int32_t c, int32_t state, int32_t flags, int32_t speed, int32_t weight, const char* sound) {
    // The frame builder reads the state and the channels under the map lock, as it reads the
    // position: it never sees a channel half set.
    MapLockScope mapLock;
    if (c < 0 || c > kLastChannel) {
        QAR_LOG(QAR::Cat::GO, "object::SetAnim: channel out of range");
        return;
    }
    if (speed < 0) {
        QAR_LOG(QAR::Cat::GO, "object::SetAnim: speed < 0, setting to default");
        speed = 100;
    }
    if (weight < 0) {
        QAR_LOG(QAR::Cat::GO, "object::SetAnim: weight < 0, setting to default");
        weight = 100;
    }
    const Entity* entity = GetEntity();
    // Checked before anything is written, so a refused state leaves the object's state, sounds and
    // channel as they were. Without an entity there is nothing to check against, and the number is
    // taken as given.
    if (entity && (state < 0 || !ValidForEntity(entity, state))) {
        ValidateState(state);
        return;
    }
    bool changed = false;
    // Only the base channel carries the object's state; extra channels leave m_state alone. This
    // comes before the entity test below, so an object without an entity still records its state.
    if (c == 0 && state != m_state) {
        m_state = int16_t(state);
        changed = true;
    }
    // Children are handed no sound name, so each looks up the sound of its own entity for this
    // state. Each also checks the state against its own entity and may refuse it.
    if ((GetFlags() & gofSyncState) && !(flags & eIgnoreSyncState))
        RepeatOnSynced(this, [&](GameObject* child) { child->SetAnim(c, state, flags, speed, weight, nullptr); });
    if (!entity) return;
    const int32_t now = GetAnimTime();
    if (c == 0) {
        const QAR::StrID name = sound ? QAR::StrID(sound) : entity->GetStateSoundName(state);
        if (name.IsEmpty()) {
            // A state without a sound silences the previous one, except where gofExplicitSound
            // marks the object's sound as not tied to its state.
            if (!(GetFlags() & gofExplicitSound)) StopSound();
        } else {
            PlaySound(name, QAR::StrID(), now);
        }
        // The count is reset before the new state's moments are read, so records from the old
        // state are not used. The array itself is kept and refilled. A shared default Ex is not
        // written to.
        if (!SharesDefaultEx()) Ex()->m_nMomentSounds = 0;
        const Entity::State* record = StateRecord(entity, state);
        const Entity::MomentList* moments = record ? &record->moments.Get() : nullptr;
        if (moments && !moments->empty()) {
            GameObjectEx* ex = EnsureEx();
            if (!ex->m_pMomentSounds) ex->m_pMomentSounds = new GameObjectSoundState[kMomentSoundCount];
            // A state may list more sound moments than there are records: the first ones play.
            for (size_t j = 0; j < moments->size() && ex->m_nMomentSounds < kMomentSoundCount; ++j) {
                const Entity::Moment& m = (*moments)[j];
                if (m.sound.IsEmpty()) continue;
                GameObjectSoundState& r = ex->m_pMomentSounds[ex->m_nMomentSounds++];
                r.sound = m.sound;
                r.type = SoundTypeOf(m.sound);
                // Holds the moment's index in the state's list, which can run ahead of the record
                // number because moments without a sound are skipped. If only the second moment
                // has a sound, record 0 holds 1 here.
                r.loopStart = int32_t(j);
                r.loopEnd = -1;
            }
            SetEnumFlags(efAudible);
        }
    }
    // A looping state set again keeps playing without restarting.
    if (!changed && c == 0 && flags == 0 && speed == 100 && weight == 100 && StateLoops(entity, state)) return;
    // From here the channel record is rewritten. The order matters: the old phase and speed are
    // computed from the old state, speed ramp and reference time, so those fields are replaced
    // only afterwards.
    AnimChannel* ch = PrepareChannel(c);
    if (!ch) return;
    const int32_t modifier = Ex()->m_animSpeedModifier;
    ch->start = now;
    const int32_t oldDuration = StateDuration(entity, ch->state);
    const int32_t newDuration = StateDuration(entity, state);
    // Keeps the relative position across states of different length: 400 of 1000 becomes 200 of
    // 500. Both durations must be non-zero, and a channel with state -1 has no phase to carry.
    if ((flags & eKeepPhase) && ch->state != -1 && oldDuration != 0 && newDuration != 0) {
        const int64_t p = ch->GetPhase(now, oldDuration, modifier);
        int32_t carried = int32_t(p * newDuration / oldDuration);
        if ((flags & eHoldAtEnd) && carried >= newDuration) carried = newDuration - 1;
        // The stored phase is undirected, so when the direction flips it is mirrored to stay at
        // about the same position. A carried 200 of 500 becomes 299, which a held reversed channel
        // reads back as 499 - 299 = 200.
        if ((ch->flags ^ flags) & eReverse) carried = newDuration - carried - 1;
        ch->phase = carried;
    } else {
        ch->phase = 0;
    }
    if (flags & eKeepSpeed) {
        // The ramp goes on to the same target and end time.
        const int32_t s = ch->GetSpeed(now);
        // For 100 to 200 over 1000 ms, taken over after 400 ms, the speed is 140, the change left
        // is 60 and the time left 600. The change must be worked out before speed[0] is
        // overwritten. If the ramp is already over, the change is 0 and the speed stays at the
        // target.
        ch->speed[1] = int16_t(ch->speed[1] + ch->speed[0] - s);
        ch->speed[0] = int16_t(s);
        ch->tSpeed[1] += ch->tSpeed[0] - now;
    } else {
        ch->speed[0] = int16_t(speed);
        ch->speed[1] = 0;
        ch->tSpeed[1] = 0;
    }
    ch->tSpeed[0] = now;
    if (!(flags & eKeepWeight)) {
        ch->weight[0] = int16_t(weight);
        ch->tWeight[1] = 0;
    }
    ch->state = int16_t(state);
    ch->flags = int16_t(flags & 0xFF);
    // A state that does not loop is held at its end whatever the caller passed; otherwise its
    // phase would wrap to the start.
    if (!StateLoops(entity, state)) ch->flags |= eHoldAtEnd;
    // The major mask notes a channel that was set or cleared as a whole. The minor mask used
    // further down notes a change of speed, weight or phase. Each has one bit per channel, so
    // eight bits cover channels 0 to 7.
    Ex()->m_ChannelMajorMask |= uint8_t(1u << c);
}

// Changes the object's state along with what depends on it: surface areas, attachment spots and
// synced attachments. SetAnim alone handles the animation and sounds. Without an entity only the
// number is stored.
void GameObject::SetState(int32_t state, int32_t flags, int32_t speed, const char* sound) {
    MapLockScope mapLock;
    const Entity* entity = GetEntity();
    if (!entity) {
        m_state = int16_t(state);
        return;
    }
    if (!ValidForEntity(entity, state)) {
        ValidateState(state);
        // An invalid state falls back to the entity's first state instead of being refused as in
        // SetAnim.
        state = entity->GetNextState(-1);
    }
    PassEditScope suspend;
    // Children first get the plain state change with default flags and speed. SetAnim below then
    // repeats on them with the real flags and speed, unless eIgnoreSyncState is set.
    if (GetFlags() & gofSyncState)
        RepeatOnSynced(this, [&](GameObject* child) { child->SetState(state, 0, 100, nullptr); });
    IObjectRealm* realm = GetObjectRealm();
    if (state == m_state) {
        // The state stays the same, so there is no difference to compute; -1 has every kind bit
        // set.
        if (realm) realm->RefreshObjectArea(this, -1);
        SetAnim(0, state, flags, speed, 100, nullptr);
        return;
    }
    // Only the surface kinds that differ between the two states need their area refreshed.
    const Entity::State* from = entity->GetState(true, m_state);
    const Entity::State* to = entity->GetState(true, state);
    int32_t kinds = 0;
    for (int k = 0; k < kSurfaceKindCount; ++k) {
        const uint32_t a = from ? from->surfaceHashes[k] : 0, b = to ? to->surfaceHashes[k] : 0;
        // A missing record counts as hash 0 for each kind. If kinds 0 and 2 differ, the mask is 1
        // + 4 = 5.
        if (a != b) kinds |= 1 << k;
    }
    if (realm) realm->RefreshObjectArea(this, kinds);
    // Must run before m_state is assigned here: SetAnim compares the two to see a change. Seeing
    // none, it would return early for a looping state at default settings and leave the channel on
    // the old state.
    SetAnim(0, state, flags, speed, 100, sound);
    m_state = int16_t(state);
    ReassignAttachSpots(state, entity, nullptr);
    // The same kinds are refreshed once before the change and once after it, so both the old and
    // the new state are covered.
    if (realm) realm->RefreshObjectArea(this, kinds);
}

void GameObject::ClearAnim(int32_t c) {
    MapLockScope mapLock;
    if (c == 0) {
        QAR_LOG(QAR::Cat::Debug, "object::ClearAnim() can be used on channels > 0 only!");
        return;
    }
    if (c < 0 || c > kLastChannel) {
        QAR_LOG(QAR::Cat::GO, "object::ClearAnim: channel out of range");
        return;
    }
    GameObjectEx* ex = Ex();
    // Clearing allocates nothing: without the extra array there is no channel to clear. State -1
    // marks a channel as free, while its other fields keep their old values until the next
    // SetAnim.
    if (ex->m_pChannels) {
        ex->m_pChannels[c - 1].state = -1;
        ex->m_ChannelMajorMask |= uint8_t(1u << c);
    }
    if (GetFlags() & gofSyncState) RepeatOnSynced(this, [c](GameObject* child) { child->ClearAnim(c); });
}

void GameObject::SetAnimSpeed(int32_t c, int32_t speed, int32_t time) {
    MapLockScope mapLock;
    if (speed < 0) {
        QAR_LOG(QAR::Cat::GO, "object::SetAnimSpeed: speed < 0, ignoring");
        return;
    }
    if (time < 0) {
        QAR_LOG(QAR::Cat::GO, "object::SetAnimSpeed: time < 0, ignoring");
        return;
    }
    if (c < 0 || c > kLastChannel) {
        QAR_LOG(QAR::Cat::GO, "object::SetAnimSpeed: channel out of range");
        return;
    }
    AnimChannel* ch = PrepareChannel(c);
    if (!ch) return;
    const Entity* entity = GetEntity();
    const int32_t duration = entity ? StateDuration(entity, ch->state) : 10;
    const int32_t now = GetAnimTime();
    // The phase is frozen at the clock under the old speed.
    ch->phase = ch->GetPhase(now, duration, Ex()->m_animSpeedModifier);
    // With a time, the ramp starts from the speed of this moment, even in the middle of another
    // ramp. Without one the new speed holds at once and the change is 0, which GetPhase relies on
    // when the ramp length is 0.
    const int32_t s0 = time > 0 ? ch->GetSpeed(now) : speed;
    ch->tSpeed[0] = now;
    ch->speed[0] = int16_t(s0);
    ch->speed[1] = int16_t(speed - s0);
    ch->tSpeed[1] = time;
    Ex()->m_ChannelMinorMask |= uint8_t(1u << c);
    if ((GetFlags() & gofSyncState) && !(ch->flags & eIgnoreSyncState))
        RepeatOnSynced(this, [&](GameObject* child) { child->SetAnimSpeed(c, speed, time); });
}

void GameObject::SetAnimWeight(int32_t c, int32_t weight, int32_t time) {
    MapLockScope mapLock;
    if (weight < 0) {
        QAR_LOG(QAR::Cat::GO, "object::SetAnimWeight: weight < 0, ignoring");
        return;
    }
    if (time < 0) {
        QAR_LOG(QAR::Cat::GO, "object::SetAnimWeight: time < 0, ignoring");
        return;
    }
    if (c < 0 || c > kLastChannel) {
        QAR_LOG(QAR::Cat::GO, "object::SetAnimWeight: channel out of range");
        return;
    }
    AnimChannel* ch = PrepareChannel(c);
    if (!ch) return;
    const int32_t now = GetAnimTime();
    // Weight has its own reference time and does not enter the phase, so nothing needs freezing
    // here as it does for speed.
    const int32_t w0 = time > 0 ? ch->GetWeight(now) : weight;
    ch->weight[0] = int16_t(w0);
    ch->weight[1] = int16_t(weight - w0);
    ch->tWeight[0] = now;
    ch->tWeight[1] = time;
    Ex()->m_ChannelMinorMask |= uint8_t(1u << c);
    if ((GetFlags() & gofSyncState) && !(ch->flags & eIgnoreSyncState))
        RepeatOnSynced(this, [&](GameObject* child) { child->SetAnimWeight(c, weight, time); });
}

void GameObject::SetAnimPhase(int32_t c, int32_t phase) {
    MapLockScope mapLock;
    if (c < 0 || c > kLastChannel) {
        QAR_LOG(QAR::Cat::GO, "object::SetAnimPhase: channel out of range");
        return;
    }
    const Entity* entity = GetEntity();
    if (!entity) return;
    AnimChannel* ch = PrepareChannel(c);
    if (!ch) return;
    const int32_t duration = StateDuration(entity, ch->state);
    // Re-times the channel so that its reference time is now; the phase stored below then counts
    // from this moment. It also ends a running ramp at the speed reached so far.
    SetAnimSpeed(c, GetAnimSpeed(c), 0);
    int32_t p = duration == 0 ? 0 : phase % duration;
    // Stored phases are undirected, so the requested one is mirrored. For 250 of 1000 this stores
    // 749, which a held reversed channel reads back as 250.
    if (ch->flags & eReverse) p = duration - p - 1;
    ch->phase = p;
    Ex()->m_ChannelMinorMask |= uint8_t(1u << c);
    if ((GetFlags() & gofSyncState) && !(ch->flags & eIgnoreSyncState))
        RepeatOnSynced(this, [&](GameObject* child) { child->SetAnimPhase(c, p); });
}

// Restarts the speed ramp from now toward the same target with the time it has left, which folds
// the elapsed time into the phase. A ramp of 1000 ms after 400 ms goes on for 600; a finished one
// gives 0 and stays at its target.
void GameObject::RetimeChannelSpeed(int32_t c) {
    MapLockScope mapLock;
    AnimChannel* ch = PrepareChannel(c);
    if (!ch) return;
    const int32_t now = GetAnimTime();
    const int32_t remaining = std::max(0, int32_t(uint32_t(ch->tSpeed[0]) + uint32_t(ch->tSpeed[1]) - uint32_t(now)));
    SetAnimSpeed(c, ch->speed[0] + ch->speed[1], remaining);
}

void GameObject::SetAnimSpeedModifier(int32_t percent) {
    MapLockScope mapLock;
    if (!PrepareChannel(0)) return;
    GameObjectEx* ex = EnsureEx();
    // The field is a single byte, which sets the upper bound. The lower bound of 1 keeps the
    // modifier from stopping the animation or making the divisor in ScaleTime 0.
    const int32_t m = std::clamp(percent, 1, 255);
    // Re-timing under the old modifier first keeps every phase continuous.
    uint8_t noted = 0;
    if (ex->m_BaseChannel.state != -1) {
        RetimeChannelSpeed(0);
        noted |= 1;
    }
    if (ex->m_pChannels) {
        for (int32_t c = 1; c <= kLastChannel; ++c) {
            if (ex->m_pChannels[c - 1].state == -1) continue;
            RetimeChannelSpeed(c);
            noted |= uint8_t(1u << c);
        }
    }
    ex->m_animSpeedModifier = uint8_t(m);
    ex->m_ChannelMinorMask |= noted;
}

// ---- Queries ----------------------------------------------------------------------------------------

int32_t GameObject::FindAnimChannel(int32_t state) const {
    // -1 marks cleared channels, so it must not be searched for. For other states the base channel
    // comes first, then the lowest extra channel.
    if (state == -1) return -1;
    if (state == m_state) return 0;
    const AnimChannel* channels = Ex()->m_pChannels;
    if (!channels) return -1;
    for (int32_t c = 1; c <= kLastChannel; ++c)
        if (channels[c - 1].state == state) return c;
    return -1;
}

int32_t GameObject::GetAnimPhase(int32_t c) const {
    const Entity* entity = GetEntity();
    if (!entity) return 0;
    if (c < 0 || c > kLastChannel) {
        QAR_LOG(QAR::Cat::GO, "object::GetAnimPhase: channel out of range");
        return 0;
    }
    const AnimChannel* ch = ReadChannel(this, c);
    if (!ch) return 0;
    return ch->GetDirectedPhase(StateDuration(entity, ch->state), GetAnimTime(), Ex()->m_animSpeedModifier);
}

int32_t GameObject::GetAnimStartTime(int32_t c) const {
    if (c < 0 || c > kLastChannel) {
        QAR_LOG(QAR::Cat::GO, "object::GetAnimStartTime: channel out of range");
        return 0;
    }
    const AnimChannel* ch = ReadChannel(this, c);
    return ch ? ch->start : 0;
}

// A channel that cannot be read gives speed 0, which the time queries below turn into 999999999.
int32_t GameObject::GetAnimSpeed(int32_t c) const {
    const AnimChannel* ch = ReadChannel(this, c);
    return ch ? ch->GetSpeed(GetAnimTime()) : 0;
}

int32_t GameObject::GetAnimWeight(int32_t c) const {
    const AnimChannel* ch = ReadChannel(this, c);
    return ch ? ch->GetWeight(GetAnimTime()) : 0;
}

bool GameObject::IsAnimLooping(int32_t c) const {
    const AnimChannel* ch = ReadChannel(this, c);
    if (!ch) return false;
    // The base channel goes by m_state, because SetState without an entity stores the state there
    // and leaves the channel record untouched.
    return StateLoops(GetEntity(), c == 0 ? m_state : ch->state);
}

namespace {
// The base channel's speed at the clock times the modifier.
int64_t BaseSpeed(const GameObject* object) {
    return int64_t(object->Ex()->m_BaseChannel.GetSpeed(object->GetAnimTime())) * object->Ex()->m_animSpeedModifier;
}

bool ChannelReversed(const GameObject* object, int32_t c) {
    const AnimChannel* ch = ReadChannel(object, c);
    return ch ? (ch->flags & eReverse) != 0 : true;  // missing extra channels read as all flags
}

int32_t ChannelState(const GameObject* object, int32_t c) {
    const AnimChannel* ch = ReadChannel(object, c);
    return c == 0 ? object->m_state : (ch ? ch->state : -1);
}
}  // namespace

int32_t GameObject::GetAnimDuration(int32_t state, bool scaled) const {
    const Entity* entity = GetEntity();
    const int32_t duration = StateDuration(entity, state);
    // Scaled by the base channel's speed at this moment, whichever state is asked about; the rest
    // of a ramp is not foreseen. 1000 ms at speed 50 and modifier 100 gives 2000.
    return scaled ? ScaleTime(duration, BaseSpeed(this), StateLoops(entity, state)) : duration;
}

int32_t GameObject::TimeOfActionMoment(int32_t state) const {
    const Entity::State* record = StateRecord(GetEntity(), state);
    const int32_t moment = record ? AtRecordSpeed(*record, record->actionMomentTime) : 0;
    return ScaleTime(moment, BaseSpeed(this), false);
}

int32_t GameObject::TimeToActionMoment(int32_t state) const {
    return ScaleTime(TimeOfActionMoment(state), BaseSpeed(this), StateLoops(GetEntity(), m_state));
}

int32_t GameObject::TimeToAnimEnd(int32_t c) const {
    int32_t p = GetAnimPhase(c);
    // A reversed channel counts down, so its directed phase is already what remains. Forward, at
    // 250 of 1000, 750 ms remain, or 375 at speed 200 and modifier 100. For a loop this is the end
    // of the current cycle.
    if (!ChannelReversed(this, c)) p = StateDuration(GetEntity(), ChannelState(this, c)) - p;
    return ScaleTime(p, int64_t(GetAnimSpeed(c)) * Ex()->m_animSpeedModifier, IsAnimLooping(c));
}

int32_t GameObject::TimeToMoment(int32_t c, QAR::StrID type, int32_t n) const {
    const Entity* entity = GetEntity();
    if (!entity) return -1;
    // A negative n looks against the direction of play and a reversed channel turns that round,
    // hence the comparison of the two. The count is remapped so that -1 asks for moment 0 on that
    // side and -2 for moment 1.
    const bool backwards = (n < 0) != ChannelReversed(this, c);
    int32_t index = -1;
    const Entity::MomentHit hit =
        entity->FindAnimMoment(ChannelState(this, c), GetAnimPhase(c), backwards, n >= 0 ? n : -n - 1, type, index);
    // -1 means no moment was found and must be caught before scaling, which would turn it into
    // another number.
    if (hit.delay == -1) return -1;
    return ScaleTime(hit.delay, int64_t(GetAnimSpeed(c)) * Ex()->m_animSpeedModifier, IsAnimLooping(c));
}

void GameObject::TypeOfMoment(QAR::StrID& type, int32_t c, int32_t n) const {
    const Entity* entity = GetEntity();
    // Without an entity the caller's value in type is left as it was.
    if (!entity) return;
    const bool backwards = (n < 0) != ChannelReversed(this, c);
    int32_t index = -1;
    const Entity::MomentHit hit =
        entity->FindAnimMoment(m_state, GetAnimPhase(c), backwards, n >= 0 ? n : -n - 1, QAR::StrID(), index);
    type = hit.type;
}

void GameObject::TimeSinceLastMoment(int32_t& time, QAR::StrID& momentType, int32_t& index) const {
    // The outputs are reset first, so a return without an entity leaves -1 and an empty type, not
    // the caller's old values.
    time = -1;
    index = -1;
    momentType = QAR::StrID();
    const Entity* entity = GetEntity();
    if (!entity) return;
    // Searches against the direction of play from the base channel's phase and takes the first
    // moment found there. Its distance is then scaled by the present speed, as for the moments
    // ahead.
    const Entity::MomentHit hit =
        entity->FindAnimMoment(m_state, GetAnimPhase(0), !ChannelReversed(this, 0), 0, QAR::StrID(), index);
    momentType = hit.type;
    if (hit.delay == -1) return;
    time = ScaleTime(hit.delay, int64_t(GetAnimSpeed(0)) * Ex()->m_animSpeedModifier, IsAnimLooping(0));
}

}  // namespace VYK
