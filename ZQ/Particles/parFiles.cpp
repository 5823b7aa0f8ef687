// The particle-system file reader: names, parameter forms, and the manager's parse of one file.
#include "ZQ/Particles/parFiles.h"

#include <mutex>

#include "QAR/crDebug.h"
#include "QAR/crError.h"
#include "QAR/crString.h"
#include "QAR/crXml.h"
#include "QAR/fsFileSystem.h"
#include "ZQ/Particles/parManager.h"

namespace ZQ::Particles {

namespace {

// Builds a particle system from its file. The XML parser calls back into the manager for each
// element: a behaviour element creates a behaviour by type name, the elements inside it go to that
// behaviour's Load, which offers each one to the readers here, and the closing tag finishes the
// behaviour and hands it to the system. Finish then turns times into steps and attaches
// everything. The state of a parse lives in the manager's members between BeginFile and Finish, so
// two parses must not overlap.
const char kInvalidBehavior[] = "Invalid Behavior";
constexpr size_t kSuffixLength = 8;  // ".par.xml"

// Interned at start, like the behaviour classes' registrations.
const FileNames& g_names = Names();

}  // namespace

const FileNames& Names() {
    // The strings fill the fields of FileNames by position, so a new name goes at the same place
    // in both lists; a swapped pair would compile and make readers answer to the wrong element. As
    // a function-local static the table is built on first call, which lets other static
    // initialisers use it.
    static const FileNames names{
        "my:particle-system", "my:behavior", "my:type", "my:bins", "my:target-bins", "my:remove-bins",
        "my:add-bins", "my:enabled", "my:pos", "my:pos1", "my:pos2", "my:normal", "my:direction",
        "my:lod-modifier", "my:start-size", "my:mid-size", "my:end-size", "my:mid-spos", "my:x", "my:y", "my:z",
        "my:min", "my:max", "my:center", "my:radius", "my:radius-inner", "my:acceleration", "my:max-velocity",
        "my:initial-velocity", "my:velocity", "my:rpm", "my:friction", "my:value", "my:time-start",
        "my:time-stop", "my:time-period", "my:percent-period", "my:parts-per-sec", "my:max-live-count",
        "my:lifetime", "my:size", "my:alpha", "my:texture", "my:normalmap", "my:shader", "my:start-color-min",
        "my:start-color-max", "my:mid-color", "my:end-color", "my:r", "my:g", "my:b", "my:mid-pos",
        "my:color-type", "my:fade-in-time", "my:fade-out-time", "my:fade-in-alpha", "my:fade-out-alpha",
        "my:distance", "my:reset-new-flag", "my:start-rpm", "my:end-rpm", "my:start-angle", "my:tex-frames-x",
        "my:tex-frames-y", "my:texture-anim", "my:texture-fps", "my:emanate-copy-pos", "my:emanate-copy-rot",
        "my:emanate-copy-size", "my:emanate-copy-vel", "my:emanate-copy-rotvel", "my:emanate-copy-color",
        "my:emanate-copy-alpha", "my:mid-rpm", "my:final-rpm", "my:global", "my:spray-angle", "my:segments",
        "my:draw-order", "my:prev-speed-mul", "my:grad-speed-mul", "my:view-dependent-opacity",
        "my:simul-fps", "my:depth-write", "my:alpha-test-value", "my:softness", "my:presim-time-sec",
        "my:start-size2", "my:mid-size2", "my:end-size2", "my:mid-spos2", "my:non-square-size",
        "my:game-time-animated"};
    // Ties the struct to the declared count; the order of the strings is not checked.
    static_assert(sizeof(FileNames) == kFileNameCount * sizeof(QAR::StrID));
    return names;
}

// ---- parameter forms ----------------------------------------------------------------------------

void ReadIntParam(const QAR::IXmlElement& e, const QAR::StrID& name, int32_t& out) {
    if (e.GetNameID() == name) out = e.GetAttributeInt(Names().value);
}

void ReadFloatParam(const QAR::IXmlElement& e, const QAR::StrID& name, float& out) {
    if (e.GetNameID() == name) out = e.GetAttributeFloat(Names().value);
}

void ReadBoolParam(const QAR::IXmlElement& e, const QAR::StrID& name, bool& out) {
    // A matching element overwrites the default whatever it holds: 0, 2 or a missing value all
    // store false.
    if (e.GetNameID() == name) out = e.GetAttributeInt(Names().value) == 1;
}

namespace {
// -1 is the mark for "none" and has to be caught before the scaling, which would make it -1000.
// Other values are scaled in double and held to the int range: 1.5 gives 1500.
int32_t SecondsToMs(float seconds) { return seconds == -1.0f ? -1 : ClampToInt(double(seconds) * 1000.0); }
}  // namespace

void ReadTimeParam(const QAR::IXmlElement& e, const QAR::StrID& name, int32_t& out) {
    if (e.GetNameID() == name) out = SecondsToMs(e.GetAttributeFloat(Names().value));
}

void ReadStringParam(const QAR::IXmlElement& e, const QAR::StrID& name, std::string& out) {
    if (e.GetNameID() == name) out = e.GetAttributeString(Names().value);
}

void ReadBinsParam(const QAR::IXmlElement& e, const QAR::StrID& name, uint32_t& out) {
    if (e.GetNameID() == name) out = ParseBinMask(e.GetAttribute(Names().value));
}

void ReadVectorParam(const QAR::IXmlElement& e, const QAR::StrID& name, Vec3& out) {
    if (e.GetNameID() != name) return;
    const FileNames& n = Names();
    // The whole vector is replaced, so an element that gives just "my:z" sets x and y to 0.
    out = {e.GetAttributeFloat(n.x), e.GetAttributeFloat(n.y), e.GetAttributeFloat(n.z)};
}

void ReadColorParam(const QAR::IXmlElement& e, const QAR::StrID& name, uint32_t& out) {
    if (e.GetNameID() != name) return;
    const FileNames& n = Names();
    // The mask keeps a value outside 0 to 255 from spilling into the neighbouring channel: 300
    // becomes 44. With r 255, g 128, b 0 the colour is 0xFFFF8000.
    const auto byte = [&](const QAR::StrID& id) { return uint32_t(e.GetAttributeInt(id)) & 0xFFu; };
    out = 0xFF000000u | byte(n.r) << 16 | byte(n.g) << 8 | byte(n.b);
}

void ReadFloatRange(const QAR::IXmlElement& e, const QAR::StrID& name, float& min, float& max) {
    if (e.GetNameID() != name) return;
    min = e.GetAttributeFloat(Names().min);
    max = e.GetAttributeFloat(Names().max);
}

void ReadIntRange(const QAR::IXmlElement& e, const QAR::StrID& name, int32_t& min, int32_t& max) {
    if (e.GetNameID() != name) return;
    min = e.GetAttributeInt(Names().min);
    max = e.GetAttributeInt(Names().max);
}

void ReadLifetimeRange(const QAR::IXmlElement& e, int32_t& min, int32_t& max) {
    if (e.GetNameID() != Names().lifetime) return;
    min = SecondsToMs(e.GetAttributeFloat(Names().min));
    max = SecondsToMs(e.GetAttributeFloat(Names().max));
}

// Null or text without a bin letter gives 0, which as "my:bins" replaces the default of all bins.
// Separators are not needed: "a,c" and "ac" both give 5. Words are read letter by letter too, so
// "bin" sets bits 1 and 8.
uint32_t ParseBinMask(const char* text) {
    uint32_t mask = 0;
    for (const char* c = text; c && *c; ++c) {
        const char lower = QAR::ToLowerAscii(*c);
        if (lower >= 'a' && lower <= 'i') mask |= 1u << (lower - 'a');
    }
    return mask;
}

QAR::StrID TemplateKey(const std::string& path) {
    // Cuts by length without looking at the ending, so callers pass a path that ends in the
    // suffix: "effects/Fire.par.xml" has 20 characters, keeps 12 and becomes "effects/fire". A
    // path shorter than the suffix is kept whole.
    const size_t keep = path.size() >= kSuffixLength ? path.size() - kSuffixLength : path.size();
    return QAR::StrID(QAR::ToLowerCase(std::string_view(path).substr(0, keep)));
}

bool IsRainPath(const std::string& path) {
    // The slash is part of the comparison, which pins the match to the start of the last path
    // component: "fx/RainDrops.par.xml" is rain, "rain/splash.par.xml" is not. A path without a
    // slash is not rain.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    return QAR::ToLowerCase(std::string_view(path).substr(slash, 5)) == "/rain";
}

// ---- the manager's reading of one file ----------------------------------------------------------

QAR::ErrorCat ManagerImpl::OnElementStart(QAR::IXmlElement& element) {
    const FileNames& n = Names();
    if (element.GetNameID() == n.behavior) {
        const std::string type = element.GetAttributeString(n.type);
        delete m_currentBehavior;  // a behaviour element inside another: the inner one wins
        // An unknown type leaves the pointer null and the returned error ends the parse.
        m_currentBehavior = CreateBehavior(type.c_str());
        if (!m_currentBehavior) return QAR::RaiseError(kInvalidBehavior, "no other information available");
        return nullptr;
    }
    // Elements outside a behaviour, such as the root, fall through here without effect.
    if (m_currentBehavior) m_currentBehavior->Load(element);
    return nullptr;
}

QAR::ErrorCat ManagerImpl::OnElementEnd(QAR::IXmlElement& element) {
    // The closing tags of parameters arrive here as well. The null test covers an outer behaviour
    // that was replaced by a nested one: the inner end has already cleared the pointer, so the
    // outer end does nothing.
    if (element.GetNameID() != Names().behavior || !m_currentBehavior) return nullptr;
    m_currentBehavior->FinishLoad();
    // Has to be read before AddBehavior, since after that the pointer is no longer the manager's
    // to use. The flag stays set once one emitter was clamped.
    if (const auto* emitter = dynamic_cast<const PlainEmitter*>(m_currentBehavior))
        m_clamped = m_clamped || emitter->clampedOnLoad;
    // The system takes the behaviour over, also when it refuses it; the refusals are counted and
    // logged once the file is read, so a file of many cannot fill the log.
    Behavior* behavior = m_currentBehavior;
    // Cleared before the hand-over so that Finish cannot delete a behaviour the system already
    // owns.
    m_currentBehavior = nullptr;
    if (m_currentSystem->AddBehavior(behavior) < 0) ++m_refused;
    return nullptr;
}

System* ManagerImpl::ParseFile(const char* path, bool* failed) {
    QAR::RCPtr<QAR::IBlock> block;
    // A file that cannot be opened goes to the parser all the same, which reports it.
    (void)QAR::FSOpen(block, path, QAR::OpenReadWhileWritten);
    // Must come before the parse, because the callbacks add to the system made here.
    BeginFile(path);
    QAR::RCPtr<QAR::IXmlParser> parser = QAR::CreateXmlParser();
    const QAR::ErrorCat err = parser->Parse(block.Get(), this);
    return Finish(err, parser.Get(), path, failed);
}

System* ManagerImpl::ParseBytes(const void* data, uint32_t size, const char* path, bool* failed) {
    BeginFile(path);
    QAR::RCPtr<QAR::IXmlParser> parser = QAR::CreateXmlParser();
    const QAR::ErrorCat err = parser->ParseBytes(data, size, this);
    return Finish(err, parser.Get(), path, failed);
}

// Overwrites the pointers without deleting: Finish has released or handed out what the last parse
// left.
void ManagerImpl::BeginFile(const char* path) {
    m_currentBehavior = nullptr;
    m_currentSystem = new System();
    m_path = path;
    m_refused = 0;
    m_clamped = false;
}

void ManagerImpl::LogFileLimits(const char* path) const {
    if (m_refused > 0)
        QAR_LOG(QAR::Cat::Debug, "%s: %d behaviors refused, a particle system holds at most %d", path, m_refused,
                kMaxBehaviors);
    if (m_clamped)
        QAR_LOG(QAR::Cat::Debug,
                "%s: emitter values clamped to the limits (simul-fps %d, max-live-count %d, parts-per-sec %d)", path,
                int(kMaxSimulFps), int(kMaxLiveCount), int(kMaxPartsPerSecond));
}

// Returns a system even when the parse failed, holding the behaviours completed up to that point,
// and the caller owns it. The failure shows in the optional flag alone: LoadSystem does not ask
// for it and keeps what was read, ReloadSystem does and throws the result away.
System* ManagerImpl::Finish(QAR::ErrorCat err, QAR::IXmlParser* parser, const char* path, bool* failed) {
    // A behaviour whose element was still open when the parse stopped is not added.
    delete m_currentBehavior;
    m_currentBehavior = nullptr;
    if (failed) *failed = bool(err);
    LogFileLimits(path);
    // Nesting past the reader's limit is named whether or not verbose output is on: it is the one
    // parse failure that is never an honest file.
    if (err == QAR::Err::XmlTooDeep)
        QAR_LOG(QAR::Cat::Debug, "Error parsing xml file: %s (%d : %d) - %s", path, parser->GetErrorLine(),
                parser->GetErrorColumn(), err.Text());
    else if (err && QAR::IsVerboseOutput()) {
        if (err == kInvalidBehavior) {
            QAR_LOG(QAR::Cat::Debug, "%s(%d): Invalid behavior", QAR::ToOSPath(path).c_str(), 0);
        } else {
            const char* text = parser->GetErrorText() ? parser->GetErrorText() : err.Text();
            QAR_LOG(QAR::Cat::Debug, "%s", err.Text());
            QAR_LOG(QAR::Cat::Debug, "Error parsing xml file: %s (%d : %d) - %s", path, parser->GetErrorLine(),
                    parser->GetErrorColumn(), text);
        }
    }
    System* system = m_currentSystem;
    m_currentSystem = nullptr;
    m_path = "";
    if (IsRainPath(path)) system->SetRain();
    // Waits until all behaviours are in, so that each is converted with the rate of the finished
    // system: 1500 ms at 20 steps per second is 30 steps. It must run once per parse, as a second
    // pass would scale steps as if they were milliseconds.
    for (int i = 0; i < system->GetBehaviorCount(); ++i) system->GetBehavior(i)->ScaleTime(system->GetRate());
    system->AssignRenderGroups();
    system->AttachAll();
    return system;
}

void ManagerImpl::LoadSystem(const char* path) {
    // One parse at a time, and the map changes while the engine may already ask for a system.
    std::lock_guard<QAR::CriticalSection> lock(ManagerLock());
    System* system = ParseFile(path);
    // The lookup inserts a null slot for a new name, so null means first load. The reference lets
    // the new system go in without a second lookup.
    System*& slot = templates[TemplateKey(path)];
    if (!slot) {
        slot = system;
        return;
    }
    // Instances may point at the template already there: it takes the new parameters instead.
    (void)slot->ReinitFrom(system);  // both are particle systems: always taken over
    delete system;
}

// Rebuilds the path from the template's key, which is already lower-cased and without its suffix.
// After a failed parse the template keeps its old parameters.
bool ManagerImpl::ReloadSystem(const QAR::StrID& name, System* templ) {
    const std::string path = std::string(name.c_str()) + ".par.xml";
    bool failed = false;
    System* system = ParseFile(path.c_str(), &failed);
    if (!failed) (void)templ->ReinitFrom(system);  // both are particle systems: always taken over
    delete system;
    if (failed && QAR::IsVerboseOutput())
        QAR_LOG(QAR::Cat::Debug, "Reloading of particle system %s failed", path.c_str());
    return !failed;
}

}  // namespace ZQ::Particles
