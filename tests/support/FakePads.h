// Game pads whose readings a test sets, as a pad source the pad reader polls; each new reading gets
// a new packet number, as a real pad's, and every rumble asked for is recorded.
#pragma once

#include <mutex>
#include <vector>

#include "Platform/Pad/padSource.h"
#include "Platform/Sys/sysThread.h"

namespace TestSupport {

class FakePads : public Pad::IPadSource {
public:
    bool GetState(int pad, Pad::PadState& out) override {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_connected[pad]) return false;
        out = m_state[pad];
        if (++m_reads >= m_readsWanted) m_enoughReads.Set();
        return true;
    }
    bool SetRumble(int pad, uint16_t left, uint16_t right) override {
        std::lock_guard<std::mutex> lock(m_lock);
        rumble.push_back({pad, left, right});
        return true;
    }
    void Set(int pad, Pad::PadState state) {
        std::lock_guard<std::mutex> lock(m_lock);
        state.packet = m_state[pad].packet + 1;
        m_state[pad] = state;
        m_connected[pad] = true;
    }
    void Disconnect(int pad) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_connected[pad] = false;
    }
    // Signalled once the source has been read that many more times.
    Sys::Event& AfterReads(int count) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_readsWanted = m_reads + count;
        m_enoughReads.Reset();
        return m_enoughReads;
    }

    struct Rumble {
        int pad;
        uint16_t left, right;
        bool operator==(const Rumble&) const = default;
    };
    std::vector<Rumble> rumble;

private:
    std::mutex m_lock;
    Pad::PadState m_state[Pad::kMaxPads];
    bool m_connected[Pad::kMaxPads] = {};
    int m_reads = 0;
    int m_readsWanted = 1 << 30;
    Sys::Event m_enoughReads;
};

}  // namespace TestSupport
