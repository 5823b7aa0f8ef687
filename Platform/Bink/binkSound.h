// Where the sound tracks of open videos play. The video layer starts a voice per played track when
// the picture starts, moves it whenever the picture jumps (a goto, a wrap to the first frame, a
// loop), pauses it with the video and sets its gain from the track's volume. The default output
// plays on an OpenAL device of its own, silent when none opens; tests install a recording one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Sound/sndDecoder.h"
#include "Platform/Sound/sndDevice.h"

namespace Bink {

class ISoundOutput {
public:
    virtual ~ISoundOutput() = default;
    // Starts the decoder's sound at sample frame `at`; a voice number for the calls below.
    virtual int32_t Start(std::unique_ptr<Snd::Decoder> decoder, uint64_t at, float gain, bool paused) = 0;
    virtual void Seek(int32_t voice, uint64_t at) = 0;
    virtual void SetGain(int32_t voice, float gain) = 0;
    virtual void SetPaused(int32_t voice, bool paused) = 0;
    // Ends the voice; its number may be handed out again.
    virtual void Stop(int32_t voice) = 0;
};

// The output the video layer uses (null: the OpenAL one); the caller keeps it alive while set.
void SetSoundOutput(ISoundOutput* output);
ISoundOutput& GetSoundOutput();

// Plays the tracks on an OpenAL device. Only one thread ever touches the device: the calls above
// queue commands that the refill thread (or Pump, when built without one) carries out. The
// device opens with the first voice and closes, with the thread, when the last voice stops.
class OpenALSoundOutput final : public ISoundOutput {
public:
    static constexpr int32_t kVoices = 8;
    using Opener = std::function<std::unique_ptr<Snd::Device>(int32_t voices)>;
    // A null opener opens the machine's default output.
    OpenALSoundOutput(Opener opener, bool refillThread);
    ~OpenALSoundOutput() override;
    OpenALSoundOutput(const OpenALSoundOutput&) = delete;
    OpenALSoundOutput& operator=(const OpenALSoundOutput&) = delete;

    int32_t Start(std::unique_ptr<Snd::Decoder> decoder, uint64_t at, float gain, bool paused) override;
    void Seek(int32_t voice, uint64_t at) override;
    void SetGain(int32_t voice, float gain) override;
    void SetPaused(int32_t voice, bool paused) override;
    void Stop(int32_t voice) override;

    // Without a refill thread: carries out the queued commands and refills the voices.
    void Pump();
    // The open device (null while none is open or none could be), for the thread that pumps.
    Snd::Device* GetDevice() const { return m_device.get(); }

private:
    enum class Op { Start, Seek, Gain, Pause, Stop };
    struct Command {
        Op op;
        int32_t voice;
        uint64_t at = 0;
        float gain = 1.0f;
        bool paused = false;
        std::unique_ptr<Snd::Decoder> decoder;
    };
    void Queue(Op op, int32_t voice, uint64_t at, float gain, bool paused);
    // Carries out what is queued; true while voices are in use.
    bool Apply();
    void Run();

    Opener m_opener;
    const bool m_threaded;
    std::mutex m_lock;  // the queue, the voice table and the thread's state
    std::condition_variable m_wake;
    std::deque<Command> m_queue;
    std::vector<bool> m_used;  // voice numbers handed out and not yet stopped
    bool m_quit = false;
    std::thread m_thread;
    // The refill side's own state.
    std::unique_ptr<Snd::Device> m_device;
    bool m_deviceFailed = false;  // tried once while voices were in use
};

}  // namespace Bink
