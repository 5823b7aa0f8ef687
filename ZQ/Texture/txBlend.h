// Blend images and synthesized textures: scripts stack RGBA TGA images and run-length DXT5 images
// ("rledxt5") into a DXT5 texture made at run time. Blend images are plain memory handled on the
// calling thread; creating, destroying and blending synthesized textures is queued for the device
// thread's frame set-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Platform/D3D9/d3dImagePixels.h"
#include "QAR/crError.h"
#include "ZQ/Texture/txTexture_ll.h"

namespace ZQ {

extern const QAR::ErrorCat kBlendImageError;  // "BlendImage error"

// The header of an rledxt5 file: magic 0x52445835, version 0, width and height (multiples of 4).
constexpr uint32_t kRleDxt5Magic = 0x52445835;
constexpr size_t kRleDxt5HeaderSize = 16;

// Checks a whole rledxt5 file: a valid header with a non-zero size of multiples of 4, and every
// block row's runs ending exactly at the row with their literal blocks inside the file. The size on
// success, else false.
bool ValidateRleDxt5(const uint8_t* data, size_t size, int32_t& width, int32_t& height);

// A block row of a file ValidateRleDxt5 took, read from pos: its blocks (empty ones zero) and empty
// flags. The position of the next row.
size_t DecodeRleDxt5Row(const uint8_t* data, size_t pos, uint32_t blocksPerRow, uint8_t* blocks, uint8_t* empty);

// A TGA file in memory as a blend image takes it: sides multiples of 4, B, G, R, A pixels.
bool DecodeBlendTGA(const uint8_t* data, size_t size, int32_t& width, int32_t& height, std::vector<uint8_t>& bgra);

// Loads base + "tga" (an RGBA TGA whose sides are multiples of 4), else base + "rledxt5", where base
// is the name up to its last '.'. The new handle (never reused), or -1.
int32_t CreateBlendImage(const char* name);
struct BlendImageSize {
    int32_t width = 0, height = 0, levels = 0x7FFFFFFF;
};
// (0, 0) for an unknown handle.
BlendImageSize GetBlendImageSize(int32_t handle);
// An image still named by a queued blend stays alive until that blend ran.
void DestroyBlendImage(int32_t handle);
void DestroyAllBlendImages();

// The colour fit of a quality: up to 50 range, 51 to 80 cluster, above iterative cluster.
D3D9::DxtFit BlendFit(int32_t quality);

// A new ":synth_%d" texture of that size, format and levels (full chain with mipmaps, else one),
// made at the next ProcessSynthQueue.
TextureId CreateSynthTexture(int32_t width, int32_t height, D3D9::Format format, bool mipmaps);
void DestroySynthTexture(TextureId id);
// Queues a blend of the images (bottom first) into the texture.
void BlendIntoSynthTexture(TextureId id, int32_t quality, const std::vector<int32_t>& handles);
// Device thread, frame set-up: the queued commands in order.
void ProcessSynthQueue();

// Blends the images, bottom first, into the id's own DXT5 device texture of the images' size.
// Null, or kBlendImageError with the detail in the thread's error slot.
QAR::ErrorCat BlendImages(TextureId id, int32_t quality, const std::vector<int32_t>& handles);

}  // namespace ZQ
