// Result codes of the graphics device layer with their symbolic names, which the renderer's error
// log prints in front of a failed call. The numbers are the ones the renderer's checks compare with.
#pragma once

#include <cstdint>

namespace D3D9 {

enum class [[nodiscard]] Result : uint32_t{
    Ok = 0,
    WrongTextureFormat = 0x88760818,
    UnsupportedTextureFilter = 0x88760826,
    DriverInternalError = 0x88760827,
    NotFound = 0x88760866,
    MoreData = 0x88760867,
    DeviceLost = 0x88760868,
    DeviceNotReset = 0x88760869,
    NotAvailable = 0x8876086A,
    InvalidDevice = 0x8876086B,
    InvalidCall = 0x8876086C,
    WasStillDrawing = 0x8876021C,
    OutOfVideoMemory = 0x8876017C,
    OutOfMemory = 0x8007000E,
    Fail = 0x80004005,
    // The helper library's answer to damaged compiled effects and images.
    InvalidData = 0x88760B59,
};

// A result fails when its top bit is set, as the renderer's checks test it.
constexpr bool Failed(Result r) { return (uint32_t(r) & 0x80000000u) != 0; }
constexpr bool Succeeded(Result r) { return !Failed(r); }

// "D3DERR_INVALIDCALL", "D3D_OK", ...; "UNKNOWN" for a code outside the table.
const char* ResultName(Result r);

}  // namespace D3D9
