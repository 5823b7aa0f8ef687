/*
 * Plays sound files on device voices, voice i serving channel i. Play looks up the length, makes a
 * decoder, frees the channel and hands the decoder to the device; the channel record then keeps
 * what later calls need, such as the rate for converting loop points. Init must succeed before
 * SetupGroups, since the groups are stored in the table Init makes and read at the next Play.
 * Times arrive in milliseconds and reach the device as frames. Finished voices are noticed by
 * polling, in IsPlaying and Update.
 */
#include "VYK/Sound/sndOpenALSound.h"

#include <cmath>
#include <cstring>

#include "Platform/Sys/sysThread.h"
#include "QAR/fsFileSystem.h"
#include "QAR/fsUtil.h"

namespace VYK {

namespace {

// The effect values the groups start with, until the world sets its own.
const float kDefaultReverb[kReverbValueCount] = {0, 0, 0, 10, 1, 0.5f, -10000, 0.02f, 0, 0.04f, 100, 100, 5000, 0, 250};

// An update slower than this tells the caller the mixer is falling behind.
constexpr uint32_t kSlowUpdateMs = 500;

// Multiplies in 64 bits before dividing, so a long sound does not overflow: 1500 ms at 44100 Hz
// give 66150 frames. A part of a frame is dropped.
int64_t MsToFrames(int64_t ms, int32_t rate) { return ms * rate / 1000; }

// The name to open: the file itself, else the same name ending in "ogg", else in "wav".
std::string ResolveSoundFile(const char* file) {
    if (QAR::FSExists(file)) return file;
    std::string base(file);
    const size_t dot = base.rfind('.');
    // The dot stays: a missing "step.wav" becomes "step." and then "step.ogg". The last fallback
    // is returned without a check; when it is missing too, the open in ReadSoundBytes fails.
    if (dot != std::string::npos) base.resize(dot + 1);
    const std::string ogg = base + "ogg";
    return QAR::FSExists(ogg.c_str()) ? ogg : base + "wav";
}

// The file's bytes: in place when it lies whole in memory, else read once into a buffer. The
// owner keeps the block (or the buffer) alive for as long as a decoder reads it.
bool ReadSoundBytes(const std::string& path, Snd::Bytes& out) {
    QAR::RCPtr<QAR::IBlock> block;
    if (QAR::FSOpen(block, path.c_str(), QAR::OpenSharedRead)) return false;
    // The counted reference is wrapped in a shared_ptr so that one owner field of Snd::Bytes can
    // hold either a block or a vector.
    auto holder = std::make_shared<QAR::RCPtr<QAR::IBlock>>(block);
    const void* address = nullptr;
    uint32_t size = 0;
    if (!QAR::FSGetMemoryAddress(path.c_str(), address, size) && address) {
        out = Snd::Bytes{static_cast<const uint8_t*>(address), size, holder};
        return true;
    }
    if (const void* data = block->GetData()) {
        out = Snd::Bytes{static_cast<const uint8_t*>(data), block->GetSize(), holder};
        return true;
    }
    auto buffer = std::make_shared<std::vector<uint8_t>>(block->GetSize());
    // An empty file skips the read and still succeeds, with size 0; OpenDecoder decides what to
    // make of it.
    if (!buffer->empty() && block->Read(0, buffer->data(), static_cast<uint32_t>(buffer->size()))) return false;
    out = Snd::Bytes{buffer->data(), static_cast<uint32_t>(buffer->size()), buffer};
    return true;
}

}  // namespace

COpenALSound::COpenALSound(DeviceOpener opener) : m_opener(std::move(opener)) {
    if (!m_opener) m_opener = [](int32_t voices) { return Snd::Device::Open(voices); };
}

COpenALSound::~COpenALSound() = default;

// The channel table is filled last. When the first Init fails it stays empty, so Inside refuses
// every channel and the methods that use m_device without a null test never reach it.
bool COpenALSound::Init(int32_t channels, void*) {
    if (channels <= 0) return false;
    m_device = m_opener(channels);
    if (!m_device || m_device->VoiceCount() < channels) {
        m_device.reset();
        return false;
    }
    m_channels.assign(static_cast<size_t>(channels), Channel{});
    return true;
}

void COpenALSound::SetupGroups(const std::vector<SoundTypeChannels>& types) {
    const int32_t n = static_cast<int32_t>(m_channels.size());
    for (const SoundTypeChannels& type : types) {
        for (int32_t i = type.first; i < type.first + type.count && i < n; ++i) {
            if (i < 0) continue;
            Snd::Group group = Snd::Group::Dry;
            // Music is tested first: a music type keeps its own group even when its reverb or
            // compressor flag is set.
            if (type.music) {
                group = Snd::Group::Music;
            } else if (type.reverb) {
                group = type.compressor ? Snd::Group::ReverbCompressor : Snd::Group::Reverb;
            } else if (type.compressor) {
                group = Snd::Group::Compressor;
            }
            m_channels[static_cast<size_t>(i)].group = group;
        }
    }
    SetReverb(kDefaultReverb);
    SetCompressor(m_compressor);
}

// Failures are remembered under the name as given, before the extension is swapped, so a file that
// appears later is not tried again until ClearCaches. Names under five characters fail without a
// disk access: "a.wav" is long enough, ".wav" is not.
std::unique_ptr<Snd::Decoder> COpenALSound::MakeSound(const char* file) {
    if (m_failed.count(file)) return nullptr;
    std::unique_ptr<Snd::Decoder> decoder;
    Snd::Bytes bytes;
    if (std::strlen(file) >= 5 && ReadSoundBytes(ResolveSoundFile(file), bytes)) {
        decoder = Snd::OpenDecoder(std::move(bytes));
    }
    if (!decoder) m_failed.insert(file);
    return decoder;
}

// On a cache hit "made" stays null and the caller opens its own decoder; on a miss the decoder
// opened for measuring is handed over, so that Play does not open the file twice.
bool COpenALSound::GetLengthCached(const char* file, int32_t& length, std::unique_ptr<Snd::Decoder>& made) {
    auto it = m_lengths.find(file);
    if (it != m_lengths.end()) {
        length = it->second;
        return true;
    }
    made = MakeSound(file);
    if (!made) return false;
    length = made->LengthMs();
    m_lengths.emplace(file, length);
    return true;
}

// Everything that can be refused early is checked before Stop, so a bad name or an offset past the
// end leaves the channel's present sound running. If the device itself refuses the start, the old
// sound is already gone and the channel stays free.
int32_t COpenALSound::Play(int32_t channel, const char* file, int32_t offset, uint32_t flags, int32_t loopStart,
                           int32_t loopEnd, int32_t span, int32_t minDistance, const float* position) {
    if (!Inside(channel) || !m_device || !file) return kSoundFailed;
    const bool looping = (flags & kSoundLooping) != 0;
    int32_t length = 0;
    std::unique_ptr<Snd::Decoder> decoder;
    if (!GetLengthCached(file, length, decoder)) return kSoundFailed;
    if (offset > 0) {
        // With a length of 2000 ms, a span of 5000 and an offset of 3000 the sound restarts at 0.
        // Without a span, a looping sound wraps an offset of 5000 to 1000, while a one-shot is
        // past its end from 2000 on. The length test also keeps the remainder from dividing by
        // zero.
        if (span != -1 && length < span && offset < span) {
            offset = 0;  // a short sound inside its span starts over
        } else if (looping && length != 0) {
            offset %= length;
        } else if (offset >= length) {
            return kSoundPastEnd;
        }
    } else {
        offset = 0;
    }
    if (!decoder) decoder = MakeSound(file);
    if (!decoder) return kSoundFailed;
    Stop(channel);
    Channel& c = m_channels[static_cast<size_t>(channel)];
    Snd::VoiceStart start;
    // Read now, because the decoder is moved into the start record further down.
    const int32_t rate = decoder->Rate();
    start.startFrame = static_cast<uint64_t>(MsToFrames(offset, rate));
    start.looping = looping;
    c.loopStart = c.loopEnd = -1;
    if (looping && loopStart != -1 && loopEnd != -1) {
        c.loopStart = loopStart;
        c.loopEnd = loopEnd;
        start.loopStart = MsToFrames(loopStart, rate);
        start.loopEnd = MsToFrames(loopEnd, rate);
    }
    start.decoder = std::move(decoder);
    start.positional = (flags & kSoundPositional) != 0;
    if (position) {
        start.hasPosition = true;
        std::memcpy(start.position, position, sizeof start.position);
    }
    // Engine units to metres: 1000 gives 10.0.
    start.refDistance = static_cast<float>(minDistance) * 0.01f;
    start.group = c.group;
    // Each start resets the channel to full volume; CSoundSystem::PlayOnType sets the type's
    // volume after Play for this reason.
    c.volume = 100;
    start.gain = 1.0f;
    if (!m_device->Start(channel, std::move(start))) return kSoundFailed;
    c.used = true;
    c.rate = rate;
    return kSoundPlayed;
}

// Asking has a side effect: a voice that ran out is released here, which lets the channel search
// in CSoundSystem::PlayOnType find it free.
bool COpenALSound::IsPlaying(int32_t channel) {
    if (!Inside(channel) || !m_channels[static_cast<size_t>(channel)].used) return false;
    if (m_device->IsActive(channel)) return true;
    Stop(channel);
    return false;
}

void COpenALSound::Stop(int32_t channel) {
    if (!Inside(channel) || !m_channels[static_cast<size_t>(channel)].used) return;
    m_device->Stop(channel);
    m_channels[static_cast<size_t>(channel)].used = false;
}

void COpenALSound::SetPaused(int32_t channel, bool paused) {
    if (Inside(channel)) m_device->SetPaused(channel, paused);
}

void COpenALSound::ClearCaches() {
    m_failed.clear();
    m_lengths.clear();
}

int32_t COpenALSound::GetChannelCount() { return static_cast<int32_t>(m_channels.size()); }

int32_t COpenALSound::GetVolume(int32_t channel) {
    return Inside(channel) ? m_channels[static_cast<size_t>(channel)].volume : 0;
}

void COpenALSound::SetVolume(int32_t channel, int32_t volume) {
    if (!Inside(channel)) return;
    volume = volume < 0 ? 0 : (volume > 100 ? 100 : volume);
    m_channels[static_cast<size_t>(channel)].volume = volume;
    m_device->SetGain(channel, static_cast<float>(volume) * 0.01f);
}

// The points are converted with the rate stored by the last successful Play on this channel, as
// the call brings no file of its own.
int32_t COpenALSound::SetLoop(int32_t channel, int32_t loopStart, int32_t loopEnd) {
    if (!Inside(channel)) return 0;
    Channel& c = m_channels[static_cast<size_t>(channel)];
    if (loopStart == -1 && loopEnd == -1) {
        m_device->SetLooping(channel, false, -1, -1);
    } else {
        m_device->SetLooping(channel, true, MsToFrames(loopStart, c.rate), MsToFrames(loopEnd, c.rate));
    }
    c.loopStart = loopStart;
    c.loopEnd = loopEnd;
    return 0;
}

int32_t COpenALSound::GetLength(const char* file) {
    int32_t length = 0;
    std::unique_ptr<Snd::Decoder> made;
    return (file && GetLengthCached(file, length, made)) ? length : kSoundFailed;
}

void COpenALSound::SetPosition(int32_t channel, const float* position) {
    if (Inside(channel)) m_device->SetPosition(channel, position);
}

// Height is left out of the direction, so tilting the view does not tilt the listener. From (0, 0,
// 10) looking at (3, 4, 0) the forward vector is (0.6, 0.8, 0).
void COpenALSound::SetListener(const float* position, const float* lookAt) {
    if (!m_device || !position || !lookAt) return;
    float forward[3] = {lookAt[0] - position[0], lookAt[1] - position[1], 0.0f};
    const float length = std::sqrt(forward[0] * forward[0] + forward[1] * forward[1]);
    if (length > 0.0f) {
        forward[0] /= length;
        forward[1] /= length;
    } else {
        forward[1] = 1.0f;  // looking straight down: keep north ahead
    }
    m_device->SetListener(position, forward);
}

void COpenALSound::SetReverb(const float* values) {
    if (m_device && values) m_device->SetReverb(Snd::ReverbFromValues(values));
}

void COpenALSound::SetCompressor(const float* values) {
    if (!values) return;
    std::memcpy(m_compressor, values, sizeof m_compressor);
    // The mixer's compressor has no settings: it works while the threshold lies below full scale.
    if (m_device) m_device->SetCompressor(m_compressor[0] < 0.0f);
}

bool COpenALSound::Update() {
    if (!m_device) return true;
    const uint32_t start = Sys::TickCountMs();
    for (int32_t i = 0; i < GetChannelCount(); ++i) {
        if (m_channels[static_cast<size_t>(i)].used && !m_device->IsActive(i)) Stop(i);
    }
    m_device->Update();
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFF00 to 0x100 is
    // 512 ms, which counts as slow.
    return Sys::TickCountMs() - start <= kSlowUpdateMs;
}

void COpenALSound::SetMasterVolume(int32_t volume) {
    m_masterVolume = volume;
    if (m_device) m_device->SetMasterGain(static_cast<float>(volume) * 0.01f);
}

int32_t COpenALSound::GetMasterVolume() { return m_masterVolume; }

void COpenALSound::SetRolloff(float factor) {
    if (m_device) m_device->SetRolloff(factor);
}

}  // namespace VYK
