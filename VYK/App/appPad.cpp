// The game-pad reader over an injectable pad source (SDL2's game controllers in the game).
#include "VYK/App/appPad.h"

#include <cstdlib>

#include "QAR/crDebug.h"
#include "VYK/Script/luaVarCatalogue.h"

namespace VYK {

namespace {

CXInput* g_xinput = nullptr;

// Widened first because the magnitude of -32768 does not fit 16 bits. The test is strict and
// nothing is rescaled: with a zone of 7849, 7848 becomes 0 and 7849 passes unchanged.
int16_t DeadZone(int16_t axis, uint16_t zone) { return std::abs(int32_t{axis}) < zone ? 0 : axis; }

// Squared stick length in 64 bits: (-32768, -32768) overflows 32.
int64_t Length2(int16_t x, int16_t y) { return int64_t{x} * x + int64_t{y} * y; }

QAR::Point Stick(int16_t x, int16_t y) { return QAR::Point{x, y, QAR::NoZ}; }

}  // namespace

CXInput::CXInput(Pad::IPadSource* source) : m_source(source) {
    for (std::atomic<bool>& enabled : m_enabled) enabled = true;
}

CXInput::~CXInput() { Shutdown(); }

bool CXInput::Load() {
    // Loaded implies a source, which is why Valid need not test the pointer. After Shutdown has
    // released the source, this can no longer load.
    if (m_source) m_loaded = true;
    return m_loaded;
}

void CXInput::Init() {
    // A second call while the thread runs does nothing. Load has to come before the thread's
    // start, since PollLoop sees zero pads while unloaded.
    if (m_thread.IsRunning() || !Load()) return;
    m_quit.Reset();
    if (!m_thread.Start("XInput", Sys::Thread::kMinStack, [this] { PollLoop(); })) m_loaded = false;
}

void CXInput::Shutdown() {
    if (m_thread.IsRunning()) {
        // The thread is joined before the source is released, because PollPad reads from that
        // source on the poll thread.
        m_quit.Set();
        QAR_LOG(QAR::Cat::Debug, "Waiting for the XBox 360 Controller refresh thread to end...");
        m_thread.Join();
        QAR_LOG(QAR::Cat::Debug, "XBox 360 Controller refresh thread closed!");
    }
    m_loaded = false;
    m_source.reset();
}

void CXInput::PollLoop() {
    // The pads are read once before the first wait. The wait is both the poll period and the quit
    // test, so setting the event ends the loop without sitting out the period.
    do {
        for (int pad = 0; pad < GetMaxControllers(); ++pad) PollPad(pad);
    } while (!m_quit.Wait(kPollPeriodMs));
}

bool CXInput::Valid(int pad) const { return m_loaded && pad >= 0 && pad < Pad::kMaxPads; }

int CXInput::GetMaxControllers() const { return m_loaded ? Pad::kMaxPads : 0; }

bool CXInput::IsConnected(int pad) {
    Pad::PadState ignored;
    // Asks the source itself, so the answer depends neither on the last poll nor on the enabled
    // flag.
    return Valid(pad) && m_source->GetState(pad, ignored);
}

void CXInput::SetPadEnabled(int pad, bool enabled) {
    // A disabled pad is no longer polled, but keeps the states it had.
    if (pad >= 0 && pad < Pad::kMaxPads) m_enabled[pad] = enabled;
}

bool CXInput::IsPadEnabled(int pad) const { return pad >= 0 && pad < Pad::kMaxPads && m_enabled[pad]; }

void CXInput::SetRumble(int pad, uint16_t left, uint16_t right) {
    if (Vars::config_Vibration.Get() == 0 || !Valid(pad)) return;
    (void)m_source->SetRumble(pad, left, right);  // a pad that cannot rumble just stays still
}

void CXInput::PollPad(int pad) {
    if (!Valid(pad) || !m_enabled[pad]) return;
    Pad::PadState state;
    if (!m_source->GetState(pad, state)) return;  // no pad there: its states stay as they were
    // Taken only after the source has answered, so readers of the states do not wait for the
    // device.
    std::lock_guard<Sys::RecursiveLock> lock(m_lock);
    Pad::PadState& acc = m_accumulated[pad];
    // An unchanged packet number means no new input. The accumulated state holds the number last
    // handled, even while a reset is pending.
    if (state.packet == acc.packet) return;
    // The accumulation restarts with the first new packet after a snapshot, not in TakeSnapshot.
    // The clear drops the packet number too, so it is written back below.
    if (m_resetPending[pad]) {
        acc = Pad::PadState{};
        m_resetPending[pad] = false;
    }
    if (state.leftTrigger < m_triggerThreshold) state.leftTrigger = 0;
    if (state.rightTrigger < m_triggerThreshold) state.rightTrigger = 0;
    state.leftX = DeadZone(state.leftX, m_leftDeadZone);
    state.leftY = DeadZone(state.leftY, m_leftDeadZone);
    state.rightX = DeadZone(state.rightX, m_rightDeadZone);
    state.rightY = DeadZone(state.rightY, m_rightDeadZone);
    // The current state is replaced by each packet, while the accumulated one below only grows
    // until its reset.
    m_current[pad] = state;
    acc.packet = state.packet;
    // A button pressed in one packet and released in the next keeps its bit here.
    acc.buttons |= state.buttons;
    if (state.leftTrigger > acc.leftTrigger) acc.leftTrigger = state.leftTrigger;
    if (state.rightTrigger > acc.rightTrigger) acc.rightTrigger = state.rightTrigger;
    // Both axes come from the packet with the longest deflection, so the direction is one the
    // stick really had. After (20000, 0), a reading of (0, 25000) gives (0, 25000), not (20000,
    // 25000).
    if (Length2(state.leftX, state.leftY) > Length2(acc.leftX, acc.leftY)) {
        acc.leftX = state.leftX;
        acc.leftY = state.leftY;
    }
    if (Length2(state.rightX, state.rightY) > Length2(acc.rightX, acc.rightY)) {
        acc.rightX = state.rightX;
        acc.rightY = state.rightY;
    }
}

void CXInput::TakeSnapshot(int pad) {
    if (!Valid(pad)) return;
    std::lock_guard<Sys::RecursiveLock> lock(m_lock);
    // No new packet since the last snapshot: what the pad shows now, not the old accumulation.
    m_snapshot[pad] = m_resetPending[pad] ? m_current[pad] : m_accumulated[pad];
    // The next new packet starts a fresh accumulation. After a quick press and release, the first
    // snapshot shows the button down; a second one without a new packet copies the current state
    // and shows it up.
    m_resetPending[pad] = true;
}

// Returns a copy made under the lock. An invalid pad gives a default state, which the button,
// trigger and stick getters pass on.
Pad::PadState CXInput::Read(int pad, bool snapshot) const {
    if (!Valid(pad)) return Pad::PadState{};
    std::lock_guard<Sys::RecursiveLock> lock(m_lock);
    return snapshot ? m_snapshot[pad] : m_current[pad];
}

// True when at least one button of the mask is down, not necessarily all.
bool CXInput::IsButtonDown(int pad, uint16_t mask) const { return (Read(pad, false).buttons & mask) != 0; }
bool CXInput::WasButtonDown(int pad, uint16_t mask) const { return (Read(pad, true).buttons & mask) != 0; }
uint8_t CXInput::GetLeftTrigger(int pad) const { return Read(pad, false).leftTrigger; }
uint8_t CXInput::GetSnapshotLeftTrigger(int pad) const { return Read(pad, true).leftTrigger; }
uint8_t CXInput::GetRightTrigger(int pad) const { return Read(pad, false).rightTrigger; }
uint8_t CXInput::GetSnapshotRightTrigger(int pad) const { return Read(pad, true).rightTrigger; }

QAR::Point CXInput::GetLeftStick(int pad) const {
    const Pad::PadState s = Read(pad, false);
    return Stick(s.leftX, s.leftY);
}
QAR::Point CXInput::GetSnapshotLeftStick(int pad) const {
    const Pad::PadState s = Read(pad, true);
    return Stick(s.leftX, s.leftY);
}
QAR::Point CXInput::GetRightStick(int pad) const {
    const Pad::PadState s = Read(pad, false);
    return Stick(s.rightX, s.rightY);
}
QAR::Point CXInput::GetSnapshotRightStick(int pad) const {
    const Pad::PadState s = Read(pad, true);
    return Stick(s.rightX, s.rightY);
}

bool CXInput::GetSnapshotState(int pad, Pad::PadState& out) const {
    // Lets the caller tell an invalid pad from an idle one, which Read alone cannot.
    if (!Valid(pad)) return false;
    out = Read(pad, true);
    return true;
}

bool CXInput::GetCurrentState(int pad, Pad::PadState& out) const {
    if (!Valid(pad)) return false;
    out = Read(pad, false);
    return true;
}

CXInput* GetXInput() { return g_xinput; }

void CreateXInput() {
    if (Vars::config_XInput.Get() == 0) return;
    // Without SDL's game-controller subsystem the reader stays unloaded: no pads, no thread.
    SetXInput(new CXInput(Pad::CreateSdlPadSource()));
    g_xinput->Init();
}

void SetXInput(CXInput* input) {
    // The pointer is switched before the delete, whose destructor waits for the poll thread, so
    // GetXInput does not hand out the old reader meanwhile.
    CXInput* old = g_xinput;
    g_xinput = input;
    delete old;
}

void ReleaseXInput() { SetXInput(nullptr); }

bool HasXInput() { return g_xinput != nullptr; }

int XInputSlots() { return g_xinput ? g_xinput->GetMaxControllers() : 0; }

bool IsXInputPadConnected(int pad) { return g_xinput && g_xinput->IsConnected(pad); }

void SetXInputRumble(int pad, uint16_t left, uint16_t right) {
    if (g_xinput) g_xinput->SetRumble(pad, left, right);
}

bool LatchXInputPad(int pad, Pad::PadState& latched, Pad::PadState& live) {
    if (!g_xinput) return false;
    // The snapshot must come first, as the latched state is read from it. Each step takes the lock
    // anew, so the live state may stem from a later packet.
    g_xinput->TakeSnapshot(pad);
    return g_xinput->GetSnapshotState(pad, latched) && g_xinput->GetCurrentState(pad, live);
}

}  // namespace VYK
