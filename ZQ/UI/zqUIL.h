// The interface layer: renderers registered in numbered layers issue draw calls that append
// retained draw items; the list is rebuilt on the logic thread only when something invalidated
// it, and on the device thread, at the end of every frame, it is turned into vertex batches and
// draw commands and drawn over the finished scene through the layer's shader. Images and texts
// come from one shared atlas (zqUILImageCache.h). One recursive lock guards it all; the order is
// game lock, layer lock, text-overlay lock, and the device thread takes only the layer lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/D3D9/d3dDevice.h"
#include "QAR/crPoint.h"
#include "QAR/crSync.h"
#include "ZQ/UI/zqUILImageCache.h"

namespace ZQ {

struct UILTransition;
struct UILImageAnimation;
class IUILVideo;
class IInterfaceCursor;
class IInterfaceLayer;
class IInterfaceMinimap;
class IInterfacePicking;
class IInterfaceTexts;

enum class UILItemKind : int32_t {
    Image = 0,
    Texture = 1,
    Text = 2,
    SolidRect = 3,
    Minimap = 4,
    SolidTriangle = 5,
    Video = 6,
    Line = 7,
};

// The empty box the layer uses: both corners at the origin, no z.
constexpr QAR::Box kUILEmptyBox{{0, 0, QAR::NoZ}, {0, 0, QAR::NoZ}};

struct UILDrawItem {
    UILItemKind kind = UILItemKind::Image;
    int32_t index = 0;  // image or text cache index
    D3D9::IBaseTexture* texture = nullptr;  // of a Texture item without a texture id
    int32_t textureId = -1;
    IUILVideo* object = nullptr;
    QAR::Box rect = kUILEmptyBox;    // a Line's end points, two corners of a SolidTriangle
    QAR::Box source = kUILEmptyBox;  // empty: the whole picture; a SolidTriangle's third corner
    QAR::Box clip = kUILEmptyBox;
    uint32_t color = 0;
    UILTransition* transition = nullptr;
    int32_t animation = -1;
    int32_t secondTexture = -1;
    float angle = 0.0f;  // degrees
    uint8_t desaturation = 0;
};

// How a second texture lies over an item: its coordinates as an affine function of the screen
// position (so clipping and turning the item keep it in place), with the second texture's angle in
// radians and the aspect of its mapping box that the stream carries. Unmapped: the white image.
struct UILSecondMap {
    bool mapped = false;
    float u0 = 0, ux = 0, uy = 0;
    float v0 = 0, vx = 0, vy = 0;
    float angle = 0, aspect = 1;
    void At(float x, float y, float& u, float& v) const {
        u = u0 + ux * x + uy * y;
        v = v0 + vx * x + vy * y;
    }
};

enum class UILCommandKind : int32_t { TexturedQuad = 1, Minimap = 4, Video = 6, TriangleBatch = 8, LineBatch = 9 };

struct UILDrawCommand {
    UILCommandKind kind = UILCommandKind::TriangleBatch;
    QAR::Box rect = kUILEmptyBox, clip = kUILEmptyBox, source = kUILEmptyBox;
    int32_t texWidth = 0, texHeight = 0, texFormat = 0;
    D3D9::IBaseTexture* texture = nullptr;  // a TexturedQuad's
    IUILVideo* video = nullptr;             // a Video command's
    int32_t maskTexture = -1;               // a Minimap command's
    uint32_t color = 0;
    uint8_t desaturation = 0;
    float angle = 0.0f;
    int32_t centerX = 0, centerY = 0;
    int32_t textureId = -1;                 // a Texture item's id, resolved when drawn
    const UILDrawItem* item = nullptr;  // with an animation or a second texture
    D3D9::IBaseTexture* secondTexture = nullptr;
    // The second texture's map at the vertex build, and the item rectangle it spans, from which
    // the draw maps it again (its animation and transition move on without a rebuild).
    UILSecondMap second;
    QAR::Box secondRect = kUILEmptyBox;
    int32_t firstVertex = 0, vertexCount = 0;  // of a batch
};

// One vertex of the layer's stream (40 bytes): clip position and first texture coordinates,
// second texture coordinates, desaturation / 255 with the second texture's angle and aspect, and
// the colour.
struct UILVertex {
    float x = 0, y = 0, u = 0, v = 0;
    float u2 = 0, v2 = 0;
    float desaturation = 0, angle2 = 0, aspect2 = 1;
    uint32_t color = 0;
};
static_assert(sizeof(UILVertex) == 40, "the declared stream is 40 bytes a vertex");

extern const char kUILShaderFile[];

// A renderer of one layer: issues its draw calls when the layer rebuilds its list.
class IUILRenderer {
public:
    virtual ~IUILRenderer() = default;
    virtual void Render() = 0;
};

// The size of a video the layer plays: that of its Y plane (0 for anything else).
int32_t UILVideoWidth(const IUILVideo* video);
int32_t UILVideoHeight(const IUILVideo* video);

// Life cycle, on the device thread.
void UILInit();
void UILShutdown();
void UILOnDeviceLost();

// The layer's lock (recursive).
QAR::CriticalSection& UILLock();

// Appends the renderer to layer position layer + 1 (the list grows by empty layers); takes
// ownership. Layers below -1 are refused: false, and the renderer is destroyed.
bool UILRegisterRenderer(int32_t layer, std::unique_ptr<IUILRenderer> renderer);
// Once per rendered frame number on the logic thread: rebuilds the list when invalidated.
void UILUpdate();
// On the device thread, once per composed frame: cache, vertices and drawing.
void UILRenderFrame();
// The loading frame's share: the same under the lock, without the movie player's step.
void UILDrawLoadingFrame();
void UILSetScreenSize();
QAR::Box UILGetScreenBox();

// The drawing state scripts change.
void UILInvalidate();
void UILSetActive(bool on);
bool UILIsActive();
void UILSetClip(const QAR::Box& clip);
QAR::Box UILGetClip();
void UILSetVerticesDirty();
// Current colour (0xAARRGGBB) and desaturation of the items the calls append.
void UILSetColor(uint32_t color);
uint32_t UILGetColor();
void UILSetDesaturation(uint8_t desaturation);
uint8_t UILGetDesaturation();
// The transition bound to every item appended from now on (null: none).
void UILBindTransition(UILTransition* transition);
UILTransition* UILBoundTransition();
// Lets go of the transition everywhere: the items bound to it and the drawing state (lock held by
// the caller); the list is drawn anew.
void UILUnbindTransition(const UILTransition* transition);

// A new item with the current clip and transition, and its appending (the caller holds the lock).
UILDrawItem UILFreshItem(UILItemKind kind);
void UILAppendItem(const UILDrawItem& item, const UILImageAnimation* animation);

// Draw calls (each takes the lock).
void UILDrawSolidRect(const QAR::Box& rect, uint32_t color, uint8_t desaturation);
void UILDrawSolidTriangle(const QAR::Point& a, const QAR::Point& b, const QAR::Point& c, uint32_t color,
                          uint8_t desaturation);
void UILDrawLine(const QAR::Point& from, const QAR::Point& to, uint32_t color, uint8_t desaturation);
void UILDrawTexture(const UILImageAnimation* animation, int32_t textureId, uint32_t color, uint8_t desaturation,
                    float angle, const QAR::Box& rect);
// A Texture item of a device texture that has no texture id (the streaming chart's).
void UILDrawDeviceTexture(D3D9::IBaseTexture* texture, uint32_t color, const QAR::Box& rect);
void UILAppendImage(const QAR::Box& source, const QAR::Box& rect, int32_t imageIndex, uint32_t color,
                    uint8_t desaturation, float angle, const UILImageAnimation* animation);
void UILDrawImage(const char* name, const QAR::Box& rect, const QAR::Box& source, uint32_t color,
                  uint8_t desaturation, float angle, const UILImageAnimation* animation);
void UILDrawVideo(IUILVideo* video, const QAR::Box& rect, uint32_t color, uint8_t desaturation);

// The image cache under the lock.
int32_t UILFindOrAddImage(const char* name);
QAR::Box UILMeasureImage(const char* name);
bool UILIsCachedImage(const char* name);
bool UILRefetchImage(const char* oldName, const char* newName);
UILImageCache& UILGetImageCache();

// The steps of a frame (device thread, lock held by the caller or taken here).
void UILRebuildCache();
void UILBuildVertexBuffers();
void UILDraw();

// Clips the span [a, b] to [lo, hi], moving the two coordinate pairs carried at its ends by their
// slope; false when the span lies outside.
bool UILClipSpan(int32_t& a, int32_t& b, int32_t lo, int32_t hi, float ca[2], float cb[2]);

// The four vertices (a triangle strip) of a TexturedQuad command: clipped as an unrotated
// rectangle, then turned about the command's centre; false when clipped away.
bool UILQuadVertices(const UILDrawCommand& command, UILVertex out[4]);

// What tests and the statistics read.
const std::vector<UILDrawItem>& UILItems();
const std::vector<UILDrawCommand>& UILCommands();
const std::vector<UILVertex>& UILBuiltVertices();
uint32_t UILVertexBufferCapacity();
size_t UILLayerCount();

// The layer's interfaces as the engine and the game drive them (zqUserInterface.h).
struct UILInterfaces {
    IInterfaceLayer& layer;
    IInterfaceCursor& cursor;
    IInterfaceTexts& texts;
    IInterfacePicking& picking;
    IInterfaceMinimap& minimap;
};
const UILInterfaces& GetUILInterface();
// Installs the layer's interfaces; when a test put interfaces of its own in place, they stay and
// none of the layer's is installed. The removal puts the null objects back where the layer's are.
void InstallUILInterface();
void RemoveUILInterface();
// The streaming chart's fill and image hooks draw through the layer.
void InstallUILStreamingHooks(bool on);

}  // namespace ZQ
