/*
 * Turns sound names into plays on back-end channels. The Lua configuration gives the sound types,
 * each owning a run of channels, and XML descriptions give the sounds, each a weighted choice of
 * samples. PlaySound finds the description, PlayOnType picks a channel of its type and a sample,
 * and the back end plays it. All state hangs on one Data object guarded by the sound lock, and the
 * public calls answer with a neutral or failing value while it does not exist. Update must run
 * regularly, since it moves the fades and supplies their clock.
 */
#include "VYK/Sound/sndSystem.h"

#include <algorithm>

#include <cstdlib>
#include <cstring>

#include "QAR/crDebug.h"
#include "QAR/crString.h"
#include "QAR/crXml.h"
#include "QAR/fsFileSystem.h"
#include "QAR/fsUtil.h"
#include "VYK/Script/luaState.h"
#include "VYK/Sound/sndGameSoundManager.h"

namespace VYK {

namespace {

// Source of the sample draw; SetSoundRandom can replace it, and passing null there brings
// std::rand back.
SoundRandomFn g_random = std::rand;

const char kConfigPath[] = "Data/sound.lua";

// Fills one description; the first "sound" element with a non-empty "ref" makes the file an alias.
class CSoundXmlReader : public QAR::IXmlReader {
public:
    explicit CSoundXmlReader(CSound* sound) : m_sound(sound) {}

    QAR::ErrorCat OnElementStart(QAR::IXmlElement& element) override {
        static const QAR::StrID sound("sound"), sample("sample"), silence("silence"), ref("ref"), type("type"),
            offset("offset"), delay("delay"), looping("looping"), mindistance("mindistance"), file("file"),
            frequency("frequency");
        const QAR::StrID name = element.GetNameID();
        if (name == sound) {
            const char* target = element.GetAttribute(ref);
            if (target && *target) {
                m_alias = QAR::StrID(target);
                return nullptr;
            }
            m_sound->type = QAR::StrID(element.GetAttributeString(type).c_str());
            m_sound->offset = element.GetAttributeInt(offset);
            m_sound->delay = element.GetAttributeInt(delay);
            m_sound->looping = element.GetAttributeInt(looping) != 0;
            const int32_t distance = element.GetAttributeInt(mindistance);
            // A distance of 0 reads the same as a missing attribute, and both become 1000.
            m_sound->minDistance = distance ? distance : 1000;
        } else if (name == sample) {
            const char* path = element.GetAttribute(file);
            const int32_t weight = element.GetAttributeInt(frequency);
            // Skipping the entry whole keeps samples and weights the same length, which
            // ChooseSample relies on when it uses one index for both, and keeps every stored
            // weight positive.
            if (!path || weight < 1) return nullptr;
            m_sound->samples.emplace_back(path);
            m_sound->weights.push_back(weight);
            m_sound->totalWeight += weight;
        } else if (name == silence) {
            const int32_t weight = element.GetAttributeInt(frequency);
            // Silence adds to the total alone and gets no sample entry. Samples of weight 3 and 1
            // with a silence of 6 total 10, so six draws in ten find no sample.
            if (weight >= 1) m_sound->totalWeight += weight;
        }
        return nullptr;
    }
    QAR::ErrorCat OnElementEnd(QAR::IXmlElement&) override { return nullptr; }

    QAR::StrID Alias() const { return m_alias; }

private:
    CSound* m_sound;
    QAR::StrID m_alias;
};

bool EndsWithXml(const char* name) {
    const size_t length = std::strlen(name);
    // The name must be longer than the ending, so cutting four characters off in LoadSoundEntities
    // never leaves an empty sound name.
    return length > 4 && QAR::EqualNoCase(name + length - 4, ".xml");
}

// Particle systems are XML files too and may lie under the sound folder (the folder is listed with
// its sub-folders): they are the particle manager's, not sound descriptions.
bool IsSoundEntityFile(const char* name) {
    const size_t length = std::strlen(name);
    return EndsWithXml(name) && !(length > 8 && QAR::EqualNoCase(name + length - 8, ".par.xml"));
}

// Integer linear interpolation of a fade at a time, in 64 bits; the tick may wrap, so times are
// compared by difference.
int32_t FadeVolumeAt(const ChannelFade& fade, int32_t now) {
    // Subtracting as unsigned and reading the result as signed gives the right distance across a
    // wrap. A fade from 100 to 0 over 1000 ms stands at 75 after 250 ms. Times before the start
    // give the first volume and late ones the target. The duration must not be 0;
    // FadeChannelVolume stores positive ones only.
    int64_t t = static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(fade.start));
    if (t < 0) t = 0;
    if (t > fade.duration) t = fade.duration;
    return static_cast<int32_t>(fade.from + (static_cast<int64_t>(fade.to) - fade.from) * t / fade.duration);
}

// Strictly greater: at exactly the full duration the fade is still kept, already at its target
// volume, and it goes at a later update.
bool FadeOver(const ChannelFade& fade, int32_t now) {
    return static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(fade.start)) > fade.duration;
}

}  // namespace

void SetSoundRandom(SoundRandomFn fn) { g_random = fn ? fn : std::rand; }

// Draws by weight, leaving out the last choice when there are at least three samples, so the same
// one is not heard twice running. Weights 5, 3 and 2 with a silence of 2 total 12; if the first
// was played last, the draw is from 7: 0 to 2 take the second, 3 and 4 the third, 5 and 6 give
// null, which means silence. Silence does not change lastChoice.
const char* CSound::ChooseSample() {
    if (totalWeight <= 0 || samples.empty()) return nullptr;
    const int32_t count = static_cast<int32_t>(samples.size());
    const int32_t left = (lastChoice >= 0 && lastChoice < count && count >= 3) ? lastChoice : -1;
    const int64_t total = totalWeight - (left >= 0 ? weights[static_cast<size_t>(left)] : 0);
    if (total <= 0) return nullptr;
    // Taken as unsigned, so that a replacement generator returning a negative number still gives a
    // remainder of 0 or more.
    const int64_t r = static_cast<int64_t>(static_cast<uint32_t>(g_random())) % total;
    int64_t sum = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (i == left) continue;
        sum += weights[static_cast<size_t>(i)];
        if (sum > r) {
            lastChoice = i;
            return samples[static_cast<size_t>(i)].c_str();
        }
    }
    return nullptr;
}

// Everything the system knows, read and written under the sound lock once s_data points to it.
// Reload also uses a temporary one, without a back end, to hold freshly read settings.
struct CSoundSystem::Data {
    std::unique_ptr<ISoundLib> backEnd;
    // Time passed to the latest Update; new fades start from it, so they share the clock that
    // moves them.
    int32_t lastUpdate = 0;
    int32_t maxChannels = 0;
    // Sum of the channel counts of the types, which is also the first channel of the next type
    // while reading.
    int32_t typedChannels = 0;
    bool enabled = false;
    float rolloff = 0.0f;
    float compressor[kCompressorValueCount] = {};
    // Aliases are entries pointing to the same CSound, so they share its last choice and its
    // measured length.
    std::map<QAR::StrID, QAR::RCPtr<CSound>> sounds;
    std::map<QAR::StrID, SoundType> types;
    // Keyed by channel: a new fade replaces the one running there.
    std::map<int32_t, ChannelFade> fades;

    // The pointer leads into the map and holds only until the types are replaced, so the caller
    // must keep the sound lock while using it.
    const SoundType* FindType(QAR::StrID id) const {
        auto it = types.find(id);
        return it == types.end() ? nullptr : &it->second;
    }
    CSound* FindSound(QAR::StrID name) const {
        auto it = sounds.find(name);
        return it == sounds.end() ? nullptr : it->second.Get();
    }
};

CSoundSystem::Data* CSoundSystem::s_data = nullptr;

// Made on first use, so it exists no matter which static object asks first. It must let the same
// thread enter again: PlaySound holds it while calling PlayOnType, which takes it too.
QAR::CriticalSection& GetSoundLock() {
    static QAR::CriticalSection lock;
    return lock;
}

// The answer may be out of date as soon as the lock is released, which is why Reload tests the
// instance again.
bool SoundSystemExists() {
    QAR::ScopedLock lock(GetSoundLock());
    return CSoundSystem::s_data != nullptr;
}

// Takes ownership of backEnd and replaces a system that already exists. A null back end, or one
// whose Init fails, is exchanged for the silent one, so a created system always has a back end to
// call.
void CreateSoundSystem(ISoundLib* backEnd, void* windowHandle) {
    InstallObjectSounds();
    // The configuration is read before the sound lock is taken: the scripts run under the game
    // lock, which comes first in the lock order.
    auto* data = new CSoundSystem::Data;
    const std::optional<std::string> sounds = CSoundSystem::ReadConfig(*data);
    QAR::ScopedLock lock(GetSoundLock());
    DestroySoundSystem();
    // Published before the sounds are loaded, because LoadSoundEntities works on the current
    // instance and would do nothing without it.
    CSoundSystem::s_data = data;
    CSoundSystem::Data& d = *data;
    CSoundSystem::LoadConfiguredSounds(sounds);
    d.backEnd.reset(backEnd);
    if (!d.backEnd || !d.backEnd->Init(d.maxChannels, windowHandle)) {
        QAR_LOG(QAR::Cat::snd, "No sound device could be opened: the game runs without sound");
        d.backEnd.reset(new NullSoundLib);
        (void)d.backEnd->Init(d.maxChannels, windowHandle);  // the silent back end always starts
    }
    std::vector<SoundTypeChannels> groups;
    for (const auto& [id, type] : d.types) {
        groups.push_back({type.first, type.count, type.reverb, type.compressor, QAR::EqualNoCase(id.c_str(), "Music")});
    }
    // Comes after Init, since the routing is written into the channel table that Init makes.
    d.backEnd->SetupGroups(groups);
    d.backEnd->SetRolloff(d.rolloff);
    d.backEnd->SetCompressor(d.compressor);
}

// Harmless when there is no system. The back end is owned by Data and goes with it.
void DestroySoundSystem() {
    QAR::ScopedLock lock(GetSoundLock());
    delete CSoundSystem::s_data;
    CSoundSystem::s_data = nullptr;
}

// Fills only the Data it is given and never touches s_data, so it can run without the sound lock.
// Returns the folder of the sound descriptions, or nothing when a type id is repeated.
std::optional<std::string> CSoundSystem::ReadConfig(Data& d) {
    (void)RunLuaFile(kConfigPath, true);  // a missing file leaves every value at its default
    d.enabled = LuaEvalInt(0, "return sound.config.enable") != 0;
    d.maxChannels = std::clamp(LuaEvalInt(0, "return sound.config.max_channels"), 0, kMaxChannels);
    d.rolloff = LuaEvalFloat(0.0f, "return sound.config.rolloff_factor");
    d.typedChannels = 0;
    d.compressor[0] = LuaEvalFloat(0.0f, "return sound.config.threshold");
    d.compressor[1] = LuaEvalFloat(0.0f, "return sound.config.attack");
    d.compressor[2] = LuaEvalFloat(0.0f, "return sound.config.release");
    d.compressor[3] = LuaEvalFloat(0.0f, "return sound.config.gainMakeup");

    const int32_t count = LuaEvalInt(0, "return #sound.types");
    d.types.clear();
    std::string id;
    // Lua arrays count from 1. An entry with an empty id ends the list, but the folder path is
    // still read after it.
    for (int32_t i = 1; i <= count; ++i) {
        LuaEvalString(id, "", "return sound.types[%d].id", i);
        if (id.empty()) break;
        SoundType type;
        type.id = QAR::StrID(id.c_str());
        type.count = std::clamp(LuaEvalInt(0, "return sound.types[%d].channels", i), 0, kMaxChannels);
        int32_t volume = LuaEvalInt(100, "return sound.types[%d].volume", i);
        volume = volume < 0 ? 0 : (volume > 100 ? 100 : volume);
        type.defaultVolume = type.volume = volume;
        type.enable = LuaEvalInt(0, "return sound.types[%d].enable", i) != 0;
        type.replace = LuaEvalInt(0, "return sound.types[%d].replace", i) != 0;
        type.positional = LuaEvalInt(0, "return sound.types[%d].positional", i) != 0;
        // Stereo and pausable are on when the script does not mention them; the other switches are
        // off.
        type.stereo = LuaEvalInt(1, "return sound.types[%d].stereo", i) != 0;
        type.reverb = LuaEvalInt(0, "return sound.types[%d].reverb", i) != 0;
        type.compressor = LuaEvalInt(0, "return sound.types[%d].compressor", i) != 0;
        type.pausable = LuaEvalInt(1, "return sound.types[%d].pausable", i) != 0;
        // A repeated id ends the reading: the later types and the descriptions are not read.
        if (d.types.count(type.id)) return std::nullopt;
        // Types get adjoining runs in script order: counts of 4, 2 and 8 start at channels 0, 4
        // and 6 and leave typedChannels at 14.
        type.first = d.typedChannels;
        d.typedChannels += type.count;
        d.types.emplace(type.id, type);
    }
    std::string path;
    LuaEvalString(path, "", "return sound.config.path");
    return path;
}

void CSoundSystem::LoadConfiguredSounds(const std::optional<std::string>& path) {
    // No path at all leaves the descriptions already loaded in place.
    if (!path) return;
    if (QAR::ErrorCat err = LoadSoundEntities(path->c_str())) {
        QAR_LOG(QAR::Cat::Debug, "Unable to load sound entities\n %s", err.Text());
    }
}

// Rebuilds the table of descriptions from a folder. The old table is emptied first, so when the
// folder cannot be listed no sounds remain. A file that cannot be opened ends the loading with an
// error, whereas a file that does not parse is just logged.
QAR::ErrorCat CSoundSystem::LoadSoundEntities(const char* path) {
    QAR::ScopedLock lock(GetSoundLock());
    Data* d = Instance();
    if (!d) return nullptr;
    d->sounds.clear();
    std::map<QAR::StrID, QAR::StrID> aliases;
    QAR::RCPtr<QAR::FS::IEnum> entry;
    QAR_CHECK(QAR::CreateFolderEnum(entry, path));
    for (; entry->IsValid(); (void)entry->Next()) {  // Next leaves the enumerator invalid at the end
        const char* name = entry->GetName();
        if ((entry->GetAttributes() & QAR::FS::faDirectory) || !IsSoundEntityFile(name)) continue;
        QAR::RCPtr<CSound> sound(new CSound);
        CSoundXmlReader reader(sound.Get());
        QAR::RCPtr<QAR::IBlock> block;
        QAR_CHECK(QAR::FSOpen(block, entry->GetFullPath(), QAR::OpenSharedRead));
        QAR::RCPtr<QAR::IXmlParser> parser = QAR::CreateXmlParser();
        if (parser->Parse(block.Get(), &reader)) {
            const char* text = parser->GetErrorText();
            QAR_LOG(QAR::Cat::snd, "Error parsing sound entity xml file: %s (%d : %d) - %s", name,
                    parser->GetErrorLine(), parser->GetErrorColumn(), text ? text : "");
        }
        // The sound is called after its file without the ending: "step.xml" defines "step". A
        // later file of the same name replaces the earlier one.
        const QAR::StrID soundName(std::string_view(name, std::strlen(name) - 4));
        if (!reader.Alias().IsEmpty()) {
            aliases[soundName] = reader.Alias();
        } else {
            d->sounds[soundName] = sound;
        }
    }
    // Aliases wait until every file has been read, because the target may come later in the
    // listing. One whose target is unknown is dropped, and one named like a real sound replaces
    // it.
    for (const auto& [alias, target] : aliases) {
        auto it = d->sounds.find(target);
        if (it != d->sounds.end()) d->sounds[alias] = it->second;
    }
    return nullptr;
}

void CSoundSystem::Reload() {
    if (!SoundSystemExists()) return;
    // Read outside the sound lock, as at the start.
    Data read;
    const std::optional<std::string> sounds = ReadConfig(read);
    QAR::ScopedLock lock(GetSoundLock());
    Data* d = Instance();
    // The system may have been destroyed while the scripts ran without the sound lock.
    if (!d) return;
    // Uses the old channel count, so it must come before maxChannels is overwritten.
    for (int32_t channel = 0; channel < d->maxChannels; ++channel) d->backEnd->Stop(channel);
    d->maxChannels = read.maxChannels;
    d->typedChannels = read.typedChannels;
    d->enabled = read.enabled;
    d->rolloff = read.rolloff;
    std::copy(read.compressor, read.compressor + kCompressorValueCount, d->compressor);
    // Every pointer from FindType ends here; no other thread can be using one, as the lock is
    // held.
    d->types = std::move(read.types);
    LoadConfiguredSounds(sounds);
    d->backEnd->SetRolloff(d->rolloff);
    d->backEnd->SetCompressor(d->compressor);
    // Names that failed before are tried again and lengths measured anew, so sound files added or
    // changed since then are picked up.
    d->backEnd->ClearCaches();
}

// Returns false without a system or when the back end reports a slow update. The back end runs
// first, so voices that have ended are already released when the fades are looked at.
bool CSoundSystem::Update(int32_t now) {
    QAR::ScopedLock lock(GetSoundLock());
    Data* d = Instance();
    if (!d) return false;
    const bool result = d->backEnd->Update();
    d->lastUpdate = now;
    // Volumes are set before finished fades are removed, so a late update still lands on the exact
    // target.
    for (const auto& [channel, fade] : d->fades) d->backEnd->SetVolume(channel, FadeVolumeAt(fade, now));
    for (auto it = d->fades.begin(); it != d->fades.end();) {
        // A fade also goes when its sound has ended by itself; otherwise it would carry on into
        // the next sound on that channel.
        if (!d->backEnd->IsPlaying(it->first) || FadeOver(it->second, now)) {
            if (it->second.stopAtEnd) d->backEnd->Stop(it->first);
            it = d->fades.erase(it);
        } else {
            ++it;
        }
    }
    return result;
}

// Silences the channels as well, whether or not their fades were to stop at the end.
void CSoundSystem::StopAllFades() {
    QAR::ScopedLock lock(GetSoundLock());
    Data* d = Instance();
    if (!d) return;
    for (const auto& [channel, fade] : d->fades) d->backEnd->Stop(channel);
    d->fades.clear();
}

// An empty name is a valid request for nothing: it reports success with channel -1. An unknown
// name fails.
int32_t CSoundSystem::PlaySound(QAR::StrID name, int32_t offset, int32_t* channelOut, int32_t loopStart,
                                int32_t loopEnd, int32_t span, const float* position) {
    QAR::ScopedLock lock(GetSoundLock());
    if (channelOut) *channelOut = -1;
    Data* d = Instance();
    if (!d) return kSoundPastEnd;
    if (name.IsEmpty()) return kSoundPlayed;
    CSound* sound = d->FindSound(name);
    if (!sound) return kSoundFailed;
    return PlayOnType(sound, nullptr, sound->type, offset, sound->looping, channelOut, loopStart, loopEnd, span,
                      sound->minDistance, position);
}

// Plays the given file or, when file is null, a sample drawn from sound. Success alone does not
// mean that a channel is in use: chosen silence also returns kSoundPlayed, with channelOut at -1,
// so callers that want to steer the sound must test the channel.
int32_t CSoundSystem::PlayOnType(CSound* sound, const char* file, QAR::StrID typeId, int32_t offset, bool looping,
                                 int32_t* channelOut, int32_t loopStart, int32_t loopEnd, int32_t span,
                                 int32_t minDistance, const float* position) {
    QAR::ScopedLock lock(GetSoundLock());
    if (channelOut) *channelOut = -1;
    Data* d = Instance();
    if (!d) return kSoundPastEnd;
    if (!d->enabled) return kSoundDisabled;
    const SoundType* type = d->FindType(typeId);
    if (!type) return kSoundFailed;
    if (!type->enable) return kSoundDisabled;
    int32_t channel = -1;
    for (int32_t i = type->first; i < type->first + type->count; ++i) {
        // The first free channel in the type's run is taken; asking also frees those whose sound
        // has ended.
        if (!d->backEnd->IsPlaying(i)) {
            channel = i;
            break;
        }
    }
    if (channel < 0) {
        if (!type->replace || type->count <= 0) return kSoundNoChannel;
        // With every channel busy, a replacing type gives up its first one; the others refuse the
        // new sound.
        channel = type->first;
    }
    // The sample is drawn only once a channel is found, so a refused play does not move lastChoice
    // on.
    if (!file) {
        file = sound ? sound->ChooseSample() : nullptr;
        if (!file) return kSoundPlayed;  // silence was chosen
    }
    const uint32_t flags = (type->positional ? kSoundPositional : 0) | (type->stereo ? kSoundStereo : 0) |
                           (looping ? kSoundLooping : 0);
    const int32_t result =
        d->backEnd->Play(channel, file, offset, flags, loopStart, loopEnd, span, minDistance, position);
    // Has to follow Play, which puts the channel back to 100 in the OpenAL back end.
    d->backEnd->SetVolume(channel, type->volume);
    if (result == kSoundPlayed && channelOut) *channelOut = channel;
    return result;
}

void CSoundSystem::StopChannel(int32_t channel) {
    QAR::ScopedLock lock(GetSoundLock());
    if (Data* d = Instance()) d->backEnd->Stop(channel);
}

bool CSoundSystem::IsChannelPlaying(int32_t channel) {
    QAR::ScopedLock lock(GetSoundLock());
    Data* d = Instance();
    return d && d->backEnd->IsPlaying(channel);
}

// A fade running on the channel is not cancelled and sets its own volume again at the next Update.
void CSoundSystem::SetChannelVolume(int32_t channel, int32_t volume) {
    QAR::ScopedLock lock(GetSoundLock());
    if (Data* d = Instance()) d->backEnd->SetVolume(channel, volume);
}

int32_t CSoundSystem::GetChannelVolume(int32_t channel) {
    QAR::ScopedLock lock(GetSoundLock());
    Data* d = Instance();
    return d ? d->backEnd->GetVolume(channel) : 0;
}

void CSoundSystem::SetChannelPaused(int32_t channel, bool paused) {
    QAR::ScopedLock lock(GetSoundLock());
    if (Data* d = Instance()) d->backEnd->SetPaused(channel, paused);
}

void CSoundSystem::SetChannelLoop(int32_t channel, int32_t loopStart, int32_t loopEnd) {
    QAR::ScopedLock lock(GetSoundLock());
    if (Data* d = Instance()) (void)d->backEnd->SetLoop(channel, loopStart, loopEnd);  // always 0
}

void CSoundSystem::SetChannelPosition(int32_t channel, const float* position) {
    QAR::ScopedLock lock(GetSoundLock());
    if (Data* d = Instance()) d->backEnd->SetPosition(channel, position);
}

// Moves a channel from its present volume to the target over duration milliseconds, in steps made
// by Update. Without a duration the target is set at once and a running fade is dropped.
void CSoundSystem::FadeChannelVolume(int32_t channel, int32_t target, int32_t duration, bool stopAtEnd) {
    QAR::ScopedLock lock(GetSoundLock());
    Data* d = Instance();
    if (!d) return;
    if (duration <= 0) {  // a negative duration counts as none
        d->fades.erase(channel);
        d->backEnd->SetVolume(channel, target);
        return;
    }
    const int32_t current = d->backEnd->GetVolume(channel);
    // With the target already reached and no fade running there is nothing to do. If one is
    // running, the new fade must replace it even at an equal volume: a fade to 0 caught at 60 and
    // asked for 60 then holds there. Channels that are not playing get no fade.
    if ((target != current || d->fades.count(channel)) && d->backEnd->IsPlaying(channel)) {
        d->fades[channel] = ChannelFade{current, target, d->lastUpdate, duration, stopAtEnd};
    }
}

void CSoundSystem::SetListener(const float* position, const float* lookAt) {
    QAR::ScopedLock lock(GetSoundLock());
    if (Data* d = Instance()) d->backEnd->SetListener(position, lookAt);
}

void CSoundSystem::SetReverb(const float* values) {
    QAR::ScopedLock lock(GetSoundLock());
    if (Data* d = Instance()) d->backEnd->SetReverb(values);
}

int32_t CSoundSystem::GetSampleLength(const char* file) {
    QAR::ScopedLock lock(GetSoundLock());
    Data* d = Instance();
    return d ? d->backEnd->GetLength(file) : 0;
}

// A copy, so the caller can walk it without the lock. The order is that of the ids in the map, not
// of the script.
std::vector<QAR::StrID> CSoundSystem::GetSoundTypes() {
    QAR::ScopedLock lock(GetSoundLock());
    std::vector<QAR::StrID> out;
    if (Data* d = Instance()) {
        for (const auto& entry : d->types) out.push_back(entry.first);
    }
    return out;
}

void CSoundSystem::StopType(QAR::StrID id) {
    QAR::ScopedLock lock(GetSoundLock());
    Data* d = Instance();
    const SoundType* type = d ? d->FindType(id) : nullptr;
    if (!type) return;
    for (int32_t i = type->first; i < type->first + type->count; ++i) d->backEnd->Stop(i);
}

// Stored for sounds started later and applied at once to all channels of the type. The default
// volume from the configuration stays as it was, so a caller can return to it.
void CSoundSystem::SetTypeVolume(QAR::StrID id, int32_t volume) {
    QAR::ScopedLock lock(GetSoundLock());
    Data* d = Instance();
    if (!d) return;
    auto it = d->types.find(id);
    if (it == d->types.end()) return;
    it->second.volume = volume;
    for (int32_t i = it->second.first; i < it->second.first + it->second.count; ++i) d->backEnd->SetVolume(i, volume);
}

int32_t CSoundSystem::GetTypeVolume(QAR::StrID id) {
    QAR::ScopedLock lock(GetSoundLock());
    Data* d = Instance();
    const SoundType* type = d ? d->FindType(id) : nullptr;
    return type ? type->volume : 0;
}

int32_t CSoundSystem::GetTypeDefaultVolume(QAR::StrID id) {
    QAR::ScopedLock lock(GetSoundLock());
    Data* d = Instance();
    const SoundType* type = d ? d->FindType(id) : nullptr;
    return type ? type->defaultVolume : 0;
}

// An unknown type counts as pausable, the same as a type whose script entry does not say.
bool CSoundSystem::IsTypePausable(QAR::StrID id) {
    QAR::ScopedLock lock(GetSoundLock());
    Data* d = Instance();
    const SoundType* type = d ? d->FindType(id) : nullptr;
    return type ? type->pausable : true;
}

// The empty name is valid here because PlaySound accepts it as well.
bool CSoundSystem::IsSoundValid(QAR::StrID name) {
    QAR::ScopedLock lock(GetSoundLock());
    Data* d = Instance();
    return d && (name.IsEmpty() || d->FindSound(name));
}

QAR::StrID CSoundSystem::GetSoundType(QAR::StrID name) {
    QAR::ScopedLock lock(GetSoundLock());
    Data* d = Instance();
    CSound* sound = d ? d->FindSound(name) : nullptr;
    return sound ? sound->type : QAR::StrID();
}

bool CSoundSystem::IsSoundLooping(QAR::StrID name) {
    QAR::ScopedLock lock(GetSoundLock());
    Data* d = Instance();
    CSound* sound = d ? d->FindSound(name) : nullptr;
    return sound && sound->looping;
}

int32_t CSoundSystem::GetSoundOffset(QAR::StrID name) {
    QAR::ScopedLock lock(GetSoundLock());
    Data* d = Instance();
    CSound* sound = d ? d->FindSound(name) : nullptr;
    return sound ? sound->offset : 0;
}

int32_t CSoundSystem::GetSoundMinDistance(QAR::StrID name) {
    QAR::ScopedLock lock(GetSoundLock());
    Data* d = Instance();
    CSound* sound = d ? d->FindSound(name) : nullptr;
    return sound ? sound->minDistance : 1;
}

// The longest sample counts, as the draw may pick any of them: 800 and 1200 ms give 1200. A
// negative length means not measured yet; the result is kept in the description, so the files are
// asked once. Takes no lock itself, so the caller must hold it.
int32_t CSoundSystem::SoundLength(Data& d, CSound& sound) {
    if (sound.length < 0) {
        int32_t longest = 0;
        for (const std::string& sample : sound.samples) {
            const int32_t length = d.backEnd->GetLength(sample.c_str());
            if (length > longest) longest = length;
        }
        sound.length = longest;
    }
    return sound.length;
}

int32_t CSoundSystem::GetSoundLength(QAR::StrID name) {
    QAR::ScopedLock lock(GetSoundLock());
    Data* d = Instance();
    CSound* sound = d ? d->FindSound(name) : nullptr;
    return sound ? SoundLength(*d, *sound) : 0;
}

// Returns a counted reference, so the description outlives the lock and even a Reload that empties
// the table.
QAR::RCPtr<CSound> CSoundSystem::FindSound(QAR::StrID name) {
    QAR::ScopedLock lock(GetSoundLock());
    Data* d = Instance();
    return d ? QAR::RCPtr<CSound>(d->FindSound(name)) : QAR::RCPtr<CSound>();
}

int32_t CSoundSystem::GetMaxChannels() {
    QAR::ScopedLock lock(GetSoundLock());
    Data* d = Instance();
    return d ? d->maxChannels : 0;
}

}  // namespace VYK
