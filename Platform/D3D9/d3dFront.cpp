// The shared front of the device back ends: rules, values, bindings, counts and logs.
#include "Platform/D3D9/d3dFront.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "Platform/D3D9/d3dFormat.h"

namespace D3D9 {

namespace {
// Released objects keep their shell this long, so that a release too many finds a dead object
// instead of freed memory.
constexpr size_t kReleasedShells = 1024;
// Log drops the oldest line once more than this many are kept, so a long run cannot grow the list
// without bound.
constexpr size_t kMessageLimit = 4096;

// Formats like printf into a fixed buffer, so a result longer than 255 characters is cut, not
// overrun. Arguments pass through C varargs: strings must be given as c_str(), and 64-bit values
// must be cast to match the format.
template <class... Args>
std::string Text(const char* format, Args... args) {
    char text[256];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// Refuses empty and inverted rectangles as well as those that stick out. The sign tests come
// first: with left at least 0 and right greater than left, the casts to unsigned cannot turn a
// negative edge into a huge one.
bool InsideOf(const Rect& r, uint32_t width, uint32_t height) {
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && uint32_t(r.right) <= width &&
           uint32_t(r.bottom) <= height;
}

Rect Whole(const CSurface& s) { return Rect{0, 0, int32_t(s.desc.width), int32_t(s.desc.height)}; }

// A rectangle of a block-compressed surface covers whole 4 x 4 blocks: its edges lie on the grid or
// on the surface's own edge (levels smaller than a block).
bool OnBlockGrid(const CSurface& s, const Rect& r) {
    // Formats without blocks have no grid to keep to, so any rectangle passes.
    if (!DescribeFormat(s.desc.format).compressed) return true;
    // On a surface 10 pixels wide the edges 0, 4, 8 and 10 pass and 6 does not. On a 2 x 2 mip
    // level the full rectangle passes because 2 is the surface's own edge.
    auto onGrid = [](int32_t v, uint32_t edge) { return v % 4 == 0 || uint32_t(v) == edge; };
    return onGrid(r.left, s.desc.width) && onGrid(r.top, s.desc.height) && onGrid(r.right, s.desc.width) &&
           onGrid(r.bottom, s.desc.height);
}

// Rectangles that do not meet give an inverted or empty result, not an error, so callers must test
// left < right and top < bottom before they use it.
Rect Intersect(const Rect& a, const Rect& b) {
    return Rect{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
}

// The range VerticesFor can answer for; CheckDraw turns other values away before a vertex count is
// taken from them.
bool KnownPrimitive(PrimitiveType type) { return uint32_t(type) >= 1 && uint32_t(type) <= 6; }

// Each instance's share of a draw's counts (see DrawRecord). An indexed draw is taken as the
// renderer's multiplied form only when both its counts divide by the run.
void ShareRun(DrawRecord& draw) {
    // With a run of 10, an indexed draw of 20 primitives and 40 vertices is read as multiplied: 2
    // primitives and 4 vertices for each instance. With 25 primitives the division fails, so the
    // counts are taken as those of one instance and Record multiplies them by 10.
    const uint32_t run = draw.instances;
    const bool multiplied = run > 1 && draw.primitiveCount % run == 0 &&
                            (draw.kind != DrawKind::IndexedPrimitive || draw.numVertices % run == 0);
    draw.instancePrimitives = multiplied ? draw.primitiveCount / run : draw.primitiveCount;
    // Vertices of an unindexed draw follow from the primitive share and not from a division,
    // because strips share vertices: 10 strip triangles over a run of 5 give 2 each, which is 4
    // vertices, while 12 / 5 would not divide.
    draw.instanceVertices = draw.kind != DrawKind::IndexedPrimitive
                                ? uint32_t(VerticesFor(draw.type, draw.instancePrimitives))
                                : multiplied ? draw.numVertices / run : draw.numVertices;
}
}  // namespace

// Takes and returns 64 bits so that a count near the 32-bit limit times 3 does not wrap; the draw
// calls compare the result with 0xFFFFFFFF before they narrow it. Four triangles need 12 vertices
// as a list and 6 as a strip or fan. An unknown type gives 0.
uint64_t VerticesFor(PrimitiveType type, uint64_t primitives) {
    switch (type) {
    case PrimitiveType::PointList: return primitives;
    case PrimitiveType::LineList: return primitives * 2;
    case PrimitiveType::LineStrip: return primitives + 1;
    case PrimitiveType::TriangleList: return primitives * 3;
    case PrimitiveType::TriangleStrip:
    case PrimitiveType::TriangleFan: return primitives + 2;
    }
    return 0;
}


// A copy of the device's values, written back by Apply.
class CStateBlock final : public TObject<IStateBlock> {
public:
    // The block is filled at creation, so Apply has something to write back even if Capture is
    // never called.
    explicit CStateBlock(CDeviceFront* device) : TObject(device, ResourceType::StateBlock, Pool::Default) {
        values = device->Values();
    }
    Result Capture() override {
        // Shutdown clears the device pointer of objects that outlive the device, so a block still
        // held by its owner answers InvalidCall instead of reaching into a deleted device.
        if (!device) return Result::InvalidCall;
        if (!device->OnDeviceThread()) return device->Violation("Capture");
        values = device->Values();
        return Result::Ok;
    }
    Result Apply() override {
        if (!device) return Result::InvalidCall;
        if (!device->OnDeviceThread()) return device->Violation("Apply");
        // The values are written as a whole, not through the setters, so this adds nothing to the
        // pending changes or the change count. Bindings such as targets, textures and streams live
        // in m_bound and are not part of the values.
        device->MutableValues() = values;
        return Result::Ok;
    }
    std::string Describe() const override { return "state block"; }
    DeviceValues values;
};

// The downcast is unchecked: it holds as long as each IDevice handed in was made as a
// CDeviceFront.
IDeviceControl* DeviceControl(IDevice* device) { return device ? static_cast<CDeviceFront*>(device) : nullptr; }

// The device is an object of its own and names itself as its device, so its last release arrives
// at Destroy like that of a resource; Destroy tells the two apart by address. The adapter
// reference taken here is given back in the destructor.
CDeviceFront::CDeviceFront(IAdapter& adapter, const PresentParams& params)
    : TObject(this, ResourceType::Surface, Pool::Default),
      m_adapter(adapter),
      m_thread(std::this_thread::get_id()),
      m_params(params) {
    m_adapter.AddRef();
    (void)m_adapter.GetCaps(m_caps);  // an adapter always knows its caps
    // The budget is read once. AdmitBytes and GetAvailableTextureMem measure against this figure
    // for the life of the device.
    m_budget = m_adapter.GetVideoMemory();
}

// Brings the device to its first usable state from m_params, and is run again by Reset. It sets
// the default values, checks the formats, then makes and binds the back buffer and, if asked for,
// the depth surface. A failure can leave the back buffer made and bound: Reset then stays lost,
// and a failed opening releases the whole device.
Result CDeviceFront::Start() {
    ResetValues();
    DisplayMode mode;
    (void)m_adapter.GetDisplayMode(mode);  // an adapter always has a mode
    if (Failed(m_adapter.CheckDeviceFormat(mode.format, Usage::RenderTarget, ResourceType::Surface,
                                          m_params.backBufferFormat)) ||
        (m_params.autoDepthStencil &&
         Failed(m_adapter.CheckDeviceFormat(mode.format, Usage::DepthStencil, ResourceType::Surface,
                                           m_params.autoDepthStencilFormat)))) {
        return Refuse("Reset", "a back buffer or depth format the adapter lacks");
    }
    SurfaceDesc desc{
        m_params.backBufferFormat, ResourceType::Surface,      Usage::RenderTarget,     Pool::Default,
        m_params.multisample,      m_params.multisampleQuality, m_params.backBufferWidth, m_params.backBufferHeight};
    ISurface* made = nullptr;
    // Goes to MakeSurface directly and not through CheckCreate, so the device's own surfaces do
    // not use up a count of FailNthCreate. The budget still applies to them.
    Result r = MakeSurface("Reset", desc, false, made, &m_backBuffer);
    if (Failed(r)) return r;
    // Internal surfaces are left out of the live count and do not block a reset; Shutdown deletes
    // them itself when the device's reference is the last.
    m_backBuffer->internal = true;
    m_bound.targets[0] = &m_backBuffer->surface;
    if (m_params.autoDepthStencil) {
        // The description is reused with two fields changed, so the depth surface has the back
        // buffer's size and multisampling.
        desc.format = m_params.autoDepthStencilFormat;
        desc.usage = Usage::DepthStencil;
        r = MakeSurface("Reset", desc, false, made, &m_autoDepth);
        if (Failed(r)) return r;
        m_autoDepth->internal = true;
        m_bound.depth = &m_autoDepth->surface;
    }
    return Result::Ok;
}

// Settles the parameters before the back end is built, since make receives the finished copy: an
// Unknown back buffer format becomes the display's. The result is written to out only after Open
// succeeds, so on failure the caller's pointer is unchanged.
Result CDeviceFront::CreateAndOpen(DeviceType type, const PresentParams& params, Format displayFormat,
                                   const std::function<CDeviceFront*(const PresentParams&)>& make, IDevice*& out) {
    if (type != DeviceType::Hal) return Result::NotAvailable;
    if (params.backBufferWidth == 0 || params.backBufferHeight == 0) return Result::InvalidCall;
    PresentParams p = params;
    if (p.backBufferFormat == Format::Unknown) p.backBufferFormat = displayFormat;
    CDeviceFront* device = make(p);
    const Result r = device->Open();
    if (Failed(r)) {
        (void)device->Release();  // the half-made device goes with what it made
        return r;
    }
    out = device;
    return Result::Ok;
}

CDeviceFront::~CDeviceFront() { (void)m_adapter.Release(); }

// The device's last release, while the back end is still whole: every live object is logged, gives
// its storage back to the back end and is left to its holder, whose last Release frees it.
void CDeviceFront::Shutdown() {
    LogLiveObjects();
    // DropStorage runs for each object while the back end can still answer its hooks. An object
    // whose sole reference is the device's own is deleted here. The others lose their device
    // pointer and live on without storage until their holders let go.
    for (CObjectCore* object : m_live) {
        DropStorage(*object);
        if (object->internal && object->refs <= 1) {
            delete object;
        } else {
            object->device = nullptr;
        }
    }
    m_live.clear();
    // The shells of released objects are owned by this list and go with it. From here on a second
    // release of one of them touches freed memory, so no caller may keep such a pointer past the
    // device.
    for (auto& shell : m_released) shell->device = nullptr;
    m_released.clear();
}

// Used both by Destroy and by Shutdown. The back end is told first, while the storage still
// exists, and the object's bytes then leave the budget. Zeroing budgetBytes keeps the same bytes
// from being subtracted twice.
void CDeviceFront::DropStorage(CObjectCore& object) {
    OnRelease(object);
    m_counters.videoBytes -= object.budgetBytes;
    object.budgetBytes = 0;
    object.FreeStorage();
}

void CDeviceFront::LogLiveObjects() {
    for (const CObjectCore* object : m_live) {
        // An internal surface held by the device alone is no leak. With a further reference it is
        // logged, as someone outside still holds it.
        if (object->internal && object->refs <= 1) continue;
        Log(Text("live at device release: %s (count %u)", object->Describe().c_str(), object->refs));
    }
}

// ---------------------------------------------------------------------------------------------
// Logs, counts and controls.

void CDeviceFront::Log(const std::string& line) const {
    // The sink is copied under the lock and called after it is let go. A sink that logs, reads
    // Messages or replaces itself would otherwise wait on a mutex its own thread holds. It also
    // means a sink may still be called once just after SetLogSink has replaced it.
    std::function<void(const std::string&)> sink;
    {
        std::lock_guard<std::mutex> lock(m_logMutex);
        m_messages.push_back(line);
        if (m_messages.size() > kMessageLimit) m_messages.pop_front();
        sink = m_sink;
    }
    if (sink) sink(line);
}

// Runs on the wrong thread by definition, so it touches just the atomic counter and the locked
// log, not the plain counters. Relaxed order is enough because the number orders no other data.
Result CDeviceFront::Violation(const char* call) const {
    m_violations.fetch_add(1, std::memory_order_relaxed);
    Log(Text("%s called off the device thread", call));
    return Result::InvalidCall;
}

// The same count and log for breaches the back end finds, with its own wording and without a
// result to return.
void CDeviceFront::BackEndViolation(const std::string& what) const {
    m_violations.fetch_add(1, std::memory_order_relaxed);
    Log(what);
}

// The common exit for calls that break a rule: counts, logs and hands back the result so that
// callers can return it in one statement. The refusal counter is not atomic, so callers establish
// the device thread first and use Violation when that fails.
Result CDeviceFront::Refuse(const char* call, const std::string& why, Result result) {
    ++m_counters.refusals;
    Log(Text("%s refused (%s): %s", call, ResultName(result), why.c_str()));
    return result;
}

// Works because Destroy keeps released objects as shells: the object can still describe itself
// although its storage is gone. It counts as a violation and not as a refusal.
void CDeviceFront::ReleaseBelowZero(const CObjectCore& object) {
    m_violations.fetch_add(1, std::memory_order_relaxed);
    Log("Release of an object already released: " + object.Describe());
}

void CDeviceFront::SetLogSink(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> lock(m_logMutex);
    m_sink = std::move(sink);
}

// Returns a copy, oldest line first, so the caller can read it without holding the lock.
std::vector<std::string> CDeviceFront::Messages() const {
    std::lock_guard<std::mutex> lock(m_logMutex);
    return {m_messages.begin(), m_messages.end()};
}

// Two figures are filled in on the way out: violations come from the atomic, and live objects are
// counted by walking the list, leaving out the device's internal surfaces.
DeviceCounters CDeviceFront::Counters() const {
    DeviceCounters c = m_counters;
    c.violations = m_violations.load(std::memory_order_relaxed);
    c.liveObjects = 0;
    for (const CObjectCore* object : m_live) c.liveObjects += object->internal ? 0 : 1;
    return c;
}

// Gives the id used in the draw and copy records, or 0 for null and for objects of another device.
// SetTexture relies on that 0 to turn foreign textures away.
uint32_t CDeviceFront::IdOf(const IObject* object) const {
    if (!object) return 0;
    // Surfaces are asked first because they carry their own id and reach the device through their
    // owner; a mip level thus answers with its own id and not its texture's.
    if (const auto* surface = dynamic_cast<const CSurface*>(object)) {
        return surface->owner.device == this ? surface->id : 0;
    }
    const auto* core = dynamic_cast<const CObjectCore*>(object);
    return core && core->device == this ? core->id : 0;
}

void CDeviceFront::LoseDevice() { m_loss = Loss::Lost; }
// Answers queue up and TestCooperativeLevel uses them one for one, in the order given; when the
// queue is empty it answers from the real loss state again.
void CDeviceFront::ScriptCooperativeLevel(Result answer) { m_scriptedLevels.push_back(answer); }
void CDeviceFront::SetNextResetResult(Result result) { m_nextReset = result; }

// Counts from now: after 7 creations, n = 2 stops the ninth. A value of 0 cancels a failure still
// waiting. The counter moves in FailCreateNow, so calls refused before they reach it are not
// counted.
void CDeviceFront::FailNthCreate(uint32_t n, Result result) {
    m_failCreateAt = n ? m_createCalls + n : 0;
    m_createFailure = result;
}

// The same for locks, counted by FailLockNow over image and buffer locks together.
void CDeviceFront::FailNthLock(uint32_t n, Result result) {
    m_failLockAt = n ? m_lockCalls + n : 0;
    m_lockFailure = result;
}

// The first test of the calls that change the device. It guards the plain, unlocked members: after
// it passes, a method may touch bindings, values and counters.
Result CDeviceFront::CheckCall(const char* call) { return OnDeviceThread() ? Result::Ok : Violation(call); }

// ---------------------------------------------------------------------------------------------
// Loss, reset and presentation.

Result CDeviceFront::TestCooperativeLevel() {
    if (Failed(CheckCall("TestCooperativeLevel"))) return Result::InvalidCall;
    if (!m_scriptedLevels.empty()) {
        const Result answer = m_scriptedLevels.front();
        m_scriptedLevels.pop_front();
        // A scripted loss becomes a real one, so Present fails and a Reset is needed afterwards,
        // even when the queue is empty again. A scripted Ok does not undo an earlier loss.
        if (answer == Result::DeviceLost || answer == Result::DeviceNotReset) m_loss = Loss::Lost;
        return answer;
    }
    // The loss is reported as ready for a reset at once. DeviceLost comes from here only when it
    // was scripted.
    return m_loss == Loss::Lost ? Result::DeviceNotReset : Result::Ok;
}

// Checks that nothing stands in the way, drops the device's own surfaces, then builds them again
// through Start. The device counts as lost from the first step and is usable again only at the
// end, so each early return leaves it lost and the caller may try again. Managed and other
// non-blocking resources survive with their contents untouched by this code.
Result CDeviceFront::Reset(const PresentParams& params) {
    if (Failed(CheckCall("Reset"))) return Result::InvalidCall;
    // A refused reset leaves the device lost, as the hardware would.
    m_loss = Loss::Lost;
    // An open scene ends here; after the reset a new BeginScene is needed before drawing.
    m_inScene = false;
    uint32_t blocking = 0;
    std::string named;  // the first few, so the log says whose release is missing
    for (const CObjectCore* object : m_live) {
        if (object->internal || !object->BlocksReset()) continue;
        // The count goes on past four, but just the first four are named, since Text cuts a log
        // line at 255 characters anyway.
        if (++blocking <= 4) named += (blocking > 1 ? "; " : ": ") + object->Describe();
    }
    if (blocking) return Refuse("Reset", Text("%u default-pool resources or state blocks live", blocking) + named);
    // The back buffer is internal and so skipped by the loop above. One reference is the device's
    // own; a second means a caller of GetBackBuffer has not released it, and its surface would
    // outlive the swap.
    if (m_backBuffer && m_backBuffer->refs > 1) return Refuse("Reset", "a reference to the back buffer is held");
    if (params.backBufferWidth == 0 || params.backBufferHeight == 0) return Refuse("Reset", "back buffer of size 0");
    if (Failed(m_nextReset)) {
        const Result r = m_nextReset;
        // The asked failure serves one reset. It is tested after the real obstacles, so a reset
        // that fails for those leaves it waiting.
        m_nextReset = Result::Ok;
        return Refuse("Reset", "the reset failed as asked", r);
    }
    // Releasing before Start gives the old bytes back to the budget, so the new surfaces do not
    // have to fit beside the old ones. The pointers are cleared because Start may fail before it
    // fills them again.
    for (CSurfaceObject** own : {&m_backBuffer, &m_autoDepth}) {
        if (*own) (void)(*own)->Release();  // the device's own reference: it goes now
        *own = nullptr;
    }
    m_params = params;
    if (m_params.backBufferFormat == Format::Unknown) {
        DisplayMode mode;
        (void)m_adapter.GetDisplayMode(mode);  // an adapter always has a mode
        m_params.backBufferFormat = mode.format;
    }
    // Drops the remaining bindings, textures, shaders and buffers included, though those objects
    // may still be alive. The caller has to bind them again, as with the values that Start sets to
    // their defaults.
    m_bound = Binding{};
    const Result r = Start();
    if (Failed(r)) return r;
    m_loss = Loss::None;
    ++m_counters.resets;
    return Result::Ok;
}

Result CDeviceFront::Present() {
    if (Failed(CheckCall("Present"))) return Result::InvalidCall;
    if (m_inScene) return Refuse("Present", "inside a scene");
    // A lost device is an expected state and not misuse, so this is not logged or counted as a
    // refusal, and nothing is shown.
    if (m_loss == Loss::Lost) return Result::DeviceLost;
    ++m_counters.presents;
    Show();
    return Result::Ok;
}

Result CDeviceFront::GetDeviceCaps(Caps& out) const {
    // The const getters ask for the thread directly because CheckCall is not a const method.
    if (!OnDeviceThread()) return Violation("GetDeviceCaps");
    out = m_caps;
    return Result::Ok;
}

Result CDeviceFront::GetDisplayMode(DisplayMode& out) const {
    if (!OnDeviceThread()) return Violation("GetDisplayMode");
    return m_adapter.GetDisplayMode(out);
}

// Guards both ends: use above the budget reads as 0 instead of wrapping, and more than 4 GB free
// is reported as 0xFFFFFFFF, the most the 32-bit answer can hold.
uint32_t CDeviceFront::GetAvailableTextureMem() const {
    const uint64_t free = m_budget > m_counters.videoBytes ? m_budget - m_counters.videoBytes : 0;
    return uint32_t(std::min<uint64_t>(free, 0xFFFFFFFFu));
}

// Checks the thread and evicts nothing; managed resources keep their place in the budget.
Result CDeviceFront::EvictManagedResources() { return CheckCall("EvictManagedResources"); }

Result CDeviceFront::GetBackBuffer(ISurface*& out) {
    if (Failed(CheckCall("GetBackBuffer"))) return Result::InvalidCall;
    if (!m_backBuffer) return Refuse("GetBackBuffer", "no back buffer");
    out = &m_backBuffer->surface;
    // The caller receives a reference of its own and must release it, or the next Reset is
    // refused.
    m_backBuffer->AddRefCore();
    return Result::Ok;
}

// ---------------------------------------------------------------------------------------------
// Creation.

Result CDeviceFront::FailCreateNow(const char* call) {
    ++m_createCalls;
    if (m_failCreateAt && m_createCalls == m_failCreateAt) {
        m_failCreateAt = 0;
        return Refuse(call, "failure asked for", m_createFailure);
    }
    return Result::Ok;
}

// The rules shared by textures and surfaces, cheapest first, with the adapter asked last. The
// injected failure is counted at the very end, so FailNthCreate counts calls that passed these
// checks. Buffers, declarations, shaders and state blocks do not come through here.
Result CDeviceFront::CheckCreate(const char* call, uint32_t width, uint32_t height, uint32_t usage, Format format,
                                 Pool pool, ResourceType type) {
    if (Failed(CheckCall(call))) return Result::InvalidCall;
    if (width == 0 || height == 0) return Refuse(call, "size 0");
    if (width > m_caps.maxTextureWidth || height > m_caps.maxTextureHeight) {
        return Refuse(call, Text("%ux%u is above the adapter's %ux%u", width, height, m_caps.maxTextureWidth,
                                 m_caps.maxTextureHeight));
    }
    if ((usage & (Usage::RenderTarget | Usage::DepthStencil)) && pool != Pool::Default) {
        return Refuse(call, "a render target or depth surface outside the default pool");
    }
    if ((usage & Usage::Dynamic) && pool == Pool::Managed) return Refuse(call, "dynamic in the managed pool");
    // A plain surface is no target and is not sampled, so the adapter is not asked about it; it is
    // enough that the format table knows its size. Textures and targets need the adapter's consent
    // for the display format in use.
    if (type != ResourceType::Surface || usage & (Usage::RenderTarget | Usage::DepthStencil)) {
        // Only these three usages are put to the adapter; other bits, such as automatic mipmaps,
        // are left out of the question.
        const uint32_t ask = usage & (Usage::RenderTarget | Usage::DepthStencil | Usage::Dynamic);
        DisplayMode mode;
        (void)m_adapter.GetDisplayMode(mode);  // an adapter always has a mode
        if (Failed(m_adapter.CheckDeviceFormat(mode.format, ask, type, format))) {
            return Refuse(call, Text("the adapter offers no %s for this use", FormatName(format)));
        }
    } else if (!DescribeFormat(format).known) {
        return Refuse(call, "unknown format");
    }
    return FailCreateNow(call);
}

Result CDeviceFront::AdmitBytes(uint64_t bytes, const char* call) {
    // Written as a subtraction so that a huge request cannot wrap the sum; the first test keeps
    // budget - bytes from going below zero. With a budget of 100 and 60 in use, 40 passes (60 > 60
    // is false) and 41 is refused. Nothing is reserved here: the bytes are charged once the memory
    // exists.
    if (bytes > m_budget || m_counters.videoBytes > m_budget - bytes) {
        return Refuse(call, Text("%llu bytes past the video budget", (unsigned long long)bytes),
                      Result::OutOfVideoMemory);
    }
    return Result::Ok;
}

// Gets the memory for one image and charges it to both the owner and the device. The two sums must
// move together, because DropStorage later subtracts the owner's figure from the device's. An
// image that fails adds nothing, but images admitted before it stay charged, and the creating
// method has to take those back.
Result CDeviceFront::AdmitImage(CSurface& surface, CObjectCore& owner) {
    surface.id = NextId();
    const Result r = AllocateImage(surface);
    if (Failed(r)) return r;
    owner.budgetBytes += surface.size;
    m_counters.videoBytes += surface.size;
    return Result::Ok;
}

template <class T>
T* CDeviceFront::Register(std::unique_ptr<T> object) {
    object->id = NextId();
    object->liveIndex = m_live.size();
    m_live.push_back(object.get());
    ++m_counters.creates;
    return object.release();
}

// Fills a texture with its surfaces in two passes: it adds up the whole chain and asks for the
// budget, then makes the images one by one. The texture and core arguments are the same object
// seen through two bases. On failure after the budget check the caller must subtract
// core.budgetBytes from the device.
Result CDeviceFront::MakeTexture(CTextureBase& texture, CObjectCore& core, uint32_t width, uint32_t height,
                                 uint32_t levels, uint32_t usage, Format format, Pool pool, const char* call) {
    const uint32_t full = FullChainLength(width, height);
    if (levels > full) return Refuse(call, Text("%u levels where %u make the chain", levels, full));
    // A texture that makes its own mipmaps shows only its first level; the device keeps (and
    // budgets) the whole chain below it.
    const bool automatic = usage & Usage::AutoGenMipMap;
    if (automatic && levels > 1) return Refuse(call, Text("%u levels with automatic mipmaps", levels));
    // Zero levels ask for the full chain. For 256 x 64 that is 9 levels; with automatic mipmaps,
    // levels is 1 and chain is 9.
    texture.levels = automatic ? 1 : levels ? levels : full;
    texture.chain = automatic ? full : texture.levels;
    uint64_t total = 0;
    for (uint32_t level = 0; level < texture.chain; ++level) {
        // A 4 x 4 A8R8G8B8 texture costs 64 + 16 + 4 = 84 bytes, and a cube of that size six times
        // as much.
        total += ImageBytes(format, LevelEdge(width, level), LevelEdge(height, level)) * texture.faces;
    }
    if (Failed(AdmitBytes(total, call))) return Result::OutOfVideoMemory;
    // Faces outside, levels inside: the surface of a face and level sits at face * levels + level
    // in the list.
    for (uint32_t face = 0; face < texture.faces; ++face) {
        for (uint32_t level = 0; level < texture.levels; ++level) {
            const SurfaceDesc desc{format,
                                   ResourceType::Surface,
                                   usage,
                                   pool,
                                   MultisampleType::None,
                                   0,
                                   LevelEdge(width, level),
                                   LevelEdge(height, level)};
            // A default-pool texture is written only by the device, unless it is dynamic.
            const bool lockable = pool != Pool::Default || (usage & Usage::Dynamic);
            // Depth textures stay closed to locks in any pool, in line with LockImage, which
            // refuses depth surfaces. The surface joins the list before it gets its memory, so the
            // texture owns it even if that fails.
            texture.surfaces.push_back(
                std::make_unique<CSurface>(core, desc, lockable && !(usage & Usage::DepthStencil)));
            const Result r = AdmitImage(*texture.surfaces.back(), core);
            if (Failed(r)) return r;
        }
    }
    // The hidden levels get no surface, so AdmitImage does not charge them; their bytes are added
    // here to bring the charge up to what was asked of the budget. The loop does not run without
    // automatic mipmaps.
    for (uint32_t level = texture.levels; level < texture.chain; ++level) {
        const uint64_t below = ImageBytes(format, LevelEdge(width, level), LevelEdge(height, level)) * texture.faces;
        core.budgetBytes += below;
        m_counters.videoBytes += below;
    }
    return Result::Ok;
}

Result CDeviceFront::CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, Format format,
                                   Pool pool, ITexture*& out) {
    Result r = CheckCreate("CreateTexture", width, height, usage, format, pool, ResourceType::Texture);
    if (Failed(r)) return r;
    auto texture = std::make_unique<CTexture>(this, pool);
    r = MakeTexture(*texture, *texture, width, height, levels, usage, format, pool, "CreateTexture");
    if (Failed(r)) {
        // The texture was not registered, so DropStorage will not run for it. This returns what
        // the images admitted so far were charged, and the unique_ptr frees the object.
        m_counters.videoBytes -= texture->budgetBytes;
        return r;
    }
    out = Register(std::move(texture));
    return Result::Ok;
}

Result CDeviceFront::CreateCubeTexture(uint32_t edge, uint32_t levels, uint32_t usage, Format format, Pool pool,
                                       ICubeTexture*& out) {
    Result r = CheckCreate("CreateCubeTexture", edge, edge, usage, format, pool, ResourceType::CubeTexture);
    if (Failed(r)) return r;
    auto texture = std::make_unique<CCubeTexture>(this, pool);
    // Must be set before MakeTexture, which uses the face count for both the budget and the number
    // of surfaces.
    texture->faces = 6;
    r = MakeTexture(*texture, *texture, edge, edge, levels, usage, format, pool, "CreateCubeTexture");
    if (Failed(r)) {
        m_counters.videoBytes -= texture->budgetBytes;
        return r;
    }
    out = Register(std::move(texture));
    return Result::Ok;
}

// Makes a surface that is an object of its own, for callers that have already checked the
// description. The optional last argument hands the owning object to Start, which needs it to mark
// the surface internal and to release it at a reset.
Result CDeviceFront::MakeSurface(const char* call, const SurfaceDesc& desc, bool lockable, ISurface*& out,
                                 CSurfaceObject** made) {
    const uint64_t bytes = ImageBytes(desc.format, desc.width, desc.height);
    if (Failed(AdmitBytes(bytes, call))) return Result::OutOfVideoMemory;
    auto object = std::make_unique<CSurfaceObject>(this, desc, lockable);
    const Result r = AdmitImage(object->surface, *object);
    if (Failed(r)) {
        // Returns any charge by hand, as the unregistered object will not pass through
        // DropStorage.
        m_counters.videoBytes -= object->budgetBytes;
        return r;
    }
    CSurfaceObject* registered = Register(std::move(object));
    registered->surface.id = registered->id;  // a standalone surface is known by its object's id
    out = &registered->surface;
    if (made) *made = registered;
    return Result::Ok;
}

// None passes without asking the adapter. Otherwise quality is an index below the number the
// adapter reports: with 2 qualities, 0 and 1 pass and 2 is refused.
Result CDeviceFront::CheckMultisample(const char* call, Format format, MultisampleType multisample, uint32_t quality) {
    uint32_t qualities = 0;
    if (multisample != MultisampleType::None &&
        (Failed(m_adapter.CheckDeviceMultiSampleType(format, m_params.windowed, multisample, &qualities)) ||
         quality >= qualities)) {
        return Refuse(call, "multisampling the adapter lacks");
    }
    return Result::Ok;
}

Result CDeviceFront::CreateRenderTarget(uint32_t width, uint32_t height, Format format, MultisampleType multisample,
                                        uint32_t quality, bool lockable, ISurface*& out) {
    const char* call = "CreateRenderTarget";
    Result r = CheckCreate(call, width, height, Usage::RenderTarget, format, Pool::Default, ResourceType::Surface);
    if (Failed(r)) return r;
    if (Failed(CheckMultisample(call, format, multisample, quality))) return Result::InvalidCall;
    const SurfaceDesc desc{
        format, ResourceType::Surface, Usage::RenderTarget, Pool::Default, multisample, quality, width, height};
    // A multisampled target is made without lock access even if the caller asked for it; the call
    // succeeds and a later LockRect is refused.
    return MakeSurface(call, desc, lockable && multisample == MultisampleType::None, out);
}

// The unnamed flag is accepted and ignored. The surface is not lockable, as LockImage refuses
// depth surfaces in any case.
Result CDeviceFront::CreateDepthStencilSurface(uint32_t width, uint32_t height, Format format,
                                               MultisampleType multisample, uint32_t quality, bool, ISurface*& out) {
    const char* call = "CreateDepthStencilSurface";
    Result r = CheckCreate(call, width, height, Usage::DepthStencil, format, Pool::Default, ResourceType::Surface);
    if (Failed(r)) return r;
    if (Failed(CheckMultisample(call, format, multisample, quality))) return Result::InvalidCall;
    const SurfaceDesc desc{
        format, ResourceType::Surface, Usage::DepthStencil, Pool::Default, multisample, quality, width, height};
    return MakeSurface(call, desc, false, out);
}

Result CDeviceFront::CreateOffscreenPlainSurface(uint32_t width, uint32_t height, Format format, Pool pool,
                                                 ISurface*& out) {
    const char* call = "CreateOffscreenPlainSurface";
    // With usage 0 and a plain surface, CheckCreate asks just for a known format, not for the
    // adapter's consent.
    Result r = CheckCreate(call, width, height, 0, format, pool, ResourceType::Surface);
    if (Failed(r)) return r;
    if (pool == Pool::Managed) return Refuse(call, "an off-screen surface in the managed pool");
    const SurfaceDesc desc{format, ResourceType::Surface, 0, pool, MultisampleType::None, 0, width, height};
    // Lockable in both remaining pools, since the caller fills or reads such a surface through
    // LockRect.
    return MakeSurface(call, desc, true, out);
}

// Common to vertex and index buffers; the type in the description picks the class. The result is
// the object's base pointer, which the two callers turn back into the class they asked for.
Result CDeviceFront::MakeBuffer(const char* call, const BufferDesc& desc, CObjectCore*& out) {
    if (Failed(CheckCall(call))) return Result::InvalidCall;
    if (desc.size == 0) return Refuse(call, "size 0");
    if ((desc.usage & (Usage::RenderTarget | Usage::DepthStencil))) return Refuse(call, "a target usage on a buffer");
    if ((desc.usage & Usage::Dynamic) && desc.pool == Pool::Managed) return Refuse(call, "dynamic in the managed pool");
    if (Failed(FailCreateNow(call))) return m_createFailure;
    if (Failed(AdmitBytes(desc.size, call))) return Result::OutOfVideoMemory;
    std::unique_ptr<CObjectCore> object;
    BufferData* data;
    if (desc.type == ResourceType::VertexBuffer) {
        auto vb = std::make_unique<CVertexBuffer>(this, desc);
        // The pointer stays good after the move below: moving a unique_ptr hands over the object
        // without relocating it.
        data = &vb->data;
        object = std::move(vb);
    } else {
        auto ib = std::make_unique<CIndexBuffer>(this, desc);
        data = &ib->data;
        object = std::move(ib);
    }
    const Result r = AllocateBuffer(*data);
    if (Failed(r)) return Refuse(call, "the back end had no memory", r);
    // Charged after the allocation has succeeded, so the failure path above has nothing to give
    // back.
    object->budgetBytes = desc.size;
    m_counters.videoBytes += desc.size;
    out = Register(std::move(object));
    return Result::Ok;
}

Result CDeviceFront::CreateVertexBuffer(uint32_t length, uint32_t usage, Pool pool, IVertexBuffer*& out) {
    CObjectCore* made = nullptr;
    const Result r =
        MakeBuffer("CreateVertexBuffer", {Format::VertexData, ResourceType::VertexBuffer, usage, pool, length}, made);
    // The cast goes through the concrete class because the object base does not convert to the
    // buffer interface directly. It is correct because MakeBuffer was given the vertex buffer
    // type.
    if (Succeeded(r)) out = static_cast<CVertexBuffer*>(made);
    return r;
}

Result CDeviceFront::CreateIndexBuffer(uint32_t length, uint32_t usage, Format format, Pool pool, IIndexBuffer*& out) {
    const char* call = "CreateIndexBuffer";
    if (format != Format::Index16 && format != Format::Index32) {
        // These tests come before MakeBuffer and its thread check, so the thread is asked here;
        // Refuse would otherwise change a plain counter from a foreign thread.
        return OnDeviceThread() ? Refuse(call, "not an index format") : Violation(call);
    }
    // A highest index of 0xFFFF or less means 16-bit indices reach everything the adapter can
    // address, and it takes no 32-bit ones.
    if (format == Format::Index32 && m_caps.maxVertexIndex <= 0xFFFF) {
        return OnDeviceThread() ? Refuse(call, "the adapter has no 32-bit indices") : Violation(call);
    }
    CObjectCore* made = nullptr;
    const Result r = MakeBuffer(call, {format, ResourceType::IndexBuffer, usage, pool, length}, made);
    if (Succeeded(r)) out = static_cast<CIndexBuffer*>(made);
    return r;
}

// Copies the elements up to the end marker, which the caller must supply. The array is read until
// a marker or a refusal, and the limit of 64 stops a list whose marker is missing.
Result CDeviceFront::CreateVertexDeclaration(const VertexElement* elements, IVertexDeclaration*& out) {
    const char* call = "CreateVertexDeclaration";
    if (Failed(CheckCall(call))) return Result::InvalidCall;
    if (!elements) return Refuse(call, "no elements");
    std::vector<VertexElement> list;
    for (; elements->stream != kDeclEnd.stream; ++elements) {
        // Streams are bounded by the adapter's count, and an element type without a size is
        // refused because it would describe no bytes to read.
        if (elements->stream >= m_caps.maxStreams || DeclTypeSize(elements->type) == 0) {
            return Refuse(call, "an element off the adapter's streams or of no type");
        }
        if (list.size() >= 64) return Refuse(call, "more than 64 elements");
        list.push_back(*elements);
    }
    if (list.empty()) return Refuse(call, "no elements");
    if (Failed(FailCreateNow(call))) return m_createFailure;
    out = Register(std::make_unique<CVertexDeclaration>(this, std::move(list)));
    return Result::Ok;
}

Result CDeviceFront::CreateStateBlock(StateBlockType type, IStateBlock*& out) {
    const char* call = "CreateStateBlock";
    if (Failed(CheckCall(call))) return Result::InvalidCall;
    // Three kinds are accepted, and each gives a block holding the full set of device values; the
    // kind is not passed on.
    if (uint32_t(type) < 1 || uint32_t(type) > 3) return Refuse(call, "unknown kind of state block");
    if (Failed(FailCreateNow(call))) return m_createFailure;
    out = Register(std::make_unique<CStateBlock>(this));
    return Result::Ok;
}

// Shared by both shader kinds. The pixel flag is stored with the shader, and SetVertexShader and
// SetPixelShader use it to refuse the wrong kind, since the interface is the same for both.
Result CDeviceFront::MakeShader(const char* call, bool pixel, const void* code, size_t size, IShader*& out) {
    if (Failed(CheckCall(call))) return Result::InvalidCall;
    if (!code || size == 0) return Refuse(call, "no code");
    if (Failed(FailCreateNow(call))) return m_createFailure;
    out = Register(std::make_unique<CShader>(this, pixel, code, size));
    return Result::Ok;
}

Result CDeviceFront::CreateVertexShader(const void* code, size_t size, IShader*& out) {
    return MakeShader("CreateVertexShader", false, code, size, out);
}

Result CDeviceFront::CreatePixelShader(const void* code, size_t size, IShader*& out) {
    return MakeShader("CreatePixelShader", true, code, size, out);
}

// ---------------------------------------------------------------------------------------------
// The end of objects.

void CDeviceFront::Unbind(CObjectCore& object) {
    for (CSurface*& t : m_bound.targets) {
        // Compared by owner, so the end of a texture also unbinds any of its levels used as a
        // target.
        if (t && &t->owner == &object) t = nullptr;
    }
    if (m_bound.depth && &m_bound.depth->owner == &object) m_bound.depth = nullptr;
    for (IBaseTexture*& t : m_bound.textures) {
        // Bound textures are kept as interface pointers, whose address can differ from that of the
        // object base. Both sides are brought to IObject first so that the comparison means the
        // same object.
        if (t && static_cast<const IObject*>(t) == dynamic_cast<const IObject*>(&object)) t = nullptr;
    }
    if (m_bound.declaration == &object) m_bound.declaration = nullptr;
    // The offset and stride of the stream stay as they were; CheckStreams refuses an empty stream
    // before it reads them.
    for (CVertexBuffer*& s : m_bound.streams) {
        if (s == &object) s = nullptr;
    }
    if (m_bound.indices == &object) m_bound.indices = nullptr;
    if (m_bound.vertexShader == &object) m_bound.vertexShader = nullptr;
    if (m_bound.pixelShader == &object) m_bound.pixelShader = nullptr;
}

// Ends an object after its last release. For the device itself, Shutdown must run before the
// delete, because the hooks of the derived back end can no longer be reached from the base
// destructor. For the rest: out of the live list, out of the bindings, storage dropped, shell
// kept.
void CDeviceFront::Destroy(CObjectCore& object) {
    if (&object == this) {
        Shutdown();
        delete this;
        return;
    }
    // The last live object takes the place of the one that goes.
    m_live[object.liveIndex] = m_live.back();
    // The moved object must learn its new place, or its own removal would later take out the wrong
    // entry. If the dying object is itself the last, the two lines assign it to itself and the pop
    // removes it.
    m_live[object.liveIndex]->liveIndex = object.liveIndex;
    m_live.pop_back();
    Unbind(object);
    DropStorage(object);
    // The list owns the shell from now on. Past the limit the oldest shell is deleted, so a
    // release too many is caught only while the object is among the last 1024.
    m_released.emplace_back(&object);
    if (m_released.size() > kReleasedShells) m_released.pop_front();
}

// ---------------------------------------------------------------------------------------------
// Locks.

Result CDeviceFront::FailLockNow(const char* call) {
    ++m_lockCalls;
    if (m_failLockAt && m_lockCalls == m_failLockAt) {
        m_failLockAt = 0;
        return Refuse(call, "failure asked for", m_lockFailure);
    }
    return Result::Ok;
}

// Checks the whole request before it changes anything, so a refused lock leaves the surface as it
// was. An image takes one lock at a time, unlike a buffer, whose locks nest.
Result CDeviceFront::LockImage(CSurface& surface, LockedRect& out, const Rect* rect, uint32_t flags) {
    const char* call = "LockRect";
    if (Failed(CheckCall(call))) return Result::InvalidCall;
    if (surface.IsDepth()) return Refuse(call, "a depth surface");
    if (!surface.lockable) return Refuse(call, "a surface the device keeps to itself");
    if (surface.locked) return Refuse(call, "already locked");
    if (!surface.bytes) return Refuse(call, "a surface without memory");
    // Both flags promise something about data the device may still be reading, which is meaningful
    // for dynamic resources; elsewhere they are refused rather than ignored.
    if (flags & (LockFlag::Discard | LockFlag::NoOverwrite) && !(surface.desc.usage & Usage::Dynamic)) {
        return Refuse(call, "discard or no-overwrite on a surface that is not dynamic");
    }
    const Rect area = rect ? *rect : Whole(surface);
    if (!InsideOf(area, surface.desc.width, surface.desc.height))
        return Refuse(call, "a rectangle outside the surface");
    const bool blocks = DescribeFormat(surface.desc.format).compressed;
    if (!OnBlockGrid(surface, area)) return Refuse(call, "a compressed rectangle off the 4-pixel grid");
    // Asked after the rules, so FailNthLock counts locks that would otherwise have gone through to
    // the back end.
    if (Failed(FailLockNow(call))) return m_lockFailure;
    // In a compressed image rows and columns are blocks. For DXT1 at left 8, top 4 the row is 1
    // and the column 8 / 4 * 8 = 16 bytes, so the pointer is one pitch plus 16 bytes in.
    const uint64_t row = blocks ? uint64_t(area.top) / 4 : uint64_t(area.top);
    const uint64_t column = blocks ? uint64_t(area.left) / 4 * DescribeFormat(surface.desc.format).bytes
                                   : uint64_t(area.left) * surface.bytesPerPixel;
    // Area and flags are stored before the hook because it receives nothing but the surface. Pitch
    // and address are read after it, so the back end may still prepare the memory in the hook.
    surface.lockArea = area;
    surface.lockFlags = flags;
    OnLockImage(surface);
    out.pitch = int32_t(surface.pitch);
    out.bits = surface.bytes.get() + row * surface.pitch + column;
    surface.locked = true;
    ++m_counters.locks;
    return Result::Ok;
}

Result CDeviceFront::UnlockImage(CSurface& surface) {
    if (Failed(CheckCall("UnlockRect"))) return Result::InvalidCall;
    if (!surface.locked) return Refuse("UnlockRect", "not locked");
    surface.locked = false;
    // The flag is already down when the back end is told; the area and flags of the lock are still
    // there for it to read.
    OnUnlockImage(surface);
    return Result::Ok;
}

Result CDeviceFront::LockBuffer(CObjectCore&, BufferData& data, uint32_t offset, uint32_t size, void*& out,
                                uint32_t flags) {
    const char* call = "Lock";
    if (Failed(CheckCall(call))) return Result::InvalidCall;
    if (flags & (LockFlag::Discard | LockFlag::NoOverwrite) && !(data.desc.usage & Usage::Dynamic)) {
        return Refuse(call, "discard or no-overwrite on a buffer that is not dynamic");
    }
    // Size 0 means up to the end: in a buffer of 100 bytes, offset 40 gives end 100. The min keeps
    // the subtraction from wrapping when the offset lies past the buffer; the next test then
    // refuses it. The sum is 64 bits wide, so a large offset plus size cannot wrap into range.
    const uint64_t end = uint64_t(offset) + (size ? size : data.desc.size - std::min(offset, data.desc.size));
    if (offset >= data.desc.size || end > data.desc.size) {
        return Refuse(call,
                      Text("bytes %u to %llu of a buffer of %u", offset, (unsigned long long)end, data.desc.size));
    }
    if (Failed(FailLockNow(call))) return m_lockFailure;
    // The back end returns the address of the locked bytes themselves, with the offset already
    // applied; it goes to the caller unchanged.
    uint8_t* bytes = OnLockBuffer(data, offset, flags);
    if (!bytes) return Refuse(call, "the buffer's storage cannot be reached");
    out = bytes;
    if (!(flags & LockFlag::ReadOnly)) {
        // The union of what the nested locks may have written, for the back end's upload.
        data.dirtyBegin = data.dirtyEnd > data.dirtyBegin ? std::min(data.dirtyBegin, offset) : offset;
        // Locks of bytes 0 to 16 and 64 to 80 leave 0 to 80, so the gap between them is part of
        // the range as well. A read-only lock does not widen it.
        data.dirtyEnd = std::max(data.dirtyEnd, uint32_t(end));
    }
    // Gathered over nested locks and cleared with the last unlock, so the hook there sees whether
    // any of them discarded or promised not to overwrite.
    data.lockFlags |= flags & (LockFlag::Discard | LockFlag::NoOverwrite);
    ++data.locks;
    ++m_counters.locks;
    return Result::Ok;
}

Result CDeviceFront::UnlockBuffer(CObjectCore&, BufferData& data) {
    if (Failed(CheckCall("Unlock"))) return Result::InvalidCall;
    if (data.locks == 0) return Refuse("Unlock", "not locked");
    // Inner unlocks just count down. The back end hears of the last one, and the range and flags
    // are reset after its hook because it reads them.
    if (--data.locks == 0) {
        OnUnlockBuffer(data);
        data.dirtyBegin = data.dirtyEnd = 0;
        data.lockFlags = 0;
    }
    return Result::Ok;
}

// ---------------------------------------------------------------------------------------------
// Copies between surfaces.

namespace {
// Unchecked: each ISurface is taken to be a CSurface, and null stays null. Whether it belongs to
// this device is for the caller to test through the owner.
CSurface* AsSurface(ISurface* s) { return static_cast<CSurface*>(s); }
}  // namespace

// Copies from system memory to the default pool, one to one and without conversion. All the rules
// are tested here, so Copy receives rectangles that lie inside both surfaces and on the block
// grid.
Result CDeviceFront::UpdateSurface(ISurface* source, const Rect* sourceRect, ISurface* dest, int32_t x, int32_t y) {
    const char* call = "UpdateSurface";
    if (Failed(CheckCall(call))) return Result::InvalidCall;
    CSurface* from = AsSurface(source);
    CSurface* to = AsSurface(dest);
    if (!from || !to || from->owner.device != this || to->owner.device != this)
        return Refuse(call, "no surface of this device");
    if (from->desc.pool != Pool::SystemMem || to->desc.pool != Pool::Default) {
        return Refuse(call, "not from system memory into the default pool");
    }
    if (from->desc.format != to->desc.format || from->IsDepth() || from->desc.multisample != MultisampleType::None ||
        to->desc.multisample != MultisampleType::None) {
        return Refuse(call, "formats differ, depth or multisampled");
    }
    const Rect area = sourceRect ? *sourceRect : Whole(*from);
    // The target has the source rectangle's size, since this call cannot scale; it needs its own
    // bounds and grid tests because x and y may place it elsewhere.
    const Rect target{x, y, x + (area.right - area.left), y + (area.bottom - area.top)};
    if (!InsideOf(area, from->desc.width, from->desc.height) || !InsideOf(target, to->desc.width, to->desc.height)) {
        return Refuse(call, "a rectangle outside its surface");
    }
    if (!OnBlockGrid(*from, area) || !OnBlockGrid(*to, target)) return Refuse(call, "a rectangle off the 4-pixel grid");
    if (from->locked || to->locked) return Refuse(call, "a locked surface");
    Copy(*from, area, *to, x, y);
    return Result::Ok;
}

// The way back from the device: a whole render target into a system memory surface of the same
// size and format. There are no rectangles, so both sides must match exactly.
Result CDeviceFront::GetRenderTargetData(ISurface* renderTarget, ISurface* dest) {
    const char* call = "GetRenderTargetData";
    if (Failed(CheckCall(call))) return Result::InvalidCall;
    CSurface* from = AsSurface(renderTarget);
    CSurface* to = AsSurface(dest);
    if (!from || !to || from->owner.device != this || to->owner.device != this)
        return Refuse(call, "no surface of this device");
    if (!(from->desc.usage & Usage::RenderTarget)) return Refuse(call, "the source is no render target");
    if (from->desc.multisample != MultisampleType::None) return Refuse(call, "a multisampled source");
    if (to->desc.pool != Pool::SystemMem) return Refuse(call, "the destination is not in system memory");
    if (from->desc.format != to->desc.format || from->desc.width != to->desc.width ||
        from->desc.height != to->desc.height) {
        return Refuse(call, "sizes or formats differ");
    }
    if (to->locked) return Refuse(call, "a locked destination");
    Copy(*from, Whole(*from), *to, 0, 0);
    return Result::Ok;
}

// The one copy that can scale, and only into a render target. Formats must still be equal, so no
// conversion takes place.
Result CDeviceFront::StretchRect(ISurface* source, const Rect* sourceRect, ISurface* dest, const Rect* destRect,
                                 TextureFilter filter) {
    const char* call = "StretchRect";
    if (Failed(CheckCall(call))) return Result::InvalidCall;
    CSurface* from = AsSurface(source);
    CSurface* to = AsSurface(dest);
    if (!from || !to || from->owner.device != this || to->owner.device != this)
        return Refuse(call, "no surface of this device");
    if (!(to->desc.usage & Usage::RenderTarget)) return Refuse(call, "the destination is no render target");
    if (from->IsDepth() || to->IsDepth()) return Refuse(call, "a depth surface");
    if (from->desc.pool != Pool::Default) return Refuse(call, "the source is not in the default pool");
    if (from->desc.format != to->desc.format) return Refuse(call, "formats differ");
    if (filter != TextureFilter::None && filter != TextureFilter::Point && filter != TextureFilter::Linear) {
        return Refuse(call, "an unknown filter");
    }
    const Rect a = sourceRect ? *sourceRect : Whole(*from);
    const Rect b = destRect ? *destRect : Whole(*to);
    if (!InsideOf(a, from->desc.width, from->desc.height) || !InsideOf(b, to->desc.width, to->desc.height)) {
        return Refuse(call, "a rectangle outside its surface");
    }
    if (from == to) {
        const Rect overlap = Intersect(a, b);
        // A surface may be copied onto itself if the parts do not overlap. Columns 0 to 8 and 8 to
        // 16 merely touch: the intersection has left and right both 8, so it is empty and allowed.
        if (overlap.left < overlap.right && overlap.top < overlap.bottom) return Refuse(call, "overlapping rectangles");
    }
    if (from->locked || to->locked) return Refuse(call, "a locked surface");
    Stretch(*from, a, *to, b, filter);
    // The number of draws recorded so far places the copy among them: a copy with 5 here happened
    // after the fifth draw and before the sixth.
    if (m_logging) m_copies.push_back(CopyRecord{from->id, to->id, filter, m_draws.size()});
    return Result::Ok;
}

// ---------------------------------------------------------------------------------------------
// Targets, scenes and clears.

Result CDeviceFront::SetRenderTarget(uint32_t index, ISurface* target) {
    const char* call = "SetRenderTarget";
    if (Failed(CheckCall(call))) return Result::InvalidCall;
    // Bounded by the adapter's count and by the size of the binding array, whichever is smaller,
    // so the index below stays inside the array.
    if (index >= std::min<uint32_t>(m_caps.numSimultaneousRTs, kMaxRenderTargets)) return Refuse(call, "no such target");
    CSurface* surface = AsSurface(target);
    if (!surface && index == 0) return Refuse(call, "target 0 unbound");
    if (surface && (surface->owner.device != this || !(surface->desc.usage & Usage::RenderTarget))) {
        return Refuse(call, "not a render target of this device");
    }
    // The binding takes no reference. If the surface goes, Unbind clears the slot.
    m_bound.targets[index] = surface;
    if (index == 0) {
        // A new target 0 resets viewport and scissor to its full size, so a caller with its own
        // viewport must set it after the target. The surface cannot be null here, as target 0 was
        // refused without one.
        m_values.viewport = Viewport{0, 0, surface->desc.width, surface->desc.height, 0.0f, 1.0f};
        m_values.scissor = Whole(*surface);
    }
    return Result::Ok;
}

Result CDeviceFront::GetRenderTarget(uint32_t index, ISurface*& out) {
    if (Failed(CheckCall("GetRenderTarget"))) return Result::InvalidCall;
    // An empty slot is an ordinary answer, so it is neither logged nor counted as a refusal.
    if (index >= kMaxRenderTargets || !m_bound.targets[index]) return Result::NotFound;
    out = m_bound.targets[index];
    // The caller owns this reference and must release it, although the binding itself holds none.
    out->AddRef();
    return Result::Ok;
}

Result CDeviceFront::SetDepthStencilSurface(ISurface* surface) {
    const char* call = "SetDepthStencilSurface";
    if (Failed(CheckCall(call))) return Result::InvalidCall;
    CSurface* depth = AsSurface(surface);
    // Null is accepted and unbinds the depth surface; after that, Clear refuses the depth and
    // stencil flags.
    if (depth && (depth->owner.device != this || !(depth->desc.usage & Usage::DepthStencil))) {
        return Refuse(call, "not a depth surface of this device");
    }
    m_bound.depth = depth;
    return Result::Ok;
}

Result CDeviceFront::GetDepthStencilSurface(ISurface*& out) {
    if (Failed(CheckCall("GetDepthStencilSurface"))) return Result::InvalidCall;
    if (!m_bound.depth) return Result::NotFound;
    out = m_bound.depth;
    out->AddRef();
    return Result::Ok;
}

Result CDeviceFront::BeginScene() {
    if (Failed(CheckCall("BeginScene"))) return Result::InvalidCall;
    // Scenes do not nest. The flag is what CheckDraw requires, and Present refuses to run while it
    // is set.
    if (m_inScene) return Refuse("BeginScene", "a scene is already open");
    m_inScene = true;
    return Result::Ok;
}

Result CDeviceFront::EndScene() {
    if (Failed(CheckCall("EndScene"))) return Result::InvalidCall;
    if (!m_inScene) return Refuse("EndScene", "no scene is open");
    m_inScene = false;
    return Result::Ok;
}

// Narrows the target to the viewport, then to the caller's rectangle, then to the scissor if the
// test is on. With a viewport of 640 x 480 and a scissor from 100 to 200 both ways, a clear
// without a rectangle covers 100 to 200. The result can be empty, and Clear skips it then.
Rect CDeviceFront::ClearArea(const CSurface& target, const Rect* rect) const {
    const Viewport& v = m_values.viewport;
    Rect area =
        Intersect(Whole(target), Rect{int32_t(v.x), int32_t(v.y), int32_t(v.x + v.width), int32_t(v.y + v.height)});
    if (rect) area = Intersect(area, *rect);
    if (m_values.render[uint32_t(RenderState::ScissorTestEnable)]) area = Intersect(area, m_values.scissor);
    return area;
}

// Checks flags and values first, then runs once for each rectangle over the bound targets and the
// depth surface. It may be called outside a scene. A clear that ends up touching no pixel still
// succeeds and is counted.
Result CDeviceFront::Clear(uint32_t count, const Rect* rects, uint32_t flags, uint32_t colour, float z,
                           uint32_t stencil) {
    const char* call = "Clear";
    if (Failed(CheckCall(call))) return Result::InvalidCall;
    if (flags == 0 || (flags & ~(ClearFlag::Target | ClearFlag::ZBuffer | ClearFlag::Stencil)))
        return Refuse(call, "no or unknown flags");
    if (count && !rects) return Refuse(call, "rectangles counted but not given");
    if ((flags & (ClearFlag::ZBuffer | ClearFlag::Stencil)) && !m_bound.depth)
        return Refuse(call, "depth or stencil without a depth surface");
    if ((flags & ClearFlag::Stencil) && DescribeFormat(m_bound.depth->desc.format).stencilBits == 0) {
        return Refuse(call, "stencil of a depth format without stencil bits");
    }
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too.
    if ((flags & ClearFlag::ZBuffer) && !(z >= 0.0f && z <= 1.0f)) return Refuse(call, "depth outside 0 to 1");
    // Without rectangles there is one pass with a null rectangle, which ClearArea takes as the
    // whole viewport.
    const uint32_t passes = count ? count : 1;
    for (uint32_t i = 0; i < passes; ++i) {
        const Rect* rect = count ? &rects[i] : nullptr;
        if (flags & ClearFlag::Target) {
            for (CSurface* target : m_bound.targets) {
                // Slots may be empty, and a bound target may have no image behind it; both are
                // passed over without an error.
                if (!target || !HasImage(*target)) continue;
                const Rect area = ClearArea(*target, rect);
                if (area.left < area.right && area.top < area.bottom) ClearColour(*target, area, colour);
            }
        }
        // The depth surface is known to be bound here: the check above refused these flags without
        // one.
        if ((flags & (ClearFlag::ZBuffer | ClearFlag::Stencil)) && HasImage(*m_bound.depth)) {
            const Rect area = ClearArea(*m_bound.depth, rect);
            if (area.left < area.right && area.top < area.bottom) ClearDepth(*m_bound.depth, area, flags, z, stencil);
        }
    }
    ++m_counters.clears;
    return Result::Ok;
}

// ---------------------------------------------------------------------------------------------
// States.

void CDeviceFront::ResetValues() {
    // The viewport-sized defaults need the final back buffer size, so m_params must be settled
    // before this runs.
    SetDefaults(m_values, m_params.backBufferWidth, m_params.backBufferHeight, m_params.autoDepthStencil);
    // Changes made before the defaults came back must not be attached to the first draw after
    // them.
    m_pending.clear();
}

// Counts the change and, while logging, keeps it until Record hands the gathered list to the next
// draw. Setting a value it already has counts as well, since no caller compares first.
void CDeviceFront::Change(StateChange::Kind kind, uint32_t slot, uint32_t state, uint32_t value) {
    ++m_counters.stateChanges;
    if (m_logging) m_pending.push_back(StateChange{kind, slot, state, value});
}

Result CDeviceFront::SetRenderState(RenderState state, uint32_t value) {
    if (Failed(CheckCall("SetRenderState"))) return Result::InvalidCall;
    // The state number is used as an index into the value array, so this bound is what keeps the
    // write inside it.
    if (uint32_t(state) >= kRenderStateLimit)
        return Refuse("SetRenderState", Text("unknown state %u", uint32_t(state)));
    m_values.render[uint32_t(state)] = value;
    Change(StateChange::Kind::Render, 0, uint32_t(state), value);
    return Result::Ok;
}

Result CDeviceFront::GetRenderState(RenderState state, uint32_t& out) const {
    if (!OnDeviceThread()) return Violation("GetRenderState");
    // The getters answer a bad number without a log line or a count, unlike the setters.
    if (uint32_t(state) >= kRenderStateLimit) return Result::InvalidCall;
    out = m_values.render[uint32_t(state)];
    return Result::Ok;
}

Result CDeviceFront::SetSamplerState(uint32_t sampler, SamplerState state, uint32_t value) {
    if (Failed(CheckCall("SetSamplerState"))) return Result::InvalidCall;
    // Sampler numbers are not array positions: SamplerSlot maps them and gives a negative value
    // for an unknown one. The value is stored under the slot, while the log keeps the number the
    // caller used.
    const int slot = SamplerSlot(sampler);
    if (slot < 0 || uint32_t(state) >= kSamplerStateLimit) return Refuse("SetSamplerState", "unknown sampler or state");
    m_values.sampler[slot][uint32_t(state)] = value;
    Change(StateChange::Kind::Sampler, sampler, uint32_t(state), value);
    return Result::Ok;
}

Result CDeviceFront::GetSamplerState(uint32_t sampler, SamplerState state, uint32_t& out) const {
    if (!OnDeviceThread()) return Violation("GetSamplerState");
    const int slot = SamplerSlot(sampler);
    if (slot < 0 || uint32_t(state) >= kSamplerStateLimit) return Result::InvalidCall;
    out = m_values.sampler[slot][uint32_t(state)];
    return Result::Ok;
}

Result CDeviceFront::SetTextureStageState(uint32_t stage, TextureStageState state, uint32_t value) {
    if (Failed(CheckCall("SetTextureStageState"))) return Result::InvalidCall;
    if (stage >= kTextureStages || uint32_t(state) >= kTextureStageStateLimit) {
        return Refuse("SetTextureStageState", "unknown stage or state");
    }
    m_values.stage[stage][uint32_t(state)] = value;
    Change(StateChange::Kind::Stage, stage, uint32_t(state), value);
    return Result::Ok;
}

Result CDeviceFront::GetTextureStageState(uint32_t stage, TextureStageState state, uint32_t& out) const {
    if (!OnDeviceThread()) return Violation("GetTextureStageState");
    if (stage >= kTextureStages || uint32_t(state) >= kTextureStageStateLimit) return Result::InvalidCall;
    out = m_values.stage[stage][uint32_t(state)];
    return Result::Ok;
}

Result CDeviceFront::SetTransform(TransformState which, const Matrix& m) {
    if (Failed(CheckCall("SetTransform"))) return Result::InvalidCall;
    const int slot = TransformSlot(which);
    if (slot < 0) return Refuse("SetTransform", "unknown transform");
    m_values.transform[slot] = m;
    // Counted directly instead of through Change, whose record holds one 32-bit value and has no
    // room for a matrix. The viewport, scissor, clip plane and constant setters do the same.
    ++m_counters.stateChanges;
    return Result::Ok;
}

Result CDeviceFront::GetTransform(TransformState which, Matrix& out) const {
    if (!OnDeviceThread()) return Violation("GetTransform");
    const int slot = TransformSlot(which);
    if (slot < 0) return Result::InvalidCall;
    out = m_values.transform[slot];
    return Result::Ok;
}

Result CDeviceFront::SetViewport(const Viewport& v) {
    if (Failed(CheckCall("SetViewport"))) return Result::InvalidCall;
    const CSurface* target = m_bound.targets[0];
    // The sums are 64 bits wide, so a large x plus width cannot wrap back into range, and the
    // negated depth test also catches NaN. Target 0 must be bound, since the viewport is measured
    // against it.
    if (v.width == 0 || v.height == 0 || !target || uint64_t(v.x) + v.width > target->desc.width ||
        uint64_t(v.y) + v.height > target->desc.height || !(v.minZ >= 0.0f && v.minZ <= v.maxZ && v.maxZ <= 1.0f)) {
        return Refuse("SetViewport", "outside target 0");
    }
    m_values.viewport = v;
    ++m_counters.stateChanges;
    return Result::Ok;
}

Result CDeviceFront::GetViewport(Viewport& out) const {
    if (!OnDeviceThread()) return Violation("GetViewport");
    out = m_values.viewport;
    return Result::Ok;
}

Result CDeviceFront::SetScissorRect(const Rect& rect) {
    if (Failed(CheckCall("SetScissorRect"))) return Result::InvalidCall;
    // An empty scissor is allowed and so is one larger than the target; ClearArea cuts it to the
    // target when it is used.
    if (rect.left > rect.right || rect.top > rect.bottom) return Refuse("SetScissorRect", "an inverted rectangle");
    m_values.scissor = rect;
    ++m_counters.stateChanges;
    return Result::Ok;
}

Result CDeviceFront::SetClipPlane(uint32_t index, const float plane[4]) {
    if (Failed(CheckCall("SetClipPlane"))) return Result::InvalidCall;
    if (index >= kClipPlanes || !plane) return Refuse("SetClipPlane", "no such plane");
    std::copy(plane, plane + 4, m_values.clipPlane[index].begin());
    ++m_counters.stateChanges;
    return Result::Ok;
}

Result CDeviceFront::SetTexture(uint32_t sampler, IBaseTexture* texture) {
    if (Failed(CheckCall("SetTexture"))) return Result::InvalidCall;
    const int slot = SamplerSlot(sampler);
    if (slot < 0) return Refuse("SetTexture", "no such sampler");
    // Tells a foreign or dead device's texture by its id of 0. Null passes and empties the slot,
    // and is logged with id 0.
    if (texture && IdOf(texture) == 0) return Refuse("SetTexture", "not a texture of this device");
    m_bound.textures[slot] = texture;
    Change(StateChange::Kind::Texture, sampler, 0, IdOf(texture));
    return Result::Ok;
}

Result CDeviceFront::SetVertexShader(IShader* shader) {
    if (Failed(CheckCall("SetVertexShader"))) return Result::InvalidCall;
    auto* s = static_cast<CShader*>(shader);
    // The interface is the same for both kinds, so the stored flag is what stops a pixel shader
    // here. Null unbinds.
    if (s && (s->device != this || s->pixel)) return Refuse("SetVertexShader", "not a vertex shader of this device");
    m_bound.vertexShader = s;
    Change(StateChange::Kind::VertexShader, 0, 0, s ? s->id : 0);
    return Result::Ok;
}

Result CDeviceFront::SetPixelShader(IShader* shader) {
    if (Failed(CheckCall("SetPixelShader"))) return Result::InvalidCall;
    auto* s = static_cast<CShader*>(shader);
    if (s && (s->device != this || !s->pixel)) return Refuse("SetPixelShader", "not a pixel shader of this device");
    m_bound.pixelShader = s;
    Change(StateChange::Kind::PixelShader, 0, 0, s ? s->id : 0);
    return Result::Ok;
}

// Copies count registers of four floats, 16 bytes each, into the vertex or pixel array. The limit
// must not exceed that array's length; the vertex caller ensures it by taking the smaller of the
// adapter's number and the array's.
Result CDeviceFront::SetConstants(const char* call, std::array<float, 4>* registers, uint32_t limit, uint32_t start,
                                  const float* data, uint32_t count) {
    if (Failed(CheckCall(call))) return Result::InvalidCall;
    if (!data || uint64_t(start) + count > limit) return Refuse(call, "registers past the adapter's");
    // With count 0, start may equal the limit and registers[start] would lie past the array, so
    // the copy is skipped.
    if (count) std::memcpy(registers[start].data(), data, size_t(count) * 16);
    ++m_counters.stateChanges;
    return Result::Ok;
}

Result CDeviceFront::SetVertexShaderConstantF(uint32_t start, const float* data, uint32_t count) {
    return SetConstants("SetVertexShaderConstantF", m_values.vertexConstant.data(),
                        std::min<uint32_t>(m_caps.maxVertexShaderConst, kVertexConstants), start, data, count);
}

Result CDeviceFront::SetPixelShaderConstantF(uint32_t start, const float* data, uint32_t count) {
    return SetConstants("SetPixelShaderConstantF", m_values.pixelConstant.data(), kPixelConstants, start, data, count);
}

// ---------------------------------------------------------------------------------------------
// Geometry and draws.

Result CDeviceFront::SetVertexDeclaration(IVertexDeclaration* declaration) {
    if (Failed(CheckCall("SetVertexDeclaration"))) return Result::InvalidCall;
    auto* d = static_cast<CVertexDeclaration*>(declaration);
    if (d && d->device != this) return Refuse("SetVertexDeclaration", "not a declaration of this device");
    m_bound.declaration = d;
    return Result::Ok;
}

Result CDeviceFront::SetStreamSource(uint32_t stream, IVertexBuffer* buffer, uint32_t offset, uint32_t stride) {
    const char* call = "SetStreamSource";
    if (Failed(CheckCall(call))) return Result::InvalidCall;
    if (stream >= std::min<uint32_t>(m_caps.maxStreams, kMaxStreams)) return Refuse(call, "no such stream");
    auto* b = static_cast<CVertexBuffer*>(buffer);
    if (b && b->device != this) return Refuse(call, "not a buffer of this device");
    if (stride > m_caps.maxStreamStride) return Refuse(call, "a stride above the adapter's");
    // Without free stream offsets, an offset has to be a whole number of vertices: with stride 32,
    // 64 passes and 48 is refused. A stride of 0 is tested first, which also avoids a division by
    // zero.
    if (b && offset && !(m_caps.devCaps2 & DevCaps2::StreamOffset) && (stride == 0 || offset % stride != 0)) {
        return Refuse(call, "an offset off the stride without stream offsets");
    }
    m_bound.streams[stream] = b;
    // An empty stream keeps no offset or stride, so nothing old remains for a later buffer.
    m_bound.offsets[stream] = b ? offset : 0;
    m_bound.strides[stream] = b ? stride : 0;
    return Result::Ok;
}

// Stores how a stream advances for instancing. The two flags sit in the top bits and the low 30
// bits hold a number: the instance count on stream 0 with IndexedData, or the instances each
// element serves with InstanceData.
Result CDeviceFront::SetStreamSourceFreq(uint32_t stream, uint32_t setting) {
    const char* call = "SetStreamSourceFreq";
    if (Failed(CheckCall(call))) return Result::InvalidCall;
    if ((m_caps.vertexShaderVersion & 0xFFFF) < 0x300) return Refuse(call, "below shader model 3");
    if (stream >= std::min<uint32_t>(m_caps.maxStreams, kMaxStreams)) return Refuse(call, "no such stream");
    const bool indexed = setting & StreamFreq::IndexedData, instance = setting & StreamFreq::InstanceData;
    // A zero number is refused because CheckStreams divides by it. The instance count may be given
    // on stream 0 only, which is where Instances looks for it.
    if ((indexed && instance) || (indexed && stream != 0) || (setting & 0x3FFFFFFF) == 0) {
        return Refuse(call, "an unknown frequency");
    }
    m_values.streamFreq[stream] = setting;
    return Result::Ok;
}

Result CDeviceFront::SetIndices(IIndexBuffer* buffer) {
    if (Failed(CheckCall("SetIndices"))) return Result::InvalidCall;
    auto* b = static_cast<CIndexBuffer*>(buffer);
    if (b && b->device != this) return Refuse("SetIndices", "not a buffer of this device");
    m_bound.indices = b;
    return Result::Ok;
}

// What all three draw calls need before they look at their own arguments. A declaration must be
// bound, because CheckStreams reads its stream mask without testing for null.
Result CDeviceFront::CheckDraw(const char* call, PrimitiveType type, uint32_t primitiveCount) {
    if (Failed(CheckCall(call))) return Result::InvalidCall;
    if (!m_inScene) return Refuse(call, "outside a scene");
    if (!m_bound.declaration) return Refuse(call, "no vertex declaration");
    if (!KnownPrimitive(type) || primitiveCount == 0) return Refuse(call, "no primitives");
    return Result::Ok;
}

// Stream 0 set to IndexedData with 10 makes 10 instances; without that flag the draw has one. The
// lower bound of 1 keeps ShareRun's divisions valid.
uint32_t CDeviceFront::Instances() const {
    const uint32_t f = m_values.streamFreq[0];
    return (f & StreamFreq::IndexedData) ? std::max<uint32_t>(f & 0x3FFFFFFF, 1) : 1;
}

// Confirms that each stream the declaration uses is bound, unlocked and long enough, and lists
// them in out when the draw is logged. vertexEnd is one past the highest vertex read. A refusal
// can leave out partly filled, which does no harm as the draw is then dropped.
Result CDeviceFront::CheckStreams(const char* call, uint32_t vertexEnd, uint32_t instances,
                                  std::vector<StreamRecord>* out) {
    const uint32_t mask = m_bound.declaration->streamMask;
    if (out) out->reserve(size_t(std::popcount(mask)));
    for (uint32_t s = 0; s < kMaxStreams; ++s) {
        if (!(mask & (1u << s))) continue;
        const CVertexBuffer* b = m_bound.streams[s];
        if (!b) return Refuse(call, Text("stream %u unbound", s));
        if (b->data.locks) return Refuse(call, Text("stream %u locked", s));
        const uint32_t freq = m_values.streamFreq[s];
        // Instance streams advance once for a number of instances, so the division rounds up: 10
        // instances with a divisor of 4 read (10 + 3) / 4 = 3 elements. Other streams are read up
        // to the last vertex.
        const uint64_t elements = (freq & StreamFreq::InstanceData)
                                      ? (uint64_t(instances) + (freq & 0x3FFFFFFF) - 1) / (freq & 0x3FFFFFFF)
                                      : vertexEnd;
        // 100 vertices of 32 bytes from offset 64 end at byte 3264. The separate test of the
        // offset matters with stride 0, where the elements add nothing to it.
        const uint64_t end = uint64_t(m_bound.offsets[s]) + elements * m_bound.strides[s];
        if (end > b->data.desc.size || m_bound.offsets[s] >= b->data.desc.size) {
            return Refuse(call,
                          Text("stream %u read to byte %llu of %u", s, (unsigned long long)end, b->data.desc.size));
        }
        if (out) out->push_back(StreamRecord{s, b->id, m_bound.offsets[s], m_bound.strides[s], freq});
    }
    return Result::Ok;
}

// The last step of a draw whose checks have passed: it counts, completes the record and calls the
// back end. Without logging the record goes to Draw without ids, targets or changes, so a back end
// must not depend on those fields.
void CDeviceFront::Record(DrawRecord& draw, const MemoryVertices* memory) {
    // What the device reads: each instance's share, times the instances.
    ++m_counters.draws;
    m_counters.primitives += uint64_t(draw.instancePrimitives) * draw.instances;
    m_counters.vertices += uint64_t(draw.instanceVertices) * draw.instances;
    if (!m_logging) {
        Draw(draw, memory);
        return;
    }
    draw.declaration = m_bound.declaration ? m_bound.declaration->id : 0;
    // A bound index buffer is named only for an indexed draw, since the others do not read it.
    draw.indexBuffer = draw.kind == DrawKind::IndexedPrimitive && m_bound.indices ? m_bound.indices->id : 0;
    for (uint32_t i = 0; i < kMaxRenderTargets; ++i) draw.targets[i] = m_bound.targets[i] ? m_bound.targets[i]->id : 0;
    draw.depthStencil = m_bound.depth ? m_bound.depth->id : 0;
    // One allocation of the exact size per record; the pending list keeps its capacity.
    draw.changes.assign(m_pending.begin(), m_pending.end());
    // Each change belongs to the first draw after it, so the next draw starts with an empty list.
    m_pending.clear();
    Draw(draw, memory);
    // Moved into the log after Draw has used it, because the move empties its lists.
    m_draws.push_back(std::move(draw));
}

Result CDeviceFront::DrawPrimitive(PrimitiveType type, uint32_t startVertex, uint32_t primitiveCount) {
    const char* call = "DrawPrimitive";
    if (Failed(CheckDraw(call, type, primitiveCount))) return Result::InvalidCall;
    const uint64_t vertices = VerticesFor(type, primitiveCount);
    // Keeps the vertex count and the end of the range within 32 bits, so neither the narrowing nor
    // the sum further down can wrap.
    if (uint64_t(startVertex) + vertices > 0xFFFFFFFFu) return Refuse(call, "vertices past the buffers");
    DrawRecord draw;
    draw.kind = DrawKind::Primitive;
    draw.type = type;
    draw.baseVertex = int32_t(startVertex);
    draw.primitiveCount = primitiveCount;
    draw.numVertices = uint32_t(vertices);
    draw.instances = Instances();
    // Needs type, kind, counts and instances filled in first, as it derives each instance's share
    // from them.
    ShareRun(draw);
    const uint32_t end = startVertex + draw.instanceVertices;
    // The list of streams is asked for only while logging, which spares unlogged draws the
    // allocation.
    if (Failed(CheckStreams(call, end, draw.instances, m_logging ? &draw.streams : nullptr))) {
        return Result::InvalidCall;
    }
    Record(draw);
    return Result::Ok;
}

// Checks the indices against the index buffer and the promised vertex range against the streams.
// The index values themselves are not read: the range is taken from minIndex and numVertices as
// the caller gave them.
Result CDeviceFront::DrawIndexedPrimitive(PrimitiveType type, int32_t baseVertex, uint32_t minIndex,
                                          uint32_t numVertices, uint32_t startIndex, uint32_t primitiveCount) {
    const char* call = "DrawIndexedPrimitive";
    if (Failed(CheckDraw(call, type, primitiveCount))) return Result::InvalidCall;
    if (numVertices == 0) return Refuse(call, "no vertices");
    const CIndexBuffer* ib = m_bound.indices;
    if (!ib) return Refuse(call, "no index buffer");
    if (ib->data.locks) return Refuse(call, "the index buffer is locked");
    DrawRecord draw;
    draw.kind = DrawKind::IndexedPrimitive;
    draw.type = type;
    draw.baseVertex = baseVertex;
    draw.minIndex = minIndex;
    draw.numVertices = numVertices;
    draw.startIndex = startIndex;
    draw.primitiveCount = primitiveCount;
    draw.instances = Instances();
    ShareRun(draw);
    const uint32_t indexBytes = ib->data.desc.format == Format::Index32 ? 4 : 2;
    // Two listed triangles from index 6 read 6 + 6 = 12 indices, or 24 bytes when they are 16 bits
    // wide. The instance's share is used because each instance reads the same indices again.
    const uint64_t indexEnd = (uint64_t(startIndex) + VerticesFor(type, draw.instancePrimitives)) * indexBytes;
    if (indexEnd > ib->data.desc.size) {
        return Refuse(call, Text("indices to byte %llu of %u", (unsigned long long)indexEnd, ib->data.desc.size));
    }
    // Signed and 64 bits wide because the base may be negative: base -10 with lowest index 10
    // starts at vertex 0 and is valid, while -11 is refused.
    const int64_t first = int64_t(baseVertex) + minIndex;
    const int64_t end = first + draw.instanceVertices;
    if (first < 0 || end > 0xFFFFFFFFll) return Refuse(call, "vertices outside the buffers");
    if (Failed(CheckStreams(call, uint32_t(end), draw.instances, m_logging ? &draw.streams : nullptr))) {
        return Result::InvalidCall;
    }
    Record(draw);
    return Result::Ok;
}

// Draws from the caller's memory, so no stream is checked; the vertices must hold as many strides
// as the type and count require. The instance count is not taken from stream 0 and stays at the
// record's default.
Result CDeviceFront::DrawPrimitiveUP(PrimitiveType type, uint32_t primitiveCount, const void* vertices,
                                     uint32_t stride) {
    const char* call = "DrawPrimitiveUP";
    if (Failed(CheckDraw(call, type, primitiveCount))) return Result::InvalidCall;
    if (!vertices || stride == 0) return Refuse(call, "no vertices");
    DrawRecord draw;
    draw.kind = DrawKind::PrimitiveFromMemory;
    draw.type = type;
    draw.primitiveCount = primitiveCount;
    // Tested before the count is narrowed to 32 bits in the next step.
    if (VerticesFor(type, primitiveCount) > 0xFFFFFFFFu) return Refuse(call, "too many primitives");
    draw.numVertices = uint32_t(VerticesFor(type, primitiveCount));
    ShareRun(draw);
    // The memory appears in the log as stream 0 with buffer id 0, offset 0 and frequency 1.
    if (m_logging) draw.streams.push_back(StreamRecord{0, 0, 0, stride, 1});
    const MemoryVertices memory{vertices, stride, uint64_t(draw.numVertices) * stride};
    Record(draw, &memory);
    // A draw from memory leaves stream 0 unbound.
    m_bound.streams[0] = nullptr;
    m_bound.offsets[0] = m_bound.strides[0] = 0;
    return Result::Ok;
}

}  // namespace D3D9
