// One contract for every device back end: the device's rules (refusals beside their accepted
// neighbours), loss and reset, the bytes of resources through locks, clears and copies, the record
// of a draw, the counts and the log of live objects, and what each adapter profile offers. A back
// end joins by adding a row to kBackEnds.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/D3D9/d3dFormat.h"
#include "Platform/D3D9/d3dFront.h"
#include "Platform/D3D9/d3dGLContext.h"
#include "Platform/D3D9/d3dGLDevice.h"
#include "Platform/D3D9/d3dRecording.h"
#include "support/GLTestContext.h"

ENGINE_MESA_SANITIZER_SUPPRESSIONS()

using namespace D3D9;

namespace {

// A test joins these three parts by asking available first and calling makeAdapter only when it
// says true. A row without its own check inherits the default, which reports true and leaves why
// untouched.
struct BackEnd {
    // DeviceContract uses this name as a test name suffix without changing it, so it must hold
    // only letters, digits and underscores. Refusals would replace other characters by
    // underscores.
    const char* name;
    // The caller owns the adapter it gets back. The fixture and the refusal test both expect that
    // adapter's last Release to return 0, so a factory must not keep a reference that shows in the
    // count.
    std::function<IAdapter*(const AdapterProfile&)> makeAdapter;
    // False, with the reason, where the back end cannot run here (the test is then skipped).
    std::function<bool(std::string& why)> available = [](std::string&) { return true; };
};
// GoogleTest finds this by argument-dependent lookup and prints the name for a parameter. Without
// it a failing test would show the raw bytes of the struct.
void PrintTo(const BackEnd& b, std::ostream* os) { *os << b.name; }

// One context for every GL device of the suite: making one per test would dominate its time.
std::shared_ptr<CGLContext> SuiteGLContext(std::string& why) {
    // Declared before the context because the context's initializer writes into it. It is static
    // so that the reason for a failed first attempt can still be handed to later callers.
    static std::string failure;
    // The initializer runs once, on the first call. A null result is remembered too, so a failed
    // creation is not tried again for later tests.
    static const std::shared_ptr<CGLContext> context = CreateSurfacelessGLContext(failure);
    why = failure;
    return context;
}

// Both suites draw their parameters from this table, so a new row runs through the whole contract
// and through all the refusal rows without any other change.
const BackEnd kBackEnds[] = {
    {"recording", [](const AdapterProfile& p) { return CreateRecordingAdapter(p); }},
    {"gl",
     [](const AdapterProfile& p) {
         // The reason is dropped here. The row's available check has already reported it by the
         // time a test asks for an adapter.
         std::string why;
         return CreateGLAdapter(SuiteGLContext(why), p);
     },
     [](std::string& why) {
         // Only a missing EGL display skips; a display without a usable context fails.
         if (!SurfacelessDisplayOpens(why)) return false;
         // EXPECT records the failure and lets the function go on to return true, so a display
         // without a context shows up as a failed test and not as a skipped one.
         EXPECT_TRUE(SuiteGLContext(why)) << why;
         return true;
     }},
};

// An unknown name records a test failure and still returns a profile, so callers need no check of
// their own. The GL back end is given these same profiles and takes its limits from them in the
// tests.
AdapterProfile Profile(const char* name) {
    AdapterProfile p;
    EXPECT_TRUE(RecordingProfile(name, p)) << name;
    return p;
}

// The defaults fix numbers that other tests lean on: 64 x 32 pixels at 4 bytes make 8 KB for the
// back buffer and as much again for the D24S8 depth surface.
PresentParams Params(uint32_t width = 64, uint32_t height = 32, bool depth = true) {
    PresentParams p;
    p.backBufferWidth = width;
    p.backBufferHeight = height;
    p.backBufferFormat = Format::A8R8G8B8;
    p.autoDepthStencil = depth;
    p.autoDepthStencilFormat = Format::D24S8;
    return p;
}

// Lock, read and unlock one 32-bit pixel.
uint32_t ReadPixel(ISurface* s, int32_t x, int32_t y) {
    LockedRect lr;
    // Right and bottom are exclusive, so a rectangle of one pixel ends at x + 1 and y + 1. Because
    // the lock covers just that pixel, lr.bits points straight at it and no pitch is needed.
    const Rect r{x, y, x + 1, y + 1};
    EXPECT_EQ(s->LockRect(lr, &r, LockFlag::ReadOnly), Result::Ok);
    uint32_t v = 0;
    // Copying the four bytes avoids any assumption about alignment. The surface must have a 32-bit
    // format, be lockable and not be locked already.
    std::memcpy(&v, lr.bits, 4);
    EXPECT_EQ(s->UnlockRect(), Result::Ok);
    return v;
}

// The caller owns the returned reference. A refused creation records a failure and hands back the
// pointer as the device left it, having started as null. The target is not bound to the device.
ISurface* Target(IDevice* d, uint32_t w, uint32_t h, Format f = Format::A8R8G8B8, bool lockable = true) {
    ISurface* s = nullptr;
    EXPECT_EQ(d->CreateRenderTarget(w, h, f, MultisampleType::None, 0, lockable, s), Result::Ok);
    return s;
}

// Makes the kind of surface that GetRenderTargetData writes into and UpdateSurface reads from in
// the tests below. The caller releases it.
ISurface* SystemSurface(IDevice* d, uint32_t w, uint32_t h, Format f = Format::A8R8G8B8) {
    ISurface* s = nullptr;
    EXPECT_EQ(d->CreateOffscreenPlainSurface(w, h, f, Pool::SystemMem, s), Result::Ok);
    return s;
}

// Gives a test a fresh adapter and an sm3 device, run once per back end. Tests release what they
// create and check the returned counts themselves. TearDown then checks that the device and the
// adapter reach 0 as well.
class DeviceContract : public testing::TestWithParam<BackEnd> {
protected:
    void SetUp() override {
        std::string why;
        // Skipping leaves SetUp before anything is opened. TearDown still runs, but Close finds
        // both pointers null and does nothing.
        if (!GetParam().available(why)) GTEST_SKIP() << GetParam().name << " back end unavailable: " << why;
        Open("sm3");
    }
    void TearDown() override { Close(); }

    void Open(const char* profile, const PresentParams& params = Params()) { OpenWith(Profile(profile), params); }
    // Closes first, so a test may call it again to swap the sm3 device for one with another
    // profile or budget. Objects of the old device should be released before that. A failed ASSERT
    // leaves this helper, not the test that called it.
    void OpenWith(const AdapterProfile& profile, const PresentParams& params = Params()) {
        Close();
        adapter = GetParam().makeAdapter(profile);
        ASSERT_EQ(adapter->CreateDevice(DeviceType::Hal, nullptr, params, device), Result::Ok);
        // A second view of the same device, for scripting failures and reading counters. The tests
        // do not release it, and it is to be used only while the device lives.
        control = DeviceControl(device);
        // The sink captures the fixture and may be called while the device is being released. That
        // is fine because Close runs in TearDown, before the fixture and its vector are destroyed.
        control->SetLogSink([this](const std::string& line) { sunk.push_back(line); });
    }
    // The device goes before the adapter that made it. Setting the pointers to null lets Close run
    // twice, as it does when a test calls Open again. A resource a test forgot does not raise the
    // device's count, so it would not be noticed here.
    void Close() {
        if (device) { EXPECT_EQ(device->Release(), 0u); }
        if (adapter) { EXPECT_EQ(adapter->Release(), 0u); }
        device = nullptr;
        adapter = nullptr;
    }

    // A level count of 0 asks for the full chain: 64 x 64 gives 7 levels. The caller owns the
    // texture.
    ITexture* Texture(uint32_t w, uint32_t h, uint32_t levels, uint32_t usage, Format f, Pool pool) {
        ITexture* t = nullptr;
        EXPECT_EQ(device->CreateTexture(w, h, levels, usage, f, pool, t), Result::Ok);
        return t;
    }
    IVertexBuffer* Vertices(uint32_t bytes, uint32_t usage = 0, Pool pool = Pool::Default) {
        IVertexBuffer* b = nullptr;
        EXPECT_EQ(device->CreateVertexBuffer(bytes, usage, pool, b), Result::Ok);
        return b;
    }
    // The format is 16-bit, so the size in bytes is twice the number of indices: 6 indices need 12
    // bytes.
    IIndexBuffer* Indices(uint32_t bytes) {
        IIndexBuffer* b = nullptr;
        EXPECT_EQ(device->CreateIndexBuffer(bytes, 0, Format::Index16, Pool::Default, b), Result::Ok);
        return b;
    }
    // Taken by value so that the end marker can be appended to the copy. Callers list only real
    // elements and must not add kDeclEnd themselves.
    IVertexDeclaration* Declaration(std::vector<VertexElement> elements) {
        elements.push_back(kDeclEnd);
        IVertexDeclaration* d = nullptr;
        EXPECT_EQ(device->CreateVertexDeclaration(elements.data(), d), Result::Ok);
        return d;
    }
    ISurface* Target(uint32_t w, uint32_t h, Format f = Format::A8R8G8B8, bool lockable = true) {
        // The leading :: is needed. Inside the class the bare name finds this member first, and a
        // member found that way hides the free function with the device parameter.
        return ::Target(device, w, h, f, lockable);
    }
    ISurface* SystemSurface(uint32_t w, uint32_t h, Format f = Format::A8R8G8B8) {
        return ::SystemSurface(device, w, h, f);
    }

    IAdapter* adapter = nullptr;
    IDevice* device = nullptr;
    IDeviceControl* control = nullptr;
    // Collects the device's log lines. They stay readable after the device is gone, which the test
    // of the release log relies on.
    std::vector<std::string> sunk;
};

// ---------------------------------------------------------------------------------------------
// Refusals: each row is refused (and changes nothing) where its neighbour is accepted.

struct Refusal {
    // Becomes part of the test's name, with characters other than letters and digits turned into
    // underscores. Two rows must therefore differ in more than punctuation, since GoogleTest wants
    // unique names.
    const char* name;
    // Prepares the device, then makes the call; `accepted` chooses the neighbour's arguments.
    std::function<Result(IDevice*, IDeviceControl*, bool accepted)> call;
    // Also decides how the refusal is counted: for InvalidCall and OutOfVideoMemory the test wants
    // the refusal counter to rise by exactly one, for other results it makes no claim about the
    // counter.
    Result refusedWith = Result::InvalidCall;
    const char* profile = "sm3";
    // In bytes, 256 MB unless a row says otherwise. It replaces the budget that comes with the
    // named profile.
    uint64_t videoMemory = uint64_t(256) << 20;
};

// Holds a row's references and drops them when the row's lambda returns, on whichever path. The
// result has been computed by then, so the releases cannot change it. The counts are ignored here
// because the refusal test compares the live objects and video bytes afterwards.
struct Scratch {
    std::vector<IObject*> held;
    ~Scratch() {
        // Newest first, so that an object goes before the ones it may have been made from.
        for (auto it = held.rbegin(); it != held.rend(); ++it) (void)(*it)->Release();
    }
    template <class T>
    T* Keep(T* object) {
        // Null is passed through and not stored, so the result of a refused creation can be handed
        // in without a check.
        if (object) held.push_back(object);
        return object;
    }
};

// The texture stays alive in the caller's Scratch after the return. The video budget row needs
// this: its first texture must still occupy memory when the second is asked for.
Result CreateTex(IDevice* d, uint32_t w, uint32_t h, uint32_t usage, Format f, Pool pool, Scratch& s) {
    ITexture* t = nullptr;
    const Result r = d->CreateTexture(w, h, 1, usage, f, pool, t);
    s.Keep(t);
    return r;
}

// A scene with a declaration of one float3 stream, a 4-vertex buffer and 6 indices bound.
struct DrawSetup {
    // Leaves a scene open, which the row has to end itself. The objects belong to the given
    // Scratch, so that must be declared before the setup and outlive the draw.
    DrawSetup(IDevice* d, Scratch& s) {
        const VertexElement elements[] = {{0, 0, DeclType::Float3, 0, DeclUsage::Position, 0}, kDeclEnd};
        EXPECT_EQ(d->CreateVertexDeclaration(elements, decl), Result::Ok);
        // One float3 position is 12 bytes, so 48 bytes hold exactly 4 vertices. That makes a list
        // of one triangle or a strip of two fit, while a range that reaches a fifth vertex is past
        // the end.
        EXPECT_EQ(d->CreateVertexBuffer(4 * 12, 0, Pool::Managed, vb), Result::Ok);
        // Six 16-bit indices are just enough for a list of two triangles. Nothing writes them,
        // since the rows test ranges and bindings and not what is drawn.
        EXPECT_EQ(d->CreateIndexBuffer(6 * 2, 0, Format::Index16, Pool::Managed, ib), Result::Ok);
        s.Keep(decl);
        s.Keep(vb);
        s.Keep(ib);
        EXPECT_EQ(d->SetVertexDeclaration(decl), Result::Ok);
        EXPECT_EQ(d->SetStreamSource(0, vb, 0, 12), Result::Ok);
        EXPECT_EQ(d->SetIndices(ib), Result::Ok);
        EXPECT_EQ(d->BeginScene(), Result::Ok);
    }
    IVertexDeclaration* decl = nullptr;
    IVertexBuffer* vb = nullptr;
    IIndexBuffer* ib = nullptr;
};

// A row may leave its device in any state, lost or with objects still bound, because the accepted
// and the refused call each get a device of their own. Helper calls inside a row must succeed, as
// one extra refusal would upset the count.
const Refusal kRefusals[] = {
    {"texture of size 0",
     [](IDevice* d, IDeviceControl*, bool ok) {
         Scratch s;
         return CreateTex(d, ok ? 4 : 0, 4, 0, Format::A8R8G8B8, Pool::Managed, s);
     }},
    {"texture above the caps",
     [](IDevice* d, IDeviceControl*, bool ok) {
         Scratch s;
         // 4096 is the largest edge of sm3. With a height of 4 even the refused texture would take
         // only 8192 x 4 x 4 = 128 KB, so the refusal cannot come from the video budget.
         return CreateTex(d, ok ? 4096 : 8192, 4, 0, Format::A8R8G8B8, Pool::Managed, s);
     }},
    {"format the profile lacks",
     [](IDevice* d, IDeviceControl*, bool ok) {
         Scratch s;
         // Both are compressed formats of the same block size, so only the profile's format list
         // can tell them apart.
         return CreateTex(d, 4, 4, 0, ok ? Format::DXT5 : Format::DXT2, Pool::Managed, s);
     }},
    {"render target outside the default pool",
     [](IDevice* d, IDeviceControl*, bool ok) {
         Scratch s;
         return CreateTex(d, 4, 4, Usage::RenderTarget, Format::A8R8G8B8, ok ? Pool::Default : Pool::Managed, s);
     }},
    {"depth texture outside the default pool",
     [](IDevice* d, IDeviceControl*, bool ok) {
         Scratch s;
         // INTZ is the depth texture format that sm3 offers, so the format passes in both cases
         // and the pool alone decides.
         return CreateTex(d, 4, 4, Usage::DepthStencil, Format::INTZ, ok ? Pool::Default : Pool::SystemMem, s);
     }},
    {"dynamic in the managed pool",
     [](IDevice* d, IDeviceControl*, bool ok) {
         Scratch s;
         return CreateTex(d, 4, 4, Usage::Dynamic, Format::A8R8G8B8, ok ? Pool::Default : Pool::Managed, s);
     }},
    {"past the video budget",
     [](IDevice* d, IDeviceControl*, bool ok) {
         Scratch s;
         // Two 4 MB textures and the back buffer do not fit into 8 MB; a 2 MB one does.
         EXPECT_EQ(CreateTex(d, 1024, 1024, 0, Format::A8R8G8B8, Pool::Managed, s), Result::Ok);
         // The first texture is still held by the Scratch here. 4 MB + 2 MB + the 64 x 32 surfaces
         // stay under 8 MB, while 4 MB + 4 MB already use it up. Managed textures count against
         // the budget like any other in this row.
         return CreateTex(d, 1024, ok ? 512 : 1024, 0, Format::A8R8G8B8, Pool::Managed, s);
     },
     Result::OutOfVideoMemory, "sm3", uint64_t(8) << 20},
    {"lock of a default texture that is not dynamic",
     [](IDevice* d, IDeviceControl*, bool ok) {
         Scratch s;
         ITexture* t = nullptr;
         EXPECT_EQ(d->CreateTexture(4, 4, 1, ok ? Usage::Dynamic : 0, Format::A8R8G8B8, Pool::Default, t), Result::Ok);
         s.Keep(t);
         LockedRect lr;
         const Result r = t->LockRect(0, lr, nullptr, 0);
         // Unlock follows only a lock that worked. An unlock with nothing locked could be refused
         // in its turn, and the test wants a single refusal from the row.
         if (Succeeded(r)) { EXPECT_EQ(t->UnlockRect(0), Result::Ok); }
         return r;
     }},
    {"lock of a render target made not lockable",
     [](IDevice* d, IDeviceControl*, bool ok) {
         Scratch s;
         ISurface* rt = nullptr;
         // The row's flag goes straight in as the lockable argument, so the two targets differ in
         // nothing else.
         EXPECT_EQ(d->CreateRenderTarget(4, 4, Format::A8R8G8B8, MultisampleType::None, 0, ok, rt), Result::Ok);
         s.Keep(rt);
         LockedRect lr;
         const Result r = rt->LockRect(lr, nullptr, 0);
         if (Succeeded(r)) { EXPECT_EQ(rt->UnlockRect(), Result::Ok); }
         return r;
     }},
    {"lock of a depth surface",
     [](IDevice* d, IDeviceControl*, bool ok) {
         Scratch s;
         ISurface* surface = nullptr;
         if (ok) {
             // The accepted neighbour is a colour surface of the same size, taken from system
             // memory, where a plain lock is allowed.
             EXPECT_EQ(d->CreateOffscreenPlainSurface(4, 4, Format::A8R8G8B8, Pool::SystemMem, surface), Result::Ok);
         } else {
             EXPECT_EQ(d->CreateDepthStencilSurface(4, 4, Format::D24S8, MultisampleType::None, 0, false, surface),
                       Result::Ok);
         }
         s.Keep(surface);
         LockedRect lr;
         const Result r = surface->LockRect(lr, nullptr, 0);
         if (Succeeded(r)) { EXPECT_EQ(surface->UnlockRect(), Result::Ok); }
         return r;
     }},
    {"lock of a locked level",
     [](IDevice* d, IDeviceControl*, bool ok) {
         Scratch s;
         ITexture* t = nullptr;
         EXPECT_EQ(d->CreateTexture(8, 8, 2, 0, Format::A8R8G8B8, Pool::Managed, t), Result::Ok);
         s.Keep(t);
         LockedRect a, b;
         EXPECT_EQ(t->LockRect(0, a, nullptr, 0), Result::Ok);
         // Locks are kept per level: while level 0 is locked, level 1 may be locked too, but level
         // 0 may not be locked again.
         const Result r = t->LockRect(ok ? 1 : 0, b, nullptr, 0);
         if (Succeeded(r)) { EXPECT_EQ(t->UnlockRect(1), Result::Ok); }
         // Succeeds in both cases, so a refused second lock must leave the first one in place.
         EXPECT_EQ(t->UnlockRect(0), Result::Ok);
         return r;
     }},
    {"compressed lock off the 4-pixel grid",
     [](IDevice* d, IDeviceControl*, bool ok) {
         Scratch s;
         ITexture* t = nullptr;
         EXPECT_EQ(d->CreateTexture(16, 16, 1, 0, Format::DXT1, Pool::Managed, t), Result::Ok);
         s.Keep(t);
         LockedRect lr;
         // DXT1 is stored in blocks of 4 x 4 pixels. The left, right and bottom edges 4, 12 and 16
         // lie on that grid, so only the top edge matters: 8 starts a block row and 6 cuts through
         // one.
         const Rect rect{4, ok ? 8 : 6, 12, 16};
         const Result r = t->LockRect(0, lr, &rect, 0);
         if (Succeeded(r)) { EXPECT_EQ(t->UnlockRect(0), Result::Ok); }
         return r;
     }},
    {"automatic mipmaps with more than one level",
     [](IDevice* d, IDeviceControl*, bool ok) {
         Scratch s;
         ITexture* t = nullptr;
         // One level is accepted because the chain below it is the device's business. Asking for 2
         // would make the second level visible to the caller.
         const Result r = d->CreateTexture(16, 16, ok ? 1 : 2, Usage::AutoGenMipMap, Format::A8R8G8B8, Pool::Managed, t);
         if (t) s.Keep(t);
         return r;
     }},
    {"discard on a buffer that is not dynamic",
     [](IDevice* d, IDeviceControl*, bool ok) {
         Scratch s;
         IVertexBuffer* b = nullptr;
         EXPECT_EQ(
             d->CreateVertexBuffer(64, ok ? Usage::Dynamic | Usage::WriteOnly : Usage::WriteOnly, Pool::Default, b),
             Result::Ok);
         s.Keep(b);
         void* p = nullptr;
         // Offset 0 with size 0 stands for the whole buffer.
         const Result r = b->Lock(0, 0, p, LockFlag::Discard);
         if (Succeeded(r)) { EXPECT_EQ(b->Unlock(), Result::Ok); }
         return r;
     }},
    {"no-overwrite on a buffer that is not dynamic",
     [](IDevice* d, IDeviceControl*, bool ok) {
         Scratch s;
         IIndexBuffer* b = nullptr;
         EXPECT_EQ(d->CreateIndexBuffer(64, ok ? Usage::Dynamic : 0, Format::Index16, Pool::Default, b), Result::Ok);
         s.Keep(b);
         void* p = nullptr;
         // A part of the buffer is locked here, 16 of its 64 bytes, and the flag is still refused
         // without Dynamic.
         const Result r = b->Lock(0, 16, p, LockFlag::NoOverwrite);
         if (Succeeded(r)) { EXPECT_EQ(b->Unlock(), Result::Ok); }
         return r;
     }},
    {"lock beyond the buffer",
     [](IDevice* d, IDeviceControl*, bool ok) {
         Scratch s;
         IVertexBuffer* b = nullptr;
         EXPECT_EQ(d->CreateVertexBuffer(64, 0, Pool::Managed, b), Result::Ok);
         s.Keep(b);
         void* p = nullptr;
         // The buffer has 64 bytes: 32 + 32 ends exactly at its end and is allowed, 32 + 33 = 65
         // is one byte too far.
         const Result r = b->Lock(32, ok ? 32 : 33, p, 0);
         if (Succeeded(r)) { EXPECT_EQ(b->Unlock(), Result::Ok); }
         return r;
     }},
    {"unlock of an unlocked buffer",
     [](IDevice* d, IDeviceControl*, bool ok) {
         Scratch s;
         IVertexBuffer* b = nullptr;
         EXPECT_EQ(d->CreateVertexBuffer(64, 0, Pool::Managed, b), Result::Ok);
         s.Keep(b);
         void* p = nullptr;
         // The lock before the call is the whole difference between the two cases, as the call
         // under test is the Unlock itself.
         if (ok) { EXPECT_EQ(b->Lock(0, 0, p, 0), Result::Ok); }
         return b->Unlock();
     }},
    {"draw outside a scene",
     [](IDevice* d, [[maybe_unused]] IDeviceControl* c, bool ok) {
         Scratch s;
         DrawSetup setup(d, s);
         // The setup has opened a scene. The refused case ends it before the draw and the accepted
         // case after it, so EndScene is called once either way.
         if (!ok) { EXPECT_EQ(d->EndScene(), Result::Ok); }
         const Result r = d->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, 4, 0, 2);
         if (ok) { EXPECT_EQ(d->EndScene(), Result::Ok); }
         return r;
     }},
    {"draw without a declaration",
     [](IDevice* d, [[maybe_unused]] IDeviceControl* c, bool ok) {
         Scratch s;
         DrawSetup setup(d, s);
         if (!ok) { EXPECT_EQ(d->SetVertexDeclaration(nullptr), Result::Ok); }
         // A list of one triangle reads 3 of the 4 vertices, so nothing but the missing
         // declaration can refuse it.
         const Result r = d->DrawPrimitive(PrimitiveType::TriangleList, 0, 1);
         EXPECT_EQ(d->EndScene(), Result::Ok);
         return r;
     }},
    {"draw with its stream missing",
     [](IDevice* d, [[maybe_unused]] IDeviceControl* c, bool ok) {
         Scratch s;
         DrawSetup setup(d, s);
         if (!ok) { EXPECT_EQ(d->SetStreamSource(0, nullptr, 0, 0), Result::Ok); }
         // A strip of 2 triangles reads 2 + 2 = 4 vertices, the whole buffer, so the range is
         // right and only the missing stream is at fault.
         const Result r = d->DrawPrimitive(PrimitiveType::TriangleStrip, 0, 2);
         EXPECT_EQ(d->EndScene(), Result::Ok);
         return r;
     }},
    {"draw with its stream locked",
     [](IDevice* d, [[maybe_unused]] IDeviceControl* c, bool ok) {
         Scratch s;
         DrawSetup setup(d, s);
         void* p = nullptr;
         if (!ok) { EXPECT_EQ(setup.vb->Lock(0, 0, p, 0), Result::Ok); }
         const Result r = d->DrawPrimitive(PrimitiveType::TriangleStrip, 0, 2);
         // Unlocked after the draw's result has been stored, so that the row leaves no lock open
         // on a buffer it is about to release.
         if (!ok) { EXPECT_EQ(setup.vb->Unlock(), Result::Ok); }
         EXPECT_EQ(d->EndScene(), Result::Ok);
         return r;
     }},
    {"indexed draw without an index buffer",
     [](IDevice* d, [[maybe_unused]] IDeviceControl* c, bool ok) {
         Scratch s;
         DrawSetup setup(d, s);
         // Declaration and stream stay bound, which leaves the missing index buffer as the only
         // cause.
         if (!ok) { EXPECT_EQ(d->SetIndices(nullptr), Result::Ok); }
         const Result r = d->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, 4, 0, 2);
         EXPECT_EQ(d->EndScene(), Result::Ok);
         return r;
     }},
    {"indexed draw with its index buffer locked",
     [](IDevice* d, [[maybe_unused]] IDeviceControl* c, bool ok) {
         Scratch s;
         DrawSetup setup(d, s);
         void* p = nullptr;
         // The same check as for a locked stream, made for the index buffer: a draw may not read
         // memory that the caller has mapped.
         if (!ok) { EXPECT_EQ(setup.ib->Lock(0, 0, p, 0), Result::Ok); }
         const Result r = d->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, 4, 0, 2);
         if (!ok) { EXPECT_EQ(setup.ib->Unlock(), Result::Ok); }
         EXPECT_EQ(d->EndScene(), Result::Ok);
         return r;
     }},
    {"indices past their buffer",
     [](IDevice* d, [[maybe_unused]] IDeviceControl* c, bool ok) {
         Scratch s;
         DrawSetup setup(d, s);
         // One triangle takes 3 indices. Starting at 3 it ends at 6, the size of the buffer, and
         // starting at 4 it would need a seventh.
         const Result r = d->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, 4, ok ? 3 : 4, 1);
         EXPECT_EQ(d->EndScene(), Result::Ok);
         return r;
     }},
    {"vertices past their buffer",
     [](IDevice* d, [[maybe_unused]] IDeviceControl* c, bool ok) {
         Scratch s;
         DrawSetup setup(d, s);
         // The second argument is the base vertex, added to the range of vertices the caller
         // states. 0 + 4 fits the buffer of 4 and 1 + 4 = 5 does not. The stated range is enough
         // for a refusal, whatever the indices hold.
         const Result r = d->DrawIndexedPrimitive(PrimitiveType::TriangleList, ok ? 0 : 1, 0, 4, 0, 2);
         EXPECT_EQ(d->EndScene(), Result::Ok);
         return r;
     }},
    {"draw of 0 primitives",
     [](IDevice* d, [[maybe_unused]] IDeviceControl* c, bool ok) {
         Scratch s;
         DrawSetup setup(d, s);
         // Zero primitives is an error of the caller and not an empty draw that quietly succeeds.
         const Result r = d->DrawPrimitive(PrimitiveType::TriangleList, 0, ok ? 1 : 0);
         EXPECT_EQ(d->EndScene(), Result::Ok);
         return r;
     }},
    {"a second BeginScene",
     [](IDevice* d, IDeviceControl*, bool ok) {
         if (!ok) { EXPECT_EQ(d->BeginScene(), Result::Ok); }
         const Result r = d->BeginScene();
         // One EndScene is enough in both cases. The refused BeginScene neither nests nor closes
         // the scene already open.
         EXPECT_EQ(d->EndScene(), Result::Ok);
         return r;
     }},
    {"EndScene without a scene",
     [](IDevice* d, IDeviceControl*, bool ok) {
         if (ok) { EXPECT_EQ(d->BeginScene(), Result::Ok); }
         return d->EndScene();
     }},
    {"Present inside a scene",
     [](IDevice* d, IDeviceControl*, bool ok) {
         EXPECT_EQ(d->BeginScene(), Result::Ok);
         if (ok) { EXPECT_EQ(d->EndScene(), Result::Ok); }
         const Result r = d->Present();
         // The refused Present leaves the scene open, so the row still has to end it, and EndScene
         // must succeed.
         if (!ok) { EXPECT_EQ(d->EndScene(), Result::Ok); }
         return r;
     }},
    {"Present while lost",
     [](IDevice* d, [[maybe_unused]] IDeviceControl* c, bool ok) {
         // The loss is started through the control interface. The expected result is DeviceLost,
         // for which the test does not look at the refusal counter.
         if (!ok) c->LoseDevice();
         return d->Present();
     },
     Result::DeviceLost},
    {"clear of depth without a depth surface",
     [](IDevice* d, IDeviceControl*, bool ok) {
         // The device was created with an automatic depth surface, so the accepted case has
         // something to clear until this line takes it away.
         if (!ok) { EXPECT_EQ(d->SetDepthStencilSurface(nullptr), Result::Ok); }
         return d->Clear(0, nullptr, ClearFlag::ZBuffer, 0, 1.0f, 0);
     }},
    {"clear of stencil without stencil bits",
     [](IDevice* d, IDeviceControl*, bool ok) {
         Scratch s;
         ISurface* depth = nullptr;
         // The size matches the 64 x 32 back buffer, so the two surfaces differ only in having
         // stencil bits or not.
         EXPECT_EQ(d->CreateDepthStencilSurface(64, 32, ok ? Format::D24S8 : Format::D24X8, MultisampleType::None, 0,
                                                false, depth),
                   Result::Ok);
         s.Keep(depth);
         EXPECT_EQ(d->SetDepthStencilSurface(depth), Result::Ok);
         // Depth and stencil are asked for together. D24X8 could satisfy the depth half, yet the
         // call as a whole is refused.
         return d->Clear(0, nullptr, ClearFlag::ZBuffer | ClearFlag::Stencil, 0, 1.0f, 0);
     }},
    {"stream offset off the stride without the cap",
     [](IDevice* d, IDeviceControl*, bool ok) {
         Scratch s;
         IVertexBuffer* b = nullptr;
         EXPECT_EQ(d->CreateVertexBuffer(256, 0, Pool::Managed, b), Result::Ok);
         s.Keep(b);
         // With a stride of 12, offset 24 starts at the third vertex and 20 falls inside one. The
         // ps14 profile lacks the stream offset cap, so only whole multiples of the stride pass.
         return d->SetStreamSource(0, b, ok ? 24 : 20, 12);
     },
     Result::InvalidCall, "ps14"},
    {"GetRenderTargetData of unequal size",
     [](IDevice* d, [[maybe_unused]] IDeviceControl* c, bool ok) {
         Scratch s;
         ISurface* rt = s.Keep(Target(d, 4, 4));
         ISurface* mem = s.Keep(SystemSurface(d, ok ? 4 : 8, 4));
         // The copy does not scale: both surfaces are 4 high, and a width of 8 against 4 is enough
         // to refuse it.
         return d->GetRenderTargetData(rt, mem);
     }},
    {"GetRenderTargetData of another format",
     [](IDevice* d, [[maybe_unused]] IDeviceControl* c, bool ok) {
         Scratch s;
         ISurface* rt = s.Keep(Target(d, 4, 4));
         // X8R8G8B8 has the same number of bits per pixel, and still the formats must be equal,
         // because the call copies bytes and converts nothing.
         ISurface* mem = s.Keep(SystemSurface(d, 4, 4, ok ? Format::A8R8G8B8 : Format::X8R8G8B8));
         return d->GetRenderTargetData(rt, mem);
     }},
    {"GetRenderTargetData of a multisampled target",
     [](IDevice* d, [[maybe_unused]] IDeviceControl* c, bool ok) {
         Scratch s;
         ISurface* rt = nullptr;
         // Neither target is lockable, so the sample count is what separates them.
         EXPECT_EQ(d->CreateRenderTarget(4, 4, Format::A8R8G8B8, ok ? MultisampleType::None : MultisampleType::Samples4,
                                         0, false, rt),
                   Result::Ok);
         s.Keep(rt);
         ISurface* mem = s.Keep(SystemSurface(d, 4, 4));
         return d->GetRenderTargetData(rt, mem);
     }},
    {"GetRenderTargetData outside system memory",
     [](IDevice* d, [[maybe_unused]] IDeviceControl* c, bool ok) {
         Scratch s;
         ISurface* rt = s.Keep(Target(d, 4, 4));
         ISurface* dest = nullptr;
         EXPECT_EQ(d->CreateOffscreenPlainSurface(4, 4, Format::A8R8G8B8, ok ? Pool::SystemMem : Pool::Default, dest),
                   Result::Ok);
         s.Keep(dest);
         return d->GetRenderTargetData(rt, dest);
     }},
    {"StretchRect outside its rectangle",
     [](IDevice* d, [[maybe_unused]] IDeviceControl* c, bool ok) {
         Scratch s;
         ISurface* a = s.Keep(Target(d, 4, 4));
         ISurface* b = s.Keep(Target(d, 4, 4));
         // The target is 4 wide and the right edge is exclusive, so 4 takes in its last column
         // while 5 is one beyond it. The rectangle is refused and not clipped.
         const Rect from{0, 0, ok ? 4 : 5, 4};
         return d->StretchRect(a, &from, b, nullptr, TextureFilter::Point);
     }},
    {"StretchRect into no target",
     [](IDevice* d, [[maybe_unused]] IDeviceControl* c, bool ok) {
         Scratch s;
         ISurface* a = s.Keep(Target(d, 4, 4));
         ISurface* b = nullptr;
         if (ok) {
             b = s.Keep(Target(d, 4, 4));
         } else {
             // A plain surface in the default pool is in the right pool and has the right format,
             // but it was not made as a render target, and that is what the destination needs.
             EXPECT_EQ(d->CreateOffscreenPlainSurface(4, 4, Format::A8R8G8B8, Pool::Default, b), Result::Ok);
             s.Keep(b);
         }
         return d->StretchRect(a, nullptr, b, nullptr, TextureFilter::Point);
     }},
    {"StretchRect of depth",
     [](IDevice* d, [[maybe_unused]] IDeviceControl* c, bool ok) {
         Scratch s;
         ISurface* a = nullptr;
         ISurface* b = nullptr;
         if (ok) {
             a = s.Keep(Target(d, 4, 4));
             b = s.Keep(Target(d, 4, 4));
         } else {
             // The two depth surfaces match in size and format and no rectangle is given, so the
             // depth format remains as the reason for the refusal.
             EXPECT_EQ(d->CreateDepthStencilSurface(4, 4, Format::D24S8, MultisampleType::None, 0, false, a),
                       Result::Ok);
             EXPECT_EQ(d->CreateDepthStencilSurface(4, 4, Format::D24S8, MultisampleType::None, 0, false, b),
                       Result::Ok);
             s.Keep(a);
             s.Keep(b);
         }
         return d->StretchRect(a, nullptr, b, nullptr, TextureFilter::Point);
     }},
};

// Kept apart from the DeviceContract fixture because a row picks its own profile and video budget,
// and because two devices are made per test where the fixture would open one.
class Refusals : public testing::TestWithParam<std::tuple<BackEnd, int>> {};

TEST_P(Refusals, RefusedBesideTheAcceptedNeighbour) {
    const BackEnd& backEnd = std::get<0>(GetParam());
    const Refusal& row = kRefusals[std::get<1>(GetParam())];
    SCOPED_TRACE(row.name);
    std::string why;
    if (!backEnd.available(why)) GTEST_SKIP() << backEnd.name << " back end unavailable: " << why;
    // A new adapter and device for both passes keeps what the accepted call left behind from
    // influencing the refused one. Running the accepted neighbour first shows that the row's setup
    // is valid in itself.
    for (const bool accepted : {true, false}) {
        AdapterProfile profile = Profile(row.profile);
        profile.videoMemory = row.videoMemory;
        IAdapter* adapter = backEnd.makeAdapter(profile);
        IDevice* device = nullptr;
        ASSERT_EQ(adapter->CreateDevice(DeviceType::Hal, nullptr, Params(), device), Result::Ok);
        IDeviceControl* control = DeviceControl(device);
        // Read after the device exists, so that the back buffer and depth surface it makes for
        // itself are part of the baseline.
        const DeviceCounters before = control->Counters();
        const Result r = row.call(device, control, accepted);
        const DeviceCounters after = control->Counters();
        if (accepted) {
            EXPECT_EQ(r, Result::Ok) << ResultName(r);
            EXPECT_EQ(after.refusals, before.refusals);
        } else {
            EXPECT_EQ(r, row.refusedWith) << ResultName(r);
            // DeviceLost is left out: the row about Present while lost checks the result alone.
            if (row.refusedWith == Result::InvalidCall || row.refusedWith == Result::OutOfVideoMemory) {
                EXPECT_EQ(after.refusals, before.refusals + 1);
            }
        }
        // Nothing made by the row outlives it.
        EXPECT_EQ(after.liveObjects, before.liveObjects);
        // Bytes are compared as well as objects, so a refused creation that had already charged
        // the budget would be caught. Several rows leave objects bound, and the totals must come
        // back all the same.
        EXPECT_EQ(after.videoBytes, before.videoBytes);
        EXPECT_EQ(device->Release(), 0u);
        EXPECT_EQ(adapter->Release(), 0u);
    }
}

// The second parameter is an index into the table, so a row added anywhere in it becomes a test
// for every back end.
INSTANTIATE_TEST_SUITE_P(D3D9, Refusals,
                         testing::Combine(testing::ValuesIn(kBackEnds), testing::Range(0, int(std::size(kRefusals)))),
                         [](const auto& info) {
                             // For example, the recording back end and the row "texture of size 0"
                             // give recording_texture_of_size_0.
                             std::string name = std::string(std::get<0>(info.param).name) + "_" +
                                                kRefusals[std::get<1>(info.param)].name;
                             // The cast matters because isalnum is undefined for negative values,
                             // which a plain char may have.
                             for (char& c : name) c = std::isalnum(uint8_t(c)) ? c : '_';
                             return name;
                         });

// ---------------------------------------------------------------------------------------------
// Loss and reset.

TEST_P(DeviceContract, ResetIsRefusedWhileADefaultTextureLivesAndAcceptedAfterItsRelease) {
    // A render target must live in the default pool, and a live object from that pool blocks a
    // reset. The managed texture in a later test does not.
    ITexture* t = Texture(8, 8, 1, Usage::RenderTarget, Format::A8R8G8B8, Pool::Default);
    EXPECT_EQ(device->Reset(Params()), Result::InvalidCall);
    // The device stays lost until a reset succeeds.
    EXPECT_EQ(device->TestCooperativeLevel(), Result::DeviceNotReset);
    EXPECT_EQ(device->Present(), Result::DeviceLost);
    EXPECT_EQ(t->Release(), 0u);
    EXPECT_EQ(device->Reset(Params()), Result::Ok);
    EXPECT_EQ(device->TestCooperativeLevel(), Result::Ok);
    EXPECT_EQ(device->Present(), Result::Ok);
}

// Shows two more things that block a reset. After a refusal the device counts as lost, yet
// creating, fetching and releasing objects still work, which is what lets the caller clear the way
// and try again.
TEST_P(DeviceContract, ResetIsRefusedWhileAStateBlockOrABackBufferReferenceLives) {
    IStateBlock* block = nullptr;
    ASSERT_EQ(device->CreateStateBlock(StateBlockType::All, block), Result::Ok);
    EXPECT_EQ(device->Reset(Params()), Result::InvalidCall);
    EXPECT_EQ(block->Release(), 0u);
    ISurface* back = nullptr;
    ASSERT_EQ(device->GetBackBuffer(back), Result::Ok);
    EXPECT_EQ(device->Reset(Params()), Result::InvalidCall);
    EXPECT_EQ(back->Release(), 1u);  // the device keeps its own
    EXPECT_EQ(device->Reset(Params()), Result::Ok);
}

// Fills managed and system memory, changes states and bindings, resets to another size and then
// checks both sides: states and bindings fall back to their defaults, the bytes stay.
TEST_P(DeviceContract, ResetBringsBackDefaultsAndTheNewBackBufferAndKeepsManagedBytes) {
    ITexture* managed = Texture(4, 4, 1, 0, Format::A8R8G8B8, Pool::Managed);
    LockedRect lr;
    ASSERT_EQ(managed->LockRect(0, lr, nullptr, 0), Result::Ok);
    // 16 bytes are the first row of four pixels, so byte 15, read back at the end, is the last one
    // written.
    std::memset(lr.bits, 0xAB, 16);
    ASSERT_EQ(managed->UnlockRect(0), Result::Ok);
    ISurface* system = SystemSurface(2, 2);
    ASSERT_EQ(system->LockRect(lr, nullptr, 0), Result::Ok);
    std::memset(lr.bits, 0x5C, 4);
    ASSERT_EQ(system->UnlockRect(), Result::Ok);
    ASSERT_EQ(device->SetRenderState(RenderState::CullMode, uint32_t(CullMode::None)), Result::Ok);
    ASSERT_EQ(device->SetSamplerState(0, SamplerState::MaxAnisotropy, 8), Result::Ok);
    // In the managed pool so that it may stay alive, and even bound, across the reset.
    IVertexBuffer* vb = Vertices(64, 0, Pool::Managed);
    ASSERT_EQ(device->SetStreamSource(0, vb, 0, 16), Result::Ok);
    ASSERT_EQ(device->SetTexture(0, managed), Result::Ok);

    ASSERT_EQ(device->Reset(Params(128, 96)), Result::Ok);
    uint32_t v = 0;
    ASSERT_EQ(device->GetRenderState(RenderState::CullMode, v), Result::Ok);
    // 3 is the default cull mode, counter-clockwise, and replaces the None set above.
    EXPECT_EQ(v, 3u);
    ASSERT_EQ(device->GetSamplerState(0, SamplerState::MaxAnisotropy, v), Result::Ok);
    EXPECT_EQ(v, 1u);
    ISurface* target = nullptr;
    ASSERT_EQ(device->GetRenderTarget(0, target), Result::Ok);
    EXPECT_EQ(target->GetDesc().width, 128u);
    EXPECT_EQ(target->GetDesc().height, 96u);
    // The device holds its own reference to the target, so handing back the one from
    // GetRenderTarget leaves 1.
    EXPECT_EQ(target->Release(), 1u);
    ISurface* none = nullptr;
    // An empty target slot answers NotFound, not InvalidCall: the slot exists but nothing is bound
    // to it.
    EXPECT_EQ(device->GetRenderTarget(1, none), Result::NotFound);
    Viewport view;
    ASSERT_EQ(device->GetViewport(view), Result::Ok);
    EXPECT_EQ(view.width, 128u);
    // Nothing else is bound: a draw finds no stream.
    control->SetLogging(true);
    IVertexDeclaration* decl = Declaration({{0, 0, DeclType::Float4, 0, DeclUsage::Position, 0}});
    ASSERT_EQ(device->SetVertexDeclaration(decl), Result::Ok);
    ASSERT_EQ(device->BeginScene(), Result::Ok);
    // A point needs one float4, 16 bytes. The old binding, 64 bytes with a stride of 16, would
    // have supplied it, so the refusal proves that the reset removed the stream.
    EXPECT_EQ(device->DrawPrimitive(PrimitiveType::PointList, 0, 1), Result::InvalidCall);
    ASSERT_EQ(device->EndScene(), Result::Ok);

    ASSERT_EQ(managed->LockRect(0, lr, nullptr, LockFlag::ReadOnly), Result::Ok);
    EXPECT_EQ(static_cast<uint8_t*>(lr.bits)[15], 0xAB);
    ASSERT_EQ(managed->UnlockRect(0), Result::Ok);
    EXPECT_EQ(ReadPixel(system, 0, 0), 0x5C5C5C5Cu);
    // The declaration is still bound to the device and its count reaches 0 all the same, so
    // bindings do not show in the counts that callers see.
    for (IObject* o : std::initializer_list<IObject*>{decl, vb, system, managed}) EXPECT_EQ(o->Release(), 0u);
}

// Reset and CreateDevice apply the same format check to their parameters. A refused reset costs
// the device its working state until a later one succeeds, and a refused CreateDevice leaves the
// output pointer null.
TEST_P(DeviceContract, DevicesAndResetsWantFormatsTheAdapterOffers) {
    PresentParams bad = Params();
    bad.autoDepthStencilFormat = Format::DXT1;
    EXPECT_EQ(device->Reset(bad), Result::InvalidCall);
    EXPECT_EQ(device->TestCooperativeLevel(), Result::DeviceNotReset);
    bad = Params();
    bad.backBufferFormat = Format::DXT5;
    EXPECT_EQ(device->Reset(bad), Result::InvalidCall);
    PresentParams desktop = Params();
    desktop.backBufferFormat = Format::Unknown;  // the display's own
    ASSERT_EQ(device->Reset(desktop), Result::Ok);
    ISurface* back = nullptr;
    ASSERT_EQ(device->GetBackBuffer(back), Result::Ok);
    // An unknown format is resolved when the device is reset, so the surface reports the display's
    // real format and not the placeholder.
    EXPECT_EQ(back->GetDesc().format, Format::X8R8G8B8);
    EXPECT_EQ(back->Release(), 1u);
    IDevice* second = nullptr;
    // The parameters still carry the DXT5 back buffer that the reset refused.
    EXPECT_EQ(adapter->CreateDevice(DeviceType::Hal, nullptr, bad, second), Result::InvalidCall);
    EXPECT_EQ(adapter->CreateDevice(DeviceType::Ref, nullptr, Params(), second), Result::NotAvailable);
    EXPECT_EQ(second, nullptr);
}

// Scripted answers are queued and used up one per TestCooperativeLevel call. The Present in
// between reports the loss without taking an entry, which is why the second scripted answer is
// still there for the next query.
TEST_P(DeviceContract, ScriptedCooperativeLevelsAndTheNextResetResult) {
    control->ScriptCooperativeLevel(Result::DeviceLost);
    control->ScriptCooperativeLevel(Result::DeviceLost);
    EXPECT_EQ(device->TestCooperativeLevel(), Result::DeviceLost);
    EXPECT_EQ(device->Present(), Result::DeviceLost);
    EXPECT_EQ(device->TestCooperativeLevel(), Result::DeviceLost);
    // Left to itself, the lost device can be reset.
    EXPECT_EQ(device->TestCooperativeLevel(), Result::DeviceNotReset);
    // Applies to one reset only: the following call returns the scripted error and leaves the
    // device lost, and the one after it succeeds.
    control->SetNextResetResult(Result::DriverInternalError);
    EXPECT_EQ(device->Reset(Params()), Result::DriverInternalError);
    EXPECT_EQ(device->TestCooperativeLevel(), Result::DeviceNotReset);
    EXPECT_EQ(device->Reset(Params()), Result::Ok);
    EXPECT_EQ(device->TestCooperativeLevel(), Result::Ok);
    // While lost, other calls go on as usual.
    control->LoseDevice();
    uint32_t v = 0;
    EXPECT_EQ(device->SetRenderState(RenderState::ZEnable, 0), Result::Ok);
    EXPECT_EQ(device->GetRenderState(RenderState::ZEnable, v), Result::Ok);
    EXPECT_EQ(device->TestCooperativeLevel(), Result::DeviceNotReset);
    EXPECT_EQ(device->Reset(Params()), Result::Ok);
    // Only resets that succeeded are counted, the one after the scripted failure and the last one.
    EXPECT_EQ(control->Counters().resets, 2u);
}

// ---------------------------------------------------------------------------------------------
// Bytes.

// A texture that makes its own mipmaps shows one level, whatever chain the device keeps below it,
// and the video budget counts the whole chain.
TEST_P(DeviceContract, AutomaticMipmapTexturesShowOneLevel) {
    // The device's own surfaces are already in this number, so the differences below measure the
    // texture alone.
    const uint64_t before = control->Counters().videoBytes;
    // Asking for 0 levels, normally the full chain, and asking for 1 must give the same texture
    // when mipmaps are automatic.
    for (uint32_t asked : {0u, 1u}) {
        ITexture* t = Texture(16, 16, asked, Usage::AutoGenMipMap, Format::A8R8G8B8, Pool::Managed);
        EXPECT_EQ(t->GetLevelCount(), 1u) << asked;
        // The chain 16, 8, 4, 2, 1 has 256 + 64 + 16 + 4 + 1 = 341 pixels, or 1364 bytes at 4
        // bytes each.
        EXPECT_EQ(control->Counters().videoBytes - before, (256u + 64 + 16 + 4 + 1) * 4) << asked;
        ISurface* level = nullptr;
        // Level 1 is paid for in the budget but cannot be reached, neither as a surface nor
        // through a lock.
        EXPECT_EQ(t->GetSurfaceLevel(1, level), Result::InvalidCall);
        LockedRect lr;
        EXPECT_EQ(t->LockRect(1, lr, nullptr, 0), Result::InvalidCall);
        ASSERT_EQ(t->LockRect(0, lr, nullptr, 0), Result::Ok);
        ASSERT_EQ(t->UnlockRect(0), Result::Ok);
        EXPECT_EQ(t->Release(), 0u);
        EXPECT_EQ(control->Counters().videoBytes, before);
    }
    ICubeTexture* cube = nullptr;
    ASSERT_EQ(device->CreateCubeTexture(8, 0, Usage::AutoGenMipMap, Format::A8R8G8B8, Pool::Managed, cube), Result::Ok);
    EXPECT_EQ(cube->GetLevelCount(), 1u);
    // One face has 64 + 16 + 4 + 1 = 85 pixels, 340 bytes, and six faces make 2040.
    EXPECT_EQ(control->Counters().videoBytes - before, (64u + 16 + 4 + 1) * 4 * 6);
    EXPECT_EQ(cube->Release(), 0u);
}

TEST_P(DeviceContract, CompressedLevelsLockByBlockRows) {
    ITexture* t = Texture(64, 64, 0, 0, Format::DXT1, Pool::Managed);
    // The edges run 64, 32, 16, 8, 4, 2, 1, which is seven levels. Level 2 is the one of 16 x 16
    // used below.
    EXPECT_EQ(t->GetLevelCount(), 7u);
    SurfaceDesc desc;
    ASSERT_EQ(t->GetLevelDesc(2, desc), Result::Ok);
    EXPECT_EQ(desc.width, 16u);
    LockedRect whole, part;
    ASSERT_EQ(t->LockRect(2, whole, nullptr, 0), Result::Ok);
    EXPECT_EQ(whole.pitch, 32);  // four blocks of 8 bytes
    ASSERT_EQ(t->UnlockRect(2), Result::Ok);
    const Rect r{8, 4, 16, 8};
    ASSERT_EQ(t->LockRect(2, part, &r, 0), Result::Ok);
    // The corner (8, 4) is block column 2 of block row 1: one row of 32 bytes plus two blocks of 8
    // is 48. The first pointer is used only as an address after its unlock, and the check relies
    // on both locks giving the same memory.
    EXPECT_EQ(static_cast<uint8_t*>(part.bits) - static_cast<uint8_t*>(whole.bits), 32 + 2 * 8);
    ASSERT_EQ(t->UnlockRect(2), Result::Ok);
    // The 2 x 2 and 1 x 1 levels are one block each.
    ASSERT_EQ(t->LockRect(6, whole, nullptr, 0), Result::Ok);
    // Level 6 is a single pixel, yet it takes up a full DXT1 block of 8 bytes.
    EXPECT_EQ(whole.pitch, 8);
    ASSERT_EQ(t->UnlockRect(6), Result::Ok);
    EXPECT_EQ(t->Release(), 0u);
}

TEST_P(DeviceContract, ClearWritesTheViewportOfTheTargetsAndTheDepth) {
    ISurface* rt = Target(8, 4);
    ISurface* depth = nullptr;
    ASSERT_EQ(device->CreateDepthStencilSurface(8, 4, Format::D24S8, MultisampleType::None, 0, false, depth),
              Result::Ok);
    ASSERT_EQ(device->SetRenderTarget(0, rt), Result::Ok);
    ASSERT_EQ(device->SetDepthStencilSurface(depth), Result::Ok);
    // Comes before the viewport is narrowed, so it has to reach the whole target. The two outside
    // pixels checked below must show this colour.
    ASSERT_EQ(device->Clear(0, nullptr, ClearFlag::Target, 0x11223344, 0, 0), Result::Ok);
    ASSERT_EQ(device->SetViewport(Viewport{2, 1, 4, 2, 0, 1}), Result::Ok);
    const Rect only{0, 0, 3, 4};
    // The viewport covers x 2 to 5 and y 1 to 2, the rectangle x 0 to 2 and y 0 to 3. They share
    // only x = 2 with y 1 and 2, so (3, 1) fails the rectangle and (2, 0) fails the viewport.
    ASSERT_EQ(device->Clear(1, &only, ClearFlag::Target, 0xFF00FF00, 0, 0), Result::Ok);
    EXPECT_EQ(ReadPixel(rt, 2, 1), 0xFF00FF00u);
    EXPECT_EQ(ReadPixel(rt, 3, 1), 0x11223344u);  // outside the rectangle
    EXPECT_EQ(ReadPixel(rt, 2, 0), 0x11223344u);  // outside the viewport
    ASSERT_EQ(device->Clear(0, nullptr, ClearFlag::ZBuffer | ClearFlag::Stencil, 0, 1.0f, 0x7F), Result::Ok);
    ASSERT_EQ(device->Clear(0, nullptr, ClearFlag::Stencil, 0, 0.0f, 0x01), Result::Ok);
    // Two clears of the target and two of depth or stencil. The depth surface cannot be locked, so
    // the results and this count are all the test sees of the last two.
    EXPECT_EQ(control->Counters().clears, 4u);
    ASSERT_EQ(device->SetDepthStencilSurface(nullptr), Result::Ok);
    EXPECT_EQ(depth->Release(), 0u);
    ISurface* back = nullptr;
    ASSERT_EQ(device->GetBackBuffer(back), Result::Ok);
    // Puts the back buffer back into slot 0, so that the test's own target is no longer bound when
    // its last reference goes.
    ASSERT_EQ(device->SetRenderTarget(0, back), Result::Ok);
    EXPECT_EQ(back->Release(), 1u);
    EXPECT_EQ(rt->Release(), 0u);
}

// Every pixel of a cleared rectangle changes and none beside it, for a colour whose bytes are all
// equal and one whose bytes differ, over rows of an odd number of pixels.
TEST_P(DeviceContract, ClearChangesExactlyItsRectangle) {
    constexpr int32_t kW = 9, kH = 5;
    ISurface* rt = Target(kW, kH);
    ASSERT_EQ(device->SetRenderTarget(0, rt), Result::Ok);
    // Seven by three pixels, with a border of one pixel on all sides of the 9 x 5 target, so a
    // clear that runs too far in any direction hits a pixel that is checked.
    const Rect area{1, 1, 8, 4};
    for (const uint32_t colour : {0x80808080u, 0x11223344u}) {
        SCOPED_TRACE(colour);
        // Repeated for both colours, or pixels left over from the first round could pass for
        // results of the second.
        ASSERT_EQ(device->Clear(0, nullptr, ClearFlag::Target, 0xFF000000u, 0, 0), Result::Ok);
        ASSERT_EQ(device->Clear(1, &area, ClearFlag::Target, colour, 0, 0), Result::Ok);
        LockedRect lr;
        ASSERT_EQ(rt->LockRect(lr, nullptr, LockFlag::ReadOnly), Result::Ok);
        for (int32_t y = 0; y < kH; ++y) {
            for (int32_t x = 0; x < kW; ++x) {
                uint32_t v = 0;
                // Rows are stepped by the pitch the lock returns, which may be more than the 9 x 4
                // = 36 bytes of pixels in a row.
                std::memcpy(&v, static_cast<const uint8_t*>(lr.bits) + y * lr.pitch + x * 4, 4);
                const bool inside = x >= area.left && x < area.right && y >= area.top && y < area.bottom;
                EXPECT_EQ(v, inside ? colour : 0xFF000000u) << x << ", " << y;
            }
        }
        ASSERT_EQ(rt->UnlockRect(), Result::Ok);
    }
    ISurface* back = nullptr;
    ASSERT_EQ(device->GetBackBuffer(back), Result::Ok);
    ASSERT_EQ(device->SetRenderTarget(0, back), Result::Ok);
    EXPECT_EQ(back->Release(), 1u);
    EXPECT_EQ(rt->Release(), 0u);
}

TEST_P(DeviceContract, StretchTwoPixelsIntoOnePointAndLinear) {
    ISurface* source = Target(2, 1);
    ISurface* dest = Target(1, 1);
    LockedRect lr;
    ASSERT_EQ(source->LockRect(lr, nullptr, 0), Result::Ok);
    const uint32_t pixels[2] = {0xFF000000, 0xFFFF8040};
    std::memcpy(lr.bits, pixels, 8);
    ASSERT_EQ(source->UnlockRect(), Result::Ok);
    ASSERT_EQ(device->StretchRect(source, nullptr, dest, nullptr, TextureFilter::Point), Result::Ok);
    // The centre of the single destination pixel falls on the border between the two source
    // pixels, and point sampling must pick the right-hand one.
    EXPECT_EQ(ReadPixel(dest, 0, 0), 0xFFFF8040u);
    EXPECT_TRUE(control->Copies().empty()) << "copies are kept only while the log is on";
    control->SetLogging(true);
    ASSERT_EQ(device->StretchRect(source, nullptr, dest, nullptr, TextureFilter::Linear), Result::Ok);
    // Linear takes half of both pixels: red 255 / 2 = 127.5 rounds up to 0x80, green 0x80 becomes
    // 0x40, blue 0x40 becomes 0x20, and alpha stays 0xFF.
    EXPECT_EQ(ReadPixel(dest, 0, 0), 0xFF804020u);
    ASSERT_EQ(device->StretchRect(dest, nullptr, source, nullptr, TextureFilter::Point), Result::Ok);
    // Three stretches have run, but the first came before logging was switched on.
    ASSERT_EQ(control->Copies().size(), 2u);
    EXPECT_EQ(control->Copies()[0].source, control->IdOf(source));
    EXPECT_EQ(control->Copies()[0].dest, control->IdOf(dest));
    EXPECT_EQ(control->Copies()[0].filter, TextureFilter::Linear);
    EXPECT_EQ(control->Copies()[0].drawsBefore, 0u);
    EXPECT_EQ(control->Copies()[1].source, control->IdOf(dest));
    // Clears the record of copies along with that of draws.
    control->ClearDraws();
    EXPECT_TRUE(control->Copies().empty());
    control->SetLogging(false);
    EXPECT_EQ(dest->Release(), 0u);
    EXPECT_EQ(source->Release(), 0u);

    ISurface* fsource = Target(2, 1, Format::R32F);
    ISurface* fdest = Target(1, 1, Format::R32F);
    ASSERT_EQ(fsource->LockRect(lr, nullptr, 0), Result::Ok);
    const float values[2] = {1.0f, 4.0f};
    std::memcpy(lr.bits, values, 8);
    ASSERT_EQ(fsource->UnlockRect(), Result::Ok);
    ASSERT_EQ(device->StretchRect(fsource, nullptr, fdest, nullptr, TextureFilter::Linear), Result::Ok);
    ASSERT_EQ(fdest->LockRect(lr, nullptr, 0), Result::Ok);
    float got = 0;
    std::memcpy(&got, lr.bits, 4);
    // The mean of 1 and 4. It can be held exactly in a float, so comparing for equality is right,
    // and values above 1 show that nothing is clamped on the way.
    EXPECT_EQ(got, 2.5f);
    ASSERT_EQ(fdest->UnlockRect(), Result::Ok);
    EXPECT_EQ(fdest->Release(), 0u);
    EXPECT_EQ(fsource->Release(), 0u);
}

TEST_P(DeviceContract, RenderTargetDataAndSurfaceUpdatesCopyBytes) {
    // Made not lockable, so its pixels can be read only by way of GetRenderTargetData into system
    // memory.
    ISurface* rt = Target(4, 4, Format::A8R8G8B8, false);
    ASSERT_EQ(device->SetRenderTarget(0, rt), Result::Ok);
    ASSERT_EQ(device->Clear(0, nullptr, ClearFlag::Target, 0xCAFEBABE, 0, 0), Result::Ok);
    ISurface* mem = SystemSurface(4, 4);
    ASSERT_EQ(device->GetRenderTargetData(rt, mem), Result::Ok);
    EXPECT_EQ(ReadPixel(mem, 3, 3), 0xCAFEBABEu);
    ITexture* t = Texture(4, 4, 1, 0, Format::A8R8G8B8, Pool::Default);
    ISurface* level = nullptr;
    ASSERT_EQ(t->GetSurfaceLevel(0, level), Result::Ok);
    const Rect part{0, 0, 2, 2};
    // A 2 x 2 part placed at (2, 2) ends exactly at the corner of the 4 x 4 level. Placed at (3,
    // 3) it would reach 5 and is refused.
    ASSERT_EQ(device->UpdateSurface(mem, &part, level, 2, 2), Result::Ok);
    EXPECT_EQ(device->UpdateSurface(mem, &part, level, 3, 3), Result::InvalidCall);
    // The count returned for a level still includes the texture's own reference, hence 1. The
    // release of the texture then brings it to 0.
    EXPECT_EQ(level->Release(), 1u);
    EXPECT_EQ(t->Release(), 0u);
    EXPECT_EQ(mem->Release(), 0u);
    ISurface* back = nullptr;
    ASSERT_EQ(device->GetBackBuffer(back), Result::Ok);
    ASSERT_EQ(device->SetRenderTarget(0, back), Result::Ok);
    EXPECT_EQ(back->Release(), 1u);
    EXPECT_EQ(rt->Release(), 0u);
}

TEST_P(DeviceContract, CompressedLevelsUpdateByWholeBlocks) {
    ITexture* staged = Texture(8, 8, 1, 0, Format::DXT1, Pool::SystemMem);
    // Dynamic, so that the test can read what arrived.
    ITexture* resident = Texture(8, 8, 1, Usage::Dynamic, Format::DXT1, Pool::Default);
    LockedRect lr;
    ASSERT_EQ(staged->LockRect(0, lr, nullptr, 0), Result::Ok);
    // An 8 x 8 DXT1 level is two rows of two blocks, 16 bytes a row. The first row is filled with
    // 0x10 and the second with 0x11, so the copy can be told apart by row.
    for (int row = 0; row < 2; ++row) std::memset(static_cast<uint8_t*>(lr.bits) + row * lr.pitch, 0x10 + row, 16);
    ASSERT_EQ(staged->UnlockRect(0), Result::Ok);
    ISurface* from = nullptr;
    ISurface* to = nullptr;
    ASSERT_EQ(staged->GetSurfaceLevel(0, from), Result::Ok);
    ASSERT_EQ(resident->GetSurfaceLevel(0, to), Result::Ok);
    // Takes in just the second block row, the one filled with 0x11, and the next call puts it at
    // the top of the destination.
    const Rect lower{0, 4, 8, 8};
    EXPECT_EQ(device->UpdateSurface(from, &lower, to, 0, 0), Result::Ok);
    // Its height of 4 is a whole block, but it starts at 2 and so cuts two block rows. The call
    // after it has a good source and an off-grid destination instead. Both must be refused.
    const Rect offGrid{0, 2, 8, 6};
    EXPECT_EQ(device->UpdateSurface(from, &offGrid, to, 0, 0), Result::InvalidCall);
    EXPECT_EQ(device->UpdateSurface(from, &lower, to, 0, 2), Result::InvalidCall);
    EXPECT_EQ(device->UpdateSurface(to, nullptr, from, 0, 0), Result::InvalidCall);  // the wrong way round
    ASSERT_EQ(resident->LockRect(0, lr, nullptr, LockFlag::ReadOnly), Result::Ok);
    EXPECT_EQ(lr.pitch, 16);
    const uint8_t* bytes = static_cast<const uint8_t*>(lr.bits);
    EXPECT_EQ(bytes[0], 0x11);
    EXPECT_EQ(bytes[15], 0x11);
    // Byte 16 begins the second block row, which nothing was allowed to write: it is still zero
    // after the one good copy and the three refused ones.
    EXPECT_EQ(bytes[16], 0x00);
    ASSERT_EQ(resident->UnlockRect(0), Result::Ok);
    EXPECT_EQ(to->Release(), 1u);
    EXPECT_EQ(from->Release(), 1u);
    EXPECT_EQ(resident->Release(), 0u);
    EXPECT_EQ(staged->Release(), 0u);
}

// What a lock shows of an image or buffer nothing has written yet: zeros, from the first byte to
// the last (large ones too, whose bytes the system hands out only as they are touched).
TEST_P(DeviceContract, ImagesAndBuffersStartAsZeros) {
    const auto zeros = [](const void* bits, size_t size) {
        const uint8_t* bytes = static_cast<const uint8_t*>(bits);
        return std::all_of(bytes, bytes + size, [](uint8_t b) { return b == 0; });
    };
    // 4 makes 64 bytes and 512 makes 1 MB, for the small and the large case.
    for (uint32_t edge : {4u, 512u}) {
        SCOPED_TRACE(edge);
        ITexture* t = Texture(edge, edge, 1, 0, Format::A8R8G8B8, Pool::SystemMem);
        LockedRect lr;
        ASSERT_EQ(t->LockRect(0, lr, nullptr, LockFlag::ReadOnly), Result::Ok);
        // Checks pitch times rows, so any padding at the end of a row must be zero as well.
        EXPECT_TRUE(zeros(lr.bits, size_t(lr.pitch) * edge));
        ASSERT_EQ(t->UnlockRect(0), Result::Ok);
        EXPECT_EQ(t->Release(), 0u);
        IVertexBuffer* b = Vertices(edge * edge * 4, 0, Pool::Managed);
        void* bits = nullptr;
        ASSERT_EQ(b->Lock(0, 0, bits, LockFlag::ReadOnly), Result::Ok);
        EXPECT_TRUE(zeros(bits, edge * edge * 4));
        ASSERT_EQ(b->Unlock(), Result::Ok);
        EXPECT_EQ(b->Release(), 0u);
    }
}

TEST_P(DeviceContract, SizesAreCheckedIn64BitsBeforeAnyByte) {
    IVertexBuffer* huge = nullptr;
    EXPECT_EQ(device->CreateVertexBuffer(0xFFFFFFFFu, 0, Pool::SystemMem, huge), Result::OutOfVideoMemory);
    ICubeTexture* cube = nullptr;
    // The first level alone needs 4096 x 4096 x 4 = 64 MB a face and 384 MB for six, more than the
    // 256 MB of sm3, although the edge itself is within the caps.
    EXPECT_EQ(device->CreateCubeTexture(4096, 0, 0, Format::A8R8G8B8, Pool::Managed, cube), Result::OutOfVideoMemory);
    ASSERT_EQ(device->CreateCubeTexture(256, 0, 0, Format::A8R8G8B8, Pool::Managed, cube), Result::Ok);
    EXPECT_EQ(cube->GetLevelCount(), 9u);
    LockedRect lr;
    // A 256 cube has nine levels, so level 8 is the last, a single pixel with a pitch of 4. The
    // last level of the last face lies at the far end of the resource's layout.
    ASSERT_EQ(cube->LockRect(CubeFace::NegativeZ, 8, lr, nullptr, 0), Result::Ok);
    EXPECT_EQ(lr.pitch, 4);
    ASSERT_EQ(cube->UnlockRect(CubeFace::NegativeZ, 8), Result::Ok);
    IVertexBuffer* small = Vertices(64);
    void* p = nullptr;
    // offset + size would wrap in 32 bits.
    EXPECT_EQ(small->Lock(32, 0xFFFFFFF0u, p, 0), Result::InvalidCall);
    // Size 0 means the rest of the buffer, and from offset 64 there is no rest, so the offset has
    // to be below the size.
    EXPECT_EQ(small->Lock(64, 0, p, 0), Result::InvalidCall);
    EXPECT_EQ(small->Release(), 0u);
    EXPECT_EQ(cube->Release(), 0u);
}

// The block takes its values when it is created, Capture replaces them with the device's present
// ones, and Apply writes them back without using them up, so it can be applied again.
TEST_P(DeviceContract, AStateBlockKeepsValuesAndWritesThemBack) {
    ASSERT_EQ(device->SetRenderState(RenderState::ZFunc, uint32_t(Compare::Greater)), Result::Ok);
    ASSERT_EQ(device->SetTransform(TransformState::World, MatrixRotationAxis({0, 0, 1}, 1.0f)), Result::Ok);
    IStateBlock* block = nullptr;
    ASSERT_EQ(device->CreateStateBlock(StateBlockType::All, block), Result::Ok);
    ASSERT_EQ(device->SetRenderState(RenderState::ZFunc, uint32_t(Compare::Always)), Result::Ok);
    ASSERT_EQ(device->SetTransform(TransformState::World, MatrixIdentity()), Result::Ok);
    ASSERT_EQ(device->SetSamplerState(kVertexSampler0 + 1, SamplerState::MipFilter, 2), Result::Ok);
    ASSERT_EQ(block->Apply(), Result::Ok);
    uint32_t v = 0;
    ASSERT_EQ(device->GetRenderState(RenderState::ZFunc, v), Result::Ok);
    EXPECT_EQ(v, uint32_t(Compare::Greater));
    ASSERT_EQ(device->GetSamplerState(kVertexSampler0 + 1, SamplerState::MipFilter, v), Result::Ok);
    // This sampler was not touched before the block was made, so the block holds its default and
    // Apply undoes the later change to 2.
    EXPECT_EQ(v, 0u);
    Matrix world;
    ASSERT_EQ(device->GetTransform(TransformState::World, world), Result::Ok);
    // A rotation about z has the sine of its angle in this element, where the identity has 0, so a
    // value other than 0 shows that the old matrix is back.
    EXPECT_NE(world.m[0][1], 0.0f);
    ASSERT_EQ(device->SetRenderState(RenderState::ZFunc, uint32_t(Compare::Less)), Result::Ok);
    ASSERT_EQ(block->Capture(), Result::Ok);
    ASSERT_EQ(device->SetRenderState(RenderState::ZFunc, uint32_t(Compare::Equal)), Result::Ok);
    ASSERT_EQ(block->Apply(), Result::Ok);
    ASSERT_EQ(device->GetRenderState(RenderState::ZFunc, v), Result::Ok);
    EXPECT_EQ(v, uint32_t(Compare::Less));
    // Slot 16 is refused although kVertexSampler0 + 1 was accepted above, so the vertex samplers
    // do not simply follow the pixel samplers in number.
    EXPECT_EQ(device->SetSamplerState(16, SamplerState::MipFilter, 2), Result::InvalidCall);
    EXPECT_EQ(block->Release(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Draws, counts and logs.

TEST_P(DeviceContract, OneIndexedDrawIsCountedAndRecorded) {
    IVertexDeclaration* decl = Declaration(
        {{0, 0, DeclType::Float3, 0, DeclUsage::Position, 0}, {1, 0, DeclType::Color, 0, DeclUsage::Color, 0}});
    IVertexBuffer* positions = Vertices(100 * 12);
    IVertexBuffer* colours = Vertices(100 * 4);
    IIndexBuffer* indices = Indices(300 * 2);
    ITexture* texture = Texture(4, 4, 1, 0, Format::A8R8G8B8, Pool::Managed);
    control->SetLogging(true);
    ASSERT_EQ(device->SetRenderState(RenderState::AlphaBlendEnable, 1), Result::Ok);
    // Refused, so it must leave no trace in the counts or in the log, and it must not swallow the
    // blend state change that the first real draw is to report.
    ASSERT_EQ(device->DrawPrimitive(PrimitiveType::TriangleList, 0, 1), Result::InvalidCall);  // no scene yet
    ASSERT_EQ(device->BeginScene(), Result::Ok);
    ASSERT_EQ(device->SetVertexDeclaration(decl), Result::Ok);
    // Offset 120 skips ten vertices of 12 bytes and leaves 90. The first draw names vertices 10 to
    // 59 and indices 30 to 89, so it stays inside all its buffers.
    ASSERT_EQ(device->SetStreamSource(0, positions, 120, 12), Result::Ok);
    ASSERT_EQ(device->SetStreamSource(1, colours, 0, 4), Result::Ok);
    ASSERT_EQ(device->SetIndices(indices), Result::Ok);
    ASSERT_EQ(device->SetTexture(0, texture), Result::Ok);
    ASSERT_EQ(device->SetSamplerState(0, SamplerState::MinFilter, uint32_t(TextureFilter::Linear)), Result::Ok);
    ASSERT_EQ(device->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, 10, 50, 30, 20), Result::Ok);
    ASSERT_EQ(device->DrawIndexedPrimitive(PrimitiveType::TriangleStrip, 2, 0, 10, 0, 8), Result::Ok);
    ASSERT_EQ(device->EndScene(), Result::Ok);

    const DeviceCounters c = control->Counters();
    EXPECT_EQ(c.draws, 2u);
    // 20 + 8 triangles. The vertex count below is the sum of the stated ranges, 50 + 10, and not
    // the number of indices read.
    EXPECT_EQ(c.primitives, 28u);
    EXPECT_EQ(c.vertices, 60u);
    ASSERT_EQ(control->Draws().size(), 2u);
    const DrawRecord& d = control->Draws()[0];
    EXPECT_EQ(d.kind, DrawKind::IndexedPrimitive);
    EXPECT_EQ(d.type, PrimitiveType::TriangleList);
    EXPECT_EQ(d.minIndex, 10u);
    EXPECT_EQ(d.numVertices, 50u);
    EXPECT_EQ(d.startIndex, 30u);
    EXPECT_EQ(d.primitiveCount, 20u);
    EXPECT_EQ(d.declaration, control->IdOf(decl));
    EXPECT_EQ(d.indexBuffer, control->IdOf(indices));
    ASSERT_EQ(d.streams.size(), 2u);
    EXPECT_EQ(d.streams[0].buffer, control->IdOf(positions));
    EXPECT_EQ(d.streams[0].offset, 120u);
    EXPECT_EQ(d.streams[1].stride, 4u);
    ISurface* back = nullptr;
    ASSERT_EQ(device->GetBackBuffer(back), Result::Ok);
    EXPECT_EQ(d.targets[0], control->IdOf(back));
    // An id of 0 marks a target slot with nothing bound.
    EXPECT_EQ(d.targets[1], 0u);
    EXPECT_EQ(back->Release(), 1u);
    // The changes come in the order they were made. Render, texture and sampler states are listed
    // here, while the declaration, streams and indices appear in fields of their own.
    const std::vector<StateChange> changes = {
        {StateChange::Kind::Render, 0, uint32_t(RenderState::AlphaBlendEnable), 1},
        {StateChange::Kind::Texture, 0, 0, control->IdOf(texture)},
        {StateChange::Kind::Sampler, 0, uint32_t(SamplerState::MinFilter), uint32_t(TextureFilter::Linear)},
    };
    EXPECT_EQ(d.changes, changes);
    // A record holds only what changed since the draw before it, and nothing was set between these
    // two.
    EXPECT_TRUE(control->Draws()[1].changes.empty());
    for (IObject* o : std::initializer_list<IObject*>{texture, indices, colours, positions, decl})
        EXPECT_EQ(o->Release(), 0u);
}

TEST_P(DeviceContract, InstancedDrawsNeedShaderModel3AndReadTheInstanceStream) {
    IVertexDeclaration* decl = Declaration(
        {{0, 0, DeclType::Float3, 0, DeclUsage::Position, 0}, {1, 0, DeclType::Float4, 0, DeclUsage::TexCoord, 1}});
    IVertexBuffer* geometry = Vertices(4 * 12);
    IVertexBuffer* instances = Vertices(8 * 16);
    IIndexBuffer* indices = Indices(6 * 2);
    ASSERT_EQ(device->SetVertexDeclaration(decl), Result::Ok);
    ASSERT_EQ(device->SetStreamSource(0, geometry, 0, 12), Result::Ok);
    ASSERT_EQ(device->SetStreamSource(1, instances, 0, 16), Result::Ok);
    ASSERT_EQ(device->SetIndices(indices), Result::Ok);
    ASSERT_EQ(device->SetStreamSourceFreq(1, StreamFreq::InstanceData | 1), Result::Ok);
    ASSERT_EQ(device->BeginScene(), Result::Ok);
    // The low part of the value is the number of instances. Stream 1 steps one element per
    // instance, so 8 instances read 8 x 16 = 128 bytes, all it has, and the 9 set further down
    // would need 144.
    ASSERT_EQ(device->SetStreamSourceFreq(0, StreamFreq::IndexedData | 8), Result::Ok);
    EXPECT_EQ(device->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, 4, 0, 2), Result::Ok);
    ASSERT_EQ(device->SetStreamSourceFreq(0, StreamFreq::IndexedData | 9), Result::Ok);
    EXPECT_EQ(device->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, 4, 0, 2), Result::InvalidCall);
    ASSERT_EQ(device->EndScene(), Result::Ok);
    // Two triangles for 8 instances. The counts here are those of one instance, unlike the next
    // test, where they are given already multiplied. The refused draw adds nothing.
    EXPECT_EQ(control->Counters().primitives, 16u);
    for (IObject* o : std::initializer_list<IObject*>{indices, instances, geometry, decl}) EXPECT_EQ(o->Release(), 0u);

    // Swaps the device for one of the sm2 profile. The objects above are released first, since
    // they belong to the device that is closed here.
    Open("sm2");
    EXPECT_EQ(device->SetStreamSourceFreq(0, StreamFreq::IndexedData | 2), Result::InvalidCall);
}

// The renderer draws a run of n instances with its counts multiplied by n: each instance reads its
// share, the buffers are checked for that share and the counters count what the instances read.
TEST_P(DeviceContract, AnInstancedRunReadsAndCountsEachInstancesShare) {
    IVertexDeclaration* decl = Declaration(
        {{0, 0, DeclType::Float3, 0, DeclUsage::Position, 0}, {1, 0, DeclType::Float4, 0, DeclUsage::TexCoord, 1}});
    IVertexBuffer* geometry = Vertices(4 * 12);  // one quad: 4 vertices, 6 indices, nothing after them
    IVertexBuffer* instances = Vertices(3 * 16);
    IIndexBuffer* indices = Indices(6 * 2);
    control->SetLogging(true);
    ASSERT_EQ(device->SetVertexDeclaration(decl), Result::Ok);
    ASSERT_EQ(device->SetStreamSource(0, geometry, 0, 12), Result::Ok);
    ASSERT_EQ(device->SetStreamSource(1, instances, 0, 16), Result::Ok);
    ASSERT_EQ(device->SetIndices(indices), Result::Ok);
    ASSERT_EQ(device->SetStreamSourceFreq(0, StreamFreq::IndexedData | 3), Result::Ok);
    ASSERT_EQ(device->SetStreamSourceFreq(1, StreamFreq::InstanceData | 1), Result::Ok);
    ASSERT_EQ(device->BeginScene(), Result::Ok);
    // The run of three ends exactly at the ends of its buffers.
    EXPECT_EQ(device->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, 4 * 3, 0, 2 * 3), Result::Ok);
    // The share is a strip of 2 triangles, which reads 4 vertices. A single strip of 6 would need
    // 8, so a draw without indices has to be divided as well.
    EXPECT_EQ(device->DrawPrimitive(PrimitiveType::TriangleStrip, 0, 2 * 3), Result::Ok);
    // Taken after the good draws, so that only the five calls below are counted against it.
    const uint64_t refusals = control->Counters().refusals;
    DeviceCounters c = control->Counters();
    EXPECT_EQ(c.draws, 2u);
    EXPECT_EQ(c.primitives, 12u);  // 2 triangles x 3 instances, twice
    EXPECT_EQ(c.vertices, 24u);    // 4 vertices x 3 instances, twice
    ASSERT_EQ(control->Draws().size(), 2u);
    for (const DrawRecord& d : control->Draws()) {
        EXPECT_EQ(d.instances, 3u);
        EXPECT_EQ(d.primitiveCount, 6u);  // kept as given
        EXPECT_EQ(d.instancePrimitives, 2u);
        EXPECT_EQ(d.instanceVertices, 4u);
    }
    // Each of these reads one index or vertex past its buffer's end.
    const std::pair<const char*, std::function<Result()>> past[] = {
        {"indices", [&] { return device->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, 12, 1, 6); }},
        {"vertices by the base", [&] { return device->DrawIndexedPrimitive(PrimitiveType::TriangleList, 1, 0, 12, 0, 6); }},
        {"vertices by the range", [&] { return device->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, 1, 12, 0, 6); }},
        {"vertices of a strip", [&] { return device->DrawPrimitive(PrimitiveType::TriangleStrip, 1, 6); }},
        {"instances", [&] {
             // Four instances need 4 x 16 = 64 bytes and the stream has 48. The counts grow to 16
             // and 8 so that the share stays the same. This row must come last, because it leaves
             // the instance count changed for whatever follows.
             EXPECT_EQ(device->SetStreamSourceFreq(0, StreamFreq::IndexedData | 4), Result::Ok);
             return device->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, 16, 0, 8);
         }},
    };
    for (const auto& [what, draw] : past) EXPECT_EQ(draw(), Result::InvalidCall) << what;
    c = control->Counters();
    EXPECT_EQ(c.draws, 2u);
    EXPECT_EQ(c.refusals, refusals + 5);
    // A plain frequency of 1 ends instancing on this stream.
    ASSERT_EQ(device->SetStreamSourceFreq(0, 1), Result::Ok);
    ASSERT_EQ(device->EndScene(), Result::Ok);
    for (IObject* o : std::initializer_list<IObject*>{indices, instances, geometry, decl}) EXPECT_EQ(o->Release(), 0u);
}

TEST_P(DeviceContract, TheNthCreateAndLockFailAsAsked) {
    // Counting starts with the next creation and the order is good for one failure: the first
    // succeeds, the second fails, the third succeeds again.
    control->FailNthCreate(2, Result::OutOfVideoMemory);
    IVertexBuffer* a = Vertices(16);
    IVertexBuffer* b = nullptr;
    EXPECT_EQ(device->CreateVertexBuffer(16, 0, Pool::Default, b), Result::OutOfVideoMemory);
    IVertexBuffer* c = Vertices(16);
    control->FailNthLock(1, Result::InvalidCall);
    void* p = nullptr;
    EXPECT_EQ(a->Lock(0, 0, p, 0), Result::InvalidCall);
    // The failed lock must not leave the buffer marked as locked, or this second attempt would be
    // refused.
    EXPECT_EQ(a->Lock(0, 0, p, 0), Result::Ok);
    EXPECT_EQ(a->Unlock(), Result::Ok);
    EXPECT_EQ(c->Release(), 0u);
    EXPECT_EQ(a->Release(), 0u);
}

TEST_P(DeviceContract, ACreationLoopStopsAtTheVideoBudget) {
    AdapterProfile small = Profile("sm3");
    small.videoMemory = uint64_t(32) << 20;
    OpenWith(small);
    std::vector<ITexture*> made;
    Result r = Result::Ok;
    // An upper bound so that the loop ends, and the checks below fail, should a back end not
    // enforce its budget.
    while (made.size() < 4096) {
        ITexture* t = nullptr;
        r = device->CreateTexture(512, 512, 1, Usage::RenderTarget, Format::A8R8G8B8, Pool::Default, t);
        if (Failed(r)) break;
        made.push_back(t);
    }
    EXPECT_EQ(r, Result::OutOfVideoMemory);
    // 1 MB each in 32 MB, beside the back buffer and its depth surface.
    EXPECT_EQ(made.size(), 31u);
    // What is left is the 32nd megabyte less the device's own surfaces, too little for one more
    // texture. After the releases the free memory must be above 31 MB again.
    EXPECT_LT(device->GetAvailableTextureMem(), 1u << 20);
    for (ITexture* t : made) EXPECT_EQ(t->Release(), 0u);
    EXPECT_GT(device->GetAvailableTextureMem(), 31u << 20);
}

// The device belongs to the thread that made it. Objects made by it follow the same rule: the
// foreign AddRef returns the count unchanged and is recorded as a violation, as the state call is.
TEST_P(DeviceContract, ACallFromAnotherThreadIsRefusedAndCounted) {
    Result r = Result::Ok;
    uint32_t count = 0;
    ITexture* t = Texture(4, 4, 1, 0, Format::A8R8G8B8, Pool::Managed);
    std::thread other([&] {
        r = device->SetRenderState(RenderState::CullMode, 1);
        count = t->AddRef();
    });
    // Joining before the checks makes the other thread's writes to r and count visible here and
    // keeps them from being a race.
    other.join();
    EXPECT_EQ(r, Result::InvalidCall);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(control->Counters().violations, 2u);
    uint32_t v = 0;
    ASSERT_EQ(device->GetRenderState(RenderState::CullMode, v), Result::Ok);
    // Still the default of 3, so the refused call changed nothing.
    EXPECT_EQ(v, 3u);
    EXPECT_EQ(t->Release(), 0u);
}

TEST_P(DeviceContract, AReleaseTooManyIsAViolationNotAFree) {
    IVertexBuffer* b = Vertices(16);
    EXPECT_EQ(b->Release(), 0u);
    // The count is already 0. The call must answer 0 again and be recorded, so the object's
    // storage has to remain usable after its last release while the device lives.
    EXPECT_EQ(b->Release(), 0u);
    EXPECT_EQ(control->Counters().violations, 1u);
}

TEST_P(DeviceContract, ReleasingTheDeviceLogsEveryLiveObject) {
    IVertexBuffer* forgotten = Vertices(96, Usage::WriteOnly);
    ITexture* kept = Texture(8, 8, 1, 0, Format::DXT5, Pool::Managed);
    EXPECT_EQ(kept->Release(), 0u);
    // Reaches 0 although a buffer is still alive, so resources do not keep their device alive.
    EXPECT_EQ(device->Release(), 0u);
    // Keeps Close in TearDown from releasing the device a second time. The adapter is still
    // released there.
    device = nullptr;
    // One line, for the forgotten buffer. The texture that was released properly must not be
    // listed.
    ASSERT_EQ(sunk.size(), 1u);
    EXPECT_NE(sunk[0].find("vertex buffer DEFAULT VERTEXDATA 96 bytes"), std::string::npos) << sunk[0];
    // The orphan refuses its calls and frees itself with its last release.
    void* p = nullptr;
    EXPECT_EQ(forgotten->Lock(0, 0, p, 0), Result::InvalidCall);
    EXPECT_EQ(forgotten->Release(), 0u);
}

// The back end's name is used as it stands, so these tests end in /recording and /gl.
INSTANTIATE_TEST_SUITE_P(D3D9, DeviceContract, testing::ValuesIn(kBackEnds),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Profiles.

struct ProfileRow {
    const char* name;
    // Compared with the low 16 bits of the cap, so version 1.4 is 0x104.
    uint32_t pixelShader;  // major << 8 | minor
    uint32_t maxEdge;
    bool streamOffset;
    uint32_t vendor;
    // At most one of the three depth texture formats tried by the test is expected per profile.
    Format depthTexture;  // Unknown: none
    bool floatTarget;
    bool fourSamples;
};

// The tests above depend on several of these values: the 4096 edge and INTZ of sm3, and the
// missing stream offset of ps14. A change here may therefore call for a change in the refusal
// rows.
const ProfileRow kProfiles[] = {
    {"sm3", 0x300, 4096, true, 0, Format::INTZ, true, true},
    {"sm2", 0x200, 2048, true, 0, Format::DF24, true, true},
    {"ps14", 0x104, 2048, false, 0x1002, Format::Unknown, false, false},
    {"none", 0x000, 1024, false, 0, Format::Unknown, false, false},
};

// Asks the adapter alone and makes no device. It uses the recording back end directly, so it also
// runs where no GL display can be opened.
TEST(D3D9Profiles, CapsAndFormatsPerProfile) {
    for (const ProfileRow& row : kProfiles) {
        SCOPED_TRACE(row.name);
        IAdapter* adapter = CreateRecordingAdapter(Profile(row.name));
        Caps caps;
        ASSERT_EQ(adapter->GetCaps(caps), Result::Ok);
        // The upper half of the version word marks the kind of shader, so it is masked off before
        // comparing.
        EXPECT_EQ(caps.pixelShaderVersion & 0xFFFF, row.pixelShader);
        EXPECT_EQ(caps.maxTextureWidth, row.maxEdge);
        EXPECT_EQ((caps.devCaps2 & DevCaps2::StreamOffset) != 0, row.streamOffset);
        AdapterIdentifier id;
        ASSERT_EQ(adapter->GetIdentifier(id), Result::Ok);
        EXPECT_EQ(id.vendorId, row.vendor);
        DisplayMode mode;
        ASSERT_EQ(adapter->GetDisplayMode(mode), Result::Ok);
        for (Format depth : {Format::INTZ, Format::RAWZ, Format::DF24}) {
            // Compares two truths, so a format that is offered but not listed fails just like one
            // that is listed but not offered.
            EXPECT_EQ(adapter->CheckDeviceFormat(mode.format, Usage::DepthStencil, ResourceType::Texture, depth) ==
                          Result::Ok,
                      depth == row.depthTexture)
                << FormatName(depth);
        }
        // Expected of all four profiles, including those without depth textures: a depth surface
        // and a depth texture are separate questions to the adapter.
        EXPECT_EQ(adapter->CheckDeviceFormat(mode.format, Usage::DepthStencil, ResourceType::Surface, Format::D24S8),
                  Result::Ok);
        EXPECT_EQ(adapter->CheckDeviceFormat(mode.format, Usage::RenderTarget, ResourceType::Texture, Format::R32F) ==
                      Result::Ok,
                  row.floatTarget);
        EXPECT_EQ(adapter->CheckDeviceFormat(mode.format, 0, ResourceType::Texture, Format::DXT5), Result::Ok);
        uint32_t qualities = 0;
        EXPECT_EQ(adapter->CheckDeviceMultiSampleType(Format::A8R8G8B8, false, MultisampleType::Samples4, &qualities) ==
                      Result::Ok,
                  row.fourSamples);
        EXPECT_EQ(adapter->GetVideoMemory(), uint64_t(256) << 20);
        EXPECT_EQ(adapter->Release(), 0u);
    }
    AdapterProfile p;
    // An unknown name is reported by the return value, which is what the Profile helper turns into
    // a test failure.
    EXPECT_FALSE(RecordingProfile("sm4", p));
    ASSERT_TRUE(RecordingProfile("ps14", p));
    EXPECT_NE(std::string(p.identifier.description).find("9200"), std::string::npos);
}

TEST(D3D9Results, NamesForTheLog) {
    EXPECT_STREQ(ResultName(Result::InvalidCall), "D3DERR_INVALIDCALL");
    EXPECT_STREQ(ResultName(Result::DeviceLost), "D3DERR_DEVICELOST");
    EXPECT_STREQ(ResultName(Result::Ok), "D3D_OK");
    // A code without a name still gets a printable string, so the log need not test for null.
    EXPECT_STREQ(ResultName(Result(0x12345678)), "UNKNOWN");
    // The numeric values are those of Direct3D 9 itself, so a raw code can be compared with its
    // documentation.
    EXPECT_EQ(uint32_t(Result::InvalidCall), 0x8876086Cu);
    EXPECT_EQ(uint32_t(Result::OutOfVideoMemory), 0x8876017Cu);
    EXPECT_TRUE(Failed(Result::DeviceNotReset));
    // The compressed formats are four-character codes with the first letter in the lowest byte:
    // 0x44, 0x58, 0x54, 0x31 spell DXT1. The plain formats below have small numbers instead.
    EXPECT_EQ(uint32_t(Format::DXT1), 0x31545844u);
    EXPECT_EQ(uint32_t(Format::A8R8G8B8), 21u);
    EXPECT_EQ(uint32_t(Format::Index16), 101u);
}

}  // namespace
