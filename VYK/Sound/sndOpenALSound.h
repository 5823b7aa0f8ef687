// The sound back end over OpenAL Soft (Platform/Sound): one voice per channel, files read through
// the virtual file system by content (WAV PCM, Ogg Vorbis), a missing ".wav" or ".ogg" answered by
// the other, files lying whole in memory used in place, lengths cached and failed names remembered
// until ClearCaches. Sound groups become effect sends: "reverb", "compressor", both, or none for
// "music" and the rest.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/Sound/sndDevice.h"
#include "VYK/Sound/sndSoundLib.h"

namespace VYK {

class COpenALSound : public ISoundLib {
public:
    // Opens the output device with a voice per channel; null when it cannot.
    using DeviceOpener = std::function<std::unique_ptr<Snd::Device>(int32_t voices)>;
    // The default opener uses the machine's default output.
    explicit COpenALSound(DeviceOpener opener = nullptr);
    ~COpenALSound() override;

    int32_t Play(int32_t channel, const char* file, int32_t offset, uint32_t flags, int32_t loopStart, int32_t loopEnd,
                 int32_t span, int32_t minDistance, const float* position) override;
    bool IsPlaying(int32_t channel) override;
    void Stop(int32_t channel) override;
    void SetPaused(int32_t channel, bool paused) override;
    void ClearCaches() override;
    int32_t GetChannelCount() override;
    int32_t GetVolume(int32_t channel) override;
    void SetVolume(int32_t channel, int32_t volume) override;
    int32_t SetLoop(int32_t channel, int32_t loopStart, int32_t loopEnd) override;
    int32_t GetLength(const char* file) override;
    void SetPosition(int32_t channel, const float* position) override;
    void SetListener(const float* position, const float* lookAt) override;
    void SetReverb(const float* values) override;
    void SetCompressor(const float* values) override;
    bool Init(int32_t channels, void* window) override;
    void SetupGroups(const std::vector<SoundTypeChannels>& types) override;
    bool Update() override;
    void SetMasterVolume(int32_t volume) override;
    int32_t GetMasterVolume() override;
    void SetRolloff(float factor) override;

    // For tests: the device, and whether a file name is remembered as failed.
    Snd::Device* GetDevice() const { return m_device.get(); }
    bool HasFailed(const char* file) const { return m_failed.count(file) != 0; }

private:
    struct Channel {
        bool used = false;
        int32_t volume = 100;
        int32_t loopStart = -1, loopEnd = -1;
        int32_t rate = 0;
        Snd::Group group = Snd::Group::Dry;
    };
    bool Inside(int32_t channel) const { return channel >= 0 && static_cast<size_t>(channel) < m_channels.size(); }
    // A decoder of the file, or null (the name is then remembered as failed).
    std::unique_ptr<Snd::Decoder> MakeSound(const char* file);
    // The length in ms, cached; hands out the decoder it had to make, if any. False on failure.
    bool GetLengthCached(const char* file, int32_t& length, std::unique_ptr<Snd::Decoder>& made);

    DeviceOpener m_opener;
    std::unique_ptr<Snd::Device> m_device;
    std::vector<Channel> m_channels;
    std::set<std::string> m_failed;
    std::unordered_map<std::string, int32_t> m_lengths;
    float m_compressor[kCompressorValueCount] = {0.0f, 50.0f, 50.0f, 0.0f};
    int32_t m_masterVolume = 100;
};

}  // namespace VYK
