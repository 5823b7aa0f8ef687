// Names of the result codes.
#include "Platform/D3D9/d3dResult.h"

namespace D3D9 {

namespace {
struct Named {
    Result code;
    const char* name;
};
constexpr Named kNames[] = {
    {Result::Ok, "D3D_OK"},
    {Result::WrongTextureFormat, "D3DERR_WRONGTEXTUREFORMAT"},
    {Result::UnsupportedTextureFilter, "D3DERR_UNSUPPORTEDTEXTUREFILTER"},
    {Result::DriverInternalError, "D3DERR_DRIVERINTERNALERROR"},
    {Result::NotFound, "D3DERR_NOTFOUND"},
    {Result::MoreData, "D3DERR_MOREDATA"},
    {Result::DeviceLost, "D3DERR_DEVICELOST"},
    {Result::DeviceNotReset, "D3DERR_DEVICENOTRESET"},
    {Result::NotAvailable, "D3DERR_NOTAVAILABLE"},
    {Result::InvalidDevice, "D3DERR_INVALIDDEVICE"},
    {Result::InvalidCall, "D3DERR_INVALIDCALL"},
    {Result::WasStillDrawing, "D3DERR_WASSTILLDRAWING"},
    {Result::OutOfVideoMemory, "D3DERR_OUTOFVIDEOMEMORY"},
    {Result::OutOfMemory, "E_OUTOFMEMORY"},
    {Result::Fail, "E_FAIL"},
    {Result::InvalidData, "D3DXERR_INVALIDDATA"},
};
}  // namespace

// Walks the table from the top and returns at the first exact match, so 0x8876086C gives
// "D3DERR_INVALIDCALL". A code without a row, success or failure alike, falls through to the last
// return; the result is never null and can go straight to a log. The names are string literals, so
// callers must not free them.
const char* ResultName(Result r) {
    for (const Named& n : kNames) {
        if (n.code == r) return n.name;
    }
    return "UNKNOWN";
}

}  // namespace D3D9
