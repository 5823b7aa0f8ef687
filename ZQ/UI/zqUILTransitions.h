// Transitions of the interface layer: a record moves the colour, desaturation, alpha, rectangle and
// angle of the items bound to it (and the box and angle of their second textures) from start values
// to end values over a time, after a delay, once, restarting or back and forth. Records live in a
// table of 2048 slots (ids 1..2047) until they are cancelled; changes and cancels wait in queues
// for the next advance, so a record is never changed or freed while a rebuild or a vertex pass
// reads it. Everything here runs under the layer's lock; nothing here calls a script: the bindings
// take start and pause times themselves and hand them in.
#pragma once

#include <cstdint>
#include <memory>

#include "QAR/crPoint.h"
#include "ZQ/UI/zqUIL.h"

namespace ZQ {

// Channel positions in the time, duration and progress arrays.
enum UILChannel : int32_t {
    kUILChColor = 0,
    kUILChDesat,
    kUILChAlpha,
    kUILChRect,
    kUILChRect2,
    kUILChAngle,
    kUILChAngle2,
    kUILChannelCount
};

// The channel bits of the flags, the started and the done masks.
constexpr uint32_t kUILTransColor = 0x01, kUILTransAlpha = 0x02, kUILTransDesat = 0x04, kUILTransRect = 0x08,
                   kUILTransRect2 = 0x10, kUILTransAngle = 0x20, kUILTransAngle2 = 0x40;
constexpr uint8_t kUILAllChannels = 0x7F;
// The flags past the channels.
constexpr uint32_t kUILHasSrcDesat = 1u << 7, kUILHasSrcAlpha = 1u << 8, kUILHasSrcRect = 1u << 9,
                   kUILHasRefRect = 1u << 10, kUILHasSrcRect2 = 1u << 11, kUILHasRefRect2 = 1u << 12,
                   kUILHasClipRect = 1u << 13, kUILHasSrcAngle = 1u << 14, kUILHasSrcAngle2 = 1u << 15;
constexpr uint32_t kUILKeepRender = 1u << 30, kUILTransFinished = 1u << 31;

uint32_t UILChannelBit(int32_t channel);
// Restart ("Revert") and back-and-forth ("Reverse") bits of a channel.
constexpr uint32_t UILRestartBit(int32_t channel) { return 1u << (16 + 2 * channel); }
constexpr uint32_t UILReverseBit(int32_t channel) { return 1u << (17 + 2 * channel); }

constexpr int32_t kUILTransitionSlots = 2048;

struct UILTransition {
    uint32_t flags = 0;
    QAR::Box refRect = kUILEmptyBox, srcRect = kUILEmptyBox, endRect = kUILEmptyBox, clipRect = kUILEmptyBox;
    QAR::Box refRect2 = kUILEmptyBox, srcRect2 = kUILEmptyBox, endRect2 = kUILEmptyBox;
    uint32_t endColor = 0;
    uint8_t srcDesat = 0, endDesat = 0, srcAlpha = 0, endAlpha = 0;
    int16_t srcAngle = 0, endAngle = 0, srcAngle2 = 0, endAngle2 = 0;
    uint32_t start[kUILChannelCount] = {};
    uint32_t duration[kUILChannelCount] = {};
    int32_t pause = -1;
    uint8_t started = 0, done = 0;
    float progress[kUILChannelCount] = {};
};

// The progress formula: 1 for duration 0; else the elapsed time (to the pause time while paused)
// over the duration, where a time before the start counts as past the end.
float UILTransitionProgress(const UILTransition& t, uint32_t now, uint32_t duration, uint32_t start);

// The script operations; ids outside 1..2047 name no slot.
// Stores the record in the first empty slot from the search start; 0 when the table is full.
int32_t UILCreateTransition(std::unique_ptr<UILTransition> record);
// Queues the parsed change for the next advance when the slot is used; else it is dropped.
void UILChangeTransition(int32_t id, std::unique_ptr<UILTransition> change);
void UILCancelTransition(int32_t id);
void UILPauseTransition(int32_t id, uint32_t now);
void UILResumeTransition(int32_t id, uint32_t now);
bool UILIsTransitionUsed(int32_t id);
bool UILIsTransitionFinished(int32_t id);
int32_t UILCountFreeTransitions();
QAR::Box UILGetTransitionRect(int32_t id, uint32_t time);
// Binds the slot's running record (none for an empty slot, a finished record or an id past the
// table); a negative id changes nothing.
void UILSetTransition(int32_t id);
const UILTransition* UILTransitionAt(int32_t id);

// The advance at the session's real time: merges the queued changes, frees the cancelled records,
// starts, ends and restarts channels and computes their progress.
void UILApplyTransitions(uint32_t now);
// Applies the bound transition's started channels to the copy of an item the vertex build makes.
void UILApplyTransitionToItem(UILDrawItem& item);
// The same for a second texture's box and angle.
void UILApplyTransitionToSecond(const UILTransition* transition, QAR::Box& box, float& angle);
// Empties the table and both queues (the layer's shutdown and tests).
void UILResetTransitions();

// The clocks of the layer: the session's real time (the system tick count without a session) and
// the system tick count; tests put their own in place (null: the real ones).
struct UILClocks {
    uint32_t (*realTime)() = nullptr;
    uint32_t (*tickCount)() = nullptr;
};
void SetUILClocks(const UILClocks& clocks);
uint32_t UILRealTime();
uint32_t UILTickCount();

}  // namespace ZQ
