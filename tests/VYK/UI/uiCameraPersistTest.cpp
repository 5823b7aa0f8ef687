// "camera.bin"'s controllers: each class's bytes as written, what a read restores (a locked move
// carries on), and a cut controller refused.
#include "VYK/UI/uiFrameController.h"

#include <gtest/gtest.h>

#include <memory>

#include "UI/CameraSupport.h"
#include "VYK/UI/uiFlyingCam.h"
#include "VYK/UI/uiMaxCam.h"
#include "VYK/UI/uiRtsCam.h"
#include "VYK/UI/uiThirdPersonCam.h"
#include "support/PersistStreams.h"

namespace VYK {
namespace {

using TestSupport::Hex;

std::string CameraBytes(FrameController* controller) {
    return TestSupport::WritePersisted([&](QAR::IPersistStream* out) {
        QAR::IPersistent* object = controller;
        ASSERT_EQ(out->PersistObject(object), nullptr);
    });
}

std::unique_ptr<FrameController> ReadCamera(const std::string& bytes, QAR::ErrorCat* err = nullptr) {
    QAR::RCPtr<QAR::CStreamPSRead> in = TestSupport::ReadPersisted(bytes);
    QAR::IPersistent* object = nullptr;
    const QAR::ErrorCat got = in->PersistObject(object);
    if (err) *err = got;
    std::unique_ptr<FrameController> controller(dynamic_cast<FrameController*>(object));
    if (object && !controller) delete object;
    return controller;
}

class CameraPersist : public CameraTest::CameraFixture {};

TEST_F(CameraPersist, EachClassWritesItsIdThenItsFields) {
    MaxCam max;
    max.Lock();
    // The class id as the stream writes it, then the locked flag alone.
    EXPECT_EQ(Hex(CameraBytes(&max)), "78 61 6D 63 01");

    FlyingCam fly;
    // 'cfly', unlocked, fast 150.0 (0x43160000), normal 80.0 (0x42A00000).
    EXPECT_EQ(Hex(CameraBytes(&fly)), "79 6C 66 63 00 00 00 16 43 00 00 A0 42");

    RtsCam rts;
    std::string r = CameraBytes(&rts);
    ASSERT_EQ(r.size(), 4u + 161u);
    // 'crts', unlocked, eye and look-at 0, LookatDist 40.0 (0x42200000), height 0, MaxHeight 75.0
    // (0x42960000), MinHeight 20.0 (0x41A00000).
    EXPECT_EQ(Hex(r.substr(0, 41)),
              "73 74 72 63 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
              "00 00 20 42 00 00 00 00 00 00 96 42");
    // The flags yaw restore, invert x and y, rotate mode; the rotate points (-1 each); UpDownSpeed 5.
    EXPECT_EQ(Hex(r.substr(4 + 1 + 24 + 48, 24)),
              "01 00 00 00 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF 05 00 00 00");
    rts.Edit([](RtsFields& f) { f.centerX = 1, f.centerY = 2, f.restoreX = 3, f.restoreY = 4; });
    r = CameraBytes(&rts);
    EXPECT_EQ(Hex(r.substr(4 + 1 + 24 + 48 + 4, 16)), "01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00");
    // The tail: zoom 1.0, target zoom 1000.0, MinZoom 0.7, MaxZoom 1.5.
    EXPECT_EQ(Hex(r.substr(r.size() - 16)), "00 00 80 3F 00 00 7A 44 33 33 33 3F 00 00 C0 3F");

    ThirdPersonCam third;
    third.SetEye(QAR::Point{1, 2, 3}, 0);
    const std::string t = CameraBytes(&third);
    ASSERT_EQ(t.size(), 4u + 1u + 2 * 16u + 4 * 32u);
    // 'c3rd', unlocked, then the roll channel (0.0 to 0.0 from 0 to 0).
    EXPECT_EQ(Hex(t.substr(0, 21)), "64 72 33 63 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    // The eye channel (after roll, roll offset and look-at) ends at (10, 20, 30) tenths.
    EXPECT_EQ(Hex(t.substr(5 + 32 + 32 + 12, 12)), "0A 00 00 00 14 00 00 00 1E 00 00 00");
}

TEST_F(CameraPersist, ALockedMoveCarriesOnAfterALoad) {
    RtsCam rts;
    rts.camera = &record;
    rts.Lock();
    rts.SetPosLookAt(QAR::Point{0, 0, 3000}, QAR::Point{0, 4000, 0}, 2.0f, false);
    rts.Update(0.5f);
    std::unique_ptr<FrameController> back = ReadCamera(CameraBytes(&rts));
    auto* restored = dynamic_cast<RtsCam*>(back.get());
    ASSERT_NE(restored, nullptr);
    EXPECT_TRUE(restored->IsLocked());
    EXPECT_EQ(restored->camera, nullptr);
    EXPECT_FLOAT_EQ(restored->Snapshot().moveLeft, 1.5f);
    EXPECT_EQ(restored->Snapshot().keys[0], 38);  // keys read again
    // Placed by its own state, not by the camera it finds: attached without Activate.
    CameraRecord fresh = MakeCameraRecord();
    restored->camera = &fresh;
    restored->Update(1.5f);
    EXPECT_FALSE(restored->IsMoving());
    EXPECT_EQ(restored->Snapshot().lookAt.y, 40.0f);
    EXPECT_FLOAT_EQ(fresh.eye[2], 30.0f);
}

TEST_F(CameraPersist, EveryClassComesBackAndACutOneIsRefused) {
    RtsCam rts;
    FlyingCam fly;
    MaxCam max;
    ThirdPersonCam third;
    third.SetLookAt(QAR::Point{-5, 6, QAR::NoZ}, 0);
    fly.SetSpeeds(7, 3);
    for (FrameController* c : {static_cast<FrameController*>(&rts), static_cast<FrameController*>(&fly),
                               static_cast<FrameController*>(&max), static_cast<FrameController*>(&third)}) {
        const std::string bytes = CameraBytes(c);
        std::unique_ptr<FrameController> back = ReadCamera(bytes);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->GetClassID(), c->GetClassID());
        EXPECT_EQ(CameraBytes(back.get()), bytes);
        QAR::ErrorCat err = nullptr;
        std::unique_ptr<FrameController> cut = ReadCamera(bytes.substr(0, bytes.size() - 1), &err);
        EXPECT_NE(err, nullptr) << std::hex << c->GetClassID();
    }
}

TEST_F(CameraPersist, ARestoredThirdPersonCameraHasNoHeightInItsPointChannels) {
    std::unique_ptr<QAR::IPersistent> made(QAR::GetPersistFactory()->CreatePlain(ThirdPersonCam::kClassId));
    auto* third = dynamic_cast<ThirdPersonCam*>(made.get());
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->GetEye().z, QAR::NoZ);
    EXPECT_EQ(third->GetLookAtOffset().z, QAR::NoZ);
}

}  // namespace
}  // namespace VYK
