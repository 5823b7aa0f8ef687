// Shapes that scripts place by making a game object of a shape class: spheres, circles, area
// circles, axes markers, text labels, progress bars, free meshes and terrain rectangles. Each reads
// its parameters from its object's script table on the logic thread and draws itself on the
// device thread through the immediate drawer and the debug shapes. The game render object of a
// code-renderable object owns its shape. One lock guards the list of live shapes and every
// shape's fields: the frame builder makes and deletes shapes, the logic thread updates them and
// the device thread draws them, and a points array reallocated during a draw would be read freed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/D3D9/d3dMath.h"
#include "QAR/crPoint.h"
#include "ZQ/Shader/reShader.h"
#include "ZQ/Texture/txTexture.h"

namespace D3D9 {
class ITexture;
}

namespace VYK {
class GameObject;
}

namespace ZQ {

struct CodeRenderableFacts;
class ICodeRenderableWorld;
struct SceneView;

// The font faces the labels measure and render with (the interface layer's, by font index; index 0
// or below is no face). The engine installs them at post-initialisation; without them no label is
// made and the other shapes draw as before.
class ICodeRenderableFonts {
public:
    virtual int32_t CreateFontFace(const char* description) = 0;
    virtual void MeasureText(int32_t font, QAR::Box& box, const char* text) = 0;
    // One line into 32-bit pixels, pitch in bytes, of the given line height.
    virtual void RenderGlyphs(int32_t font, const char* text, uint32_t* buffer, int32_t pitch, int32_t height) = 0;

protected:
    ~ICodeRenderableFonts() = default;
};
void SetCodeRenderableFonts(ICodeRenderableFonts* fonts);
ICodeRenderableFonts* GetCodeRenderableFonts();

// The shader every label and bar draws with.
extern const char kCodeRenderableShaderFile[];
// Game-object flag under which a shape is neither updated nor (for meshes) kept.
constexpr uint32_t kCodeRenderableFrozenFlag = 0x2000;
// Game-object flag efVisible.
constexpr uint32_t kCodeRenderableVisibleFlag = 0x1;

class ICodeRenderable {
public:
    // Joins the list of live shapes.
    ICodeRenderable();
    // Leaves the list (the last entry takes its place).
    virtual ~ICodeRenderable();
    ICodeRenderable(const ICodeRenderable&) = delete;
    ICodeRenderable& operator=(const ICodeRenderable&) = delete;

    void SetOwner(VYK::GameObject* owner) { m_owner = owner; }
    VYK::GameObject* GetOwner() const { return m_owner; }
    bool IsActive() const { return m_active; }
    // Logic thread: reads the owner's script fields. Called with the list's lock held.
    virtual void Update() = 0;
    // Device thread: draws into the view's current pass. Called with the list's lock held.
    virtual void Draw(SceneView& view) = 0;

protected:
    // The common part of an update: false without an owner, a world or while the owner is frozen;
    // else the facts and active set from the owner's and its parent's visibility.
    bool BeginUpdate(ICodeRenderableWorld*& world, CodeRenderableFacts& facts);
    VYK::GameObject* m_owner = nullptr;
    bool m_active = false;
};

// The fields and update the sphere, circle and area circle share.
class CentredCR : public ICodeRenderable {
public:
    void Update() override;
    D3D9::Vec3 centre;
    float radius = 0;
    uint32_t colour = 0;
};

class SphereCR final : public CentredCR {
public:
    void Draw(SceneView& view) override;
};

class CircleCR final : public CentredCR {
public:
    void Draw(SceneView& view) override;
};

class AreaCylinderCR final : public CentredCR {
public:
    void Update() override;
    void Draw(SceneView& view) override;
    D3D9::Matrix orientation = D3D9::MatrixIdentity();
};

class OrientationCR final : public ICodeRenderable {
public:
    void Update() override;
    void Draw(SceneView& view) override;
    float size = 2.0f;
    bool zTest = false;
    D3D9::Matrix world = D3D9::MatrixIdentity();
};

class TextCR final : public ICodeRenderable {
public:
    ~TextCR() override;
    void Update() override;
    void Draw(SceneView& view) override;
    // Rebuilds the label texture from the text with the face (none when a line measures empty,
    // there is no face or the size passes the device's largest texture).
    void BuildTexture();

    D3D9::ITexture* texture = nullptr;
    int32_t font = 0;
    int32_t textureWidth = 0, textureHeight = 0;
    std::string text;
    std::string fontDescription;
    uint32_t colour1 = 0, colour2 = 0;
    bool zTest = false;
    bool fontChanged = false;
    bool textChanged = false;
    D3D9::Matrix world = D3D9::MatrixIdentity();
};

class ProgressBarCR final : public ICodeRenderable {
public:
    void Update() override;
    void Draw(SceneView& view) override;

    TextureId backTexture = -1, progressTexture = -1;
    std::string backTextureName, progressTextureName;
    bool zTest = false;
    int32_t progress = 0;
    int32_t width = 0, height = 0;
    uint32_t colour1 = 0, colour2 = 0;
    QAR::Point offset{0, 0, QAR::NoZ};
    D3D9::Matrix world = D3D9::MatrixIdentity();
};

class MeshCR : public ICodeRenderable {
public:
    MeshCR() = default;
    void Update() override;
    void Draw(SceneView& view) override;

    std::vector<QAR::Point> points;
    std::vector<D3D9::Vec3> metrePoints;
    std::vector<uint32_t> colours;
    int32_t primType = 0;
    bool zTest = false;
    bool convertPoints = true;
};

class TerrainRectCR final : public MeshCR {
public:
    TerrainRectCR() { convertPoints = false; }
    void Update() override;
    void Draw(SceneView& view) override;
};

// The points one terrain-rectangle edge is drawn through, in game units, before the ground height
// is added: from its end of smaller x (of smaller y when x is the same), stepped every
// ceil(distance / 200)th of the way.
void TerrainRectEdgePoints(const QAR::Point& a, const QAR::Point& b, std::vector<QAR::Point>& out);
// The progress bar's strength at squared distance d2 from the camera for text distance D: 1 up to
// D, falling to 0 at 2 D; below 0 it is not drawn at all (also for D at or below 0).
float ProgressBarFade(float d2, int32_t textDistance);
// An ARGB colour as the shader's (r, g, b, a), each byte / 255.
D3D9::Vec4 CodeRenderableColour(uint32_t argb);

// The code-renderable shader's parameters "image", "position" and "color"; owned by the shader.
class CRShaderData final : public IShaderData {
public:
    void Bind(Shader* shader) override;
    bool IsOwnedByShader() const override { return true; }
    D3D9::EffectHandle image, position, color;
};

// The shape for a game object by its class (the last matching class of Sphere, Circle, Text,
// TerrainRect, Mesh, Orientation, AreaCylinder, ProgressBar decides), owned by the caller; null
// when the class is none of them or there is no world.
ICodeRenderable* CreateCodeRenderableForObject(VYK::GameObject* object);
// Engine post-initialisation: empties the list and takes the shader.
void InitCodeRenderables();
// Engine shutdown: empties the list and releases the shader.
void ShutdownCodeRenderables();
// Logic thread, once per presented frame: every shape's update.
void UpdateAllCodeRenderables();
// Device thread: every active shape drawn into the view.
void DrawAllCodeRenderables(SceneView& view);
// Live shapes now.
size_t GetCodeRenderableCount();
// Shapes drawn since the engine's post-initialisation (each pass a shape is drawn in counts).
uint64_t GetCodeRenderableDrawCount();

}  // namespace ZQ
