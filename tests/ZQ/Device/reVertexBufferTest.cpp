// Vertex and index buffer handles over counted fake buffers that record every lock, and buffer
// fills with their ownership modes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "DeviceFixture.h"
#include "FakeBuffers.h"
#include "QAR/memAlloc.h"
#include "ZQ/Device/reVertexBuffer.h"
#include "support/LogCapture.h"

using namespace ZQ;
using D3D9::Result;

namespace {

using ZQTest::FakeIB;
using ZQTest::FakeVB;
using ZQTest::LockCall;

// Free just notes the handle and does not touch it. The handle may be in its destructor at that
// moment, so the stored pointers serve for counting and comparing, not for access.
class RecordingVBManager final : public IVBManager {
public:
    void Free(VertexBuffer* handle) override { freed.push_back(handle); }
    std::vector<VertexBuffer*> freed;
};

// The index counterpart; the recorded order and number of calls show that a range is not handed
// back twice.
class RecordingIBManager final : public IIBManager {
public:
    void Free(IndexBuffer* handle) override { freed.push_back(handle); }
    std::vector<IndexBuffer*> freed;
};

TEST(VertexBuffer, LockGivesTheRangesElementWhateverTheCount) {
    FakeVB buffer(8192, 0);
    VertexBuffer vb;
    vb.Attach(&buffer, 4096, 100, 24);
    for (uint32_t count : {0u, 1u, 1000u}) {
        // The range starts at 4096 and element 5 lies 5 * 24 = 120 bytes further. The count takes
        // no part in the result, not even 1000 for a range of 100 elements.
        EXPECT_EQ(vb.Lock(5, count, LockMode::NoOverwrite), buffer.bytes.data() + 4096 + 120) << count;
        vb.Unlock();
    }
    // The whole device buffer is locked each time.
    for (const LockCall& call : buffer.locks) EXPECT_EQ(call, (LockCall{0, 0, 0}));
    EXPECT_EQ(buffer.unlocks, 3u);
}

TEST(IndexBuffer, LockTakesExactlyTheIndicesAsked) {
    FakeIB buffer(4096, 0);
    IndexBuffer ib;
    ib.Attach(&buffer, 2048, 100);
    // Indices take two bytes: 2048 + 10 * 2 = 2068 is the lock's offset and 6 * 2 = 12 its size.
    // Unlike the vertex handle, this one locks just the part asked for.
    EXPECT_EQ(ib.Lock(10, 6, LockMode::NoOverwrite), buffer.bytes.data() + 2068);
    ib.Unlock();
    ASSERT_EQ(buffer.locks.size(), 1u);
    EXPECT_EQ(buffer.locks[0], (LockCall{2068, 12, 0}));
}

TEST(BufferHandles, LockModesGiveFlagsOnlyOnDynamicBuffers) {
    struct Case {
        uint32_t mode;
        bool dynamic;
        uint32_t flags;
    };
    // Mode 0 asks for no overwrite, 1 for discard, and 2 or an unknown 7 for no flag. On static
    // buffers the flag is dropped in each case, because Direct3D accepts these two flags on
    // dynamic buffers alone.
    for (const Case& c : {Case{0, true, D3D9::LockFlag::NoOverwrite}, Case{1, true, D3D9::LockFlag::Discard},
                          Case{2, true, 0}, Case{7, true, 0}, Case{0, false, 0}, Case{1, false, 0}, Case{2, false, 0}}) {
        const uint32_t usage = c.dynamic ? D3D9::Usage::Dynamic | D3D9::Usage::WriteOnly : D3D9::Usage::WriteOnly;
        FakeVB vbuffer(64, usage);
        FakeIB ibuffer(64, usage);
        VertexBuffer vb;
        IndexBuffer ib;
        vb.Attach(&vbuffer, 0, 4, 16);
        ib.Attach(&ibuffer, 0, 32);
        EXPECT_EQ(vb.IsDynamic(), c.dynamic);
        EXPECT_EQ(ib.IsDynamic(), c.dynamic);
        // The checks below read the first recorded lock, so a refused lock has to end the test
        // here.
        ASSERT_NE(vb.Lock(0, 4, c.mode), nullptr);
        ASSERT_NE(ib.Lock(0, 4, c.mode), nullptr);
        EXPECT_EQ(vbuffer.locks.at(0).flags, c.flags) << "mode " << c.mode << " dynamic " << c.dynamic;
        EXPECT_EQ(ibuffer.locks.at(0).flags, c.flags) << "mode " << c.mode << " dynamic " << c.dynamic;
        vb.Unlock();
        ib.Unlock();
    }
}

TEST(VertexBuffer, ReferencesAttachCopyAndRelease) {
    FakeVB buffer(256, 0);
    // Declared outside the block because the handle's destructor still calls it.
    RecordingVBManager owner;
    {
        VertexBuffer vb("Meshes");
        vb.Release();  // empty: nothing to drop
        EXPECT_EQ(buffer.refs, 1u);
        vb.Attach(&buffer, 32, 4, 16);
        vb.SetOwner(&owner);
        // The fake starts with one reference of its own, and the attached handle adds the second.
        EXPECT_EQ(buffer.refs, 2u);
        // The copy takes the range, the name and its own reference but not the owner. Otherwise
        // two handles would hand the same range back.
        VertexBuffer copy(vb);
        EXPECT_EQ(buffer.refs, 3u);
        EXPECT_EQ(copy.GetOwner(), nullptr);
        EXPECT_EQ(copy.GetOffset(), 32);
        EXPECT_EQ(copy.GetStride(), 16u);
        EXPECT_STREQ(copy.GetName(), "Meshes");
        vb.Release();
        vb.Release();  // a second release drops nothing more
        // Left are the fake's own reference and the copy's.
        EXPECT_EQ(buffer.refs, 2u);
        EXPECT_EQ(vb.GetOffset(), -1);
        EXPECT_EQ(vb.GetCount(), 0u);
        // Since the owner link survives Release, the destructor can still hand the range back. The
        // index handle does this differently: its Release calls the owner and clears the link.
        EXPECT_EQ(vb.GetOwner(), &owner);  // the owner link and the name stay
        EXPECT_STREQ(vb.GetName(), "Meshes");
        // A range of no elements holds its reference too, and gives it back.
        VertexBuffer empty;
        empty.Attach(&buffer, 0, 0, 16);
        EXPECT_EQ(buffer.refs, 3u);
        // Attaching null drops the held reference and leaves the handle without a buffer, whatever
        // range is passed with it.
        empty.Attach(nullptr, 0, 4, 16);
        EXPECT_EQ(buffer.refs, 2u);
        EXPECT_EQ(empty.GetDeviceBuffer(), nullptr);
    }
    EXPECT_EQ(buffer.refs, 1u);
    // The copy and the empty handle had no owner, so the one entry comes from vb.
    ASSERT_EQ(owner.freed.size(), 1u);  // the destructor handed the range back once
}

TEST(IndexBuffer, ReleaseHandsTheRangeBackFirstAndSharedHandleAttaches) {
    FakeIB buffer(256, D3D9::Usage::Dynamic);
    RecordingIBManager owner;
    IndexBuffer ib;
    ib.Attach(&buffer, 16, 8);
    ib.SetOwner(&owner);
    // The owner is not told about a re-attach: the list checked after Release holds a single
    // entry. The old reference goes and a new one comes, so the count stays at 2.
    ib.Attach(&buffer, 32, 8);  // re-attach drops the earlier reference only
    EXPECT_EQ(buffer.refs, 2u);
    EXPECT_EQ(ib.GetOwner(), &owner);

    // The shared handle takes over the range of the one passed and adds a reference of its own,
    // the third.
    IndexBuffer& shared = AttachSharedIndexBuffer(ib);
    EXPECT_EQ(shared.GetStart(), 32);
    EXPECT_EQ(shared.GetCount(), 8u);
    EXPECT_EQ(buffer.refs, 3u);
    // Attaching an empty handle makes the shared one let go. This matters because it outlives the
    // test, while the fake buffer is a local that would leave it with a dangling pointer.
    EXPECT_EQ(&AttachSharedIndexBuffer(IndexBuffer{}), &shared);  // one handle; empty again
    EXPECT_EQ(buffer.refs, 2u);

    ib.Release();
    EXPECT_EQ(owner.freed, std::vector<IndexBuffer*>{&ib});
    // With the link cleared, the destructor of ib has no owner to call and the range is not
    // returned a second time.
    EXPECT_EQ(ib.GetOwner(), nullptr);
    EXPECT_EQ(ib.GetStart(), -1);
    EXPECT_EQ(buffer.refs, 1u);
}

TEST(BufferHandles, LocksOutsideTheRangeAreRefusedWithTheLockMessage) {
    TestSupport::LogCapture log;
    FakeVB vbuffer(1024, 0);
    FakeIB ibuffer(1024, 0);
    VertexBuffer vb, empty;
    IndexBuffer ib;
    vb.Attach(&vbuffer, 64, 10, 16);
    ib.Attach(&ibuffer, 64, 10);
    // Ten elements make 9 the last valid start. The vertex handle checks the start, while the
    // index handle below checks start plus count.
    EXPECT_EQ(vb.Lock(10, 1, 0), nullptr);  // one past the last element
    EXPECT_EQ(vb.Lock(UINT32_MAX, 1, 0), nullptr);
    EXPECT_EQ(empty.Lock(0, 1, 0), nullptr);
    EXPECT_EQ(ib.Lock(8, 3, 0), nullptr);
    // UINT32_MAX + 2 is 1 in 32 bits, which would pass for a value inside the range of 10. The
    // check has to avoid that wrap.
    EXPECT_EQ(ib.Lock(UINT32_MAX, 2, 0), nullptr);  // first + count wraps in 32 bits
    EXPECT_NE(ib.Lock(8, 2, 0), nullptr);           // the last two are fine
    ib.Unlock();
    // A refused lock never reaches the device buffer, so nothing is recorded and no unlock is
    // owed.
    EXPECT_TRUE(vbuffer.locks.empty());
    EXPECT_EQ(ibuffer.locks.size(), 1u);
    const std::string text = log.Text();
    size_t vbLines = 0, ibLines = 0;
    for (size_t at = 0; (at = text.find("VertexBuffer lock failed", at)) != std::string::npos; ++at) ++vbLines;
    for (size_t at = 0; (at = text.find("IndexBuffer lock failed", at)) != std::string::npos; ++at) ++ibLines;
    // Three vertex refusals: one past the end, the largest start and the handle without a buffer.
    // The two index refusals follow below, and the valid lock adds no line.
    EXPECT_EQ(vbLines, 3u) << text;
    EXPECT_EQ(ibLines, 2u) << text;
}

TEST(BufferHandles, DeviceFailuresAreLoggedWithTheirCode) {
    TestSupport::LogCapture log;
    FakeVB vbuffer(64, 0);
    FakeIB ibuffer(64, 0);
    // Both fakes answer their next locks with the lost device code, and the handles turn that into
    // null.
    vbuffer.failLock = ibuffer.failLock = Result::DeviceLost;
    VertexBuffer vb;
    IndexBuffer ib;
    vb.Attach(&vbuffer, 0, 4, 16);
    ib.Attach(&ibuffer, 0, 4);
    EXPECT_EQ(vb.Lock(0, 4, 0), nullptr);
    EXPECT_EQ(ib.Lock(0, 4, 0), nullptr);
    // Activation returns nothing, so the log is where its failure shows.
    vb.Activate(0, 0, false, 0);  // no render device here
    ib.Activate();
    const std::string text = log.Text();
    // The first two texts span a line break: the name of the code must stand directly before the
    // message of the handle that failed.
    for (const char* line : {"D3DERR_DEVICELOST\nVertexBuffer lock failed", "D3DERR_DEVICELOST\nIndexBuffer lock failed",
                             "VertexBuffer activation failed", "IndexBuffer activation failed"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

// ---- fills ----------------------------------------------------------------------------------------

void* AllocatedCopy(const void* data, uint32_t size) {
    // A fill that owns its data frees it, so the block comes from the engine's allocator and not
    // from new or the stack.
    void* p = QAR::GlobalAllocator()->Alloc(size);
    std::memcpy(p, data, size);
    return p;
}

TEST(BufferFill, OwnershipModesAndCopies) {
    FakeVB vbuffer(64, D3D9::Usage::Dynamic);
    FakeIB ibuffer(64, 0);
    VertexBuffer vb;
    IndexBuffer ib;
    // The vertex range covers bytes 16 to 39 (3 * 8) and the index range bytes 8 to 15 (4 * 2).
    // Both leave room on either side to catch a copy that strays.
    vb.Attach(&vbuffer, 16, 3, 8);
    ib.Attach(&ibuffer, 8, 4);
    std::vector<uint8_t> vertices(24);
    // The values run from 1 to 24, so a copied byte cannot be mistaken for a cleared one.
    for (size_t i = 0; i < vertices.size(); ++i) vertices[i] = uint8_t(i + 1);
    const uint16_t indices[4] = {7, 8, 9, 10};

    for (FillOwnership mode : {FillOwnership::Caller, FillOwnership::Adopt, FillOwnership::Copy}) {
        // Clearing before each mode keeps the bytes of the previous round from passing as this
        // round's result.
        std::fill(vbuffer.bytes.begin(), vbuffer.bytes.end(), 0);
        std::fill(ibuffer.bytes.begin(), ibuffer.bytes.end(), 0);
        // Adopt needs a new block in its round because executing the fill frees it. The other two
        // modes can share the caller's arrays.
        const void* vsource = mode == FillOwnership::Adopt ? AllocatedCopy(vertices.data(), 24) : vertices.data();
        const void* isource = mode == FillOwnership::Adopt ? AllocatedCopy(indices, 8) : indices;
        BufferFill vfill, ifill;
        ASSERT_TRUE(MakeVertexBufferFill(vfill, &vb, 3, vsource, mode));
        ASSERT_TRUE(MakeIndexBufferFill(ifill, &ib, 4, isource, mode));
        // Adopt and Copy leave the record owning its data; Caller merely points at memory that
        // must stay alive until the fill runs.
        EXPECT_EQ(vfill.ownsData, mode != FillOwnership::Caller);
        EXPECT_EQ(vfill.data == vertices.data(), mode == FillOwnership::Caller);
        EXPECT_EQ(vfill.first, 0u);
        EXPECT_EQ(vfill.lockMode, LockMode::NoOverwrite);
        EXPECT_TRUE(ExecuteBufferFill(vfill));
        EXPECT_TRUE(ExecuteBufferFill(ifill));
        EXPECT_EQ(std::memcmp(vbuffer.bytes.data() + 16, vertices.data(), 24), 0);
        // Bytes 15 and 40 are the direct neighbours of the range and must stay zero.
        EXPECT_EQ(vbuffer.bytes[15], 0);
        EXPECT_EQ(vbuffer.bytes[40], 0);
        EXPECT_EQ(std::memcmp(ibuffer.bytes.data() + 8, indices, 8), 0);
        // Executing empties the record, so running or discarding it again finds nothing to copy or
        // free.
        for (const BufferFill* f : {&vfill, &ifill}) {
            EXPECT_EQ(f->vertexBuffer, nullptr);
            EXPECT_EQ(f->indexBuffer, nullptr);
            EXPECT_EQ(f->data, nullptr);
            EXPECT_FALSE(f->ownsData);
        }
    }
    // The dynamic vertex buffer was filled with no-overwrite, the static index buffer plainly.
    EXPECT_EQ(vbuffer.locks.at(0).flags, D3D9::LockFlag::NoOverwrite);
    EXPECT_EQ(ibuffer.locks.at(0), (LockCall{8, 8, 0}));
}

TEST(BufferFill, FailedOrRefusedLockCopiesNothingAndStillFreesOwnedData) {
    TestSupport::LogCapture log;
    FakeVB vbuffer(64, 0);
    FakeIB ibuffer(64, 0);
    VertexBuffer vb;
    IndexBuffer ib;
    vb.Attach(&vbuffer, 0, 4, 16);
    ib.Attach(&ibuffer, 0, 4);
    // Five elements of 16 bytes, one more than the range holds, so the overlong fills below still
    // read valid memory. The value differs from the fakes' zero bytes, which makes a stray copy
    // visible.
    const std::vector<uint8_t> source(5 * 16, 0xAB);

    vbuffer.failLock = Result::InvalidCall;
    BufferFill failed;
    ASSERT_TRUE(MakeVertexBufferFill(failed, &vb, 4, source.data(), FillOwnership::Copy));
    EXPECT_TRUE(ExecuteBufferFill(failed));  // done, and the copy is freed (the leak checker sees it)
    EXPECT_EQ(failed.data, nullptr);
    vbuffer.failLock = Result::Ok;

    // A fill of more than the range: 5 elements into 4, 5 indices into 4.
    BufferFill tooMany{&vb, nullptr, 0, AllocatedCopy(source.data(), 80), true, 0, 5};
    EXPECT_TRUE(ExecuteBufferFill(tooMany));
    // The count fits but the start does not allow it: 1 + 4 = 5 is past 4. The data belongs to the
    // vector, so ownsData is false and the fill must not free it.
    BufferFill shifted{&vb, nullptr, 0, source.data(), false, 1, 4};
    EXPECT_TRUE(ExecuteBufferFill(shifted));
    // Five indices are 10 bytes, one index more than the handle's range.
    BufferFill indices{nullptr, &ib, 0, AllocatedCopy(source.data(), 10), true, 0, 5};
    EXPECT_TRUE(ExecuteBufferFill(indices));
    EXPECT_EQ(tooMany.data, nullptr);
    EXPECT_EQ(indices.data, nullptr);

    for (uint8_t b : vbuffer.bytes) ASSERT_EQ(b, 0);
    for (uint8_t b : ibuffer.bytes) ASSERT_EQ(b, 0);
    EXPECT_EQ(vbuffer.unlocks, 0u);
    EXPECT_EQ(vbuffer.locks.size(), 1u);  // only the lock that failed reached the buffer
    // The index fill was turned down before any device lock was tried.
    EXPECT_TRUE(ibuffer.locks.empty());
    const std::string text = log.Text();
    EXPECT_NE(text.find("VertexBuffer lock failed"), std::string::npos) << text;
    EXPECT_NE(text.find("IndexBuffer lock failed"), std::string::npos) << text;
}

TEST(BufferFill, ACopyWhoseSizePassesThirtyTwoBitsIsRefused) {
    FakeVB buffer(64, 0);
    VertexBuffer vb;
    // 0x10000 * 0x10000 is 2^32, which becomes 0 in 32 bits. A copy sized by that product would
    // get an empty block and then be read far past its end.
    vb.Attach(&buffer, 0, 0x10000, 0x10000);  // 4 GiB of range, as far as the handle says
    const uint8_t byte = 0;
    BufferFill fill;
    EXPECT_FALSE(MakeVertexBufferFill(fill, &vb, 0x10000, &byte, FillOwnership::Copy));
    // A refused record stays empty, so it can be reused straight away.
    EXPECT_EQ(fill.vertexBuffer, nullptr);
    EXPECT_FALSE(fill.ownsData);
    // Without a copy the record is made; the range check of the fill decides at run time.
    EXPECT_TRUE(MakeVertexBufferFill(fill, &vb, 0x10000, &byte, FillOwnership::Caller));
    // The source is a single byte, so the record is dropped without being executed. Discarding
    // neither reads the data nor frees it, because the caller owns it.
    DiscardBufferFill(fill);
}

// The hook lambdas capture nothing, so they report through these two variables.
VertexBuffer* s_cancelledVertex = nullptr;
IndexBuffer* s_cancelledIndex = nullptr;

TEST(BufferHandles, DestructorsCallTheFillCancelHook) {
    BufferFillHooks& hooks = GetBufferFillHooks();
    // The hooks are shared by the whole process. They are put back before the checks, so that
    // handles destroyed later do not run the test's lambdas.
    const BufferFillHooks saved = hooks;
    hooks.cancelVertex = [](VertexBuffer* vb) { s_cancelledVertex = vb; };
    hooks.cancelIndex = [](IndexBuffer* ib) { s_cancelledIndex = ib; };
    const void* vbAddress;
    const void* ibAddress;
    {
        VertexBuffer vb;
        IndexBuffer ib;
        // The addresses are noted while the handles live and compared after their destruction, as
        // plain addresses that are never followed.
        vbAddress = &vb;
        ibAddress = &ib;
    }
    hooks = saved;
    EXPECT_EQ(static_cast<const void*>(s_cancelledVertex), vbAddress);
    EXPECT_EQ(static_cast<const void*>(s_cancelledIndex), ibAddress);
}

// ---- on the recording device -------------------------------------------------------------------

class BufferHandlesOnDevice : public ZQTest::DeviceTest {};

TEST_F(BufferHandlesOnDevice, ActivationBindsTheRangeAndReattachingKeepsTheBuffer) {
    D3D9::IVertexBuffer* vertices = nullptr;
    D3D9::IIndexBuffer* indices = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(1024, D3D9::Usage::WriteOnly, D3D9::Pool::Managed, vertices), Result::Ok);
    ASSERT_EQ(device->CreateIndexBuffer(64, D3D9::Usage::WriteOnly, D3D9::Format::Index16, D3D9::Pool::Managed, indices),
              Result::Ok);
    VertexBuffer vb;
    IndexBuffer ib;
    // Attaching adds the handle's own reference, so the creator's can be released afterwards. The
    // reverse order would destroy the buffer first.
    vb.Attach(vertices, 96, 10, 24);
    ib.Attach(indices, 0, 32);
    (void)vertices->Release();  // the handles hold the only references now
    (void)indices->Release();
    // Re-attaching what a handle alone holds keeps the buffer alive.
    const uint64_t live = control->Counters().liveObjects;
    // The source and the target are the same handle. The new reference has to be taken before the
    // old one is dropped, or the count would reach zero in between and the buffer would be gone.
    vb.AttachFrom(vb);
    ib.Attach(ib.GetDeviceBuffer(), ib.GetStart(), ib.GetCount());
    EXPECT_EQ(control->Counters().liveObjects, live);
    EXPECT_EQ(vb.GetDeviceBuffer(), vertices);

    const D3D9::VertexElement elements[] = {{0, 0, D3D9::DeclType::Float3, 0, D3D9::DeclUsage::Position, 0},
                                            D3D9::kDeclEnd};
    D3D9::IVertexDeclaration* declaration = nullptr;
    ASSERT_EQ(device->CreateVertexDeclaration(elements, declaration), Result::Ok);
    ASSERT_EQ(device->SetVertexDeclaration(declaration), Result::Ok);
    control->SetLogging(true);
    rd->BeginScene();
    struct Case {
        uint32_t first;
        bool useOffset;
        uint32_t strideOverride;
        uint32_t offset, stride;
    };
    // Element 2 starts at 96 + 2 * 24 = 144. Without the offset the stream is bound at 0, whatever
    // the first element. In the last case the start is 96 + 1 * 24 = 120: the override of 12
    // changes the bound stride but not the step used for the offset.
    for (const Case& c : {Case{2, true, 0, 96 + 48, 24}, Case{2, false, 0, 0, 24}, Case{1, true, 12, 120, 12}}) {
        vb.Activate(0, c.first, c.useOffset, c.strideOverride);
        ib.Activate();
        // The bindings are read from the record of a draw, so one small draw follows each
        // activation.
        ASSERT_EQ(device->DrawIndexedPrimitive(D3D9::PrimitiveType::TriangleList, 0, 0, 3, 0, 1), Result::Ok);
        const D3D9::DrawRecord& draw = control->Draws().back();
        EXPECT_EQ(draw.streams.at(0).offset, c.offset) << c.first << c.useOffset;
        EXPECT_EQ(draw.streams.at(0).stride, c.stride);
        EXPECT_EQ(draw.streams.at(0).buffer, control->IdOf(vertices));
        EXPECT_EQ(draw.indexBuffer, control->IdOf(indices));
    }
    rd->EndScene();
    // The device lets go of the declaration before the test releases its own reference.
    ASSERT_EQ(device->SetVertexDeclaration(nullptr), Result::Ok);
    (void)declaration->Release();
}

}  // namespace
