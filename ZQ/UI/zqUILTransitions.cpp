// The transition table, its queues, the per-frame advance and the application to items.
#include "ZQ/UI/zqUILTransitions.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <utility>
#include <vector>

#include "Platform/Sys/sysThread.h"
#include "QAR/crString.h"
#include "QAR/crSync.h"
#include "ZQ/Scene/reGameObjects.h"
#include "ZQ/UI/zqUILCommon.h"

namespace ZQ {

namespace {

// Runs timed animations of colour, desaturation, alpha, rectangles and angles for interface items.
// Records sit in numbered slots from 1 up, and 0 means none. Changes and cancels wait in queues
// until UILApplyTransitions merges the changes, frees the cancelled records and then advances the
// rest. Advancing stores a progress from 0 to 1 per channel, which UILApplyTransitionToItem and
// UILApplyTransitionToSecond later use to blend values, so items show the state of the last
// advance. The table and its queues are shared state guarded by the layer's lock.
constexpr uint32_t kChannelBits[kUILChannelCount] = {kUILTransColor, kUILTransDesat, kUILTransAlpha, kUILTransRect,
                                                      kUILTransRect2, kUILTransAngle, kUILTransAngle2};
// The channels whose change alters the items' own vertices (rectangle 2 and angle 2 act on the
// second texture only).
constexpr uint8_t kItemChannels = kUILTransColor | kUILTransAlpha | kUILTransDesat | kUILTransRect | kUILTransAngle;

// Slots below searchStart are all occupied, so a search may begin there. highest is the largest
// occupied id, or 0 when the table is empty, and bounds the per-frame loop. Slot 0 is never
// filled.
struct TransitionTable {
    std::array<std::unique_ptr<UILTransition>, kUILTransitionSlots> slots;
    int32_t searchStart = 1;
    int32_t highest = 0;
    std::vector<std::pair<int32_t, std::unique_ptr<UILTransition>>> changes;
    std::vector<int32_t> cancels;
};

TransitionTable& Table() {
    static TransitionTable* table = new TransitionTable;  // lives to the end, like the layer's lock
    return *table;
}

bool HasSlot(int32_t id) { return id > 0 && id < kUILTransitionSlots; }

UILTransition* Used(int32_t id) { return HasSlot(id) ? Table().slots[size_t(id)].get() : nullptr; }

// While null, UILRealTime and UILTickCount use their built-in sources. They are atomic because
// they are read and replaced without the layer's lock.
std::atomic<uint32_t (*)()> g_realTime{nullptr};
std::atomic<uint32_t (*)()> g_tickCount{nullptr};

// The difference is taken in 64 bits because two int32 values can lie further apart than an int32
// holds. The result is cut toward zero: from 0 to 5 at 0.5 gives 2.
int32_t Lerp(int32_t from, int32_t to, float p) {
    return int32_t(float(from) + float(int64_t(to) - int64_t(from)) * p);
}

QAR::Box LerpBox(const QAR::Box& from, const QAR::Box& to, float p) {
    return QAR::Box{{Lerp(from.min.x, to.min.x, p), Lerp(from.min.y, to.min.y, p), QAR::NoZ},
                    {Lerp(from.max.x, to.max.x, p), Lerp(from.max.y, to.max.y, p), QAR::NoZ}};
}

// x mapped from the span [from0, from1] onto [to0, to1]; a span of 0 counts as 1.
int32_t MapCoord(int32_t x, int32_t from0, int32_t from1, int32_t to0, int32_t to1) {
    int64_t span = int64_t(from1) - from0;
    // Avoids a division by zero. A coordinate lying on the collapsed edge has offset 0 and so
    // lands on to0.
    if (span == 0) span = 1;
    // Coordinates outside the source span extrapolate instead of clamping. For example, 15 in [10,
    // 20] mapped onto [100, 200] is 5 * 100 / 10 + 100 = 150. The 64-bit product keeps large spans
    // from overflowing before the division.
    return int32_t((int64_t(x) - from0) * (int64_t(to1) - to0) / span + to0);
}

QAR::Box MapBox(const QAR::Box& b, const QAR::Box& from, const QAR::Box& to) {
    return QAR::Box{{MapCoord(b.min.x, from.min.x, from.max.x, to.min.x, to.max.x),
                     MapCoord(b.min.y, from.min.y, from.max.y, to.min.y, to.max.y), b.min.z},
                    {MapCoord(b.max.x, from.min.x, from.max.x, to.min.x, to.max.x),
                     MapCoord(b.max.y, from.min.y, from.max.y, to.min.y, to.max.y), b.max.z}};
}

// Boxes that don't overlap give a max below the min, and the result is not normalised. The depth
// values come from the first box.
QAR::Box Intersect(const QAR::Box& a, const QAR::Box& b) {
    return QAR::Box{{std::max(a.min.x, b.min.x), std::max(a.min.y, b.min.y), a.min.z},
                    {std::min(a.max.x, b.max.x), std::min(a.max.y, b.max.y), a.max.z}};
}

// A channel of duration 0 is at its end at once, matching what UILTransitionProgress returns for
// it.
void SetProgressForDuration(UILTransition& t, int32_t channel) {
    t.progress[channel] = t.duration[channel] == 0 ? 1.0f : 0.0f;
}

// Steps b to d of a merge for one of the two rectangles.
void MergeRect(UILTransition& r, const UILTransition& c, float current, QAR::Box UILTransition::*ref,
               QAR::Box UILTransition::*src, QAR::Box UILTransition::*end, uint32_t hasRef, uint32_t hasSrc,
               int32_t channel) {
    // Picks the new starting rectangle: the change's own if it brings one, else the place the
    // running record has reached, so the movement goes on without a jump. This must read the old
    // end rectangle and the old reference flag, both of which may be overwritten below.
    if (c.flags & hasSrc) {
        r.*src = c.*src;
    } else if (r.flags & hasRef) {
        r.*src = LerpBox(r.*src, r.*end, current);
    } else if (c.flags & kChannelBits[channel]) {
        r.*src = c.*src;
    }
    if (c.flags & hasRef) {
        r.*ref = c.*ref;
        r.flags |= hasRef;
    }
    if (c.flags & kChannelBits[channel]) {
        r.*end = c.*end;
        r.start[channel] = c.start[channel];
        r.flags |= kChannelBits[channel];
        // Clearing the done bit makes Advance run the channel again even if it had already ended.
        r.done = uint8_t(r.done & ~kChannelBits[channel]);
    } else if (r.flags & hasRef) {
        // The change carries no movement for this rectangle, so start and end are made equal and
        // it holds still at the position chosen above.
        r.*end = r.*src;
    }
}

// Merges one scalar channel, and leaves it untouched when the change doesn't carry that channel's
// bit.
template <class T>
void MergeValue(UILTransition& r, const UILTransition& c, uint32_t now, int32_t channel, uint32_t hasSrc,
                T UILTransition::*src, T UILTransition::*end) {
    const uint32_t bit = kChannelBits[channel];
    if (!(c.flags & bit)) return;
    // Must be taken before start and duration are overwritten, since it measures how far the old
    // run had got.
    const float current = UILTransitionProgress(r, now, r.duration[channel], r.start[channel]);
    r.start[channel] = c.start[channel];
    r.duration[channel] = c.duration[channel];
    SetProgressForDuration(r, channel);
    if (c.flags & hasSrc) {
        r.*src = c.*src;
        r.flags |= hasSrc;
    } else if (r.flags & hasSrc) {
        // Restarts from the value on display: a run from 0 to 200 that is at 0.25 continues from
        // 50. Without a stored source nothing is computed here, because the item's own value
        // serves as the source when the transition is applied.
        r.*src = T(float(r.*src) + (float(r.*end) - float(r.*src)) * current);
    }
    r.flags |= bit;
    r.done = uint8_t(r.done & ~bit);
    r.*end = c.*end;
}

void Merge(UILTransition& r, const UILTransition& c, uint32_t now) {
    // Both rectangle progresses are read before the durations are replaced just below. Read later,
    // they would mix the old start with the new duration and the rectangle would jump.
    const float f = UILTransitionProgress(r, now, r.duration[kUILChRect], r.start[kUILChRect]);
    const float l = UILTransitionProgress(r, now, r.duration[kUILChRect2], r.start[kUILChRect2]);
    r.duration[kUILChRect] = c.duration[kUILChRect];
    r.duration[kUILChRect2] = c.duration[kUILChRect2];
    // UILSetTransition refuses finished records, so the flag has to go for a changed record to be
    // bound again.
    r.flags &= ~kUILTransFinished;
    MergeRect(r, c, f, &UILTransition::refRect, &UILTransition::srcRect, &UILTransition::endRect, kUILHasRefRect,
              kUILHasSrcRect, kUILChRect);
    MergeRect(r, c, l, &UILTransition::refRect2, &UILTransition::srcRect2, &UILTransition::endRect2, kUILHasRefRect2,
              kUILHasSrcRect2, kUILChRect2);
    if (c.flags & kUILHasClipRect) {
        r.clipRect = c.clipRect;
        r.flags |= kUILHasClipRect;
    }
    MergeValue(r, c, now, kUILChDesat, kUILHasSrcDesat, &UILTransition::srcDesat, &UILTransition::endDesat);
    MergeValue(r, c, now, kUILChAlpha, kUILHasSrcAlpha, &UILTransition::srcAlpha, &UILTransition::endAlpha);
    MergeValue(r, c, now, kUILChAngle, kUILHasSrcAngle, &UILTransition::srcAngle, &UILTransition::endAngle);
    MergeValue(r, c, now, kUILChAngle2, kUILHasSrcAngle2, &UILTransition::srcAngle2, &UILTransition::endAngle2);
    // The colour channel stays as it was; keep rendering and the fourteen playback bits follow the change.
    uint32_t playback = kUILKeepRender;
    for (int32_t ch = 0; ch < kUILChannelCount; ++ch) playback |= UILRestartBit(ch) | UILReverseBit(ch);
    r.flags = (r.flags & ~playback) | (c.flags & playback);
    SetProgressForDuration(r, kUILChRect);
    SetProgressForDuration(r, kUILChRect2);
}

// Both unbind calls come before the reset because they are given the record's address, which the
// reset makes invalid. An empty slot is ignored, so the same id may be queued for cancelling
// twice.
void Free(TransitionTable& table, int32_t id) {
    UILTransition* record = table.slots[size_t(id)].get();
    if (!record) return;
    UILUnbindTransition(record);
    UILUnbindSecondTextures(record);
    table.slots[size_t(id)].reset();
    // The freed slot may lie below the old search start, so the search goes back to the beginning.
    table.searchStart = 1;
    if (id == table.highest) {
        // Finds the next occupied slot down: with 1, 4 and 7 in use, freeing 7 makes highest 4.
        // Freeing 4 first would leave it at 7.
        int32_t below = id - 1;
        while (below > 0 && !table.slots[size_t(below)]) --below;
        table.highest = below;
    }
}

// Works in passes: mark the channels whose start time has come, end or restart those whose time is
// up, then compute progress for those still running. UILApplyTransitions calls it only for records
// that are neither paused nor completely done.
void Advance(UILTransition& r, uint32_t now) {
    for (int32_t ch = 0; ch < kUILChannelCount; ++ch) {
        const uint32_t bit = kChannelBits[ch];
        if ((r.flags & bit) && !(r.done & bit) && now >= r.start[ch]) r.started = uint8_t(r.started | bit);
    }
    if (!r.started) return;
    // Items' vertices need rebuilding while any channel that affects them is unfinished. This is
    // tested before the loop below sets done bits, so the step that ends a channel still triggers
    // a rebuild with its final value.
    if ((r.done & kItemChannels) != kItemChannels) UILSetVerticesDirty();
    const bool keep = (r.flags & kUILKeepRender) != 0;
    for (int32_t ch = 0; ch < kUILChannelCount; ++ch) {
        const uint32_t bit = kChannelBits[ch];
        if (!(r.flags & bit) || (r.done & bit)) continue;
        if (r.duration[ch] != 0 && now < r.duration[ch] + r.start[ch]) continue;
        // A back-and-forth channel of no duration has no periods to count: it ends like any other
        // channel of duration 0.
        if (r.flags & UILRestartBit(ch)) {
            // Measures the new round from now, so the progress pass below gives this channel 0 for
            // a nonzero duration.
            r.start[ch] = now;
        } else if (!(r.flags & UILReverseBit(ch)) || r.duration[ch] == 0) {
            // Without keep rendering, an ended channel loses its started bit and stops altering
            // items, which fall back to their own values. With it, the bit stays and the end value
            // remains in force.
            if (!keep) r.started = uint8_t(r.started & ~bit);
            r.done = uint8_t(r.done | bit);
            r.progress[ch] = 1.0f;
        }
    }
    // Channels the record doesn't use were marked done at creation, so this is reached once the
    // used ones have ended. A keep-rendering record skips it and stays bound.
    if (r.done == kUILAllChannels && !keep) {
        UILUnbindTransition(&r);
        r.flags |= kUILTransFinished;
        return;
    }
    for (int32_t ch = 0; ch < kUILChannelCount; ++ch) {
        if (r.done & kChannelBits[ch]) continue;
        const uint32_t d = r.duration[ch];
        if ((r.flags & UILReverseBit(ch)) && d != 0) {
            // Odd periods run backwards. With d = 100 and start = 0, time 130 is in period 1 at
            // 0.3 and gives 0.7, while time 250 is in period 2 and gives 0.5.
            const uint32_t periods = (now - r.start[ch]) / d;
            const float p = UILTransitionProgress(r, now, d, r.start[ch] + d * periods);
            r.progress[ch] = (periods & 1u) ? 1.0f - p : p;
        } else {
            r.progress[ch] = UILTransitionProgress(r, now, d, r.start[ch]);
        }
    }
}

// Prefers the session's clock and falls back to the system tick count when there is no frame world
// or it supplies no clocks.
uint32_t SessionRealTime() {
    if (IFrameWorld* world = GetFrameWorld()) {
        SessionClocks clocks;
        if (world->GetSessionClocks(clocks)) return uint32_t(clocks.realTime);
    }
    return Sys::TickCountMs();
}

}  // namespace

uint32_t UILChannelBit(int32_t channel) {
    return channel >= 0 && channel < kUILChannelCount ? kChannelBits[channel] : 0u;
}

// A pause of 0 or more is the time the record was frozen at and replaces now; a negative pause
// means it is running. The elapsed time is capped at the duration: start 1000, duration 200 and
// now 1050 give 0.25, and 1300 gives 1.
float UILTransitionProgress(const UILTransition& t, uint32_t now, uint32_t duration, uint32_t start) {
    if (duration == 0) return 1.0f;
    const uint32_t elapsed = (t.pause >= 0 ? uint32_t(t.pause) : now) - start;
    return float(std::min(elapsed, duration)) / float(duration);
}

// Takes ownership and returns the id, or 0 for a null record or a full table, in which case the
// record is destroyed.
int32_t UILCreateTransition(std::unique_ptr<UILTransition> record) {
    if (!record) return 0;
    QAR::ScopedLock lock(UILLock());
    TransitionTable& table = Table();
    for (int32_t ch = 0; ch < kUILChannelCount; ++ch) {
        SetProgressForDuration(*record, ch);
        // Unused channels count as done from the start, otherwise the test for all channels done
        // could not succeed.
        if (!(record->flags & kChannelBits[ch])) record->done = uint8_t(record->done | kChannelBits[ch]);
    }
    for (int32_t id = std::max(table.searchStart, 1); id < kUILTransitionSlots; ++id) {
        if (table.slots[size_t(id)]) continue;
        table.slots[size_t(id)] = std::move(record);
        table.searchStart = id + 1;
        table.highest = std::max(table.highest, id);
        return id;
    }
    return 0;
}

// Only queues the change; it takes effect at the next UILApplyTransitions. A change for an unused
// id is dropped.
void UILChangeTransition(int32_t id, std::unique_ptr<UILTransition> change) {
    QAR::ScopedLock lock(UILLock());
    if (change && Used(id)) Table().changes.emplace_back(id, std::move(change));
}

// The record stays usable until the next UILApplyTransitions, so its id can't be handed out again
// while requests for it are still queued.
void UILCancelTransition(int32_t id) {
    QAR::ScopedLock lock(UILLock());
    if (Used(id)) Table().cancels.push_back(id);
}

void UILPauseTransition(int32_t id, uint32_t now) {
    QAR::ScopedLock lock(UILLock());
    if (UILTransition* t = Used(id)) t->pause = int32_t(now);
}

void UILResumeTransition(int32_t id, uint32_t now) {
    QAR::ScopedLock lock(UILLock());
    UILTransition* t = Used(id);
    if (!t || t->pause < 0) return;
    // Moves the start times by the length of the pause, so progress continues where it stopped.
    // Start 1000, paused at 1200 and resumed at 1500 gives start 1300, and the elapsed time is
    // still 200.
    for (uint32_t& start : t->start) start += now - uint32_t(t->pause);
    t->pause = -1;
}

bool UILIsTransitionUsed(int32_t id) {
    QAR::ScopedLock lock(UILLock());
    return Used(id) != nullptr;
}

bool UILIsTransitionFinished(int32_t id) {
    QAR::ScopedLock lock(UILLock());
    const UILTransition* t = Used(id);
    // A keep-rendering record never gets the finished flag from Advance, so having all channels
    // done counts as well. An unused id gives false.
    return t && ((t->flags & kUILTransFinished) || t->done == kUILAllChannels);
}

int32_t UILCountFreeTransitions() {
    QAR::ScopedLock lock(UILLock());
    TransitionTable& table = Table();
    int32_t free = 0;
    // Starting at searchStart misses nothing, since the slots below it are occupied.
    for (int32_t id = std::max(table.searchStart, 1); id < kUILTransitionSlots; ++id)
        if (!table.slots[size_t(id)]) ++free;
    return free;
}

// Computes the rectangle for the given time instead of reading the stored progress, so it doesn't
// follow the turns of a back-and-forth channel. An unused id gives the empty box.
QAR::Box UILGetTransitionRect(int32_t id, uint32_t time) {
    QAR::ScopedLock lock(UILLock());
    const UILTransition* t = Used(id);
    if (!t) return kUILEmptyBox;
    const float p = UILTransitionProgress(*t, time, t->duration[kUILChRect], t->start[kUILChRect]);
    return LerpBox(t->srcRect, t->endRect, p);
}

// A negative id leaves the current binding as it is, while 0, an unused id or a finished record
// clears it.
void UILSetTransition(int32_t id) {
    if (id < 0) return;
    QAR::ScopedLock lock(UILLock());
    UILTransition* t = Used(id);
    UILBindTransition(t && !(t->flags & kUILTransFinished) ? t : nullptr);
}

// The lock is released on return, but the pointer remains valid only until the record is freed by
// a cancel carried out in UILApplyTransitions or by UILResetTransitions.
const UILTransition* UILTransitionAt(int32_t id) {
    QAR::ScopedLock lock(UILLock());
    return Used(id);
}

void UILApplyTransitions(uint32_t now) {
    TransitionTable& table = Table();
    QAR::ScopedLock lock(UILLock());
    // With no record in use the queues are empty too, because requests are accepted only for used
    // ids and records are freed only where the queues are also cleared.
    if (table.highest == 0) return;
    for (auto& [id, change] : table.changes)
        if (UILTransition* r = Used(id)) Merge(*r, *change, now);
    table.changes.clear();
    // Cancels run after the changes, so a record with both queued is freed whichever was asked for
    // first.
    for (int32_t id : table.cancels) Free(table, id);
    table.cancels.clear();
    for (int32_t id = 1; id <= table.highest; ++id) {
        UILTransition* r = table.slots[size_t(id)].get();
        if (!r || r->pause >= 0 || r->done == kUILAllChannels) continue;
        Advance(*r, now);
    }
}

void UILApplyTransitionToItem(UILDrawItem& item) {
    const UILTransition* t = item.transition;
    if (!t) return;
    auto on = [t](int32_t ch) { return (t->started & kChannelBits[ch]) && (t->flags & kChannelBits[ch]); };
    // Colour comes before alpha because it may change the top byte, which the alpha step then
    // reads as the item's own alpha.
    if (on(kUILChColor)) item.color = QAR::LerpColor(item.color, t->endColor, t->progress[kUILChColor]);
    if (on(kUILChDesat)) {
        const int32_t source = (t->flags & kUILHasSrcDesat) ? t->srcDesat : item.desaturation;
        item.desaturation = uint8_t(Lerp(source, t->endDesat, t->progress[kUILChDesat]));
    }
    if (on(kUILChAlpha)) {
        // With a source alpha, the animated value scales the item's own: 128 over 200 gives 128 *
        // 200 >> 8 = 100. Without one, the item's own alpha is the starting point and moves to the
        // end value.
        const uint32_t own = item.color >> 24;
        uint32_t alpha;
        if (t->flags & kUILHasSrcAlpha)
            alpha = ((uint32_t(Lerp(t->srcAlpha, t->endAlpha, t->progress[kUILChAlpha])) & 255u) * own) >> 8;
        else
            alpha = uint32_t(Lerp(int32_t(own), t->endAlpha, t->progress[kUILChAlpha])) & 255u;
        item.color = (item.color & 0x00FFFFFFu) | (alpha << 24);
    }
    if (on(kUILChRect)) {
        const float p = t->progress[kUILChRect];
        // With a reference rectangle, the item keeps its relative place inside a moving frame, so
        // several items can move as a group. Without one, the item's own rectangle travels to the
        // end rectangle.
        if (t->flags & kUILHasRefRect) {
            const QAR::Box r = LerpBox(t->srcRect, t->endRect, p);
            item.rect = MapBox(item.rect, t->refRect, r);
            item.clip = MapBox(item.clip, t->refRect, r);
        } else {
            const QAR::Box r = LerpBox(item.rect, t->endRect, p);
            // The clip must be mapped before item.rect is replaced, since the mapping needs the
            // old rectangle as its source.
            item.clip = MapBox(item.clip, item.rect, r);
            item.rect = r;
        }
        if (t->flags & kUILHasClipRect) item.clip = Intersect(item.clip, t->clipRect);
    }
    if (on(kUILChAngle)) {
        const float source = (t->flags & kUILHasSrcAngle) ? float(t->srcAngle) : item.angle;
        item.angle = source + (float(t->endAngle) - source) * t->progress[kUILChAngle];
    }
}

// Applies rectangle 2 and angle 2 by the same rules to the second texture's box and angle,
// changing them in place. A null transition leaves both alone.
void UILApplyTransitionToSecond(const UILTransition* t, QAR::Box& box, float& angle) {
    if (!t) return;
    auto on = [t](int32_t ch) { return (t->started & kChannelBits[ch]) && (t->flags & kChannelBits[ch]); };
    if (on(kUILChRect2)) {
        const float p = t->progress[kUILChRect2];
        if (t->flags & kUILHasRefRect2) box = MapBox(box, t->refRect2, LerpBox(t->srcRect2, t->endRect2, p));
        else box = LerpBox(box, t->endRect2, p);
    }
    if (on(kUILChAngle2)) {
        const float source = (t->flags & kUILHasSrcAngle2) ? float(t->srcAngle2) : angle;
        angle = source + (float(t->endAngle2) - source) * t->progress[kUILChAngle2];
    }
}

// Drops the records at once instead of queueing cancels, and empties the queues so no old request
// can reach a record that later gets the same id.
void UILResetTransitions() {
    QAR::ScopedLock lock(UILLock());
    TransitionTable& table = Table();
    for (auto& slot : table.slots) {
        if (!slot) continue;
        UILUnbindTransition(slot.get());
        UILUnbindSecondTextures(slot.get());
        slot.reset();
    }
    table.searchStart = 1;
    table.highest = 0;
    table.changes.clear();
    table.cancels.clear();
}

// A null function restores the built-in source for that clock.
void SetUILClocks(const UILClocks& clocks) {
    g_realTime.store(clocks.realTime);
    g_tickCount.store(clocks.tickCount);
}

uint32_t UILRealTime() {
    if (auto fn = g_realTime.load()) return fn();
    return SessionRealTime();
}

uint32_t UILTickCount() {
    if (auto fn = g_tickCount.load()) return fn();
    return Sys::TickCountMs();
}

}  // namespace ZQ
