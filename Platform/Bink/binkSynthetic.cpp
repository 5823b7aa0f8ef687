/*
 * Computes planes and samples from position alone, so a test can work out the expected value of
 * any pixel or sample, and logs the requests it receives. SyntheticBackend::Open looks up a
 * registered clip and makes a SyntheticSource, which shares a SyntheticRecord with the backend:
 * the source writes it and Record copies it out, both under the backend's lock. OpenTrack supplies
 * decoders whose samples SoundRecorder reads at each start or seek. The backend must outlive its
 * sources, because they lock its mutex even while being destroyed.
 */
#include "Platform/Bink/binkSynthetic.h"

#include <algorithm>

namespace Bink {

// The sums in these four functions wrap at 256. Frame 2 at (5, 4) gives a Y of 14 + 5 + 12 = 31.
uint8_t SyntheticY(uint32_t f, uint32_t x, uint32_t y) { return static_cast<uint8_t>(f * 7 + x + y * 3); }
uint8_t SyntheticCr(uint32_t f, uint32_t x, uint32_t y) { return static_cast<uint8_t>(f * 11 + x * 5 + y); }
uint8_t SyntheticCb(uint32_t f, uint32_t x, uint32_t y) { return static_cast<uint8_t>(f * 13 + x + y * 9); }
uint8_t SyntheticA(uint32_t f, uint32_t x, uint32_t y) { return static_cast<uint8_t>(f + x * y); }
// The ten-thousands tell the track and the remainder the position: track 1 at sample 8005 gives
// 10000 + 5 = 10005. The largest value, 27999, fits 16 bits. Tracks three apart sound alike, and
// positions repeat after 8000 samples.
int16_t SyntheticSample(uint32_t track, uint64_t s) { return static_cast<int16_t>(track % 3 * 10000 + s % 8000); }

namespace {

class SyntheticTrack final : public Snd::Decoder {
public:
    SyntheticTrack(uint32_t track, int32_t rate, uint64_t frames) : m_track(track) {
        m_channels = 1;
        m_rate = rate;
        m_frames = frames;
    }
    bool Seek(uint64_t frame) override {
        // The end itself is a valid position; Read then returns 0.
        if (frame > m_frames) return false;
        m_at = frame;
        return true;
    }
    uint32_t Read(int16_t* out, uint32_t count) override {
        uint32_t n = 0;
        for (; n < count && m_at < m_frames; ++n, ++m_at) out[n] = SyntheticSample(m_track, m_at);
        return n;
    }

private:
    uint32_t m_track;
    uint64_t m_at = 0;
};

}  // namespace

// Kept outside the unnamed namespace because SyntheticBackend's friend declaration names
// Bink::SyntheticSource, and this class needs the backend's private lock.
class SyntheticSource final : public IVideoSource {
public:
    SyntheticSource(SyntheticBackend& owner, const SyntheticClip& clip, std::shared_ptr<SyntheticRecord> record)
        : m_owner(owner), m_clip(clip), m_record(std::move(record)) {
        m_info.width = clip.width;
        m_info.height = clip.height;
        m_info.frames = clip.frames;
        m_info.frameRate = clip.frameRate;
        m_info.frameRateDiv = clip.frameRateDiv;
        m_info.alpha = clip.alpha;
        m_info.soundTracks = clip.soundTracks;
    }
    ~SyntheticSource() override {
        std::lock_guard<std::mutex> lock(m_owner.m_lock);
        // The record outlives the source through shared ownership, so a test can still read it
        // after the video is closed.
        m_record->open = false;
    }
    const SourceInfo& Info() const override { return m_info; }
    bool Decode(uint32_t frame, const PlaneTargets& p) override {
        {
            std::lock_guard<std::mutex> lock(m_owner.m_lock);
            // Logged before the checks, so refused and failing frames appear in the list too.
            m_record->decoded.push_back(frame);
        }
        if (m_clip.failDecode || frame < 1 || frame > m_info.frames) return false;
        for (uint32_t y = 0; y < m_info.height; ++y)
            for (uint32_t x = 0; x < m_info.width; ++x) {
                p.y[y * p.yPitch + x] = SyntheticY(frame, x, y);
                // Alpha depends only on whether the caller gave a plane, not on the clip's alpha
                // flag.
                if (p.a) p.a[y * p.aPitch + x] = SyntheticA(frame, x, y);
            }
        // Chroma has half the size, rounded up: a width of 5 gives 3 columns.
        for (uint32_t y = 0; y < (m_info.height + 1) / 2; ++y)
            for (uint32_t x = 0; x < (m_info.width + 1) / 2; ++x) {
                p.cr[y * p.crPitch + x] = SyntheticCr(frame, x, y);
                p.cb[y * p.cbPitch + x] = SyntheticCb(frame, x, y);
            }
        return true;
    }
    uint32_t KeyFrameAtOrBefore(uint32_t frame) const override {
        const uint32_t n = m_clip.keyInterval ? m_clip.keyInterval : 1;
        // With an interval of 4 the key frames are 1, 5, 9 and so on; frame 7 gives 7 - 6 % 4 = 5.
        // The frame must be at least 1, which BinkGetKeyFrame ensures by clamping. An interval of
        // 0 counts as 1.
        return frame - (frame - 1) % n;
    }
    std::unique_ptr<Snd::Decoder> OpenTrack(uint32_t track) override {
        if (track >= m_clip.soundTracks || m_clip.frameRate == 0) return nullptr;
        // Picture length turned into samples, multiplying first to keep precision: 10 frames at
        // 10/1 and 8000 Hz give 10 * 1 * 8000 / 10 = 8000.
        const uint64_t frames = uint64_t{m_clip.frames} * m_clip.frameRateDiv * m_clip.soundRate / m_clip.frameRate;
        return std::make_unique<SyntheticTrack>(track, static_cast<int32_t>(m_clip.soundRate), frames);
    }
    void SetVolume(uint32_t track, int32_t volume) override {
        std::lock_guard<std::mutex> lock(m_owner.m_lock);
        // The record has room for one volume, so those of other tracks are ignored.
        if (track == 0) m_record->volume = volume;
    }
    void SetPaused(bool paused) override {
        std::lock_guard<std::mutex> lock(m_owner.m_lock);
        m_record->paused = paused;
    }

private:
    SyntheticBackend& m_owner;
    SyntheticClip m_clip;
    SourceInfo m_info;
    std::shared_ptr<SyntheticRecord> m_record;
};

void SyntheticBackend::AddClip(const std::string& name, const SyntheticClip& clip) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Replaces a clip of the same name. Sources already open hold their own copy and don't change.
    m_clips[name] = clip;
}

SyntheticRecord SyntheticBackend::Record(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_records.find(name);
    // Returns a copy, so the caller sees the state at this moment and must ask again for later
    // changes.
    return it == m_records.end() ? SyntheticRecord{} : *it->second;
}

int32_t SyntheticBackend::OpenCount(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_opens.find(name);
    return it == m_opens.end() ? 0 : it->second;
}

std::unique_ptr<IVideoSource> SyntheticBackend::Open(const char* name, const std::vector<uint32_t>& tracks,
                                                     std::string& error) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_clips.find(name);
    if (it == m_clips.end()) {
        error = std::string("no such clip: ") + name;
        return nullptr;
    }
    auto record = std::make_shared<SyntheticRecord>();
    record->tracks = tracks;
    record->open = true;
    // A second open of the same name takes over the map entry; the earlier source goes on writing
    // to its own record. Only successful opens are counted.
    m_records[name] = record;
    ++m_opens[name];
    return std::make_unique<SyntheticSource>(*this, it->second, record);
}

int32_t SoundRecorder::Start(std::unique_ptr<Snd::Decoder> decoder, uint64_t at, float gain, bool paused) {
    if (!decoder) return -1;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    RecordedVoice v;
    v.rate = decoder->Rate();
    v.channels = decoder->Channels();
    v.gain = gain;
    v.paused = paused;
    v.playing = true;
    // Voices and decoders grow together, so one voice number indexes both.
    m_voices.push_back(v);
    m_decoders.push_back(std::move(decoder));
    const auto voice = static_cast<int32_t>(m_voices.size() - 1);
    // Seek fills in the position and the heard sample. It takes the lock again, which is why the
    // mutex is recursive, and it needs playing to be set already. Its count is then cleared so
    // that seeks holds later moves only.
    Seek(voice, at);
    m_voices.back().seeks = 0;
    return voice;
}

// The caller must hold the lock. The pointer is good only until another voice is added, since the
// vector may move its elements.
RecordedVoice* SoundRecorder::Find(int32_t voice) {
    if (voice < 0 || static_cast<size_t>(voice) >= m_voices.size() || !m_voices[static_cast<size_t>(voice)].playing)
        return nullptr;
    return &m_voices[static_cast<size_t>(voice)];
}

void SoundRecorder::Seek(int32_t voice, uint64_t at) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    RecordedVoice* v = Find(voice);
    if (!v) return;
    v->at = at;
    ++v->seeks;
    Snd::Decoder& decoder = *m_decoders[static_cast<size_t>(voice)];
    // Room for one sample frame across the channels; only the first channel is kept.
    std::vector<int16_t> sample(static_cast<size_t>(std::max(decoder.Channels(), 1)), 0);
    // A failed seek or a position at the end of the track is recorded as 0, while the requested
    // position is kept either way.
    v->heard = decoder.Seek(at) && decoder.Read(sample.data(), 1) == 1 ? sample[0] : 0;
}

void SoundRecorder::SetGain(int32_t voice, float gain) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (RecordedVoice* v = Find(voice)) v->gain = gain;
}

void SoundRecorder::SetPaused(int32_t voice, bool paused) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (RecordedVoice* v = Find(voice)) v->paused = paused;
}

void SoundRecorder::Stop(int32_t voice) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // The entry and its decoder stay, which keeps the numbers of later voices unchanged.
    if (RecordedVoice* v = Find(voice)) v->playing = false;
}

std::vector<RecordedVoice> SoundRecorder::Voices() const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_voices;
}

}  // namespace Bink
