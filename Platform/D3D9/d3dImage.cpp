// Image files, textures made from them, the mip filter and the savers.
#include "Platform/D3D9/d3dImage.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Platform/D3D9/d3dFormat.h"
#include "Platform/D3D9/d3dImageDDS.h"
#include "Platform/Sys/sysBytes.h"

namespace D3D9 {

namespace {

// Handed to stb_image_write's JPEG encoder, whose quality scale runs from 1 to 100; the other
// savers take no such value.
constexpr int kJpegQuality = 90;

// The length is compared before the bytes, so a file shorter than the signature is a plain
// mismatch and nothing past its end is read.
bool StartsWith(const uint8_t* p, uint32_t size, const char* magic, uint32_t n) {
    return size >= n && std::memcmp(p, magic, n) == 0;
}

// The file format by its first bytes. TGA has no signature: a file that is nothing else must have
// a TGA header's colour-map type (0 or 1) and image type (1-3 or 9-11), which also keeps the other
// formats stb_image would decode (PNM, PSD, GIF, HDR, PIC) from reaching it: the engine reads none
// of them, and their decoders are more input for a hostile file to reach.
bool DetectFormat(const uint8_t* p, uint32_t size, ImageFileFormat& out) {
    // The real signatures are tried first, so the loose TGA test sees just what they left over.
    // Its demand for 18 bytes, a whole TGA header, is also what lets TgaPixelsPresent read fixed
    // offsets up to p[16] without a check of its own.
    if (StartsWith(p, size, "DDS ", 4)) out = ImageFileFormat::Dds;
    else if (StartsWith(p, size, "\x89PNG", 4)) out = ImageFileFormat::Png;
    else if (StartsWith(p, size, "\xFF\xD8", 2)) out = ImageFileFormat::Jpg;
    else if (StartsWith(p, size, "BM", 2)) out = ImageFileFormat::Bmp;
    else if (size >= 18 && p[1] <= 1 && ((p[2] >= 1 && p[2] <= 3) || (p[2] >= 9 && p[2] <= 11)))
        out = ImageFileFormat::Tga;
    else return false;
    return true;
}

// Whether a TGA file holds every pixel its header claims. The decoder reads missing bytes as
// zeros, so a cut file, or a few bytes claiming a huge image, would load without a word; the
// pixels are counted here before anything is allocated. Run-length packets are walked: each
// covers up to 128 pixels with one value or with one value a pixel.
bool TgaPixelsPresent(const uint8_t* p, uint32_t size) {
    constexpr uint32_t kHeader = 18;
    const bool colourMapped = p[1] == 1;
    // Colour-map size: the entry count at byte 5 times the entry's bits at byte 7, rounded up to
    // whole bytes. 256 entries of 24 bits take 768 bytes.
    const uint32_t mapBytes = colourMapped ? Sys::LoadLE16(p + 5) * ((uint32_t(p[7]) + 7) / 8) : 0;
    // Width at byte 12 times height at byte 14, held in 64 bits so that multiplying by the bytes a
    // pixel below cannot wrap.
    const uint64_t pixels = uint64_t(Sys::LoadLE16(p + 12)) * Sys::LoadLE16(p + 14);
    const uint32_t pixelBytes = (uint32_t(p[16]) + 7) / 8;
    // Pixel data starts after the header, the image ID (whose length is p[0]) and the colour map.
    uint64_t pos = uint64_t(kHeader) + p[0] + mapBytes;
    // Refusing pos > size here also keeps the unsigned size - pos on the next line from wrapping
    // to a huge number.
    if (pixelBytes == 0 || pos > size) return false;
    // Types 1-3 are stored raw, so one comparison settles them; 9-11 are run-length packed and
    // have to be walked.
    if (p[2] < 8) return pixels * pixelBytes <= size - pos;
    for (uint64_t covered = 0; covered < pixels;) {
        if (pos >= size) return false;
        const uint8_t packet = p[pos++];
        // The low seven bits hold the count less one, and the top bit marks a run. With 3-byte
        // pixels, packet 0x83 covers 4 pixels and is followed by 3 bytes, while 0x03 covers 4
        // pixels and is followed by 12.
        const uint32_t count = (packet & 0x7F) + 1u;
        pos += (packet & 0x80) ? pixelBytes : uint64_t(count) * pixelBytes;
        if (pos > size) return false;
        // The last packet may cover more than the image still needs; the loop ends as soon as the
        // claimed pixels are reached. Each pass adds at least one, so it always ends.
        covered += count;
    }
    return true;
}

// Whether a PNG file's bytes can hold the pixels its header claims. Its rows come out of one deflate
// stream, which expands at most 1032 times (258 bytes from two bits), and every row takes a filter
// byte and at least one bit a pixel. The decoder allocates for the claimed size before it
// inflates: a few bytes claiming a huge image are refused here instead.
bool PngPixelsPossible(uint32_t w, uint32_t h, uint32_t size) {
    constexpr uint64_t kMaxInflateRatio = 1032;
    // A lower bound, so passing proves nothing about the pixels themselves. For 1000 x 1000 a row
    // is at least 1 + 125 bytes, 126000 in all, and a file under 122 bytes is refused.
    const uint64_t leastRawBytes = uint64_t(h) * (1 + (uint64_t(w) + 7) / 8);
    return leastRawBytes <= (uint64_t(size) + 1) * kMaxInflateRatio;
}

// Size and channels through stb_image, refused above the limits before any decoding.
bool StbInfo(const uint8_t* p, uint32_t size, int& w, int& h, int& comp) {
    // stb_image takes the length as an int, so a larger size is refused before the cast could turn
    // it negative.
    if (size > uint32_t(INT32_MAX) || !stbi_info_from_memory(p, int(size), &w, &h, &comp)) return false;
    // The total is counted at 4 bytes a pixel whatever comp says, because LoadImageFromMemory asks
    // the decoder for four channels.
    return w > 0 && h > 0 && uint32_t(w) <= kMaxImageEdge && uint32_t(h) <= kMaxImageEdge &&
           uint64_t(w) * uint64_t(h) * 4 <= kMaxImageBytes;
}

// One decoded level of B, G, R, A pixels.
struct Pixels {
    // Rows are packed without padding, so bgra holds width * height * 4 bytes once filled.
    // ConvertImage reads an empty bgra as "nothing decoded yet".
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> bgra;
};

// Decodes one stored surface into out. On false out has already been resized but its pixels mean
// nothing, so callers give up at once.
bool ToPixels(const ImageData& img, uint32_t face, uint32_t level, Pixels& out) {
    out.width = LevelEdge(img.width, level);
    out.height = LevelEdge(img.height, level);
    out.bgra.resize(size_t(out.width) * out.height * 4);
    return DecodePixels(img.format, out.width, out.height, img.Surface(face, level).data(),
                        size_t(RowPitch(img.format, out.width)), out.bgra.data());
}

// The encoder's result is dropped, so callers must have passed the format through CanEncodePixels,
// as ConvertImage and FilterImageLevels do. The buffer is sized and zeroed first because the
// encoder writes into it in place.
void FromPixels(const Pixels& px, Format format, std::vector<uint8_t>& out) {
    out.assign(size_t(ImageBytes(format, px.width, px.height)), 0);
    (void)EncodePixels(format, px.width, px.height, px.bgra.data(), out.data(), size_t(RowPitch(format, px.width)));
}

// The result gets a buffer of its own, which is what makes px = Shrink(px, ...) valid: the source
// stays whole until the filter is done. ConvertImage also comes here when the wanted size is
// larger than the source.
Pixels Shrink(const Pixels& src, uint32_t w, uint32_t h) {
    Pixels out{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    BoxResample(src.bgra.data(), src.width, src.height, out.bgra.data(), w, h);
    return out;
}

// Turns a requested level count into a real one: 0 means the full chain, and a request beyond the
// full chain is cut to it. The result is always Ok, which is why ConvertImage can ignore it.
Result CheckedLevels(uint32_t width, uint32_t height, uint32_t levels, uint32_t& out) {
    const uint32_t full = FullChainLength(width, height);
    out = levels == 0 ? full : std::min(levels, full);
    return Result::Ok;
}

// Copies an image's surfaces into locked levels of a texture or cube texture.
template <class Lock, class Unlock>
Result Upload(const ImageData& img, Lock lock, Unlock unlock) {
    // Each level is locked, filled and unlocked before the next. The image's rows are packed while
    // the locked rows lie lr.pitch apart, so they are copied one by one. StoredRows counts rows as
    // stored, which for DXT are rows of 4 x 4 blocks, not of pixels.
    for (uint32_t face = 0; face < img.Faces(); ++face)
        for (uint32_t l = 0; l < img.levels; ++l) {
            LockedRect lr;
            const Result r = lock(face, l, lr);
            // Stops at the first failure; levels already copied keep their new contents, so a
            // failed upload can leave the target partly written.
            if (Failed(r)) return r;
            const uint64_t rowBytes = RowPitch(img.format, LevelEdge(img.width, l));
            const uint32_t rows = StoredRows(img.format, LevelEdge(img.height, l));
            const uint8_t* src = img.Surface(face, l).data();
            for (uint32_t y = 0; y < rows; ++y)
                std::memcpy(static_cast<uint8_t*>(lr.bits) + size_t(y) * size_t(lr.pitch), src + y * rowBytes, size_t(rowBytes));
            const Result u = unlock(face, l);
            if (Failed(u)) return u;
        }
    return Result::Ok;
}

// Reads locked surfaces back into an image laid out like img (format, sizes, faces, levels set).
template <class Lock, class Unlock>
Result Download(ImageData& img, Lock lock, Unlock unlock) {
    // Starts from empty surfaces, so a second attempt on the same image, as in ReadSurface, keeps
    // nothing of a failed first one. The loop mirrors Upload: pitch-spaced rows in, packed rows
    // out.
    img.surfaces.assign(size_t(img.Faces()) * img.levels, {});
    for (uint32_t face = 0; face < img.Faces(); ++face)
        for (uint32_t l = 0; l < img.levels; ++l) {
            LockedRect lr;
            const Result r = lock(face, l, lr);
            if (Failed(r)) return r;
            const uint64_t rowBytes = RowPitch(img.format, LevelEdge(img.width, l));
            const uint32_t rows = StoredRows(img.format, LevelEdge(img.height, l));
            std::vector<uint8_t>& dst = img.Surface(face, l);
            dst.resize(size_t(rowBytes) * rows);
            for (uint32_t y = 0; y < rows; ++y)
                std::memcpy(dst.data() + y * rowBytes, static_cast<const uint8_t*>(lr.bits) + size_t(y) * size_t(lr.pitch), size_t(rowBytes));
            const Result u = unlock(face, l);
            if (Failed(u)) return u;
        }
    return Result::Ok;
}

// Level 0's description and the level count fix the layout Download needs. The face argument is
// ignored because the image is marked as no cube.
Result ReadTexture(ITexture* t, ImageData& img) {
    SurfaceDesc d;
    if (Failed(t->GetLevelDesc(0, d))) return Result::InvalidCall;
    img = ImageData{d.format, d.width, d.height, t->GetLevelCount(), false, {}};
    return Download(
        img, [&](uint32_t, uint32_t l, LockedRect& lr) { return t->LockRect(l, lr, nullptr, LockFlag::ReadOnly); },
        [&](uint32_t, uint32_t l) { return t->UnlockRect(l); });
}

// As ReadTexture, with the image's face index cast straight to CubeFace; WriteCube uses the same
// cast, so faces go back where they came from.
Result ReadCube(ICubeTexture* t, ImageData& img) {
    SurfaceDesc d;
    if (Failed(t->GetLevelDesc(0, d))) return Result::InvalidCall;
    img = ImageData{d.format, d.width, d.height, t->GetLevelCount(), true, {}};
    return Download(
        img, [&](uint32_t f, uint32_t l, LockedRect& lr) { return t->LockRect(CubeFace(f), l, lr, nullptr, LockFlag::ReadOnly); },
        [&](uint32_t f, uint32_t l) { return t->UnlockRect(CubeFace(f), l); });
}

// The image must match the texture's format and size and have no more levels than it. Callers
// ensure this by creating the texture from the image or by having read the image out of it.
Result WriteTexture(ITexture* t, const ImageData& img) {
    return Upload(
        img, [&](uint32_t, uint32_t l, LockedRect& lr) { return t->LockRect(l, lr, nullptr, 0); },
        [&](uint32_t, uint32_t l) { return t->UnlockRect(l); });
}

Result WriteCube(ICubeTexture* t, const ImageData& img) {
    return Upload(
        img, [&](uint32_t f, uint32_t l, LockedRect& lr) { return t->LockRect(CubeFace(f), l, lr, nullptr, 0); },
        [&](uint32_t f, uint32_t l) { return t->UnlockRect(CubeFace(f), l); });
}

// A surface's pixels; one the device will not lock is first copied into system memory.
Result ReadSurface(IDevice* device, ISurface* s, ImageData& img) {
    const SurfaceDesc d = s->GetDesc();
    img = ImageData{d.format, d.width, d.height, 1, false, {}};
    auto unlock = [](ISurface* x) { return [x](uint32_t, uint32_t) { return x->UnlockRect(); }; };
    auto lock = [](ISurface* x) {
        return [x](uint32_t, uint32_t, LockedRect& lr) { return x->LockRect(lr, nullptr, LockFlag::ReadOnly); };
    };
    // A render target is read through an off-screen copy, the way the device allows; anything
    // else is tried with a lock first.
    const bool renderTarget = (d.usage & Usage::RenderTarget) != 0;
    // A lock that fails is not an error yet: the code falls through to the copy below, and this is
    // the first point at which a null device matters.
    if (!renderTarget && Succeeded(Download(img, lock(s), unlock(s)))) return Result::Ok;
    if (!device) return Result::InvalidCall;
    ISurface* copy = nullptr;
    // The copy has the source's exact size and format, because GetRenderTargetData neither scales
    // nor converts.
    Result r = device->CreateOffscreenPlainSurface(d.width, d.height, d.format, Pool::SystemMem, copy);
    if (Succeeded(r)) r = device->GetRenderTargetData(s, copy);
    if (Succeeded(r)) r = Download(img, lock(copy), unlock(copy));
    // Reached on success and on failure alike; copy started as null, so a failed creation releases
    // nothing.
    if (copy) copy->Release();
    return r;
}

// The stb_image_write callback. The encoders may call it many times for one image, so it appends;
// context is the output vector, which SaveImageToMemory clears beforehand.
void AppendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

Result WriteFile(const char* path, const std::vector<uint8_t>& bytes) {
    if (!path) return Result::InvalidCall;
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return Result::Fail;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // too, since buffered bytes may reach the disk only then.
    return std::fclose(f) == 0 && ok ? Result::Ok : Result::Fail;
}

}  // namespace

// Works on a local info and assigns out last, so a refused file leaves the caller's structure
// untouched.
Result GetImageInfoFromMemory(const void* data, uint32_t size, ImageInfo& out) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (!p || size == 0) return Result::InvalidData;
    ImageInfo info;
    if (!DetectFormat(p, size, info.fileFormat)) return Result::InvalidData;
    if (info.fileFormat == ImageFileFormat::Dds) {
        ImageData header;
        if (Failed(ReadDDSHeader(p, size, header))) return Result::InvalidData;
        info.width = header.width;
        info.height = header.height;
        info.mipLevels = header.levels;
        // ReadDDS widens 24-bit pixels while loading, so the format reported is the one the loaded
        // image will have.
        info.format = header.format == Format::R8G8B8 ? Format::X8R8G8B8 : header.format;
        info.resourceType = header.cube ? ResourceType::CubeTexture : ResourceType::Texture;
    } else {
        int w = 0, h = 0, comp = 0;
        if (!StbInfo(p, size, w, h, comp)) return Result::InvalidData;
        // stb_image has read only the header so far. These two checks must stay ahead of the
        // decode in LoadImageFromMemory, which allocates for the claimed size.
        if (info.fileFormat == ImageFileFormat::Tga && !TgaPixelsPresent(p, size)) return Result::InvalidData;
        if (info.fileFormat == ImageFileFormat::Png && !PngPixelsPossible(uint32_t(w), uint32_t(h), size))
            return Result::InvalidData;
        info.width = uint32_t(w);
        info.height = uint32_t(h);
        // stb's channel counts: 1 is grey, 2 grey with alpha, 3 colour, 4 colour with alpha.
        info.format = comp == 2 || comp == 4 ? Format::A8R8G8B8 : Format::X8R8G8B8;
    }
    out = info;
    return Result::Ok;
}

Result LoadImageFromMemory(const void* data, uint32_t size, ImageData& out) {
    ImageInfo info;
    if (Failed(GetImageInfoFromMemory(data, size, info))) return Result::InvalidData;
    if (info.fileFormat == ImageFileFormat::Dds) return ReadDDS(data, size, out);
    // The system's image library decodes into a buffer of its own, freed only by it: the pixels
    // are copied out once, swapped into B, G, R, A on the way. The size was bounded above.
    int w = 0, h = 0, comp = 0;
    // The final 4 forces R, G, B, A output whatever the file holds, so the buffer is always w * h
    // * 4 bytes. The cast of size is in range because StbInfo refused anything above INT32_MAX.
    stbi_uc* rgba = stbi_load_from_memory(static_cast<const stbi_uc*>(data), int(size), &w, &h, &comp, 4);
    if (!rgba) return Result::InvalidData;
    // The limits were checked against the header's size, so a decode that disagrees with it is
    // dropped, and the decoder's buffer is freed on this path as well.
    if (uint32_t(w) != info.width || uint32_t(h) != info.height) {
        stbi_image_free(rgba);
        return Result::InvalidData;
    }
    ImageData img{info.format, info.width, info.height, 1, false, {std::vector<uint8_t>(size_t(w) * h * 4)}};
    uint8_t* d = img.surfaces[0].data();
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        d[i * 4] = rgba[i * 4 + 2], d[i * 4 + 1] = rgba[i * 4 + 1], d[i * 4 + 2] = rgba[i * 4];
        d[i * 4 + 3] = info.format == Format::A8R8G8B8 ? rgba[i * 4 + 3] : 255;
    }
    stbi_image_free(rgba);
    out = std::move(img);
    return Result::Ok;
}

// DDS takes every face and level as stored; the other formats get level 0 of face 0, decoded to
// 8-bit channels first.
Result SaveImageToMemory(const ImageData& image, ImageFileFormat format, std::vector<uint8_t>& out) {
    out.clear();
    if (image.surfaces.empty()) return Result::InvalidCall;
    if (format == ImageFileFormat::Dds) {
        WriteDDS(image, out);
        return Result::Ok;
    }
    Pixels px;
    if (!ToPixels(image, 0, 0, px)) return Result::InvalidCall;
    // stb writes R, G, B, A.
    for (size_t i = 0; i < px.bgra.size(); i += 4) std::swap(px.bgra[i], px.bgra[i + 2]);
    const int w = int(px.width), h = int(px.height);
    // These formats are written with three channels. DXT1 is treated as opaque, so its one-bit
    // transparency is not saved outside DDS.
    const bool alpha = image.format != Format::X8R8G8B8 && image.format != Format::R5G6B5 && image.format != Format::DXT1;
    const int comp = alpha ? 4 : 3;
    if (!alpha) {
        // Packs four bytes a pixel down to three in place: pixel 1 moves from byte 4 to byte 3,
        // pixel 2 from 8 to 6. The target never runs ahead of the source, but the two can overlap,
        // hence memmove. The vector keeps its old length, and the writers go by w, h and comp.
        for (size_t i = 0, j = 0; i < px.bgra.size(); i += 4, j += 3) std::memmove(&px.bgra[j], &px.bgra[i], 3);
    }
    int ok = 0;
    switch (format) {
    case ImageFileFormat::Bmp: ok = stbi_write_bmp_to_func(AppendBytes, &out, w, h, comp, px.bgra.data()); break;
    case ImageFileFormat::Jpg: ok = stbi_write_jpg_to_func(AppendBytes, &out, w, h, comp, px.bgra.data(), kJpegQuality); break;
    case ImageFileFormat::Tga: ok = stbi_write_tga_to_func(AppendBytes, &out, w, h, comp, px.bgra.data()); break;
    case ImageFileFormat::Png: ok = stbi_write_png_to_func(AppendBytes, &out, w, h, comp, px.bgra.data(), w * comp); break;
    default: return Result::InvalidCall;
    }
    return ok ? Result::Ok : Result::Fail;
}

Result ConvertImage(const ImageData& src, Format format, uint32_t width, uint32_t height, uint32_t levels, ImageData& out) {
    if (!CanEncodePixels(format) || !CanDecodePixels(src.format) || width == 0 || height == 0 || src.surfaces.empty())
        return Result::InvalidCall;
    // The level count stays 0 until CheckedLevels fills it in on the next line; the surfaces can
    // be sized only after that.
    ImageData img{format, width, height, 0, src.cube, {}};
    (void)CheckedLevels(width, height, levels, img.levels);
    img.surfaces.resize(size_t(img.Faces()) * img.levels);
    // Levels the source has at the wanted size and format are kept as they are; each other level
    // is the box-filtered one above it, carried in full precision from level to level.
    const bool sameShape = src.format == format && src.width == width && src.height == height;
    for (uint32_t face = 0; face < img.Faces(); ++face) {
        Pixels px;
        for (uint32_t l = 0; l < img.levels; ++l) {
            // Copying instead of re-encoding keeps authored mip levels and spares DXT data another
            // lossy pass.
            if (sameShape && l < src.levels) {
                img.Surface(face, l) = src.Surface(face, l);
                continue;
            }
            // Decodes once for each face, at the first level that has to be made. If a source of
            // the same shape has 3 levels and 5 are wanted, levels 0-2 are copied, level 2 is
            // decoded at l = 3, and level 4 is made from the pixels of level 3. Otherwise the
            // source's level 0 is the start.
            if (px.bgra.empty() && !ToPixels(src, face, sameShape ? l - 1 : 0, px)) return Result::InvalidCall;
            const uint32_t w = LevelEdge(width, l), h = LevelEdge(height, l);
            // At level 0 of a pure format change the sizes agree, so the pixels go to the encoder
            // unfiltered.
            if (px.width != w || px.height != h) px = Shrink(px, w, h);
            FromPixels(px, format, img.Surface(face, l));
        }
    }
    out = std::move(img);
    return Result::Ok;
}

// Level from is read and left as it is. Each lower level is filtered from the uncompressed pixels
// of the one above, so DXT losses do not add up down the chain. When from is the last level there
// is nothing to do and the result is Ok.
Result FilterImageLevels(ImageData& image, uint32_t from) {
    if (from >= image.levels || !CanDecodePixels(image.format) || !CanEncodePixels(image.format)) return Result::InvalidCall;
    for (uint32_t face = 0; face < image.Faces(); ++face) {
        Pixels px;
        if (!ToPixels(image, face, from, px)) return Result::InvalidCall;
        for (uint32_t l = from + 1; l < image.levels; ++l) {
            px = Shrink(px, LevelEdge(image.width, l), LevelEdge(image.height, l));
            FromPixels(px, image.format, image.Surface(face, l));
        }
    }
    return Result::Ok;
}

Result CreateTextureFromFileInMemory(IDevice* device, const void* data, uint32_t size, uint32_t width, uint32_t height,
                                     uint32_t levels, uint32_t usage, Format format, Pool pool, ITexture*& out,
                                     ImageInfo* info) {
    if (!device) return Result::InvalidCall;
    ImageInfo fileInfo;
    ImageData file, img;
    if (Failed(LoadImageFromMemory(data, size, file)) || Failed(GetImageInfoFromMemory(data, size, fileInfo)))
        return Result::InvalidData;
    if (file.cube) return Result::InvalidData;
    const uint32_t w = width ? width : file.width, h = height ? height : file.height;
    const Format f = format == Format::Unknown ? file.format : format;
    const uint32_t wanted = levels == kLevelsFromFile ? file.levels : levels;
    // With nothing to change the file's pixels are moved over untouched. A levels of 0 does not
    // equal the file's count and goes through ConvertImage, which still copies the levels the file
    // has if size and format stay the same.
    if (f == file.format && w == file.width && h == file.height && wanted == file.levels) img = std::move(file);
    else if (Result r = ConvertImage(file, f, w, h, wanted, img); Failed(r)) return r;
    ITexture* t = nullptr;
    Result r = device->CreateTexture(img.width, img.height, img.levels, usage, img.format, pool, t);
    if (Succeeded(r)) r = WriteTexture(t, img);
    // A texture that was created but could not be filled is released here, and out is left
    // unassigned.
    if (Failed(r)) {
        if (t) t->Release();
        return r;
    }
    // Describes the file, not the texture: size and format are those before any scaling or
    // conversion asked for.
    if (info) *info = fileInfo;
    out = t;
    return Result::Ok;
}

Result CreateCubeTextureFromFileInMemory(IDevice* device, const void* data, uint32_t size, uint32_t levels,
                                         uint32_t usage, Format format, Pool pool, ICubeTexture*& out) {
    if (!device) return Result::InvalidCall;
    ImageData file, img;
    // Calls the DDS reader directly, as the other file formats cannot hold a cube.
    if (Failed(ReadDDS(data, size, file)) || !file.cube) return Result::InvalidData;
    const Format f = format == Format::Unknown ? file.format : format;
    const uint32_t wanted = levels == kLevelsFromFile ? file.levels : levels;
    if (f == file.format && wanted == file.levels) img = std::move(file);
    else if (Result r = ConvertImage(file, f, file.width, file.height, wanted, img); Failed(r)) return r;
    ICubeTexture* t = nullptr;
    // One edge is enough, because ReadDDSHeader refuses a cube whose width and height differ.
    Result r = device->CreateCubeTexture(img.width, img.levels, usage, img.format, pool, t);
    if (Succeeded(r)) r = WriteCube(t, img);
    if (Failed(r)) {
        if (t) t->Release();
        return r;
    }
    out = t;
    return Result::Ok;
}

Result FilterTexture(IBaseTexture* texture, uint32_t from) {
    if (!texture) return Result::InvalidCall;
    ImageData img;
    auto* plain = texture->GetType() == ResourceType::Texture ? dynamic_cast<ITexture*>(texture) : nullptr;
    auto* cube = texture->GetType() == ResourceType::CubeTexture ? dynamic_cast<ICubeTexture*>(texture) : nullptr;
    if (!plain && !cube) return Result::InvalidCall;
    // The whole chain is read, filtered in memory and written back, so every level must allow both
    // a read-only lock and a writing one. Levels down to from return with the bytes they had.
    Result r = plain ? ReadTexture(plain, img) : ReadCube(cube, img);
    if (Succeeded(r)) r = FilterImageLevels(img, from);
    if (Succeeded(r)) r = plain ? WriteTexture(plain, img) : WriteCube(cube, img);
    return r;
}

Result SaveSurfaceToFileInMemory(IDevice* device, std::vector<uint8_t>& out, ImageFileFormat format, ISurface* surface) {
    // Dds has the highest value in the enumeration, so this one comparison refuses any number
    // outside it before a surface is read.
    if (!surface || uint32_t(format) > uint32_t(ImageFileFormat::Dds)) return Result::InvalidCall;
    ImageData img;
    const Result r = ReadSurface(device, surface, img);
    return Failed(r) ? r : SaveImageToMemory(img, format, out);
}

Result SaveSurfaceToFile(IDevice* device, const char* path, ImageFileFormat format, ISurface* surface) {
    std::vector<uint8_t> bytes;
    // The file is built in memory first, so a failed read or encode neither creates the file nor
    // empties an existing one.
    const Result r = SaveSurfaceToFileInMemory(device, bytes, format, surface);
    return Failed(r) ? r : WriteFile(path, bytes);
}

Result SaveTextureToFile(IDevice* device, const char* path, ImageFileFormat format, IBaseTexture* texture) {
    if (!texture || uint32_t(format) > uint32_t(ImageFileFormat::Dds)) return Result::InvalidCall;
    ImageData img;
    Result r = Result::InvalidCall;
    if (auto* plain = dynamic_cast<ITexture*>(texture)) {
        SurfaceDesc top;
        // A render-target texture skips the direct lock; any other texture tries it and uses the
        // surface route below if it fails.
        const bool renderTarget = Succeeded(plain->GetLevelDesc(0, top)) && (top.usage & Usage::RenderTarget);
        if (!renderTarget) r = ReadTexture(plain, img);
        if (renderTarget || Failed(r)) {
            // A render-target texture: through its top level's surface and an off-screen copy.
            ISurface* top = nullptr;
            if (Succeeded(plain->GetSurfaceLevel(0, top))) {
                img.levels = 1;
                // ReadSurface lays img out anew with a single level, so a DDS saved this way holds
                // the top level without its mip chain.
                r = ReadSurface(device, top, img);
                top->Release();
            }
        }
    } else if (auto* cube = dynamic_cast<ICubeTexture*>(texture)) {
        r = ReadCube(cube, img);
    }
    std::vector<uint8_t> bytes;
    if (Succeeded(r)) r = SaveImageToMemory(img, format, bytes);
    return Failed(r) ? r : WriteFile(path, bytes);
}

Result LoadSurfaceFromSurface(IDevice* device, ISurface* dest, ISurface* source) {
    if (!dest || !source) return Result::InvalidCall;
    const SurfaceDesc d = dest->GetDesc();
    if (d.format != Format::A8R8G8B8 && d.format != Format::X8R8G8B8) return Result::InvalidCall;
    ImageData src, converted;
    Result r = ReadSurface(device, source, src);
    // One level at the destination's own size and format, so the upload below can copy rows
    // without converting.
    if (Succeeded(r)) r = ConvertImage(src, d.format, d.width, d.height, 1, converted);
    if (Failed(r)) return r;
    // The image has one face and one level, so the lock runs once and the indices are ignored.
    return Upload(
        converted, [&](uint32_t, uint32_t, LockedRect& lr) { return dest->LockRect(lr, nullptr, 0); },
        [&](uint32_t, uint32_t) { return dest->UnlockRect(); });
}

}  // namespace D3D9
