/*
 * Turns calls about sound voices into commands that are carried out later by whichever thread
 * drives the device. Start and Queue change the voice table and append to the queue under one
 * lock; Apply takes the whole queue and works through it in order without holding that lock, so
 * callers don't wait for device calls. With a refill thread, Run repeats Apply on a timer or a
 * wake-up; without one, the owner has to call Pump. A voice number is handed out before any device
 * is open, so a valid number doesn't promise audible sound.
 */
#include "Platform/Bink/binkSound.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace Bink {

namespace {

std::atomic<ISoundOutput*> g_output{nullptr};

// The queues hold about three quarters of a second: refilling every 20 ms keeps them well ahead.
constexpr std::chrono::milliseconds kRefillPeriod{20};

}  // namespace

void SetSoundOutput(ISoundOutput* output) { g_output.store(output); }

ISoundOutput& GetSoundOutput() {
    ISoundOutput* output = g_output.load();
    if (output) return *output;
    // Built on the first call that finds no installed output, then kept until the program ends.
    static OpenALSoundOutput openal(nullptr, true);
    return openal;
}

OpenALSoundOutput::OpenALSoundOutput(Opener opener, bool refillThread)
    : m_opener(std::move(opener)), m_threaded(refillThread), m_used(kVoices, false) {
    if (!m_opener) m_opener = [](int32_t voices) { return Snd::Device::Open(voices); };
}

OpenALSoundOutput::~OpenALSoundOutput() {
    {
        // The flag is set under the lock so that Run cannot test it and then sleep through the
        // notification. Commands still queued at this point are dropped.
        std::lock_guard<std::mutex> lock(m_lock);
        m_quit = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

int32_t OpenALSoundOutput::Start(std::unique_ptr<Snd::Decoder> decoder, uint64_t at, float gain, bool paused) {
    if (!decoder) return -1;
    std::unique_lock<std::mutex> lock(m_lock);
    auto freeVoice = std::find(m_used.begin(), m_used.end(), false);
    if (freeVoice == m_used.end()) return -1;  // every voice plays another track: this one stays silent
    *freeVoice = true;
    const auto voice = static_cast<int32_t>(freeVoice - m_used.begin());
    m_queue.push_back(Command{Op::Start, voice, at, gain, paused, std::move(decoder)});
    // Created by the first voice, still under the lock, so two simultaneous starts cannot both
    // create it.
    if (m_threaded && !m_thread.joinable()) m_thread = std::thread([this] { Run(); });
    lock.unlock();
    m_wake.notify_all();
    return voice;
}

void OpenALSoundOutput::Queue(Op op, int32_t voice, uint64_t at, float gain, bool paused) {
    Command command{op, voice, at, gain, paused, nullptr};
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (command.voice < 0 || command.voice >= kVoices || !m_used[static_cast<size_t>(command.voice)]) return;
        // The number is free at once, before the device has stopped the voice. A Start that reuses
        // it is queued behind this Stop, so the device sees them in the right order.
        if (command.op == Op::Stop) m_used[static_cast<size_t>(command.voice)] = false;
        m_queue.push_back(std::move(command));
    }
    m_wake.notify_all();
}

void OpenALSoundOutput::Seek(int32_t voice, uint64_t at) { Queue(Op::Seek, voice, at, 1.0f, false); }

void OpenALSoundOutput::SetGain(int32_t voice, float gain) { Queue(Op::Gain, voice, 0, gain, false); }

void OpenALSoundOutput::SetPaused(int32_t voice, bool paused) { Queue(Op::Pause, voice, 0, 1.0f, paused); }

void OpenALSoundOutput::Stop(int32_t voice) { Queue(Op::Stop, voice, 0, 1.0f, false); }

void OpenALSoundOutput::Pump() {
    if (!m_threaded) (void)Apply();  // whether voices remain only matters to the thread
}

bool OpenALSoundOutput::Apply() {
    std::deque<Command> batch;
    bool inUse = false;
    {
        // Queue and voice table are read together so that they agree. If a Start arrives just
        // after this, inUse may be false and the device closes, but the command waits in the queue
        // and the next Apply opens a device again.
        std::lock_guard<std::mutex> lock(m_lock);
        batch.swap(m_queue);
        inUse = std::find(m_used.begin(), m_used.end(), true) != m_used.end();
    }
    const bool starts = std::any_of(batch.begin(), batch.end(), [](const Command& c) { return c.op == Op::Start; });
    if (!m_device && starts && !m_deviceFailed) {
        m_device = m_opener(kVoices);
        // Voice numbers run from 0 to kVoices - 1 and are passed straight to the device, so one
        // with fewer voices is refused.
        if (m_device && m_device->VoiceCount() < kVoices) m_device.reset();
        m_deviceFailed = !m_device;  // silent until every voice has stopped; then it is tried again
    }
    // Without a device the batch is discarded together with its decoders.
    if (m_device) {
        for (Command& c : batch) {
            switch (c.op) {
                case Op::Start: {
                    Snd::VoiceStart start;
                    start.decoder = std::move(c.decoder);
                    start.startFrame = c.at;
                    start.gain = c.gain;
                    start.group = Snd::Group::Music;
                    // A track that cannot start (its decoder cannot seek there) is silent.
                    if (m_device->Start(c.voice, std::move(start)) && c.paused) m_device->SetPaused(c.voice, true);
                    break;
                }
                case Op::Seek:
                    (void)m_device->Seek(c.voice, c.at);  // a voice that cannot go there falls silent
                    break;
                case Op::Gain:
                    m_device->SetGain(c.voice, c.gain);
                    break;
                case Op::Pause:
                    m_device->SetPaused(c.voice, c.paused);
                    break;
                case Op::Stop:
                    m_device->Stop(c.voice);
                    break;
            }
        }
        // Runs on an empty batch too, which is how a timeout in Run refills the voices.
        m_device->Update();
    }
    if (!inUse) {
        m_device.reset();  // nothing plays: the device is given back until the next video sounds
        m_deviceFailed = false;
    }
    return inUse;
}

void OpenALSoundOutput::Run() {
    std::unique_lock<std::mutex> lock(m_lock);
    bool inUse = true;
    while (!m_quit) {
        auto due = [this] { return m_quit || !m_queue.empty(); };
        if (inUse) {
            (void)m_wake.wait_for(lock, kRefillPeriod, due);  // a timeout is the refill's turn
        } else {
            m_wake.wait(lock, due);
        }
        if (m_quit) break;
        // Apply takes the same non-recursive lock, so holding it here would deadlock.
        lock.unlock();
        inUse = Apply();
        lock.lock();
    }
    lock.unlock();
    // Released here so that the device is closed by the thread that used it.
    m_device.reset();
}

}  // namespace Bink
