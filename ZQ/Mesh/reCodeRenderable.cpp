// Script-placed shapes: the list, the shapes' updates from their objects' script fields and their
// drawing.
#include "ZQ/Mesh/reCodeRenderable.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>

#include "Platform/D3D9/d3dDevice.h"
#include "QAR/crDebug.h"
#include "QAR/crStrID.h"
#include "QAR/crSync.h"
#include "ZQ/Debug/reDebugDraw.h"
#include "ZQ/Debug/reImmediate.h"
#include "ZQ/Device/reLog.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Mesh/reGameRenderObj.h"
#include "ZQ/Scene/reSceneDescr.h"
#include "ZQ/Scene/reGameObjects.h"
#include "ZQ/Shader/reShaderCache.h"

namespace ZQ {

// Keeps a locked list of the live script-placed shapes, refreshes them from their objects' script
// fields and draws the active ones. A shape joins the list in its constructor and leaves it in its
// destructor; the list holds plain pointers and does not own them. Update copies what the script
// and the world say into the shape, and Draw works from those copies. Most shapes go out through
// debug or immediate-mode lines, while labels and progress bars project an anchor to the screen
// and draw textured quads there with a shared shader. InitCodeRenderables must come before shapes
// are made, since it empties the list.
const char kCodeRenderableShaderFile[] = "shaders/ZQ/billboard.fx";

namespace {

// Used when the script object gives no "font" string.
constexpr const char kDefaultFont[] = "Tahoma, 10";
// Longest wanted spacing of the points along a rectangle's edge, in game units; 200 of them are 2
// metres.
constexpr int32_t kTerrainRectStep = 200;

// The lock guards the pointers, the shader and the counter together.
struct CodeRenderableList {
    QAR::CriticalSection lock;
    std::vector<ICodeRenderable*> live;
    QAR::RCPtr<Shader> shader;
    uint64_t drawn = 0;  // shapes drawn since the engine's post-initialisation, every pass counted
};

// Stored with release and loaded with acquire, so a thread that sees the pointer also sees the
// font service set up before it was stored.
std::atomic<ICodeRenderableFonts*> g_fonts{nullptr};

// Built on first use, so a shape constructed early still finds a list to join.
CodeRenderableList& List() {
    static CodeRenderableList list;
    return list;
}

float Metres(int32_t units) { return float(units) * 0.01f; }

D3D9::Vec3 MetresOf(const QAR::Point& p) { return D3D9::Vec3{Metres(p.x), Metres(p.y), Metres(p.z)}; }

// The script's number is signed, so a colour with a high alpha such as 0xFF000000 may arrive
// negative; the cast brings back the same 32 bits.
uint32_t ColourField(ICodeRenderableWorld& world, VYK::GameObject* owner, const char* name) {
    return uint32_t(world.GetLuaFieldNumber(owner, name));
}

std::string StringField(ICodeRenderableWorld& world, VYK::GameObject* owner, const char* name, const char* fallback) {
    std::string out;
    if (!world.GetLuaFieldString(owner, name, out)) out = fallback;
    return out;
}

// An object without a world matrix is treated as standing at the origin, unrotated.
void ReadWorldMatrix(VYK::GameObject* owner, D3D9::Matrix& out) {
    if (!GetObjectWorldMatrix(owner, out)) out = D3D9::MatrixIdentity();
}

// The shader with its binder, null when it could not be had.
Shader* CodeRenderableShader() {
    Shader* shader = List().shader.Get();
    if (!shader) return nullptr;
    // The binder holds the parameter handles. It is attached when the shader has no data or data
    // of another type. No lock is taken here: DrawAllCodeRenderables already holds the list's lock
    // around Draw.
    if (!dynamic_cast<CRShaderData*>(shader->GetShaderData())) shader->SetShaderData(new CRShaderData);
    return shader;
}

void SetVector(Shader* shader, D3D9::EffectHandle handle, const D3D9::Vec4& v) {
    if (shader->GetEffect() && handle) (void)shader->GetEffect()->SetVector(handle, v);  // undeclared: skipped
}

// Where a label or bar stands on the screen: its anchor after the division by w and the render
// target's size in pixels; false when there is no device or target size.
struct ScreenAnchor {
    float x = 0, y = 0, z = 0;
    float W = 0, H = 0;
};
// Needs the matrix's row 3 as the anchor in metres and the render target that will be drawn into
// already selected, since its size turns pixels into clip units. Also answers false when w is 0,
// which could not be divided by.
bool ProjectAnchor(const SceneView& view, const D3D9::Matrix& world, ScreenAnchor& out) {
    RenderDevice* rd = RenderDevice::Get();
    uint32_t w = 0, h = 0;
    if (!rd || !rd->GetRenderTargetSize(rd->GetCurrentRenderTarget(), w, h) || w == 0 || h == 0) return false;
    const D3D9::Matrix viewProjection = D3D9::MatrixMultiply(view.view.viewMatrix, view.view.projectionMatrix);
    const D3D9::Vec4 p = D3D9::Vec3Transform(D3D9::Vec3{world.m[3][0], world.m[3][1], world.m[3][2]}, viewProjection);
    if (p.w == 0.0f) return false;
    out = ScreenAnchor{p.x / p.w, p.y / p.w, p.z / p.w, float(w), float(h)};
    return true;
}

// Left squared to spare the root; callers compare it with squared distances.
float SquaredCameraDistance(const SceneView& view, const D3D9::Matrix& world) {
    const float dx = world.m[3][0] - view.cameraPos[0], dy = world.m[3][1] - view.cameraPos[1], dz = world.m[3][2] - view.cameraPos[2];
    return dx * dx + dy * dy + dz * dz;
}

// One quad of two triangles around the anchor: clip offsets x0..x1, y0..y1 (y1 the top) with
// texture coordinates u0..u1 left to right and 0..1 top to bottom, in the label's vertex order.
void EmitQuad(float x0, float x1, float y0, float y1, float u0, float u1) {
    // The vertices hold offsets from the anchor; the shader gets the anchor itself through its
    // "position" parameter. Both triangles run in the same winding, and v = 0 belongs to y1, so
    // the image's first row comes out on top.
    ImBegin(ImAttr::TexCoord, ImSpace::OwnShader, ImKind::TriangleList);
    const float corners[6][4] = {{x0, y1, u0, 0}, {x0, y0, u0, 1}, {x1, y1, u1, 0},
                                 {x1, y1, u1, 0}, {x0, y0, u0, 1}, {x1, y0, u1, 1}};
    for (const auto& c : corners) {
        ImTexCoord(c[2], c[3]);
        ImVertex(c[0], c[1], 0);
    }
    ImEnd();
}

// Draws quads with the code-renderable shader; the depth test follows the shape's and is turned
// back on afterwards.
class BillboardPass {
public:
    // Any failure before BeginPass leaves m_begun false, so the destructor has nothing to close.
    // The depth state is set after BeginPass, so that states applied by the pass cannot replace
    // it.
    explicit BillboardPass(bool zTest) {
        m_rd = RenderDevice::Get();
        m_shader = CodeRenderableShader();
        if (!m_rd || !m_shader || !m_shader->BeginShader()) return;
        m_data = dynamic_cast<CRShaderData*>(m_shader->GetShaderData());
        m_shader->BeginPass(0);
        m_rd->SetRenderState(D3D9::RenderState::ZEnable, zTest ? 1 : 0);
        m_begun = true;
    }
    // Closes the pass before the shader, the reverse of how they were begun. It also runs when
    // Ready was false because the binder is missing, which keeps begin and end paired.
    ~BillboardPass() {
        if (!m_begun) return;
        m_shader->EndPass();
        m_shader->EndShader();
        m_rd->SetRenderState(D3D9::RenderState::ZEnable, 1);
    }
    // Must be true before Set is called, since Set uses the shader and the binder without testing
    // them.
    bool Ready() const { return m_begun && m_data; }
    void Set(D3D9::IBaseTexture* image, const D3D9::Vec4& position, const D3D9::Vec4& colour) {
        m_shader->SetTexture(image, m_data->image);
        SetVector(m_shader, m_data->position, position);
        SetVector(m_shader, m_data->color, colour);
        // Parameters changed inside a begun effect pass reach the device only through
        // CommitChanges; without it the second quad would be drawn with the first one's values.
        m_shader->CommitChanges();
    }

private:
    RenderDevice* m_rd = nullptr;
    Shader* m_shader = nullptr;
    CRShaderData* m_data = nullptr;
    bool m_begun = false;
};

}  // namespace

void SetCodeRenderableFonts(ICodeRenderableFonts* fonts) { g_fonts.store(fonts, std::memory_order_release); }
ICodeRenderableFonts* GetCodeRenderableFonts() { return g_fonts.load(std::memory_order_acquire); }

// ---- the list ---------------------------------------------------------------------------------

ICodeRenderable::ICodeRenderable() {
    // The shape is in the list before its owner is set, so an update or draw may meet it without
    // one; BeginUpdate and the draws here skip a null owner.
    CodeRenderableList& list = List();
    QAR::ScopedLock lock(list.lock);
    list.live.push_back(this);
}

ICodeRenderable::~ICodeRenderable() {
    CodeRenderableList& list = List();
    QAR::ScopedLock lock(list.lock);
    auto it = std::find(list.live.begin(), list.live.end(), this);
    if (it == list.live.end()) return;  // the list was emptied at shutdown
    *it = list.live.back();
    // The last entry fills the gap, which avoids shifting the rest but changes the order, so the
    // draw order is not the order of creation.
    list.live.pop_back();
}

// On false the caller must return without reading world or facts. A frozen object ends here before
// m_active is touched, so the shape keeps its last values and goes on being drawn with them if it
// was active.
bool ICodeRenderable::BeginUpdate(ICodeRenderableWorld*& world, CodeRenderableFacts& facts) {
    world = GetCodeRenderableWorld();
    if (!m_owner || !world || !world->DescribeCodeRenderable(m_owner, facts)) return false;
    if (facts.flags & kCodeRenderableFrozenFlag) return false;
    m_active = facts.visible && facts.parentVisible;
    return true;
}

void InitCodeRenderables() {
    CodeRenderableList& list = List();
    QAR::ScopedLock lock(list.lock);
    // Shapes made before this call drop out of the list: they are no longer updated or drawn,
    // though their destructors still work.
    list.live.clear();
    list.live.reserve(256);
    // If the shader cannot be loaded, labels and bars draw nothing, while the shapes drawn through
    // debug or immediate lines are unaffected.
    list.shader.Reset();
    list.drawn = 0;
    if (IShaderCache* shaders = GetEngineShaderCache())
        if (!shaders->GetShaderDefault(list.shader, QAR::StrID(kCodeRenderableShaderFile)))
            QAR::Cat::ZQ.Error("Cannot load the code-renderable shader %s", kCodeRenderableShaderFile);
}

void ShutdownCodeRenderables() {
    CodeRenderableList& list = List();
    QAR::ScopedLock lock(list.lock);
    // The shapes themselves are not deleted; they still belong to whoever made them.
    list.live.clear();
    list.shader.Reset();
}

void UpdateAllCodeRenderables() {
    CodeRenderableList& list = List();
    QAR::ScopedLock lock(list.lock);
    // Update must not create or destroy shapes, because both take this lock and change the vector
    // being walked.
    for (ICodeRenderable* shape : list.live) shape->Update();
}

void DrawAllCodeRenderables(SceneView& view) {
    CodeRenderableList& list = List();
    QAR::ScopedLock lock(list.lock);
    for (ICodeRenderable* shape : list.live)
        if (shape->IsActive()) {
            // The count goes up for each active shape handed to Draw, even when its Draw returns
            // early, for example because a label is too far away.
            shape->Draw(view);
            ++list.drawn;
        }
}

uint64_t GetCodeRenderableDrawCount() {
    CodeRenderableList& list = List();
    QAR::ScopedLock lock(list.lock);
    return list.drawn;
}

size_t GetCodeRenderableCount() {
    CodeRenderableList& list = List();
    QAR::ScopedLock lock(list.lock);
    return list.live.size();
}

// Answers null for an object of none of the known classes. The caller gets a shape made with new
// and has to delete it, which also takes it off the list.
ICodeRenderable* CreateCodeRenderableForObject(VYK::GameObject* object) {
    ICodeRenderableWorld* world = GetCodeRenderableWorld();
    if (!object || !world) return nullptr;
    // The last class of this order that matches decides.
    enum Shape { None, Sphere, Circle, Text, TerrainRect, Mesh, Orientation, AreaCylinder, ProgressBar };
    // An object that is both "Sphere" and "Text" becomes a Text, as the later test overwrites the
    // earlier one. "Mesh" is the exception: it is tested only when "TerrainRect" did not match, so
    // an object of both classes stays a TerrainRect.
    Shape shape = None;
    if (world->IsOfClass(object, "Sphere")) shape = Sphere;
    if (world->IsOfClass(object, "Circle")) shape = Circle;
    if (world->IsOfClass(object, "Text")) shape = Text;
    if (world->IsOfClass(object, "TerrainRect")) shape = TerrainRect;
    else if (world->IsOfClass(object, "Mesh")) shape = Mesh;
    if (world->IsOfClass(object, "Orientation")) shape = Orientation;
    if (world->IsOfClass(object, "AreaCylinder")) shape = AreaCylinder;
    if (world->IsOfClass(object, "ProgressBar")) shape = ProgressBar;
    ICodeRenderable* made = nullptr;
    switch (shape) {
    case None: return nullptr;
    case Sphere: made = new SphereCR; break;
    case Circle: made = new CircleCR; break;
    case Text: made = new TextCR; break;
    case TerrainRect: made = new TerrainRectCR; break;
    case Mesh: made = new MeshCR; break;
    case Orientation: made = new OrientationCR; break;
    case AreaCylinder: made = new AreaCylinderCR; break;
    case ProgressBar: made = new ProgressBarCR; break;
    }
    made->SetOwner(object);
    return made;
}

// ---- updates ----------------------------------------------------------------------------------

void CentredCR::Update() {
    ICodeRenderableWorld* game = nullptr;
    CodeRenderableFacts facts;
    if (!BeginUpdate(game, facts)) return;
    colour = ColourField(*game, m_owner, "color");
    radius = Metres(game->GetLuaFieldNumber(m_owner, "radius"));
    centre = MetresOf(facts.visualPos);
}

void AreaCylinderCR::Update() {
    ICodeRenderableWorld* game = nullptr;
    CodeRenderableFacts facts;
    if (!BeginUpdate(game, facts)) return;
    colour = ColourField(*game, m_owner, "color");
    radius = Metres(game->GetLuaFieldNumber(m_owner, "radius"));
    centre = MetresOf(facts.visualPos);
    // The axis is fixed-point with 4096 as one, so (0, 0, 4096) becomes (0, 0, 1). A zero axis has
    // no direction to turn about, so the angle is then applied about z. An angle of 90 gives about
    // 1.5708 radians.
    const D3D9::Vec3 axis{float(facts.axis.x) / 4096.0f, float(facts.axis.y) / 4096.0f, float(facts.axis.z) / 4096.0f};
    const float radians = float(facts.angleDeg) * 3.14159265f / 180.0f;
    orientation = (axis.x == 0 && axis.y == 0 && axis.z == 0) ? D3D9::MatrixRotationZ(radians)
                                                               : D3D9::MatrixRotationAxis(axis, radians);
}

void OrientationCR::Update() {
    ICodeRenderableWorld* game = nullptr;
    CodeRenderableFacts facts;
    if (!BeginUpdate(game, facts)) return;
    size = Metres(game->GetLuaFieldNumber(m_owner, "radius"));
    zTest = game->GetLuaFieldBool(m_owner, "ztest");
    ReadWorldMatrix(m_owner, world);
}

void TextCR::Update() {
    ICodeRenderableWorld* game = nullptr;
    CodeRenderableFacts facts;
    if (!BeginUpdate(game, facts)) return;
    std::string newText = StringField(*game, m_owner, "text", "");
    std::string newFont = StringField(*game, m_owner, "font", kDefaultFont);
    // Font and text are only marked as changed here. The face and the texture are made in Draw,
    // and comparing first avoids building them again on each update.
    if (newFont != fontDescription) {
        fontDescription = std::move(newFont);
        fontChanged = true;
    }
    if (newText != text) {
        text = std::move(newText);
        textChanged = true;
    }
    colour1 = ColourField(*game, m_owner, "color1");
    colour2 = ColourField(*game, m_owner, "color2");
    zTest = game->GetLuaFieldBool(m_owner, "ztest");
    ReadWorldMatrix(m_owner, world);
}

void ProgressBarCR::Update() {
    ICodeRenderableWorld* game = nullptr;
    CodeRenderableFacts facts;
    if (!BeginUpdate(game, facts)) return;
    zTest = game->GetLuaFieldBool(m_owner, "ztest");
    progress = game->GetLuaFieldNumber(m_owner, "progress");
    backTextureName = StringField(*game, m_owner, "back_texture", "");
    progressTextureName = StringField(*game, m_owner, "progress_texture", "");
    width = game->GetLuaFieldNumber(m_owner, "width");
    height = game->GetLuaFieldNumber(m_owner, "height");
    colour1 = ColourField(*game, m_owner, "color1");
    colour2 = ColourField(*game, m_owner, "color2");
    offset = game->GetLuaFieldPoint(m_owner);
    ReadWorldMatrix(m_owner, world);
}

void MeshCR::Update() {
    ICodeRenderableWorld* game = nullptr;
    CodeRenderableFacts facts;
    if (!BeginUpdate(game, facts)) {
        // Unlike the other shapes, a mesh drops its geometry when the update is refused, frozen
        // objects included. Its points are read again once the script raises "__points_update".
        points.clear();
        metrePoints.clear();
        colours.clear();
        return;
    }
    // The script raises this flag when it has new points and it is lowered after reading, so an
    // unchanged list is not copied on each update.
    if (game->GetLuaFieldBool(m_owner, "__points_update")) {
        game->GetLuaFieldPointList(m_owner, "__points", points);
        int32_t mapWidth = 0, mapHeight = 0;
        if (!facts.outsider && game->GetMapSize(mapWidth, mapHeight))
            for (QAR::Point& p : points) {
                // Points are pulled onto the map, its far border included: on a map 1000 wide, x =
                // 1200 becomes 1000 and x = -5 becomes 0. Objects marked as outsiders keep theirs.
                // The inner max keeps the upper bound from falling below 0, which std::clamp does
                // not allow.
                p.x = std::clamp(p.x, 0, std::max(mapWidth, 0));
                p.y = std::clamp(p.y, 0, std::max(mapHeight, 0));
            }
        game->SetLuaFieldFalse(m_owner, "__points_update");
        if (convertPoints) {
            metrePoints.clear();
            for (const QAR::Point& p : points) metrePoints.push_back(MetresOf(p));
        }
    }
    if (game->GetLuaFieldBool(m_owner, "__colors_update")) {
        std::vector<int32_t> numbers;
        game->GetLuaFieldNumberList(m_owner, numbers);
        colours.assign(numbers.begin(), numbers.end());
        game->SetLuaFieldFalse(m_owner, "__colors_update");
    }
    // Without a colour list the single "color" field serves for the whole mesh; Draw needs at
    // least one entry.
    if (colours.empty()) colours.push_back(ColourField(*game, m_owner, "color"));
    primType = game->GetLuaFieldNumber(m_owner, "prim_type");
    zTest = game->GetLuaFieldBool(m_owner, "ztest");
    // Replaces what BeginUpdate worked out, so a mesh follows its object's own visibility and
    // ignores the parent's.
    m_active = facts.visible;
}

void TerrainRectCR::Update() {
    MeshCR::Update();
    // A rectangle needs exactly four corners, with neither the first pair nor the last pair
    // falling together. The size is tested first so that the indexing stays in range.
    if (points.size() != 4 || points[0] == points[1] || points[2] == points[3]) m_active = false;
}

// ---- draws ------------------------------------------------------------------------------------

void SphereCR::Draw(SceneView& /*view*/) {
    if (m_owner) DrawDebugSphere(centre, radius, colour);
}

void CircleCR::Draw(SceneView& /*view*/) {
    if (m_owner) DebugDrawCircle12(centre, radius, colour);
}

void AreaCylinderCR::Draw(SceneView& /*view*/) {
    // A flat ring: the area's outline, its two rings of ten segments at the same height.
    if (m_owner) DebugDrawCircle(centre, radius, 0.0f, colour, &orientation);
}

void OrientationCR::Draw(SceneView& /*view*/) {
    if (m_owner) DebugDrawAxes(world, size, zTest);
}

void MeshCR::Draw(SceneView& /*view*/) {
    if (!m_owner || metrePoints.empty() || colours.empty()) return;
    ImResetState();
    ImSetDepthTest(zTest);
    ImSetBlend(true);
    ImBegin(ImAttr::Color, 0, primType);
    for (size_t i = 0; i < metrePoints.size(); ++i) {
        // Points beyond the end of the colour list take the first colour.
        ImColor(i < colours.size() ? colours[i] : colours[0]);
        ImVertex(metrePoints[i].x, metrePoints[i].y, metrePoints[i].z);
    }
    ImEnd();
}

// Splits an edge into points close enough to follow the ground. From (0, 0) to (500, 0), n is 3
// and the step 166, giving x = 0, 166, 332, 498 and 500. The steps run along x unless the edge is
// parallel to y, and always start at the smaller end, so two calls with swapped corners give the
// same points.
void TerrainRectEdgePoints(const QAR::Point& a, const QAR::Point& b, std::vector<QAR::Point>& out) {
    out.clear();
    const bool alongX = a.x != b.x;
    // From the end of smaller x (smaller y on an edge parallel to y).
    const QAR::Point& from = alongX ? (a.x <= b.x ? a : b) : (a.y <= b.y ? a : b);
    // Compared by address, so the other end is found even when both points have equal coordinates.
    const QAR::Point& to = &from == &a ? b : a;
    const int64_t dx = int64_t(to.x) - from.x, dy = int64_t(to.y) - from.y;
    const int64_t distance = int64_t(std::llround(std::sqrt(double(dx * dx + dy * dy))));
    const int64_t n = (distance + kTerrainRectStep - 1) / kTerrainRectStep;
    const int64_t along = alongX ? dx : dy;
    int64_t step = n > 0 ? along / n : 0;
    // A steep edge can have fewer units of x than parts: from (0, 0) to (3, 1000) the division 3 /
    // 5 gives 0, and the loop below would not advance. A step of 1 gives y = 333 and 666 in
    // between.
    if (step == 0) step = 1;
    out.push_back(QAR::Point{from.x, from.y, 0});
    // The loop needs along > 0, so two equal points skip it and its divisions by dx or dy; the
    // result is then that point twice.
    for (int64_t t = step; t < along; t += step) {
        const int64_t other = alongX ? from.y + dy * t / dx : from.x + dx * t / dy;
        out.push_back(alongX ? QAR::Point{int32_t(from.x + t), int32_t(other), 0}
                             : QAR::Point{int32_t(other), int32_t(from.y + t), 0});
    }
    out.push_back(QAR::Point{to.x, to.y, 0});
}

void TerrainRectCR::Draw(SceneView& /*view*/) {
    if (!m_owner || points.size() != 4 || colours.empty()) return;
    IGroundHeights* heights = GetGroundHeights();
    // The corners run round the rectangle; the last edge joins the first corner to the fourth.
    static constexpr int kEdges[4][2] = {{0, 1}, {1, 2}, {2, 3}, {0, 3}};
    std::vector<QAR::Point> edge;
    ImResetState();
    for (const auto& e : kEdges) {
        TerrainRectEdgePoints(points[size_t(e[0])], points[size_t(e[1])], edge);
        ImBegin(ImAttr::Color, 0, ImKind::LineStrip);
        for (const QAR::Point& p : edge) {
            int32_t ground = 0;
            if (!heights || !heights->SampleHeightGrid(p.x, p.y, ground)) ground = 0;  // no map: the ground at 0
            ImColor(colours[0]);
            // One unit, a centimetre, above the sampled ground, to keep the line from coinciding
            // with the surface.
            ImVertex(Metres(p.x), Metres(p.y), Metres(ground + 1));
        }
        ImEnd();
    }
}

// 0x80FF0000 becomes (1, 0, 0, 0.502): alpha is the top byte but goes last in the vector.
D3D9::Vec4 CodeRenderableColour(uint32_t argb) {
    return D3D9::Vec4{float((argb >> 16) & 0xFF) / 255.0f, float((argb >> 8) & 0xFF) / 255.0f, float(argb & 0xFF) / 255.0f,
                      float(argb >> 24) / 255.0f};
}

float ProgressBarFade(float d2, int32_t textDistance) {
    // A distance at or below 0 would divide by nothing: no bar.
    if (textDistance <= 0) return -1.0f;
    // The fade is linear in squared distance, from full at textDistance to nothing at twice that.
    // For 50 the bounds are 2500 and 10000: at 75 metres, 4375 / 7500 gives 0.58. Nearer than 50
    // the clamp holds it at 1, and beyond 100 the answer is -1, which the caller takes as no bar.
    const float D2 = float(textDistance) * float(textDistance), far2 = 4.0f * D2;
    if (d2 > far2) return -1.0f;
    return std::clamp((far2 - d2) / (far2 - D2), 0.0f, 1.0f);
}

void CRShaderData::Bind(Shader* shader) {
    image = shader->FindParam("image", D3D9::ParameterClass::Object, D3D9::ParameterType::Texture);
    position = shader->FindParam("position", D3D9::ParameterClass::Vector, D3D9::ParameterType::Float);
    color = shader->FindParam("color", D3D9::ParameterClass::Vector, D3D9::ParameterType::Float);
}

TextCR::~TextCR() {
    if (texture) texture->Release();
}

// Makes one texture for all lines: as wide as the widest, as high as their sum, with each line
// centred. The old texture goes first, so any failure on the way leaves the label without one and
// Draw then returns early.
void TextCR::BuildTexture() {
    if (texture) texture->Release();
    texture = nullptr;
    textureWidth = textureHeight = 0;
    ICodeRenderableFonts* fonts = GetCodeRenderableFonts();
    RenderDevice* rd = RenderDevice::Get();
    if (font <= 0 || !fonts || !rd || !rd->GetDevice()) return;
    struct Line {
        std::string text;
        int32_t width = 0, height = 0;
    };
    std::vector<Line> lines;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        Line line;
        line.text = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty line has no size to measure and would drop the whole label; a space gives it a
        // height. "a\n\nb" thus becomes three lines.
        if (line.text.empty()) line.text = " ";
        lines.push_back(std::move(line));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    int64_t width = 0, height = 0;
    for (Line& line : lines) {
        QAR::Box box;
        fonts->MeasureText(font, box, line.text.c_str());
        line.width = box.max.x - box.min.x;
        line.height = box.max.y - box.min.y;
        if (line.width <= 0 || line.height <= 0) return;  // unmeasurable: no label
        width = std::max<int64_t>(width, line.width);
        height += line.height;
    }
    // A label beyond the device's largest texture is not made.
    const uint32_t limit = rd->GetMaxTextureSize();
    if (width > int64_t(limit) || height > int64_t(limit)) return;
    D3D9::ITexture* made = nullptr;
    if (D3D9::Failed(rd->GetDevice()->CreateTexture(uint32_t(width), uint32_t(height), 1, 0, D3D9::Format::A8R8G8B8,
                                                    D3D9::Pool::Managed, made)) ||
        !made)
        return;
    D3D9::LockedRect locked;
    if (D3D9::Failed(made->LockRect(0, locked, nullptr, 0)) || !locked.bits) {
        made->Release();
        return;
    }
    auto* bits = static_cast<uint8_t*>(locked.bits);
    // Locked texture memory holds no defined content, so the pixels are first set to transparent.
    // Rows are found through the pitch, which may be larger than the width times four bytes.
    for (int64_t y = 0; y < height; ++y) std::fill_n(reinterpret_cast<uint32_t*>(bits + y * locked.pitch), width, 0u);
    int64_t y = 0;
    for (const Line& line : lines) {
        const int64_t x = (width - line.width) / 2;
        fonts->RenderGlyphs(font, line.text.c_str(), reinterpret_cast<uint32_t*>(bits + y * locked.pitch) + x, locked.pitch,
                        line.height);
        y += line.height;
    }
    (void)ZQ_CHECK(made->UnlockRect(0));
    // The member takes over the reference from CreateTexture; the next build or the destructor
    // releases it.
    texture = made;
    textureWidth = int32_t(width);
    textureHeight = int32_t(height);
}

void TextCR::Draw(SceneView& view) {
    if (!m_owner) return;
    if (fontChanged) {
        ICodeRenderableFonts* fonts = GetCodeRenderableFonts();
        font = fonts ? fonts->CreateFontFace(fontDescription.c_str()) : 0;
        fontChanged = false;
        // A new face changes the glyphs even when the text is the same, so the texture has to be
        // built again.
        if (font > 0) textChanged = true;
    }
    if (textChanged) {
        textChanged = false;
        BuildTexture();
    }
    const int32_t D = Vars::zq_CRTextDistance.Get();
    if (D <= 0 || text.empty() || !texture) return;
    if (SquaredCameraDistance(view, world) > float(D) * float(D)) return;
    ScreenAnchor at;
    if (!ProjectAnchor(view, world, at)) return;
    BillboardPass pass(zTest);
    if (!pass.Ready()) return;
    // Clip space is 2 units wide, so half a width of textureWidth / W shows texels one to one: a
    // 128 pixel label on a 1280 pixel target reaches from -0.1 to 0.1, a tenth of the screen.
    const float tw = float(textureWidth) / at.W, th = float(textureHeight) / at.H;
    // The label is drawn twice: first in colour2, one pixel right and one down, since 2 / W is a
    // pixel in clip units, then in colour1 on top as the text proper. The position's w is 1
    // because the anchor has already been divided.
    pass.Set(texture, D3D9::Vec4{at.x + 2.0f / at.W, at.y - 2.0f / at.H, at.z, 1}, CodeRenderableColour(colour2));
    EmitQuad(-tw, tw, -th, th, 0, 1);
    pass.Set(texture, D3D9::Vec4{at.x, at.y, at.z, 1}, CodeRenderableColour(colour1));
    EmitQuad(-tw, tw, -th, th, 0, 1);
}

void ProgressBarCR::Draw(SceneView& view) {
    if (!m_owner) return;
    TextureManager* textures = TextureManager::Get();
    if (!textures) return;
    backTexture = textures->LoadTexture(0, backTextureName.c_str());
    progressTexture = textures->LoadTexture(0, progressTextureName.c_str());
    D3D9::IBaseTexture* back = backTexture >= 0 ? textures->GetTexture(backTexture) : nullptr;
    D3D9::IBaseTexture* front = progressTexture >= 0 ? textures->GetTexture(progressTexture) : nullptr;
    // Both images are needed; if either is missing, no part of the bar is drawn.
    if (!back || !front) return;
    // Shares the label's distance setting, but where a label stops at that distance a bar fades
    // out up to twice as far.
    const float fade = ProgressBarFade(SquaredCameraDistance(view, world), Vars::zq_CRTextDistance.Get());
    if (fade < 0.0f) return;
    ScreenAnchor at;
    if (!ProjectAnchor(view, world, at)) return;
    BillboardPass pass(zTest);
    if (!pass.Ready()) return;
    const float bw = float(width) / at.W, bh = float(height) / at.H;
    const float ox = float(offset.x) / at.W, oy = float(offset.y) / at.H;
    D3D9::Vec4 c2 = CodeRenderableColour(colour2), c1 = CodeRenderableColour(colour1);
    // The fade scales the alpha alone and leaves the colours as set.
    c2.w *= fade;
    c1.w *= fade;
    pass.Set(back, D3D9::Vec4{at.x + 2.0f / at.W, at.y - 2.0f / at.H, at.z, 1}, c2);
    EmitQuad(ox - bw, ox + bw, oy - bh, oy + bh, 0, 1);
    pass.Set(front, D3D9::Vec4{at.x, at.y, at.z, 1}, c1);
    // The progress is a percentage, and the front image is cut rather than squeezed. At 25 the
    // right edge lies at -0.5 of the half width, a quarter of the way across, and u ends at 0.25
    // to match.
    EmitQuad(ox - bw, ox + (float(progress) * 0.02f - 1.0f) * bw, oy - bh, oy + bh, 0, float(progress) * 0.01f);
}

}  // namespace ZQ
