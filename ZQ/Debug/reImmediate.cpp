// The immediate drawer's one global state, its variant and declaration caches, and the draw.
#include "ZQ/Debug/reImmediate.h"

#include <cstring>
#include <map>
#include <vector>

#include "Platform/D3D9/d3dDevice.h"
#include "QAR/crStrID.h"
#include "ZQ/Device/reLog.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Shader/reShaderCache.h"
#include "ZQ/Shader/reShaderParams.h"

namespace ZQ {

// Collects the vertices of one primitive as packed 32-bit words in a single global state and draws
// them straight from memory. ImBegin fixes the vertex layout, picks a shader variant and rewinds
// the array; the attribute setters change the values that ImVertex then copies into the next
// vertices; ImEnd sets the declaration, binds the shader and issues the draw. An attribute
// therefore has to be set after ImBegin and before the vertex it belongs to. Variants and
// declarations are built on first use and kept until ImShutdown. The state has no lock, so the
// calls have to come from one thread.
const char kGrShaderFile[] = "shaders/ZQ/gr.fx";

namespace {

// One slot for each attribute mask from 0 to 31, so a clamped mask indexes the declaration table
// directly.
constexpr uint32_t kDeclarationCount = 32;
// The array starts with room for 32 vertices of the widest layout, 10 words each, which is 320
// words.
constexpr uint32_t kInitialVertices = 32;
// Values of the effect's depth-compare parameter.
constexpr int32_t kCompareLessEqual = 4, kCompareAlways = 8;

// The key names by shader-key bit.
constexpr const char* kKeyNames[] = {"|NORMAL",     "|PSIZE",     "|DIFFUSE",  "|TEX0",
                                     "|CLR_DIFF",   "|CLR_TEX",   "|ALPHA_DIFF", "|ALPHA_TEX",
                                     "|PPSPACE",    "|CAMERASPACE", "|CLR_OUTLINE", "|CLR_DEPTHTEX"};

// cursor and limit point into words, so both have to be set again whenever words is resized.
struct ImState {
    RenderDevice* device = nullptr;
    std::vector<uint32_t> words;  // the vertex array; empty until the first ImBegin
    uint32_t* cursor = nullptr;   // where the next vertex goes
    uint32_t* limit = nullptr;    // the end of the room
    uint32_t vertexWords = 3;
    int32_t kind = 0;
    int32_t attributes = 0;
    uint32_t space = 0;
    // True from ImBegin to ImEnd. ImEnd clears only this flag, so the vertices can still be read
    // back after the draw.
    bool pending = false;

    float normal[3] = {1, 0, 0};
    float pointSize = 1;
    uint32_t colour = 0xFFFFFFFFu;
    float texCoord[2] = {0, 0};

    D3D9::Matrix world = D3D9::MatrixIdentity();
    // A plain pointer without a reference of its own: the caller keeps the texture alive until the
    // draw.
    D3D9::IBaseTexture* texture = nullptr;
    bool depthTest = false, depthWrite = false, blend = false;
    uint32_t cullMode = uint32_t(D3D9::CullMode::None);
    int32_t colourMode = ImColorMode::Diffuse;
    int32_t alphaMode = ImAlphaMode::Diffuse;

    float tanHalfFovX = 1, tanHalfFovY = 1;
    float targetWidth = 1, targetHeight = 1;

    D3D9::IVertexDeclaration* declarations[kDeclarationCount] = {};
    // Keyed by the shader-key flags; each entry holds its shader until ImShutdown clears the map.
    std::map<uint32_t, QAR::RCPtr<Shader>> variants;
    QAR::RCPtr<Shader> current;

    bool HasArray() const { return !words.empty(); }
    // Whole vertices written since ImBegin: with 6 words per vertex, a cursor 18 words in gives 3.
    uint32_t Count() const { return HasArray() ? uint32_t(cursor - words.data()) / vertexWords : 0; }
};

// A function-local static is built on first use, so the order of static initialisation does not
// matter.
ImState& State() {
    static ImState s;
    return s;
}

// Keeps the mask inside the declaration table: -5 becomes 0 and 40 becomes 31.
int32_t ClampAttributes(int32_t attributes) {
    if (attributes < 0) return 0;
    return attributes > ImAttr::All ? ImAttr::All : attributes;
}

// Copies the bits without converting the value, so floats and packed colours can share one array
// of words.
uint32_t FloatWord(float f) {
    uint32_t w;
    std::memcpy(&w, &f, sizeof w);
    return w;
}

// Doubles the room, keeping the vertices written so far.
void Grow(ImState& s) {
    // Kept as an offset, because the resize may move the array and leave the old cursor dangling.
    const size_t used = size_t(s.cursor - s.words.data());
    // One doubling is enough for the next vertex, since the array starts at 320 words and a vertex
    // takes at most 10.
    s.words.resize(s.words.size() * 2);
    s.cursor = s.words.data() + used;
    s.limit = s.words.data() + s.words.size();
}

// The order and sizes have to match what ImVertex writes and ImWordsPerVertex counts. For mask 5,
// colour and texture coordinate, the position is at offset 0, the colour at 12 and the coordinate
// at 16, 24 bytes in all.
void BuildDeclaration(int32_t attributes, std::vector<D3D9::VertexElement>& out) {
    using D3D9::DeclType;
    using D3D9::DeclUsage;
    uint16_t offset = 0;
    const auto add = [&](DeclType type, DeclUsage usage, uint16_t bytes) {
        out.push_back(D3D9::VertexElement{0, offset, type, 0, usage, 0});
        offset = uint16_t(offset + bytes);
    };
    add(DeclType::Float3, DeclUsage::Position, 12);
    if (attributes & ImAttr::Normal) add(DeclType::Float3, DeclUsage::Normal, 12);
    if (attributes & ImAttr::PointSize) add(DeclType::Float1, DeclUsage::PSize, 4);
    if (attributes & ImAttr::Color) add(DeclType::Color, DeclUsage::Color, 4);
    if (attributes & ImAttr::TexCoord) add(DeclType::Float2, DeclUsage::TexCoord, 8);
    out.push_back(D3D9::kDeclEnd);
}

// The declaration of the attributes, made on first use; null when it cannot be made.
D3D9::IVertexDeclaration* Declaration(ImState& s, int32_t attributes) {
    D3D9::IVertexDeclaration*& slot = s.declarations[attributes];
    if (slot || !s.device || !s.device->GetDevice()) return slot;
    std::vector<D3D9::VertexElement> elements;
    BuildDeclaration(attributes, elements);
    D3D9::IVertexDeclaration* made = nullptr;
    // On failure the slot stays null, so the next draw with these attributes tries again.
    if (D3D9::Failed(ZQ_CHECK(s.device->GetDevice()->CreateVertexDeclaration(elements.data(), made)))) return nullptr;
    slot = made;
    return slot;
}

// Finds or compiles the gr variant for the current attributes, modes and space.
void Prepare(ImState& s) {
    // The modes are read here, during ImBegin, so a colour or alpha mode set later counts only
    // from the next ImBegin.
    const uint32_t flags = ImShaderKeyFlags(s.attributes, s.colourMode, s.alphaMode, s.space);
    auto found = s.variants.find(flags);
    if (found != s.variants.end()) {
        s.current = found->second;
        return;
    }
    QAR::RCPtr<Shader> shader;
    IShaderCache* cache = GetEngineShaderCache();
    ShaderDesc desc;
    desc.extras = QAR::StrID(ImShaderKeyText(flags).c_str());
    if (cache) (void)cache->GetShader(shader, QAR::StrID(kGrShaderFile), desc, true);  // null: drawn without
    // Stored even when null, so a variant that cannot be had costs one attempt and not one per
    // primitive.
    s.variants[flags] = shader;
    s.current = shader;
}

// The tangents of the camera's half fields of view from the current projection, and the size of
// the current render target, for ImVertex2D.
void RecordScreen(ImState& s) {
    if (ShaderParams* block = GetCurrentShaderParams()) {
        const D3D9::Matrix& p = block->GetMatrix(ShaderMatrix::Projection);
        // In a perspective projection this element is the reciprocal of the tangent, so 0.5 gives
        // a tangent of 2. A zero leaves the earlier value in place.
        if (p.m[0][0] != 0) s.tanHalfFovX = 1.0f / p.m[0][0];
        if (p.m[1][1] != 0) s.tanHalfFovY = 1.0f / p.m[1][1];
    }
    uint32_t w = 0, h = 0;
    // A target without a size keeps the earlier one, so ImVertex2D never divides by zero.
    if (s.device && s.device->GetRenderTargetSize(s.device->GetCurrentRenderTarget(), w, h) && w && h) {
        s.targetWidth = float(w);
        s.targetHeight = float(h);
    }
}

D3D9::PrimitiveType PrimitiveOf(int32_t kind) {
    using D3D9::PrimitiveType;
    // In the order of kinds 1 to 6. ImEnd has already turned away unknown kinds, whose primitive
    // count is 0, so the index stays in range.
    constexpr PrimitiveType kTypes[] = {PrimitiveType::LineList,      PrimitiveType::LineStrip,
                                        PrimitiveType::TriangleList,  PrimitiveType::TriangleStrip,
                                        PrimitiveType::TriangleFan,   PrimitiveType::PointList};
    return kTypes[kind - 1];
}

// Binds the gr variant with the drawer's states; false when it cannot be begun.
bool BeginGrShader(ImState& s) {
    Shader* shader = s.current.Get();
    // After a false return ImEnd still issues the draw, with whatever shaders the device has set,
    // and skips EndGrShader.
    if (!shader || !shader->GetEffect()) return false;
    // The binder is attached at the first draw with this variant and belongs to the shader from
    // then on.
    if (!shader->GetShaderData()) shader->SetShaderData(new GrShaderData);
    // Null when the shader carries another kind of data; the draw then goes on without the texture
    // and states below.
    auto* data = dynamic_cast<GrShaderData*>(shader->GetShaderData());
    if (!shader->BeginShader()) return false;
    shader->CommitSceneParams();
    shader->SetObjectParams(s.world, nullptr, nullptr, 0, 0, 0);
    D3D9::IEffect* fx = shader->GetEffect();
    if (data) {
        shader->SetTexture(s.texture, data->diffuseMap);
        // A parameter the variant does not declare has a null handle and is skipped.
        if (data->zFunc) (void)fx->SetInt(data->zFunc, s.depthTest ? kCompareLessEqual : kCompareAlways);
        if (data->zWriteEnable) (void)fx->SetBool(data->zWriteEnable, s.depthWrite);
        if (data->alphaBlendEnable) (void)fx->SetBool(data->alphaBlendEnable, s.blend);
        if (data->cullMode) (void)fx->SetInt(data->cullMode, int32_t(s.cullMode));
    }
    // EndGrShader makes the same test, so BeginPass and EndPass stay paired for a variant without
    // passes.
    if (shader->GetPassCount() > 0) shader->BeginPass(0);
    shader->CommitChanges();
    return true;
}

void EndGrShader(ImState& s) {
    // Runs only after BeginGrShader returned true, so the current shader is not null here.
    Shader* shader = s.current.Get();
    if (shader->GetPassCount() > 0) shader->EndPass();
    shader->EndShader();
}

}  // namespace

// ---- Rules ----

int32_t ImPrimitiveCount(int32_t kind, uint32_t vertices) {
    // Signed, so that too few vertices give a negative count, which the last line turns into 0: a
    // fan of one vertex gives 1 - 2 = -1.
    const int32_t n = int32_t(vertices);
    int32_t count = 0;
    switch (kind) {
        // The divisions drop left-over vertices: 7 vertices make 3 lines or 2 triangles.
        case ImKind::LineList: count = n / 2; break;
        case ImKind::LineStrip: count = n - 1; break;
        case ImKind::TriangleList: count = n / 3; break;
        case ImKind::TriangleStrip:
        case ImKind::TriangleFan: count = n - 2; break;
        case ImKind::PointList: count = n; break;
        default: break;
    }
    return count > 0 ? count : 0;
}

// Bit 0x8 adds no words, so masks 23 and 31 both give 10.
uint32_t ImWordsPerVertex(int32_t attributes) {
    attributes = ClampAttributes(attributes);
    uint32_t words = 3;
    if (attributes & ImAttr::Normal) words += 3;
    if (attributes & ImAttr::PointSize) words += 1;
    if (attributes & ImAttr::Color) words += 1;
    if (attributes & ImAttr::TexCoord) words += 2;
    return words;
}

uint32_t ImStride(int32_t attributes) { return ImWordsPerVertex(attributes) * 4; }

// Key bits are not attribute bits: Color is 0x1 as an attribute but 0x4 in the key. Attributes 1
// with both modes Diffuse and space 0 give 0x4 + 0x10 + 0x40 = 0x54, whose text joins DIFFUSE,
// CLR_DIFF and ALPHA_DIFF, each behind its bar.
uint32_t ImShaderKeyFlags(int32_t attributes, int32_t colorMode, int32_t alphaMode, uint32_t space) {
    attributes = ClampAttributes(attributes);
    uint32_t flags = 0;
    if (attributes & ImAttr::Normal) flags |= 0x1;
    if (attributes & ImAttr::PointSize) flags |= 0x2;
    if (attributes & ImAttr::Color) flags |= 0x4;
    if (attributes & ImAttr::TexCoord) flags |= 0x8;
    switch (colorMode) {
        case ImColorMode::Diffuse: flags |= 0x10; break;
        case ImColorMode::Texture: flags |= 0x20; break;
        case ImColorMode::Outline: flags |= 0x400; break;
        case ImColorMode::DepthTexture: flags |= 0x800; break;
        default: break;
    }
    if (alphaMode == ImAlphaMode::Texture) flags |= 0x80;
    if (alphaMode == ImAlphaMode::Diffuse) flags |= 0x40;
    // PostProjection wins when both space bits are set, so a key holds at most one of the two.
    if (space & ImSpace::PostProjection)
        flags |= 0x100;
    else if (space & ImSpace::Camera)
        flags |= 0x200;
    return flags;
}

// Names are added from the lowest bit up, so equal flags give equal text; bits beyond the table
// add nothing.
std::string ImShaderKeyText(uint32_t keyFlags) {
    std::string text;
    for (uint32_t bit = 0; bit < sizeof kKeyNames / sizeof kKeyNames[0]; ++bit)
        if (keyFlags & (1u << bit)) text += kKeyNames[bit];
    return text;
}

// ---- Life ----

void ImInit(RenderDevice& device) {
    ImState& s = State();
    s.device = &device;
    s.world = D3D9::MatrixIdentity();
}

void ImShutdown() {
    ImState& s = State();
    // The swap gives the memory back, which clear would not do. With the array empty, ImVertex and
    // the attribute setters do nothing until the next ImBegin.
    std::vector<uint32_t>().swap(s.words);
    s.cursor = s.limit = nullptr;
    s.pending = false;
    for (D3D9::IVertexDeclaration*& d : s.declarations) {
        if (d) d->Release();
        d = nullptr;
    }
    s.variants.clear();
    // This is a reference of its own; clearing the map alone would keep the last variant alive.
    s.current = nullptr;
    s.texture = nullptr;
    s.device = nullptr;
}

// ---- One primitive ----

void ImBegin(int32_t attributes, uint32_t space, int32_t kind) {
    ImState& s = State();
    s.attributes = ClampAttributes(attributes);
    s.space = space;
    s.kind = kind;
    // Every primitive starts from the default attributes, so nothing set for the previous one
    // carries over.
    s.normal[0] = 1;
    s.normal[1] = s.normal[2] = 0;
    s.pointSize = 1;
    s.colour = 0xFFFFFFFFu;
    s.texCoord[0] = s.texCoord[1] = 0;
    s.vertexWords = ImWordsPerVertex(s.attributes);
    // With OwnShader the current variant stays that of an earlier ImBegin, and ImEnd does not use
    // it.
    if (!(space & ImSpace::OwnShader)) Prepare(s);
    // Allocated once and sized for the widest layout, so any later attribute mask fits; room
    // gained by Grow is kept for later primitives.
    if (!s.HasArray()) s.words.resize(size_t(kInitialVertices) * ImWordsPerVertex(ImAttr::All));
    s.cursor = s.words.data();
    s.limit = s.words.data() + s.words.size();
    // Read at each ImBegin, because the projection and the target can change between primitives.
    RecordScreen(s);
    s.pending = true;
}

void ImVertex(float x, float y, float z) {
    ImState& s = State();
    if (!s.HasArray()) return;
    // Room for the whole vertex is checked once, so the writes below need no tests of their own.
    if (uint32_t(s.limit - s.cursor) < s.vertexWords) Grow(s);
    uint32_t* w = s.cursor;
    *w++ = FloatWord(x);
    *w++ = FloatWord(y);
    *w++ = FloatWord(z);
    const int32_t a = s.attributes;
    if (a & ImAttr::Normal) {
        *w++ = FloatWord(s.normal[0]);
        *w++ = FloatWord(s.normal[1]);
        *w++ = FloatWord(s.normal[2]);
    }
    if (a & ImAttr::PointSize) *w++ = FloatWord(s.pointSize);
    if (a & ImAttr::Color) *w++ = s.colour;
    if (a & ImAttr::TexCoord) {
        *w++ = FloatWord(s.texCoord[0]);
        *w++ = FloatWord(s.texCoord[1]);
    }
    s.cursor = w;
}

void ImVertex2D(float x, float y) {
    const ImState& s = State();
    const float w = s.targetWidth, h = s.targetHeight;
    // Maps the pixel to -1 to 1 with y turned upwards, then scales by the tangent and the depth of
    // 10. On a target 800 pixels wide with tangent 1, x = 600 gives (1200 - 800) / 800 * 10 = 5.
    ImVertex((2 * x - w) / w * s.tanHalfFovX * 10, (h - 2 * y) / h * s.tanHalfFovY * 10, 10);
}

void ImColor(uint32_t argb) {
    ImState& s = State();
    if ((s.attributes & ImAttr::Color) && s.HasArray()) s.colour = argb;
}

void ImColorRGB(uint32_t r, uint32_t g, uint32_t b) {
    // Only the low 8 bits of each channel count, so 256 becomes 0; alpha is set to 255.
    ImColor(0xFF000000u | (r & 0xFF) << 16 | (g & 0xFF) << 8 | (b & 0xFF));
}

void ImTexCoord(float u, float v) {
    ImState& s = State();
    if (!(s.attributes & ImAttr::TexCoord) || !s.HasArray()) return;
    s.texCoord[0] = u;
    s.texCoord[1] = v;
}

void ImNormal(float x, float y, float z) {
    ImState& s = State();
    if (!(s.attributes & ImAttr::Normal) || !s.HasArray()) return;
    s.normal[0] = x;
    s.normal[1] = y;
    s.normal[2] = z;
}

void ImPointSize(float size) {
    ImState& s = State();
    if ((s.attributes & ImAttr::PointSize) && s.HasArray()) s.pointSize = size;
}

// A strip or fan of one vertex would count -1 primitives, which the device reads as an unsigned
// count far past the vertices: such a primitive, and an unknown kind, draws nothing.
void ImEnd() {
    ImState& s = State();
    // The flag is cleared before any early return, so a second ImEnd draws nothing.
    const bool pending = s.pending;
    s.pending = false;
    const uint32_t vertices = s.Count();
    if (!pending || !vertices || !s.device || !s.device->GetDevice()) return;
    const int32_t primitives = ImPrimitiveCount(s.kind, vertices);
    if (primitives < 1) return;
    D3D9::IVertexDeclaration* declaration = Declaration(s, s.attributes);
    if (!declaration) return;
    D3D9::IDevice* device = s.device->GetDevice();
    (void)ZQ_CHECK(device->SetVertexDeclaration(declaration));
    const bool ownShader = (s.space & ImSpace::OwnShader) != 0;
    // Remembers whether the gr shader was begun, since only then may it be ended after the draw.
    const bool bound = !ownShader && BeginGrShader(s);
    (void)ZQ_CHECK(device->DrawPrimitiveUP(PrimitiveOf(s.kind), uint32_t(primitives), s.words.data(), s.vertexWords * 4));
    if (bound) EndGrShader(s);
}

// ---- States ----

void ImSetDepthTest(bool on) { State().depthTest = on; }
// Unlike the colour and alpha modes, the depth, blend, texture, world and cull states are read in
// ImEnd, so a change between ImBegin and ImEnd still reaches the pending primitive when the gr
// shader draws it.
void ImSetDepthWrite(bool on) { State().depthWrite = on; }
void ImSetBlend(bool on) { State().blend = on; }
void ImSetTexture(D3D9::IBaseTexture* texture) { State().texture = texture; }
void ImSetWorld(const D3D9::Matrix& world) { State().world = world; }
void ImSetColorMode(int32_t mode) { State().colourMode = mode; }
void ImSetAlphaDiffuse() { State().alphaMode = ImAlphaMode::Diffuse; }
void ImSetAlphaTexture() { State().alphaMode = ImAlphaMode::Texture; }
void ImSetCullCCW() { State().cullMode = uint32_t(D3D9::CullMode::CounterClockwise); }

// The texture is not part of the reset and stays set for later draws.
void ImResetState() {
    ImState& s = State();
    s.colourMode = ImColorMode::Diffuse;
    s.alphaMode = ImAlphaMode::Diffuse;
    s.world = D3D9::MatrixIdentity();
    s.blend = s.depthTest = s.depthWrite = false;
    s.cullMode = uint32_t(D3D9::CullMode::None);
}

// Unlike ImResetState this also writes to the current parameter block, and it leaves the depth,
// blend and cull states alone.
void ImResetWorld() {
    ImState& s = State();
    if (ShaderParams* block = GetCurrentShaderParams()) block->SetMatrix(ShaderMatrix::World, D3D9::MatrixIdentity());
    s.world = D3D9::MatrixIdentity();
    s.colourMode = ImColorMode::Diffuse;
    s.alphaMode = ImAlphaMode::Diffuse;
}

bool ImGetDepthTest() { return State().depthTest; }
bool ImGetDepthWrite() { return State().depthWrite; }
bool ImIsPending() { return State().pending; }
uint32_t ImVertexCount() { return State().Count(); }
uint32_t ImVertexWords() { return State().vertexWords; }
// The pointer holds only until ImVertex grows the array or ImShutdown frees it.
const uint32_t* ImVertexData() { return State().HasArray() ? State().words.data() : nullptr; }
uint32_t ImCurrentColor() { return State().colour; }
Shader* ImCurrentShader() { return State().current.Get(); }

// ---- The binder ----

void GrShaderData::Bind(Shader* shader) {
    D3D9::IEffect* fx = shader ? shader->GetEffect() : nullptr;
    // Without an effect each handle becomes null, so none from an earlier effect lingers.
    const auto find = [fx](const char* name) { return fx ? fx->GetParameterByName({}, name) : D3D9::EffectHandle{}; };
    diffuseMap = find("DiffuseMap");
    zFunc = find("ZFunc");
    zWriteEnable = find("ZWriteEnable");
    alphaBlendEnable = find("AlphaBlendEnable");
    cullMode = find("CullMode");
}

}  // namespace ZQ
