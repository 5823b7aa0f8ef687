// The image cache and the atlas it fills: placement, complete repacks with a snapshot of the old
// layout, and the uploads through the system-memory copy.
#include "ZQ/UI/zqUILImageCache.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Platform/D3D9/d3dImage.h"
#include "Platform/D3D9/d3dImageDDS.h"
#include "QAR/crDebug.h"
#include "QAR/crString.h"
#include "QAR/fsUtil.h"
#include "ZQ/Device/reLog.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Texture/txDDSHeaders.h"

namespace ZQ {

const char kUILWhiteImage[] = "common/ui/system/white4x4.tga";

namespace {

// Null when there is no render device yet or it has none to give. The callers below test for it
// and leave their textures uncreated.
D3D9::IDevice* CacheDevice() {
    RenderDevice* rd = RenderDevice::Get();
    return rd ? rd->GetDevice() : nullptr;
}

// The byte count is taken in 64 bits: 32768 x 32768 x 4 is 2^32, which in 32 bits would wrap to 0
// and pass the limit.
bool SizeWithinLimits(uint32_t width, uint32_t height) {
    return width > 0 && height > 0 && width <= D3D9::kMaxImageEdge && height <= D3D9::kMaxImageEdge &&
           uint64_t(width) * height * 4 <= D3D9::kMaxImageBytes;
}

void ReleaseTexture(D3D9::ITexture*& texture) {
    if (texture) (void)texture->Release();  // the count left is of no interest
    texture = nullptr;
}

int32_t BoxWidth(const QAR::Box& b) { return b.max.x - b.min.x; }
int32_t BoxHeight(const QAR::Box& b) { return b.max.y - b.min.y; }

// Whether the rectangle lies inside a width x height picture.
bool InsidePicture(const QAR::Box& r, int32_t width, int32_t height) {
    // The max edges are exclusive, so a rectangle ending exactly at width or height is inside, and
    // an empty one (max equal to min) passes too. The copy functions rely on this test alone to
    // keep their row pointers within both pictures.
    return r.min.x >= 0 && r.min.y >= 0 && r.max.x >= r.min.x && r.max.y >= r.min.y && r.max.x <= width &&
           r.max.y <= height;
}

}  // namespace

// ---- reading ------------------------------------------------------------------------------------

bool UILImageSizeFromBytes(const uint8_t* data, size_t size, int32_t& width, int32_t& height) {
    width = height = 0;
    if (!data || size == 0 || size > UINT32_MAX) return false;
    D3D9::ImageInfo info;
    const bool known = D3D9::Succeeded(D3D9::GetImageInfoFromMemory(data, uint32_t(size), info));
    // A DDS file skips this branch even when the loader recognises it, and is measured from its
    // header below. The limits are checked on the reported size, before the decode allocates any
    // pixels. A file whose decode fails here still falls through to the DDS test.
    if (known && info.fileFormat != D3D9::ImageFileFormat::Dds && SizeWithinLimits(info.width, info.height)) {
        D3D9::ImageData pixels;
        if (D3D9::Succeeded(D3D9::LoadImageFromMemory(data, uint32_t(size), pixels))) {
            width = int32_t(pixels.width);
            height = int32_t(pixels.height);
            return true;
        }
    }
    DDSHeaderInfo header;
    if (size < kDDSHeaderBytes || !ParseDDSHeader(data, size, header)) return false;
    if (!SizeWithinLimits(header.width, header.height)) return false;
    // The header alone would let a short file claim any size: it must hold what it describes.
    D3D9::ImageData whole;
    if (D3D9::Failed(D3D9::ReadDDS(data, size, whole)) || whole.width != header.width || whole.height != header.height)
        return false;
    width = int32_t(header.width);
    height = int32_t(header.height);
    return true;
}

bool UILReadFile(const char* path, std::vector<uint8_t>& out) {
    out.clear();
    if (!path || !*path) return false;
    // FSReadWholeFile answers null for success, so the comparison turns that into true.
    return QAR::FSReadWholeFile(path, out) == nullptr;
}

bool UILReadImageInfo(const char* name, int32_t& width, int32_t& height, std::vector<uint8_t>& data) {
    width = height = 0;
    if (!UILReadFile(name, data)) return false;
    if (UILImageSizeFromBytes(data.data(), data.size(), width, height)) return true;
    // Bytes that give no size are of no use to the caller, so the buffer is emptied and its memory
    // handed back instead of staying with a failed entry.
    data.clear();
    data.shrink_to_fit();
    return false;
}

bool UILDecodeImage(const std::vector<uint8_t>& file, int32_t width, int32_t height, std::vector<uint32_t>& out) {
    out.clear();
    D3D9::ImageData loaded, argb;
    if (file.empty() || file.size() > UINT32_MAX ||
        D3D9::Failed(D3D9::LoadImageFromMemory(file.data(), uint32_t(file.size()), loaded)))
        return false;
    // The size must be exactly the one recorded when the file was measured, since the atlas node
    // or texture was made for it; a file that has changed size since then is refused. Comparing in
    // 64 bits keeps a negative argument from matching a large unsigned one.
    if (int64_t(loaded.width) != width || int64_t(loaded.height) != height) return false;
    if (D3D9::Failed(D3D9::ConvertImage(loaded, D3D9::Format::A8R8G8B8, loaded.width, loaded.height, 1, argb)) ||
        argb.surfaces.empty() || argb.surfaces[0].size() != size_t(width) * size_t(height) * 4)
        return false;
    out.resize(size_t(width) * size_t(height));
    std::memcpy(out.data(), argb.surfaces[0].data(), out.size() * 4);
    return true;
}

// ---- the cache ----------------------------------------------------------------------------------

UILImageCache::UILImageCache() = default;
UILImageCache::~UILImageCache() { Shutdown(); }

// Everything from an earlier size goes first: CreateSystemTextures keeps any texture that already
// exists, so without Shutdown the copies would stay at the old width and height.
void UILImageCache::Init(int32_t width, int32_t height) {
    Shutdown();
    int32_t limit = 0x4000;
    if (RenderDevice* rd = RenderDevice::Get()) limit = int32_t(std::min<uint32_t>(rd->GetMaxTextureSize(), 0x4000));
    // std::clamp needs its upper bound to be no less than its lower one, so the limit is raised to
    // 2 even if the device reports less. An edge of 2 is also the least that holds the reserved
    // white texels.
    limit = std::max(limit, 2);
    m_width = std::clamp(width, 2, limit);
    m_height = std::clamp(height, 2, limit);
    ResetPacker();
    if (CacheDevice()) (void)CreateSystemTextures();  // a failure is retried by the first rebuild
}

// Starts an empty layout and reserves 2 x 2 before anything else is inserted. TakeSnapshot writes
// the white texels at (0, 0) to (1, 1), so this insertion has to stay the first one, or an image
// could be given that corner.
void UILImageCache::ResetPacker() {
    m_packer.Init(QAR::Box{{0, 0, QAR::NoZ}, {m_width, m_height, QAR::NoZ}});
    (void)m_packer.Insert(2, 2, kAtlasReservedOwner);  // always fits an atlas of 2 x 2 or more
}

// UILImage holds its texture as a raw pointer and has no destructor, so the references are
// released before the vector is cleared. The text atlas is called as well, also from the
// destructor, so one set through SetTextAtlas must still exist at that point.
void UILImageCache::Shutdown() {
    for (UILImage& image : m_images) ReleaseImage(image);
    m_texts->ReleaseTextures();
    m_images.clear();
    m_names.clear();
    m_placedImages = m_placedTexts = 0;
    m_cacheFull = false;
    m_white = -1;
    m_dirty = false;
    ReleaseTexture(m_atlas);
    ReleaseTexture(m_system);
    ReleaseTexture(m_staging);
}

void UILImageCache::ReleaseImage(UILImage& image) {
    ReleaseTexture(image.texture);
    image.fileData.clear();
    image.fileData.shrink_to_fit();
}

// Only the atlas goes: the system-memory textures and the managed image textures survive a device
// reset. With no atlas the next Rebuild is a complete one, and with the counts at 0 it reuses no
// old pixels, so each image in the atlas is decoded again, from its file if the bytes are already
// dropped.
void UILImageCache::OnDeviceLost() {
    ReleaseTexture(m_atlas);
    m_placedImages = m_placedTexts = 0;
}

const UILImage* UILImageCache::Image(int32_t index) const {
    return index >= 0 && size_t(index) < m_images.size() ? &m_images[size_t(index)] : nullptr;
}

// Names are compared in lower case. A file that cannot be read leaves no entry, so the same name
// is tried on disk again at the next call. The file's bytes stay with the new entry until its
// pixels are placed. The index holds until a complete rebuild renumbers the images.
int32_t UILImageCache::FindOrAdd(const char* name) {
    if (!name) return -1;
    const std::string key = QAR::ToLowerCase(name);
    const auto found = m_names.find(key);
    if (found != m_names.end()) return found->second;
    UILImage image;
    if (!UILReadImageInfo(key.c_str(), image.width, image.height, image.fileData)) return -1;
    image.name = key;
    image.area = uint64_t(uint32_t(image.width)) * uint32_t(image.height);
    const int32_t index = int32_t(m_images.size());
    m_images.push_back(std::move(image));
    m_names.emplace(key, index);
    return index;
}

// Measuring also adds the image to the cache, so the next Rebuild will place it.
QAR::Box UILImageCache::Measure(const char* name) {
    const UILImage* image = Image(FindOrAdd(name));
    if (!image) return QAR::Box{{0, 0, QAR::NoZ}, {0, 0, QAR::NoZ}};
    return QAR::Box{{0, 0, QAR::NoZ}, {image->width, image->height, QAR::NoZ}};
}

bool UILImageCache::IsCached(const char* name) const {
    return name && m_names.count(QAR::ToLowerCase(name)) != 0;
}

// The entry keeps its index, so indices already handed out now lead to the new image. True means
// only that the old name was cached: if the new file cannot be read, the entry stays under the new
// name with size 0 x 0 and no bytes.
bool UILImageCache::Refetch(const char* oldName, const char* newName) {
    if (!oldName || !newName) return false;
    const std::string oldKey = QAR::ToLowerCase(oldName), newKey = QAR::ToLowerCase(newName);
    const auto found = m_names.find(oldKey);
    if (found == m_names.end()) return false;
    const int32_t index = found->second;
    UILImage& image = m_images[size_t(index)];
    int32_t width = 0, height = 0;
    std::vector<uint8_t> data;
    if (!UILReadImageInfo(newKey.c_str(), width, height, data)) width = height = 0;
    image.name = newKey;
    image.width = width;
    image.height = height;
    image.area = uint64_t(uint32_t(width)) * uint32_t(height);
    image.fileData = std::move(data);
    m_names.erase(found);
    m_names[newKey] = index;
    m_placedImages = 0;
    return true;
}

// Tries a node in the atlas first. Without force, a full atlas gives false, which makes Rebuild
// repack everything; with force, which Repack uses, the image falls back to a texture of its own.
// A node only reserves the place, its pixels follow in UploadImages, while an own texture is
// filled right here.
bool UILImageCache::PlaceImage(int32_t index, bool force) {
    if (!Image(index)) return false;
    UILImage& image = m_images[size_t(index)];
    // Half the atlas is the size of the staging texture that atlas images are decoded into. In a
    // 1024 x 1024 atlas a 512 x 512 image still gets a node, and one 513 wide gets its own
    // texture.
    const bool tooLarge = image.width > m_width / 2 || image.height > m_height / 2;
    if (!tooLarge) {
        const int32_t node = m_packer.Insert(image.width, image.height, kAtlasImageOwnerBase + uint32_t(index));
        if (node >= 0) {
            image.node = node;
            return true;
        }
        if (!force) return false;
    }
    // Too large for the atlas, or placed by force into a full one: a texture of its own.
    image.node = -1;
    D3D9::IDevice* device = CacheDevice();
    if (!device || image.width <= 0 || image.height <= 0) return false;
    if (image.fileData.empty() && !UILReadFile(image.name.c_str(), image.fileData)) return false;
    std::vector<uint32_t> pixels;
    const bool decoded = UILDecodeImage(image.fileData, image.width, image.height, pixels);
    // The bytes are dropped whether or not they decoded. The managed pool keeps its own
    // system-memory backing, so the file is not needed again for this texture.
    image.fileData.clear();
    image.fileData.shrink_to_fit();
    if (!decoded) return false;
    D3D9::ITexture* texture = nullptr;
    if (D3D9::Failed(device->CreateTexture(uint32_t(image.width), uint32_t(image.height), 1, 0, D3D9::Format::A8R8G8B8,
                                           D3D9::Pool::Managed, texture)))
        return false;
    D3D9::LockedRect lr;
    const D3D9::Result locked = texture->LockRect(0, lr, nullptr, 0);
    if (D3D9::Failed(locked)) {
        LogRenderError(locked, "UIL image texture lock failed");
        ReleaseTexture(texture);
        return false;
    }
    // The rows are copied one by one because the pitch of a locked texture may be larger than
    // width x 4.
    for (int32_t y = 0; y < image.height; ++y)
        std::memcpy(static_cast<uint8_t*>(lr.bits) + size_t(y) * size_t(lr.pitch), &pixels[size_t(y) * size_t(image.width)],
                    size_t(image.width) * 4);
    (void)texture->UnlockRect(0);  // a texture locked by us unlocks
    image.texture = texture;
    return true;
}

// Indices from the given one on, largest area first, so that the big images are placed while the
// free space is least broken up. The sort is stable, so equal areas keep their index order. Areas
// 16, 4096 and 256 at indices 0, 1 and 2 give 1, 2, 0.
std::vector<int32_t> UILImageCache::NewImagesByArea(uint32_t from) const {
    std::vector<int32_t> order;
    for (size_t i = from; i < m_images.size(); ++i) order.push_back(int32_t(i));
    std::stable_sort(order.begin(), order.end(),
                     [this](int32_t a, int32_t b) { return m_images[size_t(a)].area > m_images[size_t(b)].area; });
    return order;
}

// Places only what is new where it can, and turns to a complete repack when the atlas is missing,
// flagged full, or refuses an image or a text. Pieces placed before such a refusal do no harm,
// since the repack starts from an empty packer. Pixels are then written to the system-memory copy,
// and a single transfer at the end brings the atlas up to date.
void UILImageCache::Rebuild(const std::vector<int32_t*>& imageRefs) {
    bool complete = !m_atlas || m_cacheFull;
    m_cacheFull = false;
    if (!complete) {
        for (int32_t index : NewImagesByArea(m_placedImages))
            if (!PlaceImage(index, false)) {
                complete = true;
                break;
            }
        if (!complete && !m_texts->PlaceNew(m_packer)) complete = true;
    }
    if (complete) Repack(imageRefs);
    // Taken before CreateAtlas sets m_atlas: a new atlas needs its white texels written and its
    // whole area sent, even with nothing to save. If creation fails, the early return leaves
    // m_atlas null, so the next call starts a complete rebuild again.
    const bool created = !m_atlas;
    if (created && !CreateAtlas()) return;
    std::vector<uint32_t> snapshot;
    // Only images placed before have pixels to move: without any, the copy would be thrown away.
    if (created || (complete && (m_placedImages > 0 || m_placedTexts > 0)))
        (void)TakeSnapshot(snapshot, m_placedImages > 0);
    // The snapshot must be taken before this point, because both uploads write over the old layout
    // in the same system-memory texture.
    m_texts->Upload(complete, snapshot.empty() ? nullptr : snapshot.data(), m_width, m_height);
    UploadImages(complete, snapshot);
    // Advanced only now, because Repack, the snapshot test and UploadImages all read the old
    // count. Images that got no place are counted too, so they are not tried again until the next
    // complete rebuild.
    m_placedImages = uint32_t(m_images.size());
    m_placedTexts = m_texts->Count();
    SendDirty();
}

void UILImageCache::Repack(const std::vector<int32_t*>& imageRefs) {
    QAR_LOG(QAR::Cat::render, "Rebuilding UIL cache");
    // Node numbers mean nothing once the packer is reset, so the old rectangles are saved by node
    // index first.
    std::vector<QAR::Box> oldLayout;
    for (size_t n = 0; n < m_packer.NodeCount(); ++n) oldLayout.push_back(m_packer.NodeRect(int32_t(n)));
    ResetPacker();
    DropUnusedImages(imageRefs);
    for (int32_t index : NewImagesByArea(0)) {
        UILImage& image = m_images[size_t(index)];
        // An image placed moments ago by the failed incremental pass also has a node here, though
        // its pixels were never written. UploadImages tells it apart by its file bytes, which are
        // still held, and decodes it instead of copying from the snapshot.
        image.hasOld = m_placedImages > 0 && image.node >= 0 && size_t(image.node) < oldLayout.size();
        if (image.hasOld) image.oldRect = oldLayout[size_t(image.node)];
        image.node = -1;
        // PlaceImage overwrites the texture pointer without releasing it, so the old reference has
        // to go first.
        ReleaseTexture(image.texture);
        (void)PlaceImage(index, true);  // an image that gets nothing is not drawn
    }
    m_texts->Repack(m_packer);
}

// Keeps the images the references name and rewrites those references. In renumber, -1 marks an
// unused image and 0 a used one, until the second loop puts in the new index. With four images and
// references to 0, 2 and 3, it ends as 0, -1, 1, 2.
void UILImageCache::DropUnusedImages(const std::vector<int32_t*>& imageRefs) {
    std::vector<int32_t> renumber(m_images.size(), -1);
    for (const int32_t* ref : imageRefs)
        if (*ref >= 0 && size_t(*ref) < renumber.size()) renumber[size_t(*ref)] = 0;
    std::vector<UILImage> kept;
    for (size_t i = 0; i < m_images.size(); ++i) {
        if (renumber[i] < 0) {
            ReleaseImage(m_images[i]);
            continue;
        }
        renumber[i] = int32_t(kept.size());
        kept.push_back(std::move(m_images[i]));
    }
    m_images = std::move(kept);
    // Each pointer may appear in the list only once: a second pass would take the new index for an
    // old one. In the example above, 2 becomes 1, and a repeat would turn that 1 into -1.
    for (int32_t* ref : imageRefs) *ref = *ref >= 0 && size_t(*ref) < renumber.size() ? renumber[size_t(*ref)] : -1;
    RebuildNameMap();
    // The white image may have been dropped or renumbered like any other, so it is looked up
    // through the new map and read again if it is gone. Repack places it together with the kept
    // images.
    m_white = FindOrAdd(kUILWhiteImage);
}

void UILImageCache::RebuildNameMap() {
    m_names.clear();
    for (size_t i = 0; i < m_images.size(); ++i) m_names[m_images[i].name] = int32_t(i);
}

bool UILImageCache::CreateSystemTextures() {
    if (m_system && m_staging) return true;
    D3D9::IDevice* device = CacheDevice();
    if (!device) return false;
    // Both in system memory: the atlas's copy, and the staging texture of half its width and height.
    const auto create = [device](int32_t width, int32_t height, D3D9::ITexture*& out) {
        // A texture that already exists is kept, so a retry after a partial failure creates only
        // the missing one.
        if (out) return true;
        const D3D9::Result r = device->CreateTexture(uint32_t(width), uint32_t(height), 1, 0, D3D9::Format::A8R8G8B8,
                                                     D3D9::Pool::SystemMem, out);
        if (D3D9::Succeeded(r)) return true;
        out = nullptr;
        LogRenderError(r, "Unable to create a texture for image placement!");
        return false;
    };
    return create(m_width, m_height, m_system) && create(m_width / 2, m_height / 2, m_staging);
}

bool UILImageCache::CreateAtlas() {
    D3D9::IDevice* device = CacheDevice();
    D3D9::Result r = D3D9::Result::InvalidCall;
    if (device)
        r = device->CreateTexture(uint32_t(m_width), uint32_t(m_height), 1, D3D9::Usage::RenderTarget,
                                  D3D9::Format::A8R8G8B8, D3D9::Pool::Default, m_atlas);
    if (D3D9::Failed(r) || !CreateSystemTextures()) {
        // An atlas without its system-memory textures could not be filled, so it is given up too.
        // A null m_atlas is what makes the next Rebuild try again.
        if (D3D9::Succeeded(r)) ReleaseTexture(m_atlas);
        m_atlas = nullptr;
        LogRenderError(r, "Unable to create a texture for image placement!");
        return false;
    }
    return true;
}

// Copies the system-memory atlas aside when copy is set (its pixels serve the pieces that only
// move) and writes the four white texels that solid shapes sample.
bool UILImageCache::TakeSnapshot(std::vector<uint32_t>& snapshot, bool copy) {
    D3D9::LockedRect lr;
    const D3D9::Result r = m_system->LockRect(0, lr, nullptr, 0);
    if (D3D9::Failed(r)) {
        LogRenderError(r, "UIL atlas lock failed");
        return false;
    }
    try {
        if (copy) snapshot.resize(size_t(m_width) * size_t(m_height));
    } catch (const std::bad_alloc&) {
        snapshot.clear();  // no old pixels are reused: everything is decoded anew
    }
    auto* bits = static_cast<uint8_t*>(lr.bits);
    for (int32_t y = 0; y < m_height && !snapshot.empty(); ++y)
        std::memcpy(&snapshot[size_t(y) * size_t(m_width)], bits + size_t(y) * size_t(lr.pitch), size_t(m_width) * 4);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 2; ++x) std::memcpy(bits + size_t(y) * size_t(lr.pitch) + size_t(x) * 4, "\xFF\xFF\xFF\xFF", 4);
    (void)m_system->UnlockRect(0);  // a texture locked by us unlocks
    // The whole atlas is marked, because a new one holds nothing yet and a repacked one may have
    // changed anywhere.
    MarkDirty(QAR::Box{{0, 0, QAR::NoZ}, {m_width, m_height, QAR::NoZ}});
    // False also when no copy was asked for, although the white texels were written; the caller
    // goes by whether the snapshot is empty.
    return !snapshot.empty();
}

void UILImageCache::UploadImages(bool complete, const std::vector<uint32_t>& snapshot) {
    for (size_t i = complete ? 0 : m_placedImages; i < m_images.size(); ++i) {
        UILImage& image = m_images[i];
        if (image.node < 0) continue;
        const QAR::Box dest = m_packer.NodeRect(image.node);
        // Old pixels serve only if the image has already been uploaded (its bytes are gone), held
        // a node in the old layout, and the snapshot exists. If one of these is missing, the image
        // is decoded from its file.
        const bool fromSnapshot = image.fileData.empty() && image.hasOld && !snapshot.empty();
        if (fromSnapshot) {
            (void)CopyIntoAtlas(dest, snapshot.data(), m_width, m_height, image.oldRect.min.x, image.oldRect.min.y);
            continue;  // a rectangle outside either picture is left out
        }
        if (image.fileData.empty() && !UILReadFile(image.name.c_str(), image.fileData)) continue;
        // An image that does not decode (or a staging texture that will not lock) leaves its place
        // as it was.
        if (DecodeIntoStaging(image)) (void)CopyStagingIntoAtlas(dest);
        image.fileData.clear();
        image.fileData.shrink_to_fit();
    }
}

// The image's pixels into the top-left width x height texels of the staging texture.
bool UILImageCache::DecodeIntoStaging(const UILImage& image) {
    std::vector<uint32_t> pixels;
    if (!m_staging || image.width > m_width / 2 || image.height > m_height / 2 ||
        !UILDecodeImage(image.fileData, image.width, image.height, pixels))
        return false;
    // Only the image's rectangle is locked, so the returned pointer is already at its top-left
    // texel and no offset is added. The size test above keeps the rectangle inside the staging
    // texture.
    const D3D9::Rect rect{0, 0, image.width, image.height};
    D3D9::LockedRect lr;
    const D3D9::Result r = m_staging->LockRect(0, lr, &rect, 0);
    if (D3D9::Failed(r)) {
        LogRenderError(r, "UIL staging lock failed");
        return false;
    }
    for (int32_t y = 0; y < image.height; ++y)
        std::memcpy(static_cast<uint8_t*>(lr.bits) + size_t(y) * size_t(lr.pitch), &pixels[size_t(y) * size_t(image.width)],
                    size_t(image.width) * 4);
    (void)m_staging->UnlockRect(0);  // a texture locked by us unlocks
    return true;
}

// The top-left texels of the staging texture, as many as the node holds, into the node's place.
bool UILImageCache::CopyStagingIntoAtlas(const QAR::Box& dest) {
    const int32_t width = BoxWidth(dest), height = BoxHeight(dest);
    if (!m_system || !m_staging || !InsidePicture(dest, m_width, m_height) || width > m_width / 2 ||
        height > m_height / 2)
        return false;
    // An empty node has nothing to copy, which counts as success and needs no lock.
    if (width == 0 || height == 0) return true;
    const D3D9::Rect to{dest.min.x, dest.min.y, dest.max.x, dest.max.y}, from{0, 0, width, height};
    D3D9::LockedRect atlas, staging;
    D3D9::Result r = m_system->LockRect(0, atlas, &to, 0);
    if (D3D9::Failed(r)) {
        LogRenderError(r, "UIL atlas lock failed");
        return false;
    }
    r = m_staging->LockRect(0, staging, &from, D3D9::LockFlag::ReadOnly);
    if (D3D9::Failed(r)) {
        LogRenderError(r, "UIL staging lock failed");
        (void)m_system->UnlockRect(0);  // a texture locked by us unlocks
        return false;
    }
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(static_cast<uint8_t*>(atlas.bits) + size_t(y) * size_t(atlas.pitch),
                    static_cast<const uint8_t*>(staging.bits) + size_t(y) * size_t(staging.pitch), size_t(width) * 4);
    (void)m_staging->UnlockRect(0);  // likewise
    (void)m_system->UnlockRect(0);
    MarkDirty(dest);
    return true;
}

// Source rows are packed without padding, and the source must hold sourceWidth x sourceHeight
// pixels. With a width of 1024 and a start at (10, 3), row 2 begins at pixel 5 x 1024 + 10 = 5130.
// Both the snapshot and the text cache's strips come through here.
bool UILImageCache::CopyIntoAtlas(const QAR::Box& dest, const uint32_t* source, int32_t sourceWidth,
                                  int32_t sourceHeight, int32_t sourceX, int32_t sourceY) {
    const int32_t width = BoxWidth(dest), height = BoxHeight(dest);
    const QAR::Box from{{sourceX, sourceY, QAR::NoZ}, {sourceX + width, sourceY + height, QAR::NoZ}};
    if (!m_system || !InsidePicture(dest, m_width, m_height) || !InsidePicture(from, sourceWidth, sourceHeight))
        return false;
    if (width == 0 || height == 0) return true;
    const D3D9::Rect rect{dest.min.x, dest.min.y, dest.max.x, dest.max.y};
    D3D9::LockedRect lr;
    const D3D9::Result r = m_system->LockRect(0, lr, &rect, 0);
    if (D3D9::Failed(r)) {
        LogRenderError(r, "UIL atlas lock failed");
        return false;
    }
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(static_cast<uint8_t*>(lr.bits) + size_t(y) * size_t(lr.pitch),
                    source + size_t(sourceY + y) * size_t(sourceWidth) + size_t(sourceX), size_t(width) * 4);
    (void)m_system->UnlockRect(0);  // a texture locked by us unlocks
    MarkDirty(dest);
    return true;
}

// One rectangle is kept that encloses every change. After (0, 0)-(10, 10) and (100, 50)-(120, 60)
// it is (0, 0)-(120, 60); the unchanged texels between are sent along, with the values the system
// copy holds for them.
void UILImageCache::MarkDirty(const QAR::Box& rect) {
    if (!m_dirty) {
        m_dirtyRect = rect;
        m_dirty = true;
        return;
    }
    m_dirtyRect.min.x = std::min(m_dirtyRect.min.x, rect.min.x);
    m_dirtyRect.min.y = std::min(m_dirtyRect.min.y, rect.min.y);
    m_dirtyRect.max.x = std::max(m_dirtyRect.max.x, rect.max.x);
    m_dirtyRect.max.y = std::max(m_dirtyRect.max.y, rect.max.y);
}

// UpdateSurface copies from a system-memory surface to a default-pool one, which is why the atlas
// has its system copy. The flag is cleared before the transfer, so a failed one is logged and not
// repeated; with either texture missing, the mark stays for a later call.
void UILImageCache::SendDirty() {
    if (!m_dirty || !m_atlas || !m_system) return;
    m_dirty = false;
    D3D9::IDevice* device = CacheDevice();
    D3D9::ISurface* from = nullptr;
    D3D9::ISurface* to = nullptr;
    if (device && D3D9::Succeeded(m_system->GetSurfaceLevel(0, from)) && D3D9::Succeeded(m_atlas->GetSurfaceLevel(0, to))) {
        const D3D9::Rect rect{m_dirtyRect.min.x, m_dirtyRect.min.y, m_dirtyRect.max.x, m_dirtyRect.max.y};
        const D3D9::Result r = device->UpdateSurface(from, &rect, to, rect.left, rect.top);
        if (D3D9::Failed(r)) LogRenderError(r, "UIL atlas update failed");
    }
    if (from) (void)from->Release();  // level references only
    if (to) (void)to->Release();
}

}  // namespace ZQ
