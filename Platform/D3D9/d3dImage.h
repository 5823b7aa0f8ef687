// Image files for the renderer: what a file in memory holds, textures and cube textures made from
// it, the box-filtered mip chain, surfaces saved as BMP, JPG, TGA, PNG or DDS, and the copy of a
// surface into 32-bit colour. BMP, JPG, TGA and PNG decode through stb_image (with alpha to
// A8R8G8B8, else X8R8G8B8) and encode through stb_image_write; DDS is read and written here.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/D3D9/d3dDevice.h"
#include "Platform/D3D9/d3dImagePixels.h"

namespace D3D9 {

enum class ImageFileFormat : uint32_t { Bmp = 0, Jpg = 1, Tga = 2, Png = 3, Dds = 4 };

struct ImageInfo {
    uint32_t width = 0, height = 0, depth = 1, mipLevels = 1;
    Format format = Format::Unknown;
    ResourceType resourceType = ResourceType::Texture;  // CubeTexture for a DDS cube map
    ImageFileFormat fileFormat = ImageFileFormat::Bmp;
};

// Size, levels and format of a file in memory, without decoding its pixels. InvalidData for a file
// of no known format, a damaged one, or one above the size limits.
Result GetImageInfoFromMemory(const void* data, uint32_t size, ImageInfo& out);
// The file's pixels: DDS as stored (every face and level), the others as one level.
Result LoadImageFromMemory(const void* data, uint32_t size, ImageData& out);
// Level 0 of face 0 as a file (DDS: the whole image). InvalidCall for an unknown file format.
Result SaveImageToMemory(const ImageData& image, ImageFileFormat format, std::vector<uint8_t>& out);

// The image in another format, size and level count (0: the full chain), each level made from the
// one above with the box filter. InvalidCall for a format the helpers cannot write.
Result ConvertImage(const ImageData& source, Format format, uint32_t width, uint32_t height, uint32_t levels,
                    ImageData& out);
// Remakes the levels below from of every face with the box filter (DXT: decoded, filtered and
// compressed again).
Result FilterImageLevels(ImageData& image, uint32_t from);

// Textures from files in memory. A size of 0 and Format::Unknown take the file's; levels 0 makes
// the full chain, kLevelsFromFile keeps the file's count. Cube textures come from DDS cube files.
constexpr uint32_t kLevelsFromFile = 0xFFFFFFFF;
Result CreateTextureFromFileInMemory(IDevice* device, const void* data, uint32_t size, uint32_t width,
                                     uint32_t height, uint32_t levels, uint32_t usage, Format format, Pool pool,
                                     ITexture*& out, ImageInfo* info = nullptr);
Result CreateCubeTextureFromFileInMemory(IDevice* device, const void* data, uint32_t size, uint32_t levels,
                                         uint32_t usage, Format format, Pool pool, ICubeTexture*& out);
// Fills the levels below from of a texture with the box filter.
Result FilterTexture(IBaseTexture* texture, uint32_t from);

// Saving. A surface the device will not lock (a render target) is read through an off-screen copy,
// which needs the device.
Result SaveSurfaceToFileInMemory(IDevice* device, std::vector<uint8_t>& out, ImageFileFormat format, ISurface* surface);
Result SaveSurfaceToFile(IDevice* device, const char* path, ImageFileFormat format, ISurface* surface);
Result SaveTextureToFile(IDevice* device, const char* path, ImageFileFormat format, IBaseTexture* texture);
// Copies source into dest (of A8R8G8B8 or X8R8G8B8) converting its format, box-filtered when the
// sizes differ.
Result LoadSurfaceFromSurface(IDevice* device, ISurface* dest, ISurface* source);

}  // namespace D3D9
