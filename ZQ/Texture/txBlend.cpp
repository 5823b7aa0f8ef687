/*
 * Stacks images into a DXT5 texture one row of 4 x 4 blocks at a time, keeping each block both as
 * pixels and in compressed form so that only blocks with real mixing are compressed again. Images
 * sit in a locked table of shared pointers, and a blend takes its own references before it runs.
 * BlendImages blends at once on the calling thread, while the synth calls push commands that
 * ProcessSynthQueue later carries out in order. Rledxt5 data is bounds-checked once at loading,
 * and the row decoder relies on that check. Where the queue lock and the texture lock are both
 * held, the queue lock is taken first.
 */
#include "ZQ/Texture/txBlend.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "Platform/D3D9/d3dFormat.h"
#include "Platform/D3D9/d3dImage.h"
#include "QAR/crSync.h"
#include "QAR/fsUtil.h"
#include "ZQ/Texture/txTexture.h"

namespace ZQ {

const QAR::ErrorCat kBlendImageError = "BlendImage error";

namespace {

// A DXT5 block packs its 4 x 4 pixels into 16 bytes, a quarter of their 64 bytes as B, G, R, A.
constexpr size_t kBlockBytes = 16;
constexpr size_t kBlockPixelBytes = 16 * 4;  // a 4 x 4 block of B, G, R, A pixels

// A loaded image fills exactly one of the two vectors. A non-empty rle marks the run-length kind,
// since a validated file has at least its header.
struct BlendImage {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> bgra;  // TGA images: rows top to bottom
    std::vector<uint8_t> rle;   // rledxt5 images: the whole, validated file
};
using ImageRef = std::shared_ptr<const BlendImage>;

// Queued blends hold their images, so an image destroyed meanwhile lives until the blend ran.
struct ImageTable {
    // Guards both images and next.
    QAR::CriticalSection lock;
    std::map<int32_t, ImageRef> images;
    int32_t next = 0;
};
ImageTable& Images() {
    static ImageTable table;
    return table;
}

// The shared pointer is copied under the lock, so the caller can go on using the image after the
// lock is gone, even if the handle is destroyed meanwhile. An unknown handle gives null.
ImageRef FindImage(int32_t handle) {
    ImageTable& t = Images();
    QAR::ScopedLock lock(t.lock);
    const auto it = t.images.find(handle);
    return it == t.images.end() ? nullptr : it->second;
}

// Assembles the value byte by byte, so p needs no alignment and the host's byte order does not
// matter.
uint32_t ReadLE32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The four runs of a control word, in the order they apply: empty, literal, empty, literal.
struct Runs {
    uint32_t count[4];
};
// The highest byte applies first: 0x03020100 means 3 empty blocks, 2 literal, 1 empty and 0
// literal, which covers 6 blocks and is followed by 32 bytes of block data.
Runs SplitControl(uint32_t word) { return {{word >> 24, (word >> 16) & 0xFF, (word >> 8) & 0xFF, word & 0xFF}}; }

}  // namespace

// Nothing is bounds-checked here: data must have passed ValidateRleDxt5, and pos must be the
// header's end or the result of the previous row. The validation also rules out zero control
// words, which would keep this loop from advancing.
size_t DecodeRleDxt5Row(const uint8_t* data, size_t pos, uint32_t blocksPerRow, uint8_t* blocks, uint8_t* empty) {
    std::memset(blocks, 0, blocksPerRow * kBlockBytes);
    std::memset(empty, 0, blocksPerRow);
    uint32_t done = 0;
    while (done < blocksPerRow) {
        const Runs runs = SplitControl(ReadLE32(data + pos));
        pos += 4;
        for (int i = 0; i < 4; ++i) {
            const uint32_t n = runs.count[i];
            // Even runs are empty and only set flags, as their blocks were zeroed above. Odd runs
            // are literal and take their bytes from the stream.
            if (i % 2 == 0) {
                std::memset(empty + done, 1, n);
            } else {
                std::memcpy(blocks + done * kBlockBytes, data + pos, n * kBlockBytes);
                pos += n * kBlockBytes;
            }
            done += n;
        }
    }
    return pos;
}

namespace {

// Copies four pixel rows of 16 bytes each out of the full image. In an image 8 pixels wide, row 2
// of block (1, 0) starts at byte (2 * 8 + 4) * 4 = 80. The block must lie wholly inside the image.
void GatherBlock(const BlendImage& image, uint32_t blockX, uint32_t blockY, uint8_t* out) {
    for (uint32_t y = 0; y < 4; ++y)
        std::memcpy(out + y * 16, image.bgra.data() + ((size_t(blockY) * 4 + y) * image.width + blockX * 4) * 4, 16);
}

enum class Coverage { Opaque, Transparent, Mixed };
// Looks at the alpha bytes alone. One pixel that differs from the others is enough for Mixed, and
// so is a uniform alpha between 1 and 254.
Coverage Classify(const uint8_t* pixels) {
    bool opaque = true, transparent = true;
    for (int i = 0; i < 16; ++i) {
        opaque &= pixels[i * 4 + 3] == 255;
        transparent &= pixels[i * 4 + 3] == 0;
    }
    return opaque ? Coverage::Opaque : transparent ? Coverage::Transparent : Coverage::Mixed;
}

// Colour: (s x a + d x (255 - a)) / 255 with a the source alpha; alpha: the larger of the two.
void BlendPixels(const uint8_t* src, uint8_t* dst) {
    for (int i = 0; i < 16; ++i) {
        const uint8_t* s = src + i * 4;
        uint8_t* d = dst + i * 4;
        const uint32_t a = s[3];
        // The division truncates: source 200 with alpha 128 over 100 gives (25600 + 12700) / 255 =
        // 150. The products are formed in 32 bits, so they cannot overflow.
        for (int c = 0; c < 3; ++c) d[c] = uint8_t((s[c] * a + d[c] * (255 - a)) / 255);
        d[3] = std::max(s[3], d[3]);
    }
}

QAR::ErrorCat BlendError(const char* detail) { return QAR::RaiseError(kBlendImageError, "%s", detail); }

// The blend proper: images resolved (null: unknown), target checked here.
QAR::ErrorCat BlendResolved(TextureId id, int32_t quality, const std::vector<ImageRef>& images) {
    TextureManager* manager = TextureManager::Get();
    // Held throughout: a release from another thread must not free the target while it is written.
    QAR::ScopedLock textureLock(TextureLock());
    // The id's own texture only: the fallback chain would hand out the shared error texture.
    D3D9::IBaseTexture* base = manager ? manager->GetBaseTexture(id) : nullptr;
    // The type is tested before the cast to ITexture below, which is valid for plain 2D textures
    // only.
    if (!base || base->GetType() != D3D9::ResourceType::Texture) return BlendError("Invalid blend target handle");
    // One unknown image refuses the whole blend, before the target is locked or changed.
    for (const ImageRef& image : images)
        if (!image) return BlendError("Invalid blend image handle");
    if (images.empty()) return BlendError("No images to blend");
    auto* texture = static_cast<D3D9::ITexture*>(base);
    D3D9::SurfaceDesc desc;
    if (D3D9::Failed(texture->GetLevelDesc(0, desc)) || desc.format != D3D9::Format::DXT5)
        return BlendError("Invalid blend target handle");
    // Images are read at the target's block positions: a DXT5 row of another width would overrun.
    for (const ImageRef& image : images)
        if (uint32_t(image->width) != desc.width || uint32_t(image->height) != desc.height)
            return BlendError("Blend image size differs");

    const D3D9::DxtFit fit = BlendFit(quality);
    const uint32_t blocksPerRow = desc.width / 4, blockRows = desc.height / 4;
    D3D9::LockedRect locked;
    if (D3D9::Failed(texture->LockRect(0, locked, nullptr, 0))) return BlendError("Invalid blend target handle");

    std::vector<uint8_t> pixels(blocksPerRow * kBlockPixelBytes), blocks(blocksPerRow * kBlockBytes);
    // current[bx] is 1 while blocks holds the compressed form of the block, and 0 once mixing has
    // changed pixels alone. rleBlocks and rleEmpty are scratch space, refilled for each run-length
    // image in each row.
    std::vector<uint8_t> current(blocksPerRow), rleBlocks(blocksPerRow * kBlockBytes), rleEmpty(blocksPerRow);
    // Run-length rows vary in size, so the start of a row cannot be computed. Each image keeps its
    // own read position, and the rows must be taken in order without skipping.
    std::vector<size_t> streams(images.size(), kRleDxt5HeaderSize);
    uint8_t layer[kBlockPixelBytes];
    for (uint32_t row = 0; row < blockRows; ++row) {
        for (size_t i = 0; i < images.size(); ++i) {
            const BlendImage& image = *images[i];
            const bool rle = !image.rle.empty();
            if (rle) streams[i] = DecodeRleDxt5Row(image.rle.data(), streams[i], blocksPerRow, rleBlocks.data(), rleEmpty.data());
            for (uint32_t bx = 0; bx < blocksPerRow; ++bx) {
                uint8_t* block = blocks.data() + bx * kBlockBytes;
                uint8_t* accumulated = pixels.data() + bx * kBlockPixelBytes;
                const uint8_t* rleBlock = rleBlocks.data() + bx * kBlockBytes;
                // The bottom image replaces whatever the row buffers hold from the row before.
                // Nothing of the target's earlier content is read.
                if (i == 0) {
                    current[bx] = 1;
                    if (rle) {
                        // The file's compressed block is kept unchanged, which saves a compression
                        // and its loss as long as nothing is mixed over it.
                        std::memcpy(block, rleBlock, kBlockBytes);
                        if (rleEmpty[bx]) std::memset(accumulated, 0, kBlockPixelBytes);
                        else D3D9::DecompressDXT5Block(block, accumulated);
                    } else {
                        GatherBlock(image, bx, row, accumulated);
                        // A fully transparent block is stored as zero bytes, the same form empty
                        // run-length blocks have.
                        if (Classify(accumulated) == Coverage::Transparent) std::memset(block, 0, kBlockBytes);
                        else D3D9::CompressDXT5Block(accumulated, block, fit);
                    }
                    continue;
                }
                if (rle) {
                    // An empty block leaves the layers below untouched, so decompressing it would
                    // be wasted work.
                    if (rleEmpty[bx]) continue;
                    D3D9::DecompressDXT5Block(rleBlock, layer);
                } else {
                    GatherBlock(image, bx, row, layer);
                }
                // Only Mixed needs arithmetic. A transparent layer changes nothing, and an opaque
                // one replaces the block whole, which also makes a block current again after
                // earlier mixing.
                switch (Classify(layer)) {
                case Coverage::Transparent: break;
                case Coverage::Opaque:
                    if (rle) std::memcpy(block, rleBlock, kBlockBytes);
                    else D3D9::CompressDXT5Block(layer, block, fit);
                    std::memcpy(accumulated, layer, kBlockPixelBytes);
                    current[bx] = 1;
                    break;
                case Coverage::Mixed:
                    BlendPixels(layer, accumulated);
                    // Compression is put off to the end of the row, so a block mixed by three
                    // layers is compressed once and not three times.
                    current[bx] = 0;
                    break;
                }
            }
        }
        // The step between block rows is the locked pitch, which may be larger than the bytes of
        // one row.
        uint8_t* out = static_cast<uint8_t*>(locked.bits) + size_t(row) * size_t(locked.pitch);
        for (uint32_t bx = 0; bx < blocksPerRow; ++bx) {
            if (!current[bx]) D3D9::CompressDXT5Block(pixels.data() + bx * kBlockPixelBytes, blocks.data() + bx * kBlockBytes, fit);
        }
        std::memcpy(out, blocks.data(), blocks.size());
    }
    (void)texture->UnlockRect(0);
    // The smaller levels are rebuilt from the new level 0, which has to be unlocked before the
    // filter can read it.
    if (texture->GetLevelCount() > 1) (void)D3D9::FilterTexture(texture, 0);
    return nullptr;
}

// Synthesized-texture commands, run in order on the device thread.
enum class SynthKind : int32_t { Create = 0, Destroy = 1, Blend = 2 };
// Images are held by reference and not by handle. A null in the list stands for a handle that was
// unknown at queueing, and it makes the blend fail when it runs.
struct SynthCommand {
    SynthKind kind;
    TextureId id;
    int32_t quality = 0;
    std::vector<ImageRef> images;
};
struct SynthQueue {
    QAR::CriticalSection lock;  // SynthQueueLock
    std::vector<SynthCommand> commands;
};
SynthQueue& Queue() {
    static SynthQueue queue;
    return queue;
}
void Push(SynthCommand command) {
    SynthQueue& q = Queue();
    QAR::ScopedLock lock(q.lock);
    q.commands.push_back(std::move(command));
}

std::atomic<int32_t> g_synthCounter{0};

}  // namespace

// pos never exceeds size, because every advance is checked first, so size - pos cannot wrap. The
// two outputs are written only on success. Bytes after the last row are accepted.
bool ValidateRleDxt5(const uint8_t* data, size_t size, int32_t& width, int32_t& height) {
    if (size < kRleDxt5HeaderSize || ReadLE32(data) != kRleDxt5Magic || ReadLE32(data + 4) != 0) return false;
    const uint32_t w = ReadLE32(data + 8), h = ReadLE32(data + 12);
    if (!w || !h || w % 4 || h % 4 || w > D3D9::kMaxImageEdge || h > D3D9::kMaxImageEdge) return false;
    size_t pos = kRleDxt5HeaderSize;
    for (uint32_t row = 0; row < h / 4; ++row) {
        uint32_t done = 0;
        while (done < w / 4) {
            if (size - pos < 4) return false;
            const uint32_t word = ReadLE32(data + pos);
            pos += 4;
            if (!word) return false;  // no progress: the row would never end
            const Runs runs = SplitControl(word);
            for (int i = 0; i < 4; ++i) {
                const uint32_t n = runs.count[i];
                // A run may not cross the end of a row. With w = 16 a row has 4 blocks, so 3 empty
                // followed by 2 literal is refused.
                if (done + n > w / 4) return false;
                if (i % 2 == 1) {
                    // Dividing what is left, instead of multiplying n, keeps the comparison free
                    // of overflow.
                    if ((size - pos) / kBlockBytes < n) return false;
                    pos += n * kBlockBytes;
                }
                done += n;
            }
        }
    }
    width = int32_t(w);
    height = int32_t(h);
    return true;
}

bool DecodeBlendTGA(const uint8_t* data, size_t size, int32_t& width, int32_t& height, std::vector<uint8_t>& bgra) {
    // The image functions take a 32-bit size, so a larger file is refused before the casts below
    // could cut it short.
    if (size > UINT32_MAX) return false;
    D3D9::ImageInfo info;
    D3D9::ImageData image;
    // The header is inspected first, so that a file of another image format is turned away before
    // its pixels are decoded.
    if (D3D9::Failed(D3D9::GetImageInfoFromMemory(data, uint32_t(size), info)) ||
        info.fileFormat != D3D9::ImageFileFormat::Tga ||
        D3D9::Failed(D3D9::LoadImageFromMemory(data, uint32_t(size), image)) || !image.width || !image.height ||
        image.width % 4 || image.height % 4)
        return false;
    width = int32_t(image.width);
    height = int32_t(image.height);
    bgra = std::move(image.surfaces[0]);
    return true;
}

int32_t CreateBlendImage(const char* name) {
    if (!name) return -1;
    std::string base(name);
    // The dot is kept and the given extension is ignored: "ui/face.png" becomes "ui/face.", to
    // which each extension is added.
    if (const size_t dot = base.rfind('.'); dot != std::string::npos) base.resize(dot + 1);
    auto image = std::make_shared<BlendImage>();
    std::vector<uint8_t> file;
    bool taken = false;
    // A null result from FSReadWholeFile means success. A TGA that is there but cannot be taken
    // still lets the rledxt5 file be tried.
    if (!QAR::FSReadWholeFile((base + "tga").c_str(), file))
        taken = DecodeBlendTGA(file.data(), file.size(), image->width, image->height, image->bgra);
    if (!taken && !QAR::FSReadWholeFile((base + "rledxt5").c_str(), file) &&
        ValidateRleDxt5(file.data(), file.size(), image->width, image->height)) {
        image->rle = std::move(file);
        taken = true;
    }
    if (!taken) return -1;
    ImageTable& t = Images();
    QAR::ScopedLock lock(t.lock);
    // The number is drawn under the same lock as the insertion, so two threads cannot get the same
    // handle. Files are read before this, without holding the lock.
    const int32_t handle = t.next++;
    t.images.emplace(handle, std::move(image));
    return handle;
}

BlendImageSize GetBlendImageSize(int32_t handle) {
    BlendImageSize size;
    if (const ImageRef image = FindImage(handle)) size.width = image->width, size.height = image->height;
    return size;
}

void DestroyBlendImage(int32_t handle) {
    ImageTable& t = Images();
    QAR::ScopedLock lock(t.lock);
    // Drops the table's reference only. An unknown handle is ignored.
    t.images.erase(handle);
}

void DestroyAllBlendImages() {
    ImageTable& t = Images();
    QAR::ScopedLock lock(t.lock);
    t.images.clear();
}

D3D9::DxtFit BlendFit(int32_t quality) {
    return quality <= 50 ? D3D9::DxtFit::Range : quality <= 80 ? D3D9::DxtFit::Cluster : D3D9::DxtFit::IterativeCluster;
}

QAR::ErrorCat BlendImages(TextureId id, int32_t quality, const std::vector<int32_t>& handles) {
    std::vector<ImageRef> images;
    images.reserve(handles.size());
    for (int32_t handle : handles) images.push_back(FindImage(handle));
    return BlendResolved(id, quality, images);
}

TextureId CreateSynthTexture(int32_t width, int32_t height, D3D9::Format format, bool mipmaps) {
    TextureManager* manager = TextureManager::Get();
    if (!manager) return kNoTexture;
    // The counter makes each name new, so each call gets an entry of its own instead of finding an
    // earlier one.
    const std::string name = ":synth_" + std::to_string(g_synthCounter++);
    const TextureId id = manager->LoadTexture(TextureKind::Plain, name.c_str());
    if (id == kNoTexture) return id;
    {
        // This scope ends before Push takes the queue lock. ProcessSynthQueue takes the two locks
        // in the other order, so holding both here could deadlock.
        QAR::ScopedLock lock(TextureLock());
        TextureEntry& e = manager->LowLevel().Entry(id);
        e.format = format;
        e.width = width;
        e.height = height;
        // With mipmaps the chain runs down to 1 x 1: a 256 x 256 texture has 9 levels.
        e.levels = mipmaps ? int32_t(D3D9::FullChainLength(uint32_t(width), uint32_t(height))) : 1;
        e.infoKnown = true;
        e.fixed = true;  // made by the synth queue, never loaded from a file
    }
    Push({SynthKind::Create, id, 0, {}});
    return id;
}

void DestroySynthTexture(TextureId id) { Push({SynthKind::Destroy, id, 0, {}}); }

void BlendIntoSynthTexture(TextureId id, int32_t quality, const std::vector<int32_t>& handles) {
    SynthCommand command{SynthKind::Blend, id, quality, {}};
    // Handles are resolved now, so destroying an image after this call does not affect the queued
    // blend.
    for (int32_t handle : handles) command.images.push_back(FindImage(handle));
    Push(std::move(command));
}

void ProcessSynthQueue() {
    SynthQueue& q = Queue();
    // Held until the list is cleared, so a Push from another thread waits and its command goes
    // into the next round.
    QAR::ScopedLock queueLock(q.lock);
    TextureManager* manager = TextureManager::Get();
    for (SynthCommand& c : q.commands) {
        // Commands for ids that are not valid are skipped. Without a manager all of them are, and
        // the clear at the end still discards them.
        if (!manager || !manager->LowLevel().IsValid(c.id)) continue;
        switch (c.kind) {
        case SynthKind::Create: {
            QAR::ScopedLock lock(TextureLock());
            CTextureLowLevel& ll = manager->LowLevel();
            TextureEntry& e = ll.Entry(c.id);
            // Any device texture the entry still has is released before its pointer is replaced
            // below.
            ll.ReleaseDeviceTextures(c.id);
            D3D9::IDevice* device = ll.Device();
            D3D9::ITexture* texture = nullptr;
            // A failed creation keeps no device texture: the id draws as the error texture.
            if (device && e.width > 0 && e.height > 0 &&
                D3D9::Succeeded(device->CreateTexture(uint32_t(e.width), uint32_t(e.height), uint32_t(e.levels), 0,
                                                      e.format, D3D9::Pool::Managed, texture)))
                e.device = texture;
            break;
        }
        case SynthKind::Destroy: {
            QAR::ScopedLock lock(TextureLock());
            manager->LowLevel().ReleaseDeviceTextures(c.id);
            break;
        }
        // The result is dropped because nobody waits for it; a failed blend does not stop the
        // commands after it.
        case SynthKind::Blend: (void)BlendResolved(c.id, c.quality, c.images); break;
        }
    }
    q.commands.clear();
}

}  // namespace ZQ
