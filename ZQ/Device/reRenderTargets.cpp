// Render targets and the render device's table of them.
#include "ZQ/Device/reRenderTargets.h"

#include <algorithm>
#include <cstring>

#include "Platform/D3D9/d3dImage.h"
#include "QAR/crDebug.h"
#include "QAR/crString.h"
#include "QAR/fsFileSystem.h"
#include "ZQ/Device/reLog.h"
#include "ZQ/Device/reVars.h"

namespace ZQ {

using namespace D3D9;

namespace {

// Nulls the pointer after the release, so a second call on the same member does nothing.
// OnLostDevice followed by the destructor depends on this.
template <class T>
void ReleaseRef(T*& object) {
    if (object) (void)object->Release();
    object = nullptr;
}

}  // namespace

// ---- the target -------------------------------------------------------------------------------

RenderTarget::RenderTarget(const RenderTargetDesc& desc, bool backBuffer)
    : DeviceLostRestorer(1), m_desc(desc), m_backBuffer(backBuffer) {}

// Shares the release path of a lost device. A target whose Create failed halfway also gives back
// here what it had already made.
RenderTarget::~RenderTarget() { OnLostDevice(); }

const char* RenderTarget::FormatName(Format format) {
    switch (format) {
        case Format::A8R8G8B8: return "A8R8G8B8";
        case Format::X8R8G8B8: return "X8R8G8B8";
        case Format::R5G6B5: return "R5G6B5";
        case Format::R32F: return "R32F";
        case Format::D16: return "D16";
        case Format::D24S8: return "D24S8";
        default: return "unknown";
    }
}

// Makes only the depth half described by m_desc. On failure it can leave the texture without its
// surface; the destructor or ReleaseDepth then frees it. The antialiasing level is capped at 3,
// the last row of the four-row table.
bool RenderTarget::CreateDepth(IDevice& device) {
    const RenderDevice::Antialiasing aa = RenderDevice::kAntialiasingTable[std::min(m_desc.antialiasing, 3u)];
    switch (m_desc.depthKind) {
        case TargetKind::Texture: {
            if (Failed(ZQ_CHECK(device.CreateTexture(m_desc.width, m_desc.height, 1, Usage::DepthStencil,
                                                     m_desc.depthFormat, Pool::Default, m_depthTexture))))
                return false;
            // A single-sampled texture needs no separate surface: its own level 0 is bound for
            // drawing, so the depth lands in the texture directly.
            if (m_desc.antialiasing == 0 && m_desc.depthFormat != Format::DF24)
                return Succeeded(ZQ_CHECK(m_depthTexture->GetSurfaceLevel(0, m_depthSurface)));
            // A multisampled target, or a format that cannot be bound for drawing, draws into a
            // depth surface of its own and resolves into the texture.
            return Succeeded(ZQ_CHECK(device.CreateDepthStencilSurface(m_desc.width, m_desc.height, Format::D24S8,
                                                                       aa.type, aa.quality, false, m_depthSurface)));
        }
        case TargetKind::Surface:
            return Succeeded(ZQ_CHECK(device.CreateDepthStencilSurface(m_desc.width, m_desc.height, m_desc.depthFormat,
                                                                       aa.type, aa.quality, true, m_depthSurface)));
        case TargetKind::None: return true;
    }
    // Reached only with a kind outside the enumeration, which counts as a failure.
    return false;
}

// The antialiasing row applies to the surface kind only; a colour texture is made without one.
// Kind None succeeds with nothing made, which allows a target that has depth alone.
bool RenderTarget::CreateColour(IDevice& device) {
    const RenderDevice::Antialiasing aa = RenderDevice::kAntialiasingTable[std::min(m_desc.antialiasing, 3u)];
    switch (m_desc.colourKind) {
        case TargetKind::Texture:
            return Succeeded(ZQ_CHECK(device.CreateTexture(m_desc.width, m_desc.height, 1, Usage::RenderTarget,
                                                           m_desc.colourFormat, Pool::Default, m_colourTexture)));
        case TargetKind::Surface:
            return Succeeded(ZQ_CHECK(device.CreateRenderTarget(m_desc.width, m_desc.height, m_desc.colourFormat,
                                                                aa.type, aa.quality, false, m_colourSurface)));
        case TargetKind::None: return true;
    }
    return false;
}

// Makes depth first, then colour, both from m_desc, so it works the same for a new target and for
// one emptied by OnLostDevice. Without a device it fails and logs like a refused allocation.
bool RenderTarget::Create(int) {
    RenderDevice* owner = RenderDevice::Get();
    IDevice* device = owner ? owner->GetDevice() : nullptr;
    if (Vars::zq_EvictManagedAtCreate.Get() && device) (void)device->EvictManagedResources();
    bool ok = false;
    if (device) {
        ok = CreateDepth(*device);
        // The back buffer's colour surface belongs to the device and arrives through
        // AdoptBackBuffer, so only its depth is made here.
        if (ok && !m_backBuffer) ok = CreateColour(*device);
    }
    if (ok) {
        // Fresh surfaces hold no usable picture, so the content stays invalid until
        // MarkRenderTargetContentValid is called for the entry.
        m_contentValid = false;
        m_valid = true;
        return true;
    }
    // Stays empty for a target without depth, so the log text then ends after the colour line.
    char depthLine[128] = "";
    if (m_desc.depthKind != TargetKind::None) {
        std::snprintf(depthLine, sizeof depthLine, "    %d x %d x %s\n", int(m_desc.width), int(m_desc.height),
                      FormatName(m_desc.depthFormat));
    }
    LogRenderError(Result::Ok, "failed to allocate render target '%s':\n\t%d x %d x %s\n%s", m_desc.name.c_str(),
                   int(m_desc.width), int(m_desc.height), FormatName(m_desc.colourFormat), depthLine);
    return false;
}

// A Direct3D 9 reset fails while default-pool resources are still referenced, so all four
// references go. m_desc is kept because Create needs it to rebuild them. m_contentValid is left
// alone, as HasValidRenderTargetContent also tests m_valid.
void RenderTarget::OnLostDevice() {
    ReleaseRef(m_colourSurface);
    ReleaseRef(m_colourTexture);
    ReleaseRef(m_depthSurface);
    ReleaseRef(m_depthTexture);
    m_valid = false;
}

// Takes over the caller's reference without adding one, so the caller must not release the surface
// afterwards. The surface must not be null. Size and format are read from the surface itself,
// replacing the defaults in the description.
void RenderTarget::AdoptBackBuffer(ISurface* surface) {
    ReleaseRef(m_colourSurface);
    m_colourSurface = surface;
    const SurfaceDesc d = surface->GetDesc();
    m_desc.width = d.width;
    m_desc.height = d.height;
    m_desc.colourFormat = d.format;
    m_valid = true;
}

void RenderTarget::SetDepth(TargetKind kind, Format format) {
    // Must come before the two assignments below, because ReleaseDepth sets the kind back to None.
    ReleaseDepth();
    m_desc.depthKind = kind;
    m_desc.depthFormat = format;
    RenderDevice* owner = RenderDevice::Get();
    // Without a device only the description changes. On failure the kind returns to None, so
    // Activate binds no depth, and the resource-failure flag stops indexed draws.
    if (owner && owner->GetDevice() && !CreateDepth(*owner->GetDevice())) {
        ReleaseDepth();
        owner->SetResourceFailure();
    }
}

void RenderTarget::ReleaseDepth() {
    ReleaseRef(m_depthSurface);
    ReleaseRef(m_depthTexture);
    m_desc.depthKind = TargetKind::None;
}

// The caller owns one reference to the result and must release it. The surface path adds it by
// hand, while GetSurfaceLevel adds its own. Null means there is no colour or the level could not
// be fetched.
ISurface* RenderTarget::TakeColourSurface() const {
    if (m_colourSurface) {
        m_colourSurface->AddRef();
        return m_colourSurface;
    }
    ISurface* level = nullptr;
    if (m_colourTexture && Failed(ZQ_CHECK(m_colourTexture->GetSurfaceLevel(0, level)))) return nullptr;
    return level;
}

// Binds the depth surface, or none, and then the colour. A target without colour leaves the
// device's colour binding as it was. The device keeps its own reference to a bound surface, so the
// one from TakeColourSurface is released at once.
void RenderTarget::Activate() {
    IDevice* device = RenderDevice::Get() ? RenderDevice::Get()->GetDevice() : nullptr;
    m_colourResolved = m_depthResolved = false;
    if (!device) return;
    (void)ZQ_CHECK(device->SetDepthStencilSurface(m_desc.depthKind != TargetKind::None ? m_depthSurface : nullptr));
    ISurface* colour = TakeColourSurface();
    if (colour) {
        (void)ZQ_CHECK(device->SetRenderTarget(0, colour));
        (void)colour->Release();
    }
}

void RenderTarget::Deactivate() {
    m_colourResolved = true;
    IDevice* device = RenderDevice::Get() ? RenderDevice::Get()->GetDevice() : nullptr;
    if (!device || m_desc.antialiasing == 0 || m_desc.colourKind != TargetKind::Texture) return;
    if (!m_colourSurface || !m_colourTexture) return;
    ISurface* level = nullptr;
    if (Failed(ZQ_CHECK(m_colourTexture->GetSurfaceLevel(0, level)))) return;
    (void)ZQ_CHECK(device->StretchRect(m_colourSurface, nullptr, level, nullptr, TextureFilter::Point));
    (void)level->Release();
}

void RenderTarget::Resolve() { m_depthResolved = true; }

// ---- the table --------------------------------------------------------------------------------

bool RenderDevice::EntryExists(int32_t index) const {
    // The sign is tested before the cast, since a negative index would become a huge size_t. The
    // last test rejects the empty slots that ReleaseRenderTarget leaves.
    return index >= 0 && size_t(index) < m_targets.size() && m_targets[size_t(index)];
}

RenderTarget* RenderDevice::GetRenderTarget(int32_t index) const {
    return EntryExists(index) ? m_targets[size_t(index)].get() : nullptr;
}

int32_t RenderDevice::CreateRenderTarget(const RenderTargetDesc& desc) {
    auto target = std::make_unique<RenderTarget>(desc);
    // Runs before a slot is looked for, so a failure leaves the table unchanged and the half-made
    // target is freed on return.
    if (!target->Create(1)) {
        SetResourceFailure();
        return -1;
    }
    // The search starts at 1 because entry 0 is the back buffer's; the min keeps the start inside
    // an empty table. With entries {back buffer, null, A} the new target gets index 1.
    auto free = std::find(m_targets.begin() + std::min<size_t>(1, m_targets.size()), m_targets.end(), nullptr);
    // Growing at the end keeps every existing index valid. The iterator is taken from insert
    // because the vector may have moved its storage.
    if (free == m_targets.end()) free = m_targets.insert(m_targets.end(), nullptr);
    *free = std::move(target);
    return int32_t(free - m_targets.begin());
}

// Empties the slot without shifting the others. CreateRenderTarget may hand the same index out
// again, so whoever still holds it must drop it. Entry 0 is refused.
void RenderDevice::ReleaseRenderTarget(int32_t index) {
    if (index == 0 || !EntryExists(index)) return;
    // Binds the back buffer first, so that the device does not go on drawing into a target the
    // table has dropped.
    if (index == m_currentTarget) SelectRenderTarget(0, false);
    m_targets[size_t(index)].reset();
}

void RenderDevice::SelectRenderTarget(int32_t index, bool force) {
    // Without force, selecting the current target again costs nothing. Force is needed when the
    // entry's surfaces changed under the same index, as SetupMainRenderTarget does with the depth
    // of entry 0.
    if (!EntryExists(index) || (index == m_currentTarget && !force)) return;
    m_targets[size_t(index)]->Activate();
    m_currentTarget = index;
}

void RenderDevice::ResolveRenderTarget(int32_t index, uint32_t flags) {
    RenderTarget* target = GetRenderTarget(index);
    if (!target) return;
    if (flags & 1) target->Deactivate();
    if (flags & 2) target->Resolve();
}

void RenderDevice::CopyCurrentToTarget(int32_t index) {
    RenderTarget* current = GetRenderTarget(m_currentTarget);
    RenderTarget* target = GetRenderTarget(index);
    // Source and destination must differ, as a surface cannot be stretched onto itself here.
    if (!current || !target || current == target || !m_device) return;
    ISurface* source = current->TakeColourSurface();
    ISurface* dest = target->TakeColourSurface();
    if (source && dest) {
        (void)ZQ_CHECK(m_device->StretchRect(source, nullptr, dest, nullptr, TextureFilter::Linear));
        target->Deactivate();  // marks it resolved; a single-sampled target copies nothing more
    }
    // Each reference is released on its own, because one surface may have been obtained while the
    // other was not.
    if (source) (void)source->Release();
    if (dest) (void)dest->Release();
}

std::string NativeFilePath(const char* name) {
    std::string path;
    // A nonzero result or an empty path falls back to the name as given, which must therefore not
    // be null.
    if (QAR::FSGetMetadataString(name, QAR::MetaKeyOSPath(), path) || path.empty()) return name;
    return path;
}

// A null path counts as length 0 and is refused. The minimum of five leaves at least one character
// before the ending: "a.PNG" passes, ".png" alone does not. The output is written only on success.
bool ImageFileFormatOf(const char* path, D3D9::ImageFileFormat& out) {
    const size_t length = path ? std::strlen(path) : 0;
    if (length < 5) return false;
    struct Ending {
        const char* text;
        D3D9::ImageFileFormat format;
    };
    static constexpr Ending kEndings[] = {{".jpg", D3D9::ImageFileFormat::Jpg},
                                          {".tga", D3D9::ImageFileFormat::Tga},
                                          {".png", D3D9::ImageFileFormat::Png},
                                          {".bmp", D3D9::ImageFileFormat::Bmp}};
    for (const Ending& e : kEndings) {
        if (QAR::EqualNoCase(path + length - 4, e.text)) {
            out = e.format;
            return true;
        }
    }
    return false;
}

bool RenderDevice::SaveRenderTargetToFile(int32_t index, const char* path) {
    D3D9::ImageFileFormat format = D3D9::ImageFileFormat::Bmp;
    // Null for a target of the surface kind, so neither the back buffer nor the main render target
    // made by SetupMainRenderTarget can be saved this way.
    ITexture* texture = GetRenderTargetTexture(index);
    if (!ImageFileFormatOf(path, format) || !texture || !m_device) return false;
    return ZQ_CHECK(D3D9::SaveTextureToFile(m_device, path, format, texture)) == Result::Ok;
}

void RenderDevice::MarkRenderTargetContentValid(int32_t index) {
    if (RenderTarget* target = GetRenderTarget(index)) target->MarkContentValid();
}

bool RenderDevice::HasValidRenderTargetContent(int32_t index) const {
    const RenderTarget* target = GetRenderTarget(index);
    // Both flags are needed: after a device loss the content flag may still be set while the
    // surfaces are already gone.
    return target && target->IsContentValid() && target->IsValid();
}

ITexture* RenderDevice::GetRenderTargetTexture(int32_t index) const {
    const RenderTarget* target = GetRenderTarget(index);
    return target && target->Desc().colourKind == TargetKind::Texture ? target->ColourTexture() : nullptr;
}

ITexture* RenderDevice::GetRenderTargetDepthTexture(int32_t index) const {
    const RenderTarget* target = GetRenderTarget(index);
    // Null for a depth surface. The main target therefore offers its depth as a texture only when
    // m_depthTextureFormat is something other than D24S8.
    return target && target->Desc().depthKind == TargetKind::Texture ? target->DepthTexture() : nullptr;
}

Format RenderDevice::GetRenderTargetFormat(int32_t index) const {
    const RenderTarget* target = GetRenderTarget(index);
    return target && target->Desc().colourKind != TargetKind::None ? target->Desc().colourFormat : Format::Unknown;
}

bool RenderDevice::GetRenderTargetSize(int32_t index, uint32_t& width, uint32_t& height) const {
    const RenderTarget* target = GetRenderTarget(index);
    // Both outputs are written even for a missing entry, so a caller that ignores the result reads
    // 0 x 0.
    width = target ? target->Desc().width : 0;
    height = target ? target->Desc().height : 0;
    return target != nullptr;
}

void RenderDevice::SetRenderTargetName(int32_t index, QAR::StrID name) {
    if (RenderTarget* target = GetRenderTarget(index)) target->SetName(name);
}

void RenderDevice::CreateBackBufferTarget() {
    ISurface* backBuffer = nullptr;
    // On failure the table keeps whatever entry 0 it had.
    if (!m_device || Failed(ZQ_CHECK(m_device->GetBackBuffer(backBuffer)))) return;
    RenderTargetDesc desc;
    desc.colourKind = TargetKind::Surface;
    desc.depthKind = TargetKind::None;
    // The back-buffer flag makes Create skip the colour half, and AdoptBackBuffer takes the
    // reference that GetBackBuffer returned.
    auto target = std::make_unique<RenderTarget>(desc, true);
    target->AdoptBackBuffer(backBuffer);
    if (m_targets.empty()) {
        m_targets.push_back(std::move(target));
    } else {
        // Replacing the entry in place keeps index 0 for the back buffer; the old target releases
        // its references as it is destroyed.
        m_targets[0] = std::move(target);
    }
    // After ReleaseTable the current index is -1, so a new table starts with the back buffer
    // bound.
    if (m_currentTarget != 0) {
        m_targets[0]->Activate();
        m_currentTarget = 0;
    }
}

// Every index held elsewhere is stale after this. Clearing the published size makes
// GetMainRenderTargetSize return false on the other threads.
void RenderDevice::ReleaseTable() {
    m_targets.clear();
    m_currentTarget = -1;
    m_mainRenderTarget = 0;
    m_mainTargetSize.store(0);
}

bool RenderDevice::GetMainRenderTargetSize(uint32_t& width, uint32_t& height) const {
    if (IsDeviceThread()) return GetRenderTargetSize(m_mainRenderTarget, width, height);
    // Both halves come from one atomic load, so width and height belong to the same setup. 1280 x
    // 720 is stored as 1280 in the high half and 720 in the low half.
    const uint64_t size = m_mainTargetSize.load();
    width = uint32_t(size >> 32);
    height = uint32_t(size);
    return size != 0;
}

void RenderDevice::PublishMainRenderTargetSize() {
    uint32_t width = 0, height = 0;
    (void)GetRenderTargetSize(m_mainRenderTarget, width, height);  // none: 0 x 0
    // The width is widened before the shift, because shifting a 32-bit value by 32 is undefined.
    m_mainTargetSize.store(uint64_t(width) << 32 | height);
}

// Example: setting -67 with a back buffer of 1080 gives (72360 - 50) / 100 = 723, plus 7 is 730,
// and clearing the low three bits leaves 728.
uint32_t RenderDevice::SceneSize(int32_t setting, uint32_t backBuffer, uint32_t limit) {
    int64_t size = setting;
    if (setting == 0) {
        size = backBuffer;
    } else if (setting < 0) {
        // p percent, rounded up to a multiple of 8; the product stays exact in 64 bits.
        size = ((-int64_t(setting) * backBuffer - 50) / 100 + 7) & ~int64_t(7);
    }
    // The upper bound is at least 1, since std::clamp needs its bounds in order. A tiny percentage
    // can come out as 0 (setting -1 of 10 pixels) and is raised to 1.
    return uint32_t(std::clamp<int64_t>(size, 1, std::max<uint32_t>(limit, 1)));
}

// Brings the main target in line with the current settings, and may be called again at any time on
// the device thread. It ends with the scene drawn either into entry 0 with a depth buffer of its
// own or into a separate target, and publishes the size in both cases.
void RenderDevice::SetupMainRenderTarget() {
    RenderTarget* entry0 = GetRenderTarget(0);
    if (!entry0 || !m_device) return;
    const int32_t widthSetting = Vars::zq_SceneWidth.Get();
    const int32_t heightSetting = Vars::zq_SceneHeight.Get();
    // The clamp keeps the setting on a row of the antialiasing table, 0 to 3.
    const uint32_t aa = uint32_t(std::clamp(Vars::zq_Antialiasing.Get(), 0, kAntialiasingLevels - 1));
    const uint32_t width = SceneSize(widthSetting, m_params.backBufferWidth, m_maxTextureSize);
    const uint32_t height = SceneSize(heightSetting, m_params.backBufferHeight, m_maxTextureSize);

    // This tests the settings, not the resulting sizes: a width set explicitly to the back
    // buffer's own width still gets a separate target.
    if (widthSetting == 0 && heightSetting == 0 && aa == 0) {
        // The scene is drawn straight into the back buffer, which then needs a depth buffer.
        if (m_mainRenderTarget > 0) ReleaseRenderTarget(m_mainRenderTarget);
        m_mainRenderTarget = 0;
        // A depth buffer from an earlier call is kept. It is missing at first, and again after the
        // scene had a target of its own.
        if (!entry0->DepthSurface()) {
            // D24S8 is made as a plain surface; another depth format is made as a texture, which
            // GetRenderTargetDepthTexture can hand out. The separate target below follows the same
            // rule.
            if (m_depthTextureFormat == Format::D24S8) {
                entry0->SetDepth(TargetKind::Surface, Format::D24S8);
            } else {
                entry0->SetDepth(TargetKind::Texture, m_depthTextureFormat);
            }
            // The back buffer may already be bound with its former depth, so the selection is
            // forced to bind the new one.
            if (m_currentTarget == 0) SelectRenderTarget(0, true);
        }
        PublishMainRenderTargetSize();
        return;
    }
    RenderTarget* main = m_mainRenderTarget > 0 ? GetRenderTarget(m_mainRenderTarget) : nullptr;
    // Surfaces cannot be resized, so a change of size or antialiasing means a new target. With
    // nothing changed the existing one stays, index included.
    if (main && (main->Desc().width != width || main->Desc().height != height || main->Desc().antialiasing != aa)) {
        ReleaseRenderTarget(m_mainRenderTarget);
        // Cleared before the new target is made, so the index never points at the released slot.
        m_mainRenderTarget = 0;
        main = nullptr;
    } else if (!main) {
        // The scene is leaving the back buffer, or an earlier creation failed. The back buffer's
        // depth is no longer needed, and the forced selection makes the device let go of it too.
        entry0->ReleaseDepth();
        if (m_currentTarget == 0) SelectRenderTarget(0, true);
    }
    if (!main) {
        RenderTargetDesc desc;
        desc.width = width;
        desc.height = height;
        desc.colourKind = TargetKind::Surface;
        desc.colourFormat = m_params.backBufferFormat;
        desc.depthKind = m_depthTextureFormat == Format::D24S8 ? TargetKind::Surface : TargetKind::Texture;
        desc.depthFormat = m_depthTextureFormat;
        desc.antialiasing = aa;
        desc.name = QAR::StrID("main_render_target");
        // A failed creation returns -1, which becomes 0: the main target is then the back buffer,
        // without depth, and the resource-failure flag is set. The next call tries again.
        m_mainRenderTarget = std::max(CreateRenderTarget(desc), 0);
    }
    PublishMainRenderTargetSize();
}

}  // namespace ZQ
