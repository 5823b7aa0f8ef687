// The front every device back end shares: it holds the device's rules (the device thread, locks,
// sizes and formats against the adapter, scenes, draws, loss and reset), its values and bindings,
// the counts and the log of draws, and the controls a test uses to lose the device or make a call
// fail. A back end derives from it and only stores bytes and carries out clears, copies, draws and
// presents.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/D3D9/d3dDevice.h"
#include "Platform/D3D9/d3dResources.h"
#include "Platform/D3D9/d3dStates.h"

namespace D3D9 {

struct DeviceCounters {
    uint64_t draws = 0;
    uint64_t primitives = 0;  // times instances
    uint64_t vertices = 0;    // times instances
    uint64_t stateChanges = 0;
    uint64_t creates = 0;
    uint64_t locks = 0;
    uint64_t clears = 0;
    uint64_t presents = 0;
    uint64_t resets = 0;
    uint64_t refusals = 0;    // calls answered with an error for breaking a rule
    uint64_t violations = 0;  // calls off the device thread, releases below zero
    uint64_t liveObjects = 0;
    uint64_t videoBytes = 0;
};

// One state set since the previous draw. Texture and shader changes carry the object's id (0 none).
struct StateChange {
    enum class Kind : uint8_t { Render, Sampler, Stage, Texture, VertexShader, PixelShader };
    Kind kind;
    uint32_t slot;  // sampler or stage; 0 otherwise
    uint32_t state;
    uint32_t value;
    bool operator==(const StateChange&) const = default;
};

struct StreamRecord {
    uint32_t stream = 0;
    uint32_t buffer = 0;  // object id
    uint32_t offset = 0;
    uint32_t stride = 0;
    uint32_t frequency = 1;
};

enum class DrawKind : uint8_t { Primitive, IndexedPrimitive, PrimitiveFromMemory };

// What one draw saw, kept while the log is on.
struct DrawRecord {
    DrawKind kind = DrawKind::Primitive;
    PrimitiveType type = PrimitiveType::TriangleList;
    int32_t baseVertex = 0;
    uint32_t minIndex = 0, numVertices = 0, startIndex = 0, primitiveCount = 0;
    uint32_t instances = 1;
    // What each instance reads: the renderer gives an instanced run its counts multiplied by the
    // run's length (stream 0's frequency), so each instance draws its share; counts that do not
    // divide by the run are each instance's own.
    uint32_t instancePrimitives = 0, instanceVertices = 0;
    uint32_t declaration = 0;  // object ids; 0 none
    uint32_t indexBuffer = 0;
    std::vector<StreamRecord> streams;  // the streams the declaration reads
    uint32_t targets[kMaxRenderTargets] = {};
    uint32_t depthStencil = 0;
    std::vector<StateChange> changes;
};

// One StretchRect carried out while the log is on: the surfaces' ids, the filter, and how many
// draws the log held before it, which places the copy among the draws.
struct CopyRecord {
    uint32_t source = 0, dest = 0;
    TextureFilter filter = TextureFilter::None;
    size_t drawsBefore = 0;
};

// The vertices of a draw from memory: the front has sized them (vertices times stride) before the
// back end reads a byte.
struct MemoryVertices {
    const void* data = nullptr;
    uint32_t stride = 0;
    uint64_t bytes = 0;
};

// The controls and records of a device, for tests and diagnostics; the renderer never needs them.
class IDeviceControl {
public:
    // The device is lost: TestCooperativeLevel answers DeviceNotReset, Present DeviceLost, until a
    // Reset succeeds.
    virtual void LoseDevice() = 0;
    // Answers the next TestCooperativeLevel calls give, in order, before the device's own. A loss
    // answer also loses the device.
    virtual void ScriptCooperativeLevel(Result answer) = 0;
    // The next Reset that passes the rules answers this instead (and leaves the device lost).
    virtual void SetNextResetResult(Result result) = 0;
    // The device reports stereo presentation as active (no back end has a stereo driver).
    virtual void SetStereoActive(bool on) = 0;
    // The n-th create (1: the next) or lock from now fails with the result; 0 switches it off.
    virtual void FailNthCreate(uint32_t n, Result result) = 0;
    virtual void FailNthLock(uint32_t n, Result result) = 0;
    // Draw records, state changes and copies are kept while the log is on.
    virtual void SetLogging(bool on) = 0;
    // Messages (refusals, violations, live objects at the device's end) also go here.
    virtual void SetLogSink(std::function<void(const std::string&)> sink) = 0;
    virtual DeviceCounters Counters() const = 0;
    virtual const std::vector<DrawRecord>& Draws() const = 0;
    virtual const std::vector<CopyRecord>& Copies() const = 0;
    // Empties the draws and the copies.
    virtual void ClearDraws() = 0;
    virtual std::vector<std::string> Messages() const = 0;
    // The back end's name, which labels its messages in a log ("Recording device", "OpenGL device").
    virtual const char* BackEndName() const = 0;
    // The id the records use for an object of this device (0 for null or a foreign object).
    virtual uint32_t IdOf(const IObject* object) const = 0;

protected:
    ~IDeviceControl() = default;
};

// The control side of a device made by this layer; null for null.
IDeviceControl* DeviceControl(IDevice* device);

// The vertices (or indices) a draw of the type reads for its primitives.
uint64_t VerticesFor(PrimitiveType type, uint64_t primitives);

class CDeviceFront : public TObject<IDevice>, public IDeviceControl {
public:
    ~CDeviceFront() override;

    // IDevice.
    Result TestCooperativeLevel() override;
    Result Reset(const PresentParams& params) override;
    Result Present() override;
    Result GetDeviceCaps(Caps& out) const override;
    Result GetDisplayMode(DisplayMode& out) const override;
    uint32_t GetAvailableTextureMem() const override;
    Result EvictManagedResources() override;
    Result GetBackBuffer(ISurface*& out) override;
    bool IsStereoActive() const override { return m_stereo; }
    Result CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, Format format, Pool pool,
                         ITexture*& out) override;
    Result CreateCubeTexture(uint32_t edge, uint32_t levels, uint32_t usage, Format format, Pool pool,
                             ICubeTexture*& out) override;
    Result CreateVertexBuffer(uint32_t length, uint32_t usage, Pool pool, IVertexBuffer*& out) override;
    Result CreateIndexBuffer(uint32_t length, uint32_t usage, Format format, Pool pool, IIndexBuffer*& out) override;
    Result CreateRenderTarget(uint32_t width, uint32_t height, Format format, MultisampleType multisample,
                              uint32_t quality, bool lockable, ISurface*& out) override;
    Result CreateDepthStencilSurface(uint32_t width, uint32_t height, Format format, MultisampleType multisample,
                                     uint32_t quality, bool discard, ISurface*& out) override;
    Result CreateOffscreenPlainSurface(uint32_t width, uint32_t height, Format format, Pool pool,
                                       ISurface*& out) override;
    Result CreateVertexDeclaration(const VertexElement* elements, IVertexDeclaration*& out) override;
    Result CreateStateBlock(StateBlockType type, IStateBlock*& out) override;
    Result CreateVertexShader(const void* code, size_t size, IShader*& out) override;
    Result CreatePixelShader(const void* code, size_t size, IShader*& out) override;
    Result UpdateSurface(ISurface* source, const Rect* sourceRect, ISurface* dest, int32_t destX,
                         int32_t destY) override;
    Result GetRenderTargetData(ISurface* renderTarget, ISurface* dest) override;
    Result StretchRect(ISurface* source, const Rect* sourceRect, ISurface* dest, const Rect* destRect,
                       TextureFilter filter) override;
    Result SetRenderTarget(uint32_t index, ISurface* target) override;
    Result GetRenderTarget(uint32_t index, ISurface*& out) override;
    Result SetDepthStencilSurface(ISurface* surface) override;
    Result GetDepthStencilSurface(ISurface*& out) override;
    Result BeginScene() override;
    Result EndScene() override;
    Result Clear(uint32_t count, const Rect* rects, uint32_t flags, uint32_t colour, float z,
                 uint32_t stencil) override;
    Result SetRenderState(RenderState state, uint32_t value) override;
    Result GetRenderState(RenderState state, uint32_t& out) const override;
    Result SetSamplerState(uint32_t sampler, SamplerState state, uint32_t value) override;
    Result GetSamplerState(uint32_t sampler, SamplerState state, uint32_t& out) const override;
    Result SetTextureStageState(uint32_t stage, TextureStageState state, uint32_t value) override;
    Result GetTextureStageState(uint32_t stage, TextureStageState state, uint32_t& out) const override;
    Result SetTransform(TransformState which, const Matrix& m) override;
    Result GetTransform(TransformState which, Matrix& out) const override;
    Result SetViewport(const Viewport& viewport) override;
    Result GetViewport(Viewport& out) const override;
    Result SetScissorRect(const Rect& rect) override;
    Result SetClipPlane(uint32_t index, const float plane[4]) override;
    Result SetTexture(uint32_t sampler, IBaseTexture* texture) override;
    Result SetVertexShader(IShader* shader) override;
    Result SetPixelShader(IShader* shader) override;
    Result SetVertexShaderConstantF(uint32_t start, const float* data, uint32_t count) override;
    Result SetPixelShaderConstantF(uint32_t start, const float* data, uint32_t count) override;
    Result SetVertexDeclaration(IVertexDeclaration* declaration) override;
    Result SetStreamSource(uint32_t stream, IVertexBuffer* buffer, uint32_t offset, uint32_t stride) override;
    Result SetStreamSourceFreq(uint32_t stream, uint32_t setting) override;
    Result SetIndices(IIndexBuffer* buffer) override;
    Result DrawPrimitive(PrimitiveType type, uint32_t startVertex, uint32_t primitiveCount) override;
    Result DrawIndexedPrimitive(PrimitiveType type, int32_t baseVertex, uint32_t minIndex, uint32_t numVertices,
                                uint32_t startIndex, uint32_t primitiveCount) override;
    Result DrawPrimitiveUP(PrimitiveType type, uint32_t primitiveCount, const void* vertices, uint32_t stride) override;

    // IDeviceControl.
    void LoseDevice() override;
    void ScriptCooperativeLevel(Result answer) override;
    void SetNextResetResult(Result result) override;
    void SetStereoActive(bool on) override { m_stereo = on; }
    void FailNthCreate(uint32_t n, Result result) override;
    void FailNthLock(uint32_t n, Result result) override;
    void SetLogging(bool on) override { m_logging = on; }
    void SetLogSink(std::function<void(const std::string&)> sink) override;
    DeviceCounters Counters() const override;
    const std::vector<DrawRecord>& Draws() const override { return m_draws; }
    const std::vector<CopyRecord>& Copies() const override { return m_copies; }
    void ClearDraws() override {
        m_draws.clear();
        m_copies.clear();
    }
    std::vector<std::string> Messages() const override;
    uint32_t IdOf(const IObject* object) const override;

    // What every adapter's CreateDevice does: a Hal device of a non-zero size (the display's format
    // for an unknown one) is made by make and opened; one that fails to open is released again.
    static Result CreateAndOpen(DeviceType type, const PresentParams& params, Format displayFormat,
                                const std::function<CDeviceFront*(const PresentParams&)>& make, IDevice*& out);

    // For the device's objects.
    bool OnDeviceThread() const { return std::this_thread::get_id() == m_thread; }
    // Counts a call off the device thread and answers InvalidCall.
    Result Violation(const char* call) const;
    // Answers InvalidCall (or the given result) for a call that breaks a rule, with the reason.
    Result Refuse(const char* call, const std::string& why, Result result = Result::InvalidCall);
    Result LockImage(CSurface& surface, LockedRect& out, const Rect* rect, uint32_t flags);
    Result UnlockImage(CSurface& surface);
    Result LockBuffer(CObjectCore& buffer, BufferData& data, uint32_t offset, uint32_t size, void*& out,
                      uint32_t flags);
    Result UnlockBuffer(CObjectCore& buffer, BufferData& data);
    // The object's count reached zero: unbind it, give back its budget and keep its shell a while so
    // that a release too many is seen. Called on the device thread.
    void Destroy(CObjectCore& object);
    // A release of an object whose count is already zero.
    void ReleaseBelowZero(const CObjectCore& object);
    uint32_t NextId() { return ++m_lastId; }
    const DeviceValues& Values() const { return m_values; }
    DeviceValues& MutableValues() { return m_values; }

protected:
    // What is bound: targets, textures by sampler slot, geometry and shaders.
    struct Binding {
        CSurface* targets[kMaxRenderTargets] = {};
        CSurface* depth = nullptr;
        IBaseTexture* textures[kSamplerSlots] = {};
        CVertexDeclaration* declaration = nullptr;
        CVertexBuffer* streams[kMaxStreams] = {};
        uint32_t offsets[kMaxStreams] = {};
        uint32_t strides[kMaxStreams] = {};
        CIndexBuffer* indices = nullptr;
        CShader* vertexShader = nullptr;
        CShader* pixelShader = nullptr;
    };

    // adapter is counted by the device for its life.
    CDeviceFront(IAdapter& adapter, const PresentParams& params);
    // Makes the back buffer and the automatic depth surface; false when that fails.
    Result Start();
    // The back end's own start before Start.
    virtual Result Open() { return Start(); }

    // Back-end work. The images and buffers have their sizes; the back end gives them their bytes.
    virtual Result AllocateImage(CSurface& surface) = 0;
    virtual Result AllocateBuffer(BufferData& buffer) = 0;
    // An object dies or its device ends: the back end lets go of what it made for it.
    virtual void OnRelease(CObjectCore&) {}
    // A lock is about to hand out the surface's bytes (the back end may fetch what the GPU drew);
    // the unlock that ends it (the surface's lockArea and lockFlags say what was locked).
    virtual void OnLockImage(CSurface&) {}
    virtual void OnUnlockImage(CSurface&) {}
    virtual void OnUnlockBuffer(BufferData&) {}
    // What a buffer lock hands out for the bytes from offset on, the front having checked the range
    // against the buffer's size: the copy in memory, or storage of the back end's own mapped whole
    // for the first of nested locks; null when there is none.
    virtual uint8_t* OnLockBuffer(BufferData& buffer, uint32_t offset, uint32_t) {
        return buffer.bytes ? buffer.bytes.get() + offset : nullptr;
    }
    // Fill area of target (in its bounds) with the colour, or the depth and stencil (flags say which).
    virtual void ClearColour(CSurface& target, const Rect& area, uint32_t colour) = 0;
    virtual void ClearDepth(CSurface& surface, const Rect& area, uint32_t flags, float z, uint32_t stencil) = 0;
    // Copies between rectangles checked to lie in both surfaces, of the same format.
    virtual void Copy(CSurface& source, const Rect& from, CSurface& dest, int32_t x, int32_t y) = 0;
    virtual void Stretch(CSurface& source, const Rect& from, CSurface& dest, const Rect& to, TextureFilter filter) = 0;
    // A draw the front has checked; memory is set for a draw from memory.
    virtual void Draw(const DrawRecord& draw, const MemoryVertices* memory) = 0;
    // Whether the surface has an image a clear can reach (formats without memory have none).
    virtual bool HasImage(const CSurface& surface) const { return surface.bytes != nullptr; }
    const Binding& Bound() const { return m_bound; }
    const PresentParams& Params() const { return m_params; }
    const Caps& DeviceCaps() const { return m_caps; }
    IAdapter& Adapter() const { return m_adapter; }
    // A fault of the back end's own (a GL error), counted and logged as a violation.
    void BackEndViolation(const std::string& what) const;
    virtual void Show() = 0;

private:
    enum class Loss : uint8_t { None, Lost };

    Result CheckCall(const char* call);
    Result CheckCreate(const char* call, uint32_t width, uint32_t height, uint32_t usage, Format format, Pool pool,
                       ResourceType type);
    Result FailCreateNow(const char* call);
    Result FailLockNow(const char* call);
    Result CheckMultisample(const char* call, Format format, MultisampleType multisample, uint32_t quality);
    Result CheckDraw(const char* call, PrimitiveType type, uint32_t primitiveCount);
    Result MakeShader(const char* call, bool pixel, const void* code, size_t size, IShader*& out);
    Result SetConstants(const char* call, std::array<float, 4>* registers, uint32_t limit, uint32_t start,
                        const float* data, uint32_t count);
    Result AdmitImage(CSurface& surface, CObjectCore& owner);
    Result AdmitBytes(uint64_t bytes, const char* call);
    template <class T>
    T* Register(std::unique_ptr<T> object);
    Result MakeTexture(CTextureBase& texture, CObjectCore& core, uint32_t width, uint32_t height, uint32_t levels,
                       uint32_t usage, Format format, Pool pool, const char* call);
    Result MakeSurface(const char* call, const SurfaceDesc& desc, bool lockable, ISurface*& out,
                       CSurfaceObject** made = nullptr);
    Result MakeBuffer(const char* call, const BufferDesc& desc, CObjectCore*& out);
    void Unbind(CObjectCore& object);
    void ResetValues();
    void Change(StateChange::Kind kind, uint32_t slot, uint32_t state, uint32_t value);
    Result CheckStreams(const char* call, uint32_t vertexEnd, uint32_t instances, std::vector<StreamRecord>* out);
    void Record(DrawRecord& draw, const MemoryVertices* memory = nullptr);
    uint32_t Instances() const;
    void Log(const std::string& line) const;
    void LogLiveObjects();
    void Shutdown();
    void DropStorage(CObjectCore& object);
    Rect ClearArea(const CSurface& target, const Rect* rect) const;

    IAdapter& m_adapter;
    Caps m_caps;
    const std::thread::id m_thread;
    PresentParams m_params;
    DeviceValues m_values;
    Binding m_bound;
    CSurfaceObject* m_backBuffer = nullptr;
    CSurfaceObject* m_autoDepth = nullptr;
    bool m_inScene = false;
    Loss m_loss = Loss::None;
    std::deque<Result> m_scriptedLevels;
    Result m_nextReset = Result::Ok;
    uint64_t m_createCalls = 0, m_failCreateAt = 0, m_lockCalls = 0, m_failLockAt = 0;
    Result m_createFailure = Result::Ok, m_lockFailure = Result::Ok;
    bool m_logging = false;
    bool m_stereo = false;
    std::vector<StateChange> m_pending;
    std::vector<DrawRecord> m_draws;
    std::vector<CopyRecord> m_copies;
    DeviceCounters m_counters;
    mutable std::atomic<uint64_t> m_violations{0};
    uint64_t m_budget = 0;
    uint32_t m_lastId = 0;
    std::vector<CObjectCore*> m_live;
    std::deque<std::unique_ptr<CObjectCore>> m_released;
    mutable std::mutex m_logMutex;
    mutable std::deque<std::string> m_messages;
    std::function<void(const std::string&)> m_sink;
};

}  // namespace D3D9
