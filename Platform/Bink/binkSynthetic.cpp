#include "Platform/Bink/binkSynthetic.h"

namespace Bink {

uint8_t SyntheticY(uint32_t f, uint32_t x, uint32_t y) { return static_cast<uint8_t>(f * 7 + x + y * 3); }
uint8_t SyntheticCr(uint32_t f, uint32_t x, uint32_t y) { return static_cast<uint8_t>(f * 11 + x * 5 + y); }
uint8_t SyntheticCb(uint32_t f, uint32_t x, uint32_t y) { return static_cast<uint8_t>(f * 13 + x + y * 9); }
uint8_t SyntheticA(uint32_t f, uint32_t x, uint32_t y) { return static_cast<uint8_t>(f + x * y); }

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
        m_info.soundTracks = 1;
    }
    ~SyntheticSource() override {
        std::lock_guard<std::mutex> lock(m_owner.m_lock);
        m_record->open = false;
    }
    const SourceInfo& Info() const override { return m_info; }
    bool Decode(uint32_t frame, const PlaneTargets& p) override {
        {
            std::lock_guard<std::mutex> lock(m_owner.m_lock);
            m_record->decoded.push_back(frame);
        }
        if (m_clip.failDecode || frame < 1 || frame > m_info.frames) return false;
        for (uint32_t y = 0; y < m_info.height; ++y)
            for (uint32_t x = 0; x < m_info.width; ++x) {
                p.y[y * p.yPitch + x] = SyntheticY(frame, x, y);
                if (p.a) p.a[y * p.aPitch + x] = SyntheticA(frame, x, y);
            }
        for (uint32_t y = 0; y < (m_info.height + 1) / 2; ++y)
            for (uint32_t x = 0; x < (m_info.width + 1) / 2; ++x) {
                p.cr[y * p.crPitch + x] = SyntheticCr(frame, x, y);
                p.cb[y * p.cbPitch + x] = SyntheticCb(frame, x, y);
            }
        return true;
    }
    uint32_t KeyFrameAtOrBefore(uint32_t frame) const override {
        const uint32_t n = m_clip.keyInterval ? m_clip.keyInterval : 1;
        return frame - (frame - 1) % n;
    }
    void SetVolume(uint32_t track, int32_t volume) override {
        std::lock_guard<std::mutex> lock(m_owner.m_lock);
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
    m_clips[name] = clip;
}

SyntheticRecord SyntheticBackend::Record(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_records.find(name);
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
    m_records[name] = record;
    ++m_opens[name];
    return std::make_unique<SyntheticSource>(*this, it->second, record);
}

}  // namespace Bink
