// Screenshots: the back buffer captured into files and memory, and accumulated stills and movies.
#include "ZQ/Effects/reScreenshot.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "Platform/D3D9/d3dImage.h"
#include "QAR/crDebug.h"
#include "QAR/crString.h"
#include "QAR/crTGA.h"
#include "QAR/fsFileSystem.h"
#include "ZQ/Device/reLog.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reRenderTargets.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Shader/reShader.h"
#include "ZQ/Shader/reShaderCache.h"

namespace ZQ {

using namespace D3D9;

const char kScreenshotEffectFile[] = "shaders/ZQ/ssprocess.fx";
const char kMovieTargetName[] = "Movie FP RT";
const char kScreenshotNameMessage[] = "Please specify one of *.png, *.tga or *.jpg for screenshot file name\n";
const char kInternalScreenshotFailed[] = "Internal screenshot failed";
const char kSaveSurfaceInMemoryFailed[] = "Save surface to file in memory";

namespace {

template <class T>
void ReleaseRef(T*& object) {
    if (object) (void)object->Release();
    object = nullptr;
}

// A TGA file stores at most this many pixels a side: a sum buffer wider or taller could never be
// written, so it is refused before its memory is asked for.
constexpr uint64_t kMaxTgaEdge = 0xFFFF;

constexpr int32_t kCopyPass = 0, kAddPass = 1, kScalePass = 2;

bool GpuMode() { return Vars::zq_UseGPUScreenshotAccumulation.Get() != 0; }

struct SumsDeleter {
    void operator()(uint32_t* sums) const { std::free(sums); }
};

// The accumulation effect's binder: the handles of "Tex" and "Factor".
class ScreenshotProcessingShaderData final : public IShaderData {
public:
    void Bind(Shader* shader) override {
        IEffect* effect = shader->GetEffect();
        tex = effect ? effect->GetParameterByName({}, "Tex") : EffectHandle{};
        factor = effect ? effect->GetParameterByName({}, "Factor") : EffectHandle{};
    }
    bool IsOwnedByShader() const override { return true; }

    EffectHandle tex, factor;
};

bool IsArgb(Format format) { return format == Format::A8R8G8B8 || format == Format::X8R8G8B8; }

// Sizes come from scripts; a negative one names no image.
bool ValidSize(int32_t width, int32_t height) {
    if (width >= 0 && height >= 0) return true;
    QAR_LOG_ERROR(QAR::Cat::ZQ, "Screenshot size %d x %d is invalid\n", width, height);
    return false;
}

// The size in MB a sum buffer would take, for its failure message.
int BufferMegabytes(uint64_t width, uint64_t height) {
    const long double mb = (long double)width * (long double)height * 3 * sizeof(uint32_t) / (1024.0L * 1024.0L);
    return mb > INT_MAX ? INT_MAX : int(mb);
}

// Reads a surface's rows through a lock: fn(row bytes, pitch, width, height). False, logged, when
// the lock fails.
template <class F>
bool WithPixels(ISurface* surface, F fn) {
    LockedRect locked;
    if (Failed(ZQ_CHECK(surface->LockRect(locked, nullptr, LockFlag::ReadOnly)))) return false;
    const SurfaceDesc d = surface->GetDesc();
    fn(static_cast<const uint8_t*>(locked.bits), size_t(locked.pitch), d.width, d.height);
    (void)surface->UnlockRect();  // a surface locked a moment ago unlocks
    return true;
}

// The surface in A8R8G8B8 or X8R8G8B8: itself, or its copy converted into convert (made when
// missing or of another size). Null, logged, on failure.
ISurface* AsArgb(IDevice* device, ISurface* surface, ISurface*& convert) {
    const SurfaceDesc d = surface->GetDesc();
    if (IsArgb(d.format)) return surface;
    if (convert && (convert->GetDesc().width != d.width || convert->GetDesc().height != d.height)) ReleaseRef(convert);
    if (!convert && Failed(ZQ_CHECK(device->CreateOffscreenPlainSurface(d.width, d.height, Format::A8R8G8B8,
                                                                        Pool::SystemMem, convert))))
        return nullptr;
    if (Failed(ZQ_CHECK(LoadSurfaceFromSurface(device, convert, surface)))) return nullptr;
    return convert;
}

// B, G, R, A rows into B, G, R rows, both top row first and without padding.
void ToBgr(const uint8_t* bgra, size_t pitch, uint32_t width, uint32_t height, uint8_t* bgr) {
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* src = bgra + y * pitch;
        for (uint32_t x = 0; x < width; ++x, src += 4, bgr += 3) std::memcpy(bgr, src, 3);
    }
}

// ---- the state a device keeps ------------------------------------------------------------------

class ScreenshotState final : public DeviceLostRestorer {
public:
    explicit ScreenshotState(RenderDevice& device) : DeviceLostRestorer(1), m_device(device) {}
    ~ScreenshotState() override {
        ReleaseGpu();
        ReleaseMovieTargets();
        ReleaseSampleSurfaces();
    }

    // The default-pool textures go with the device; a reset makes them again, empty: the samples
    // taken so far are gone with their content.
    void OnLostDevice() override {
        ReleaseRef(accumulation);
        ReleaseRef(copy);
        ReleaseRef(movieTexture);
    }
    bool OnResetDevice(int) override {
        bool ok = true;
        if (gpuMade) {
            ReleaseGpu();
            gpuSamples = 0;
            ok = MakeGpu();
        }
        if (movieMade) {
            ReleaseMovieTargets();
            ok = MakeMovieTargets() && ok;
        }
        return ok;
    }

    bool BackBufferSize(uint32_t& width, uint32_t& height) const {
        return m_device.GetRenderTargetSize(0, width, height) && width && height;
    }

    bool MakeGpu();
    void ReleaseGpu() {
        ReleaseRef(accumulation);
        ReleaseRef(copy);
        ReleaseRef(readBack);
        effect = nullptr;
        gpuMade = false;
    }
    bool MakeMovieTargets();
    void ReleaseMovieTargets() {
        if (movieTarget >= 0) m_device.ReleaseRenderTarget(movieTarget);
        movieTarget = -1;
        ReleaseRef(movieTexture);
        ReleaseRef(movieSurface);
        ReleaseRef(movieWideSurface);
        movieMade = false;
    }
    void ReleaseSampleSurfaces() {
        ReleaseRef(sampleSurface);
        ReleaseRef(sampleConverted);
    }
    // The capture surfaces are device objects: released here on the device thread, else left for
    // the frame set-up (a still often ends on the script thread).
    void FreeSums() {
        sums.reset();
        if (m_device.IsDeviceThread())
            ReleaseSampleSurfaces();
        else if (sampleSurface || sampleConverted)
            samplesReleaseWanted = true;
    }

    RenderDevice& m_device;
    // CPU stills: the sums of an image factor times the back buffer's size at the start.
    std::unique_ptr<uint32_t[], SumsDeleter> sums;
    uint32_t factor = 1, width = 0, height = 0;
    ISurface* sampleSurface = nullptr;
    ISurface* sampleConverted = nullptr;
    // GPU stills and movies.
    ITexture* accumulation = nullptr;
    ITexture* copy = nullptr;
    ISurface* readBack = nullptr;
    QAR::RCPtr<Shader> effect;
    bool gpuMade = false;
    bool gpuStarted = false;
    uint32_t gpuSamples = 0;  // frames summed since the last end
    // CPU movies.
    int32_t movieTarget = -1;
    ITexture* movieTexture = nullptr;
    ISurface* movieSurface = nullptr;
    ISurface* movieWideSurface = nullptr;
    bool movieMade = false;
    // Asked for by other threads, done by the device thread's frame set-up.
    bool setupWanted = false, releaseWanted = false, finishWanted = false, samplesReleaseWanted = false;
    std::string finishName;
    // The last memory copy.
    std::vector<uint8_t> captured;
    uint32_t capturedWidth = 0, capturedHeight = 0;
};

}  // namespace

bool ScreenshotState::MakeGpu() {
    if (gpuMade) return true;
    IDevice* device = m_device.GetDevice();
    uint32_t w = 0, h = 0;
    if (!device || !BackBufferSize(w, h)) return false;
    bool ok =
        Succeeded(ZQ_CHECK(
            device->CreateTexture(w, h, 1, Usage::RenderTarget, Format::A16B16G16R16F, Pool::Default, accumulation))) &&
        Succeeded(
            ZQ_CHECK(device->CreateTexture(w, h, 1, Usage::RenderTarget, Format::A8R8G8B8, Pool::Default, copy))) &&
        Succeeded(ZQ_CHECK(device->CreateOffscreenPlainSurface(w, h, Format::A8R8G8B8, Pool::SystemMem, readBack)));
    IShaderCache* cache = GetEngineShaderCache();
    QAR::RCPtr<Shader> shader;
    if (ok && cache && cache->GetShaderDefault(shader, QAR::StrID(kScreenshotEffectFile)) && shader->GetEffect()) {
        if (!dynamic_cast<ScreenshotProcessingShaderData*>(shader->GetShaderData()))
            shader->SetShaderData(new ScreenshotProcessingShaderData);
        effect = shader;
    } else if (ok) {
        QAR_LOG_ERROR(QAR::Cat::ZQ, "Accumulated screenshot error: no effect %s\n", kScreenshotEffectFile);
        ok = false;
    }
    if (!ok) {
        // A partly made set is worth nothing: the next movie begins from scratch.
        ReleaseGpu();
        return false;
    }
    gpuMade = true;
    return true;
}

bool ScreenshotState::MakeMovieTargets() {
    if (movieMade) return true;
    IDevice* device = m_device.GetDevice();
    uint32_t w = 0, h = 0;
    if (!device || !BackBufferSize(w, h)) return false;
    const Format format = m_device.GetRenderTargetFormat(0);
    if (movieTarget < 0) {
        // The table's entry names the movie's wide-colour target; it holds no memory itself.
        RenderTargetDesc desc;
        desc.width = w;
        desc.height = h;
        desc.colourKind = TargetKind::None;
        desc.colourFormat = Format::A16B16G16R16;
        desc.name = QAR::StrID(kMovieTargetName);
        movieTarget = m_device.CreateRenderTarget(desc);
    }
    const bool ok =
        movieTarget >= 0 &&
        Succeeded(ZQ_CHECK(device->CreateTexture(w, h, 1, Usage::RenderTarget, format, Pool::Default, movieTexture))) &&
        Succeeded(ZQ_CHECK(device->CreateOffscreenPlainSurface(w, h, format, Pool::SystemMem, movieSurface))) &&
        Succeeded(ZQ_CHECK(
            device->CreateOffscreenPlainSurface(w, h, Format::A16B16G16R16, Pool::SystemMem, movieWideSurface)));
    if (!ok) {
        ReleaseMovieTargets();
        return false;
    }
    movieMade = true;
    return true;
}

namespace {

// The one device's state, guarded by its device lock.
std::unique_ptr<ScreenshotState> g_state;

ScreenshotState& StateOf(RenderDevice& device) {
    if (!g_state || &g_state->m_device != &device) {
        g_state = std::make_unique<ScreenshotState>(device);
        device.AddTeardown(&ReleaseScreenshotState);  // its movie target is an entry of the table
    }
    return *g_state;
}

// The device's screenshot state under its device lock for a scope; empty without a device, or
// off the device thread when the scope is device work.
class LockedState {
public:
    explicit LockedState(bool deviceWork = false) : m_device(RenderDevice::Get()) {
        if (m_device && deviceWork && !m_device->IsDeviceThread()) m_device = nullptr;
        if (!m_device) return;
        m_device->DeviceLock().Enter();
        m_state = &StateOf(*m_device);
    }
    ~LockedState() {
        if (m_device) m_device->DeviceLock().Leave();
    }
    LockedState(const LockedState&) = delete;
    LockedState& operator=(const LockedState&) = delete;

    explicit operator bool() const { return m_state != nullptr; }
    ScreenshotState& operator*() const { return *m_state; }
    ScreenshotState* operator->() const { return m_state; }
    RenderDevice& Device() const { return *m_device; }

    // Device work asked for: true once when the flag was set.
    bool Take(bool ScreenshotState::*wanted) {
        if (!m_state || !(m_state->*wanted)) return false;
        m_state->*wanted = false;
        return true;
    }

private:
    RenderDevice* m_device;
    ScreenshotState* m_state = nullptr;
};

// Sets the flag of device work; on the device thread the work is done at once, elsewhere it waits
// for the frame set-up.
void AskDeviceWork(bool ScreenshotState::*wanted, void (*serve)()) {
    bool now = false;
    {
        LockedState s;
        if (!s) return;
        (*s).*wanted = true;
        now = s.Device().IsDeviceThread();
    }
    if (now) serve();
}

// Draws the full-screen quad into level 0 of target with the accumulation effect's pass, "Tex" the
// source and "Factor" the factor when given (above 0). The render target and depth buffer come back.
void DrawAccumulationPass(ScreenshotState& s, ITexture* target, ITexture* source, int32_t pass, float factor) {
    Shader* shader = s.effect.Get();
    IDevice* device = s.m_device.GetDevice();
    auto* data = shader ? dynamic_cast<ScreenshotProcessingShaderData*>(shader->GetShaderData()) : nullptr;
    ISurface *level = nullptr, *keptTarget = nullptr, *keptDepth = nullptr;
    if (!shader || !data || Failed(ZQ_CHECK(target->GetSurfaceLevel(0, level)))) return;
    (void)device->GetRenderTarget(0, keptTarget);  // none is fine: there is nothing to put back
    (void)device->GetDepthStencilSurface(keptDepth);
    if (Succeeded(ZQ_CHECK(device->SetRenderTarget(0, level))) && shader->BeginShader()) {
        (void)device->SetDepthStencilSurface(nullptr);  // null always binds
        IEffect* fx = shader->GetEffect();
        shader->SetTexture(source, data->tex);
        if (data->factor && factor > 0) (void)ZQ_CHECK(fx->SetFloat(data->factor, factor));
        shader->BeginPass(pass);
        shader->CommitChanges();
        s.m_device.DrawFullScreenQuad();
        shader->EndPass();
        // The effect would otherwise hold the texture alive past its release.
        shader->SetTexture(nullptr, data->tex);
        shader->EndShader();
    }
    if (keptTarget) (void)ZQ_CHECK(device->SetRenderTarget(0, keptTarget));
    (void)device->SetDepthStencilSurface(keptDepth);
    ReleaseRef(keptTarget);
    ReleaseRef(keptDepth);
    ReleaseRef(level);
}

void AddGpuSample(ScreenshotState& s) {
    if (!s.gpuMade) return;
    IDevice* device = s.m_device.GetDevice();
    ISurface *back = nullptr, *copyLevel = nullptr;
    const bool copied =
        Succeeded(ZQ_CHECK(device->GetBackBuffer(back))) &&
        Succeeded(ZQ_CHECK(s.copy->GetSurfaceLevel(0, copyLevel))) &&
        Succeeded(ZQ_CHECK(device->StretchRect(back, nullptr, copyLevel, nullptr, TextureFilter::Point)));
    ReleaseRef(copyLevel);
    ReleaseRef(back);
    if (!copied) return;
    DrawAccumulationPass(s, s.accumulation, s.copy, s.gpuSamples == 0 ? kCopyPass : kAddPass, 0.0f);
    ++s.gpuSamples;
}

void AddCpuSample(ScreenshotState& s, int32_t column, int32_t row) {
    if (!s.sums) return;
    if (column < 0 || row < 0 || uint32_t(column) >= s.factor || uint32_t(row) >= s.factor) {
        QAR_LOG_ERROR(QAR::Cat::ZQ, "Upsampled screenshot: sample %d, %d outside 0..%u ignored\n", column, row,
                      s.factor - 1);
        return;
    }
    uint32_t w = 0, h = 0;
    if (!s.BackBufferSize(w, h) || w != s.width || h != s.height) {
        QAR_LOG_ERROR(QAR::Cat::ZQ,
                      "Upsampled screenshot: a sample of %u x %u ignored, the screenshot began at %u x %u\n", w, h,
                      s.width, s.height);
        return;
    }
    IDevice* device = s.m_device.GetDevice();
    const Format format = s.m_device.GetRenderTargetFormat(0);
    if (s.sampleSurface && s.sampleSurface->GetDesc().format != format) ReleaseRef(s.sampleSurface);
    if (!s.sampleSurface &&
        Failed(ZQ_CHECK(device->CreateOffscreenPlainSurface(w, h, format, Pool::SystemMem, s.sampleSurface))))
        return;
    ISurface* shot = CaptureBackBuffer(s.sampleSurface, 0, 0);
    ISurface* argb = shot ? AsArgb(device, shot, s.sampleConverted) : nullptr;
    if (!argb) return;
    (void)WithPixels(argb, [&](const uint8_t* bgra, size_t pitch, uint32_t pw, uint32_t ph) {  // logged when it fails
        AccumulateSample(s.sums.get(), s.factor, bgra, pitch, std::min(pw, w), std::min(ph, h), uint32_t(column),
                         uint32_t(row));
    });
}

// Resolves the sums into a 24-bit TGA at name; the sums are freed first, whatever happens.
void WriteSums(ScreenshotState& s, const char* name, uint32_t block, uint32_t outWidth, uint32_t outHeight,
               uint32_t blockDivisor, uint32_t divisor) {
    std::unique_ptr<uint8_t[]> bgr(new (std::nothrow) uint8_t[size_t(outWidth) * outHeight * 3]);
    if (bgr)
        ResolveSums(s.sums.get(), s.width * s.factor, block, outWidth, outHeight, blockDivisor, divisor, bgr.get());
    s.FreeSums();
    if (!bgr) {
        QAR_LOG_ERROR(QAR::Cat::ZQ, "Upsampled screenshot error: Failed to allocate %d mb memory buffer!\n",
                      int(uint64_t(outWidth) * outHeight * 3 >> 20));
        return;
    }
    QAR_REPORT(QAR::SaveTGAFile(bgr.get(), name ? name : "", outWidth, outHeight, 24));
}

// The end of a GPU still: the sum scaled by one over the samples into the copy texture, read back
// and written into file as a 24-bit TGA.
void ScaleInto(ScreenshotState& s, uint32_t samples, QAR::IBlock* file) {
    IDevice* device = s.m_device.GetDevice();
    // The frame set-up calls this outside its scene; a scene already open is used as it is.
    const bool ownScene = Succeeded(device->BeginScene());
    if (s.effect->GetPassCount() > kScalePass)
        DrawAccumulationPass(s, s.copy, s.accumulation, kScalePass, 1.0f / float(samples));
    if (ownScene) (void)ZQ_CHECK(device->EndScene());
    ISurface* copyLevel = nullptr;
    const bool read = Succeeded(ZQ_CHECK(s.copy->GetSurfaceLevel(0, copyLevel))) &&
                      Succeeded(ZQ_CHECK(device->GetRenderTargetData(copyLevel, s.readBack)));
    ReleaseRef(copyLevel);
    if (!read) return;
    std::vector<uint8_t> bgr;
    uint32_t w = 0, h = 0;
    (void)WithPixels(s.readBack, [&](const uint8_t* bgra, size_t pitch, uint32_t pw, uint32_t ph) {  // logged
        w = pw;
        h = ph;
        bgr.resize(size_t(w) * h * 3);
        ToBgr(bgra, pitch, w, h, bgr.data());
    });
    if (!bgr.empty()) QAR_REPORT(QAR::WriteTGA(bgr.data(), file, w, h, 24));
}

}  // namespace

void ReleaseScreenshotState(RenderDevice& device) {
    QAR::ScopedLock hold(device.DeviceLock());
    if (g_state && &g_state->m_device == &device) g_state.reset();
}

// ---- capture ------------------------------------------------------------------------------------


Rect CentredCrop(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t width, uint32_t height) {
    Rect r{0, 0, int32_t(sourceWidth), int32_t(sourceHeight)};
    if (!width || !height) return r;
    if (uint64_t(width) * sourceHeight >= uint64_t(height) * sourceWidth) {
        const uint32_t kept = std::max<uint32_t>(uint32_t(uint64_t(height) * sourceWidth / width), 1);
        r.top = int32_t((sourceHeight - kept) / 2);
        r.bottom = r.top + int32_t(kept);
    } else {
        const uint32_t kept = std::max<uint32_t>(uint32_t(uint64_t(width) * sourceHeight / height), 1);
        r.left = int32_t((sourceWidth - kept) / 2);
        r.right = r.left + int32_t(kept);
    }
    return r;
}

ISurface* CaptureBackBuffer(ISurface* dest, uint32_t width, uint32_t height) {
    RenderDevice* rd = RenderDevice::Get();
    IDevice* device = rd ? rd->GetDevice() : nullptr;
    ISurface* back = nullptr;
    if (!device || Failed(ZQ_CHECK(device->GetBackBuffer(back)))) return nullptr;
    const SurfaceDesc desc = back->GetDesc();
    ISurface* source = back;
    if (desc.multisample != MultisampleType::None || width || height) {
        width = width ? width : desc.width;
        height = height ? height : desc.height;
        const Rect crop = CentredCrop(desc.width, desc.height, width, height);
        ISurface* scaled = nullptr;
        const bool ok = Succeeded(ZQ_CHECK(device->CreateRenderTarget(width, height, desc.format, MultisampleType::None,
                                                                      0, false, scaled))) &&
                        Succeeded(ZQ_CHECK(device->StretchRect(back, &crop, scaled, nullptr, TextureFilter::Linear)));
        ReleaseRef(back);
        if (!ok) {
            ReleaseRef(scaled);
            return nullptr;
        }
        source = scaled;
    } else {
        width = desc.width;
        height = desc.height;
    }
    ISurface* out = dest;
    if (!out &&
        Failed(ZQ_CHECK(device->CreateOffscreenPlainSurface(width, height, desc.format, Pool::SystemMem, out)))) {
        ReleaseRef(source);
        return nullptr;
    }
    if (Failed(ZQ_CHECK(device->GetRenderTargetData(source, out)))) {
        if (out != dest) ReleaseRef(out);
        out = nullptr;
    }
    ReleaseRef(source);
    return out;
}

// ---- files and memory ---------------------------------------------------------------------------

void SaveScreenshot(int32_t width, int32_t height, const char* name) {
    ImageFileFormat format = ImageFileFormat::Bmp;
    if (!ImageFileFormatOf(name, format)) {
        QAR_LOG_ERROR(QAR::Cat::ZQ, "%s", kScreenshotNameMessage);
        return;
    }
    if (format == ImageFileFormat::Jpg) {
        QAR_REPORT(InternalScreenshot(width, height, name));
        return;
    }
    RenderDevice* rd = RenderDevice::Get();
    if (!rd || !ValidSize(width, height)) return;
    ISurface* shot = CaptureBackBuffer(nullptr, uint32_t(width), uint32_t(height));
    if (!shot) return;
    (void)ZQ_CHECK(SaveSurfaceToFile(rd->GetDevice(), NativeFilePath(name).c_str(), format, shot));  // logged by the check
    ReleaseRef(shot);
}

QAR::ErrorCat InternalScreenshot(int32_t width, int32_t height, const char* name) {
    name = name ? name : "";
    RenderDevice* rd = RenderDevice::Get();
    ISurface* ss =
        rd && ValidSize(width, height) ? CaptureBackBuffer(nullptr, uint32_t(width), uint32_t(height)) : nullptr;
    if (!ss) return QAR::RaiseError(kInternalScreenshotFailed, "%s", name);
    std::vector<uint8_t> encoded;
    const Result saved = ZQ_CHECK(SaveSurfaceToFileInMemory(rd->GetDevice(), encoded, ImageFileFormat::Jpg, ss));
    ReleaseRef(ss);
    if (Failed(saved)) return QAR::RaiseError(kSaveSurfaceInMemoryFailed, "%s", name);
    QAR::RCPtr<QAR::IBlock> file;
    QAR_CHECK(QAR::FSOpen(file, name, QAR::OpenNewFile));
    QAR_CHECK(file->SetSize(uint32_t(encoded.size())));
    QAR_CHECK(file->Write(0, encoded.data(), uint32_t(encoded.size())));
    return nullptr;
}

void ScreenshotToMemory() {
    LockedState s(true);
    if (!s) return;
    ISurface* shot = CaptureBackBuffer(nullptr, 0, 0);
    ISurface* converted = nullptr;
    ISurface* argb = shot ? AsArgb(s.Device().GetDevice(), shot, converted) : nullptr;
    if (argb) {
        (void)WithPixels(argb, [&](const uint8_t* bgra, size_t pitch, uint32_t w, uint32_t h) {  // logged when it fails
            std::vector<uint8_t> pixels(size_t(w) * h * 4);
            for (uint32_t y = 0; y < h; ++y)
                std::memcpy(pixels.data() + size_t(y) * w * 4, bgra + y * pitch, size_t(w) * 4);
            s->captured.swap(pixels);
            s->capturedWidth = w;
            s->capturedHeight = h;
        });
    }
    ReleaseRef(converted);
    ReleaseRef(shot);
}

bool GetCapturedScreenshot(std::vector<uint8_t>& pixels, uint32_t& width, uint32_t& height) {
    LockedState s;
    if (!s || s->captured.empty()) return false;
    pixels = s->captured;
    width = s->capturedWidth;
    height = s->capturedHeight;
    return true;
}

// ---- accumulation ---------------------------------------------------------------------------------

void AccumulateSample(uint32_t* sums, uint32_t factor, const uint8_t* bgra, size_t pitch, uint32_t width,
                      uint32_t height, uint32_t column, uint32_t row) {
    const size_t sumRow = size_t(width) * factor * 3, step = size_t(factor) * 3;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* src = bgra + y * pitch;
        uint32_t* dst = sums + (size_t(y) * factor + row) * sumRow + size_t(column) * 3;
        for (uint32_t x = 0; x < width; ++x, src += 4, dst += step) {
            dst[0] += src[0];
            dst[1] += src[1];
            dst[2] += src[2];
        }
    }
}

void ResolveSums(const uint32_t* sums, uint32_t sumWidth, uint32_t block, uint32_t outWidth, uint32_t outHeight,
                 uint32_t blockDivisor, uint32_t divisor, uint8_t* bgr) {
    const uint64_t total = uint64_t(std::max(blockDivisor, 1u)) * std::max(divisor, 1u);
    for (uint32_t y = 0; y < outHeight; ++y) {
        for (uint32_t x = 0; x < outWidth; ++x, bgr += 3) {
            uint64_t sum[3] = {0, 0, 0};
            for (uint32_t by = 0; by < block; ++by) {
                const uint32_t* p = sums + ((size_t(y) * block + by) * sumWidth + size_t(x) * block) * 3;
                for (uint32_t bx = 0; bx < block; ++bx, p += 3) {
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                }
            }
            // Divided once by the product: the same as one division after the other.
            for (int c = 0; c < 3; ++c) bgr[c] = uint8_t(std::min<uint64_t>(sum[c] / total, 255));
        }
    }
}

void BeginUpsampledScreenshot(int32_t factor) {
    LockedState s;
    if (!s) return;
    s->FreeSums();
    s->factor = uint32_t(std::max(factor, 1));
    if (GpuMode()) {
        s->gpuStarted = true;
        s->gpuSamples = 0;
        return;
    }
    uint32_t w = 0, h = 0;
    if (!s->BackBufferSize(w, h)) return;
    const uint64_t sumWidth = uint64_t(w) * s->factor, sumHeight = uint64_t(h) * s->factor;
    void* memory = nullptr;
    if (sumWidth <= kMaxTgaEdge && sumHeight <= kMaxTgaEdge)
        memory = std::calloc(sumWidth * sumHeight * 3, sizeof(uint32_t));
    if (!memory) {
        QAR_LOG_ERROR(QAR::Cat::ZQ, "Upsampled screenshot error: Failed to allocate %d mb memory buffer!\n",
                      BufferMegabytes(sumWidth, sumHeight));
        return;
    }
    s->sums.reset(static_cast<uint32_t*>(memory));
    s->width = w;
    s->height = h;
}

void AddUpsampledScreenshotSample(int32_t column, int32_t row) {
    LockedState s(true);
    if (!s) {
        QAR_LOG_ERROR(QAR::Cat::ZQ, "Upsampled screenshot: a sample is taken on the device thread only\n");
        return;
    }
    if (GpuMode())
        AddGpuSample(*s);
    else
        AddCpuSample(*s, column, row);
}

void EndUpsampledScreenshot(const char* name, int32_t count, int32_t divisor) {
    LockedState s;
    if (!s || GpuMode() || !s->sums) return;
    const uint32_t d = uint32_t(std::max(divisor, 1));
    if (count > 1)
        WriteSums(*s, name, s->factor, s->width, s->height, uint32_t(count), d);
    else
        WriteSums(*s, name, 1, s->width * s->factor, s->height * s->factor, 1, d);
}

void EndAAMotionBlurScreenshot(const char* name, int32_t divisor) {
    if (GpuMode()) {
        {
            LockedState s;
            if (!s) return;
            s->finishName = name ? name : "";
        }
        AskDeviceWork(&ScreenshotState::finishWanted, ServeScreenshotFinish);
        return;
    }
    LockedState s;
    if (s && s->sums) WriteSums(*s, name, s->factor, s->width, s->height, 1, uint32_t(std::max(divisor, 1)));
}

void BeginAAMotionBlurMovie() { AskDeviceWork(&ScreenshotState::setupWanted, ServeMovieSetup); }

void EndAAMotionBlurMovie() { AskDeviceWork(&ScreenshotState::releaseWanted, ServeMovieRelease); }

bool IsScreenshotBusy() {
    LockedState s;
    if (!s) return false;
    if (GpuMode()) return s->gpuStarted || s->gpuSamples > 0;
    return bool(s->sums);
}

// ---- the device thread's share ----------------------------------------------------------------

void ServeMovieSetup() {
    LockedState s(true);
    if (!s.Take(&ScreenshotState::setupWanted)) return;
    if (GpuMode())
        (void)s->MakeGpu();  // failures are logged; samples then do nothing
    else
        (void)s->MakeMovieTargets();
}

void ServeMovieRelease() {
    LockedState s(true);
    // A still that ended on another thread left its capture surfaces; a still begun since makes
    // them again at its next sample.
    if (s.Take(&ScreenshotState::samplesReleaseWanted)) s->ReleaseSampleSurfaces();
    if (!s.Take(&ScreenshotState::releaseWanted)) return;
    if (GpuMode()) {
        s->ReleaseGpu();
        // Without its textures no still can end: it is not left looking busy.
        s->gpuStarted = false;
        s->gpuSamples = 0;
    } else {
        s->ReleaseMovieTargets();
        s->FreeSums();
    }
}

void ServeScreenshotFinish() {
    LockedState s(true);
    if (!s.Take(&ScreenshotState::finishWanted)) return;
    const std::string name = std::move(s->finishName);
    const uint32_t samples = s->gpuSamples;
    // Whatever follows, the still is over: a failed end must not leave it busy for ever.
    s->gpuSamples = 0;
    s->gpuStarted = false;
    if (!s->gpuMade) return;
    if (samples == 0) {
        QAR_LOG_ERROR(QAR::Cat::ZQ, "Accumulated screenshot %s: no samples were taken, nothing is written\n",
                      name.c_str());
        return;
    }
    QAR::RCPtr<QAR::IBlock> file;
    if (QAR::ErrorCat err = QAR::FSOpen(file, name.c_str(), QAR::OpenNewFile)) {
        (void)QAR::TraceError(err, __FILE__, __LINE__);  // traced: the end has no caller to take it
        return;
    }
    ScaleInto(*s, samples, file.Get());
}

ScreenshotResources GetScreenshotResources() {
    LockedState s;
    if (!s) return {};
    return {s->accumulation, s->copy, s->readBack, s->movieTarget, s->gpuSamples, bool(s->sums)};
}

}  // namespace ZQ
