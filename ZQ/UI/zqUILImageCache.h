// The interface layer's image cache: images named by scripts are read once, placed into the one
// shared atlas (or given a texture of their own when too large) and drawn from there. The atlas
// also holds the layer's texts and four white texels for solid shapes. Each frame the cache
// rebuild places what is new, and repacks the whole atlas when it is full or lost, dropping what
// the current draw list no longer uses. Everything here runs under the interface layer's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/D3D9/d3dDevice.h"
#include "QAR/crPoint.h"
#include "ZQ/UI/zqUILAtlas.h"

namespace ZQ {

// The image that gives solid shapes and plain items their white second texture.
extern const char kUILWhiteImage[];

struct UILImage {
    std::string name;  // lower-cased path
    int32_t width = 0, height = 0;
    int32_t node = -1;                    // atlas node, -1 when not in the atlas
    D3D9::ITexture* texture = nullptr;    // own texture, null when none
    std::vector<uint8_t> fileData;        // the file, held until its pixels are placed
    uint64_t area = 0;                    // packing order key
    // The rectangle it held before a complete rebuild, whose pixels a snapshot still has.
    bool hasOld = false;
    QAR::Box oldRect;
};

// The size of an image file in memory: decoded through the image loader, or for a DDS file that
// the loader does not take, measured from its header when the file holds every byte the header
// claims. The image limits apply before anything is decoded. False when neither gives a size.
bool UILImageSizeFromBytes(const uint8_t* data, size_t size, int32_t& width, int32_t& height);
// The whole file from the root file system.
bool UILReadFile(const char* path, std::vector<uint8_t>& out);
// True with the size and the file's bytes when the file exists and its size can be read.
bool UILReadImageInfo(const char* name, int32_t& width, int32_t& height, std::vector<uint8_t>& data);

// What the text cache does at each step of a rebuild; nothing until texts are cached.
class IUILTextAtlas {
public:
    virtual ~IUILTextAtlas() = default;
    // Places the texts added since the last placement; false at the first that does not fit
    // (those texts lose their pieces).
    virtual bool PlaceNew(AtlasPacker& /*packer*/) { return true; }
    // A complete rebuild: drops the unused texts, renumbers the rest and places them again.
    virtual void Repack(AtlasPacker& /*packer*/) {}
    // Writes the pixels of the texts placed in this rebuild into the system-memory atlas: from the
    // snapshot of the old layout where a text kept its pieces' sizes, else rasterised.
    virtual void Upload(bool /*complete*/, const uint32_t* /*snapshot*/, int32_t /*atlasWidth*/,
                        int32_t /*atlasHeight*/) {}
    virtual void ReleaseTextures() {}
    virtual uint32_t Count() const { return 0; }
};

class UILImageCache {
public:
    UILImageCache();
    ~UILImageCache();
    UILImageCache(const UILImageCache&) = delete;
    UILImageCache& operator=(const UILImageCache&) = delete;

    // The atlas size (clamped to 2 .. the device's largest texture), the packer over it and, with a
    // device, the system-memory copy of the atlas and the staging texture images decode into.
    void Init(int32_t width, int32_t height);
    void Shutdown();
    // The atlas is default-pool: it goes, and every image and text is placed again.
    void OnDeviceLost();

    // The index of the image (added when new), -1 when it cannot be read.
    int32_t FindOrAdd(const char* name);
    // (0, 0)-(width, height), or the empty box when the image cannot be read.
    QAR::Box Measure(const char* name);
    bool IsCached(const char* name) const;
    // Re-reads the entry of the old name from the new file under the new name; false when the old
    // name is not cached.
    bool Refetch(const char* oldName, const char* newName);
    // An atlas node or an own texture for the image; false when it gets neither.
    bool PlaceImage(int32_t index, bool force);
    // The per-frame step: places new images and texts, repacks when needed, uploads the pixels.
    // imageRefs are the image indices the current draw list uses; a complete rebuild rewrites them.
    void Rebuild(const std::vector<int32_t*>& imageRefs);
    // Set when a text cannot be placed as it is added: the next rebuild repacks everything.
    void SetCacheFull() { m_cacheFull = true; }
    bool IsCacheFull() const { return m_cacheFull; }

    // Copies sourceWidth-wide pixels from (sourceX, sourceY) into dest of the system-memory atlas and
    // marks it for sending; false when either rectangle lies outside its picture.
    bool CopyIntoAtlas(const QAR::Box& dest, const uint32_t* source, int32_t sourceWidth, int32_t sourceHeight,
                       int32_t sourceX, int32_t sourceY);
    void SetTextAtlas(IUILTextAtlas* texts) { m_texts = texts ? texts : &m_noTexts; }
    AtlasPacker& Packer() { return m_packer; }
    const std::vector<UILImage>& Images() const { return m_images; }
    const UILImage* Image(int32_t index) const;
    int32_t WhiteImage() const { return m_white; }
    int32_t AtlasWidth() const { return m_width; }
    int32_t AtlasHeight() const { return m_height; }
    D3D9::ITexture* Atlas() const { return m_atlas; }
    D3D9::ITexture* SystemCopy() const { return m_system; }
    D3D9::ITexture* Staging() const { return m_staging; }
    uint32_t PlacedImages() const { return m_placedImages; }
    uint32_t PlacedTexts() const { return m_placedTexts; }
    // Used x 100 / capacity of the atlas.
    uint32_t UsagePercent() const { return m_packer.UsagePercent(); }

private:
    void ResetPacker();
    bool CreateSystemTextures();
    bool DecodeIntoStaging(const UILImage& image);
    bool CopyStagingIntoAtlas(const QAR::Box& dest);
    bool CreateAtlas();
    void Repack(const std::vector<int32_t*>& imageRefs);
    void DropUnusedImages(const std::vector<int32_t*>& imageRefs);
    void RebuildNameMap();
    bool TakeSnapshot(std::vector<uint32_t>& snapshot, bool copy);
    void UploadImages(bool complete, const std::vector<uint32_t>& snapshot);
    void MarkDirty(const QAR::Box& rect);
    void SendDirty();
    void ReleaseImage(UILImage& image);
    std::vector<int32_t> NewImagesByArea(uint32_t from) const;

    std::vector<UILImage> m_images;
    std::unordered_map<std::string, int32_t> m_names;
    uint32_t m_placedImages = 0;
    uint32_t m_placedTexts = 0;
    bool m_cacheFull = false;
    int32_t m_white = -1;
    int32_t m_width = 0, m_height = 0;
    AtlasPacker m_packer;
    D3D9::ITexture* m_atlas = nullptr;   // default pool, render-target usage
    D3D9::ITexture* m_system = nullptr;  // system-memory copy: every pixel write goes here first
    // System memory, half the atlas's width and height (what an atlas image may measure at most):
    // an image is decoded into its top-left corner and copied from there into the atlas's copy.
    D3D9::ITexture* m_staging = nullptr;
    bool m_dirty = false;
    QAR::Box m_dirtyRect;
    IUILTextAtlas m_noTexts;
    IUILTextAtlas* m_texts = &m_noTexts;
};

// Decodes an image file into width x height 0xAARRGGBB pixels; false when it does not decode to
// that size.
bool UILDecodeImage(const std::vector<uint8_t>& file, int32_t width, int32_t height, std::vector<uint32_t>& out);

}  // namespace ZQ
