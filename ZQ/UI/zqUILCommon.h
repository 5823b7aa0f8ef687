// The drawing entry points behind the scripts' interface table that the layer itself does not
// hold: the current font and minimap mask, sprite-sheet animations of images and texts, the second
// texture laid over images, texts and textures, the nine-slice frame and the centre rectangles of
// nine-slice marker images. The layer calls them directly; they take effect from the layer's start
// to its stop, when the texture manager's hooks for the marker images are filled too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QAR/crPoint.h"
#include "ZQ/UI/zqUIL.h"

namespace ZQ {

// Animation flags.
constexpr uint16_t kUILAnimRevert = 0x1, kUILAnimReverse = 0x2, kUILAnimRealTime = 0x4, kUILAnimSequential = 0x8;

struct UILImageAnimation {
    uint16_t flags = 0;
    uint16_t rows = 1;
    uint16_t columns = 1;
    uint16_t loops = 0;  // 0: endless
    int16_t startFrame = 1;
    uint16_t framesPerInterval = 24;
    uint16_t interval = 1000;  // milliseconds
    uint32_t startTime = 0;
    int16_t currentFrame = -1;
    int16_t activeFrame = -1;  // -1: drawn on every frame
};

// One step of an animation at the clock: the current frame it shows afterwards; true when an item
// with an active frame must be drawn anew. Interval, columns and rows of 0 count as 1.
bool UILStepAnimation(UILImageAnimation& animation, uint32_t sessionTime, uint32_t tickCount);
// The animation record of an item (null for -1 or an index past the list).
UILImageAnimation* UILAnimationAt(int32_t index);
size_t UILAnimationCount();

struct UILSecondTexture {
    int32_t isTexture = 0;
    int32_t imageIndex = -1;
    D3D9::IBaseTexture* texture = nullptr;
    int32_t textureId = -1;
    float angle = 0.0f;
    QAR::Box box = kUILEmptyBox;  // the part of the second texture laid over the item
    uint8_t second = 0;           // set: clamped addressing, clear: wrapped
    UILTransition* transition = nullptr;
    int32_t animation = -1;
};

// The pending second texture (every argument as the script gave it, angle reduced already); an
// empty name clears it.
void UILSetSecondTexture(const char* name, const QAR::Box& box, bool useBox, bool second, float angle,
                         const UILImageAnimation* animation);
void UILClearSecondTexture();
// Installs the proportional mapping for the appends of the current drawing call: an item's source
// box (a text's line box relative to the origin) over the drawing size is laid proportionally onto
// the second texture's source area. Clearing the pending second texture removes it.
void UILSetSecondTextureMapping(const QAR::Point& origin, int32_t width, int32_t height);
bool UILHasPendingSecondTexture();
const UILSecondTexture* UILSecondTextureAt(int32_t index);
size_t UILSecondTextureCount();
// Lets go of the transition in every second-texture record.
void UILUnbindSecondTextures(const UILTransition* transition);

// The current font (the face of "Arial, 16" until a script sets another).
void UILSetFont(int32_t font);
int32_t UILGetFont();
// The font a description names: the current font for an empty one.
int32_t UILFontOfDescription(const char* description);

// The minimap's mask texture (-1 none) and its items.
void UILSetMinimapMask(const char* name);
int32_t UILGetMinimapMask();
void UILDrawMinimap(const QAR::Box& dest, float angle);

// The nine-slice frame of an image: corners at natural size, edges and centre stretched or tiled,
// the centre left out on request.
void UILDrawFrame(const char* name, const QAR::Box& dest, const QAR::Box& centre, bool stretch, bool noCentre);

// The centre rectangle of a nine-slice marker image: the first and second marked pixel of the top
// row and the left column. Read once per image and kept; after the start-up scan (the preload flag)
// images not seen then give (0, 0)-(-1, -1).
QAR::Box UILGetCenterRectangle(const char* name);
// The rectangle of decoded 32-bit pixels.
QAR::Box UILCenterRectangleOfPixels(const uint32_t* pixels, int32_t width, int32_t height);
void UILSetCenterRectanglesReady(bool ready);
void UILForgetCenterRectangles();

// Starts and stops the parts with the layer: installs them, fills the texture hooks and clears the
// drawing state they keep.
void UILCommonStart();
void UILCommonStop();
bool UILCommonStarted();

// The layer's calls, on its lock. While the parts are stopped each does nothing and answers as if
// there were none: no animation (-1), no second texture (-1, null, false), nothing hidden.
// The movie player's step, its shaders made and its release.
void UILCommonUpdateMoviePlayer();
void UILCommonCreateMovieShaders();
void UILCommonReleaseMoviePlayer();
// The transitions' step, and an item's transition applied to its rectangle, clip, angle, colour
// and desaturation.
void UILCommonApplyTransitions();
void UILCommonApplyTransition(UILDrawItem& item);
// The image animations' step (the vertices are built again when a frame changed).
void UILCommonUpdateImageAnimations();
// The companion lists: a copy of the animation record (its index), emptied with the draw list.
int32_t UILCommonAddAnimation(const UILImageAnimation* animation);
void UILCommonClearLists();
// An item whose animation shows another frame than the current one is skipped.
bool UILCommonIsHiddenFrame(const UILDrawItem& item);
// The pending second texture: attached to an item (its index) or dropped.
int32_t UILCommonAttachSecondTexture(const UILDrawItem& item);
void UILCommonClearPendingSecondTexture();
// Whether the item's second texture needs a command of its own, the device texture it binds
// (null: the atlas), whether it wraps, and its map over the item's rectangle (the item as the
// vertex build sees it, its transition applied).
bool UILCommonSecondTextureNeedsCommand(const UILDrawItem& item);
D3D9::IBaseTexture* UILCommonSecondTextureDevice(const UILDrawItem& item);
bool UILCommonSecondTextureWraps(const UILDrawItem& item);
bool UILCommonSecondTextureMap(const UILDrawItem& item, UILSecondMap& map);
// The image indices second textures hold, which a complete cache rebuild rewrites.
void UILCommonCollectImageRefs(std::vector<int32_t*>& refs);
// The cell of the item's animation at its current frame, cut from the source rectangle of its
// command (in the pixels of the texture it draws from).
void UILCommonSelectAnimationCell(const UILDrawItem& item, QAR::Box& source);

}  // namespace ZQ
