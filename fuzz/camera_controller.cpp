// Reads the controller of a savegame's "camera.bin" (the 13 camera values, then the controller as
// a persistence-stream object) with every camera class registered, as a load does.
#include <cstddef>
#include <cstdint>

#include "QAR/crPersist.h"
#include "QAR/crTerminal.h"
#include "VYK/UI/uiFlyingCam.h"
#include "VYK/UI/uiMaxCam.h"
#include "VYK/UI/uiRtsCam.h"
#include "VYK/UI/uiThirdPersonCam.h"
#include "fuzz/fuzzInput.h"

namespace {

void ReadInput(const uint8_t* data, size_t size) {
    QAR::RCPtr<QAR::CMemBlock> block = FuzzInput::Block(data, size);
    if (!block) return;
    QAR::RCPtr<QAR::IPersistStream> in = QAR::CreatePersistStream(0, block);
    float values[13];
    for (float& value : values)
        if (in->Persist(value)) return;
    // As the game reads it: another class is refused before its members are read.
    VYK::FrameController* controller = nullptr;
    (void)QAR::PersistObjectAs(in.Get(), controller);  // a refused controller is deleted all the same
    if (controller) {
        // A restored camera must place a camera without tripping over its own state.
        VYK::CameraRecord record = VYK::MakeCameraRecord();
        controller->camera = &record;
        controller->Lock();
        controller->Update(0.016f);
    }
    delete controller;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x10000) return 0;
    // Classes register from their modules' static initialisers; using each module keeps it linked.
    (void)VYK::RtsCam::Wheel();
    VYK::MaxCam::ResetInput();
    (void)VYK::ThirdPersonCam::ToTenths(QAR::Point{});
    static float (VYK::FlyingCam::*const kFlying)() const = &VYK::FlyingCam::GetYaw;
    (void)kFlying;
    FuzzInput::OnEngineThread([&] { ReadInput(data, size); });
    return 0;
}
