// The vertex formats' declarations on the device: made at engine start, the instanced ones on
// first use, all released at the end.
#include <unordered_map>

#include "Platform/D3D9/d3dDevice.h"
#include "QAR/crDebug.h"
#include "ZQ/Device/reLog.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Shader/reGrannyVF.h"

namespace ZQ {

namespace {

using D3D9::DeclType;
using D3D9::DeclUsage;
using D3D9::VertexElement;

// Device-thread state: the declarations and the quantised-position flags made by Init, and the
// instanced declarations by format index x 8 + k.
D3D9::IVertexDeclaration* g_formatDecls[kGrannyVertexFormatCount] = {};
bool g_formatQuantised[kGrannyVertexFormatCount] = {};
std::unordered_map<uint32_t, D3D9::IVertexDeclaration*> g_formatInstanced;

D3D9::IDevice* FormatDevice() {
    const RenderDevice* rd = RenderDevice::Get();
    return rd ? rd->GetDevice() : nullptr;
}

}  // namespace

void GrannyVF_Init() {
    const int32_t method = Vars::zq_InstancingMethod.Get();
    D3D9::IDevice* device = FormatDevice();
    for (uint32_t i = 0; i < kGrannyVertexFormatCount; ++i) {
        // Two places beyond the format's own elements: one for the copy index of method 1, one for
        // the end marker. Six elements with method 1 fill all eight.
        VertexElement elements[kGrannyMaxElements + 2];
        const uint32_t count = GrannyVF_GetElements(i, elements);
        // Set ahead of the skip below, so the flag is right even under method 2, where no
        // declaration is made.
        g_formatQuantised[i] = count > 0 && elements[0].type == DeclType::Short4;
        // A declaration kept from an earlier Init stays; overwriting its pointer would lose the
        // reference that Release gives back.
        if (method == 2 || g_formatDecls[i]) continue;
        uint32_t n = count;
        if (method == 1) elements[n++] = {1, 0, DeclType::Short2, 0, DeclUsage::TexCoord, 7};  // the copy index
        elements[n] = D3D9::kDeclEnd;
        // Without a device the call is skipped and each format takes the same path as a failed
        // creation.
        if (!device || D3D9::Failed(ZQ_CHECK(device->CreateVertexDeclaration(elements, g_formatDecls[i])))) {
            g_formatDecls[i] = nullptr;
            QAR_LOG_ERROR(QAR::Cat::GrVF, "GrannyVF_Init(): unable to create a vertex declaration for vertex format %d ('%s')!",
                          int(i), GrannyVF_Get(i).name);
        }
    }
}

void GrannyVF_Release() {
    for (D3D9::IVertexDeclaration*& d : g_formatDecls) {
        if (d) d->Release();
        // Null lets a later Init make the declaration again on the next device.
        d = nullptr;
    }
    for (auto& [key, d] : g_formatInstanced)
        if (d) d->Release();
    g_formatInstanced.clear();
}

D3D9::IVertexDeclaration* GrannyVF_GetDecl(uint32_t index) {
    return index < kGrannyVertexFormatCount ? g_formatDecls[index] : nullptr;
}

bool GrannyVF_HasQuantisedPosition(uint32_t index) { return index < kGrannyVertexFormatCount && g_formatQuantised[index]; }

D3D9::IVertexDeclaration* GrannyVF_GetInstancedDecl(uint32_t index, uint32_t k) {
    if (index >= kGrannyVertexFormatCount || k > kGrannyMaxInstanceVectors) return nullptr;
    // k is at most 5, so it fits below the factor 8 and no two pairs share a key: format 2 with k
    // 3 gives 19, format 3 with k 0 gives 24.
    const uint32_t key = index * 8 + k;
    auto it = g_formatInstanced.find(key);
    if (it != g_formatInstanced.end()) return it->second;
    D3D9::IDevice* device = FormatDevice();
    // Nothing is stored on this path or after a failed creation, so the next call tries again.
    if (!device) return nullptr;
    VertexElement elements[kGrannyMaxElements + kGrannyMaxInstanceVectors + 1];
    uint32_t n = GrannyVF_GetElements(index, elements);
    // With k = 2 this adds offset 0 as TEXCOORD7 and offset 16 as TEXCOORD6; k = 5 ends at
    // TEXCOORD3. With k = 0 only the format's own stream 0 elements remain.
    for (uint32_t j = 0; j < k; ++j)
        elements[n++] = {1, uint16_t(16 * j), DeclType::Float4, 0, DeclUsage::TexCoord, uint8_t(7 - j)};
    elements[n] = D3D9::kDeclEnd;
    D3D9::IVertexDeclaration* declaration = nullptr;
    if (D3D9::Failed(ZQ_CHECK(device->CreateVertexDeclaration(elements, declaration)))) return nullptr;
    g_formatInstanced.emplace(key, declaration);
    return declaration;
}

}  // namespace ZQ
