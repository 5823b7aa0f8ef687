// Screenshots of the back buffer: image files chosen by the name's ending, a JPEG written through
// the file system, a copy of the pixels in memory, and stills and movie frames accumulated from
// many rendered frames, either as 32-bit sums on the CPU (upsampled by sub-pixel shifts, or
// averaged) or in a floating-point texture summed by "shaders/ZQ/ssprocess.fx". The state lives
// with the render device under its device lock; device work runs on the device thread, and calls
// from other threads only record what the frame set-up then carries out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Platform/D3D9/d3dDevice.h"
#include "Platform/D3D9/d3dImage.h"
#include "QAR/crError.h"

namespace ZQ {

class RenderDevice;

// The accumulation effect: pass 0 copies "Tex", pass 1 adds it, pass 2 scales it by "Factor".
extern const char kScreenshotEffectFile[];
// The render-target entry a CPU movie keeps while it runs.
extern const char kMovieTargetName[];
extern const char kScreenshotNameMessage[];
extern const char kInternalScreenshotFailed[];
extern const char kSaveSurfaceInMemoryFailed[];

// The part of a sourceWidth x sourceHeight image with the aspect of width x height, centred: rows
// are cut at top and bottom when the target is wider, else columns at both sides.
D3D9::Rect CentredCrop(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t width, uint32_t height);

// Copies the back buffer (render-target entry 0) into a system-memory surface: into dest when
// given, else into a new one (a counted reference for the caller). A width or height (0: the back
// buffer's), or a multisampled back buffer, goes through a scaled copy of the centred crop. Null,
// with the failing call logged, when a step fails. Device thread.
D3D9::ISurface* CaptureBackBuffer(D3D9::ISurface* dest, uint32_t width, uint32_t height);

// The back buffer, or a scaled copy (0: the back buffer's size), into the file: ".jpg" through
// InternalScreenshot, ".tga", ".png" and ".bmp" (any case) to the file's path on disk; any other
// name is refused with kScreenshotNameMessage. Device thread.
void SaveScreenshot(int32_t width, int32_t height, const char* name);
// A JPEG of the back buffer written through the file system, created or truncated.
QAR::ErrorCat InternalScreenshot(int32_t width, int32_t height, const char* name);
// The back buffer as B, G, R, A rows without padding, kept until the next copy or the device's end.
void ScreenshotToMemory();
// The kept copy; false when there is none.
bool GetCapturedScreenshot(std::vector<uint8_t>& pixels, uint32_t& width, uint32_t& height);

// Accumulated stills. zq.UseGPUScreenshotAccumulation chooses the GPU path (set) or the CPU one.
// A still is Begin, one sample per rendered frame (shifted by the sample's sub-pixel column and
// row), then one of the ends. Any thread; samples and GPU work belong to the device thread.
void BeginUpsampledScreenshot(int32_t factor);
void AddUpsampledScreenshotSample(int32_t column, int32_t row);
// CPU: count above 1 reduces the image to the back buffer's size, each pixel its block's sum
// divided by count; every value is then divided by divisor (below 1: 1) into a 24-bit TGA.
void EndUpsampledScreenshot(const char* name, int32_t count, int32_t divisor);
// The back buffer's size: CPU, each pixel its block's sum divided by divisor; GPU, the summed
// texture scaled by one over the samples taken. Off the device thread the GPU end is only recorded.
void EndAAMotionBlurScreenshot(const char* name, int32_t divisor);
// The resources of a movie, made (Begin) and released (End) on the device thread; other threads
// only ask for it.
void BeginAAMotionBlurMovie();
void EndAAMotionBlurMovie();
// GPU: a still is begun or holds samples; CPU: a sum buffer exists.
bool IsScreenshotBusy();

// The frame set-up's steps, in this order, on the device thread: the movie set-up, the recorded
// GPU end, the movie release, each when it was asked for. The release step also drops the capture
// surfaces of a CPU still that ended on another thread.
void ServeMovieSetup();
void ServeScreenshotFinish();
void ServeMovieRelease();

// The hot loop of a CPU sample: adds a width x height capture of B, G, R, A pixels (rows of pitch
// bytes) into three 32-bit sums (blue, green, red) per pixel of an image factor times as wide and
// high, pixel (x, y) into (x * factor + column, y * factor + row).
void AccumulateSample(uint32_t* sums, uint32_t factor, const uint8_t* bgra, size_t pitch, uint32_t width,
                      uint32_t height, uint32_t column, uint32_t row);
// Sums into B, G, R bytes of outWidth x outHeight: each pixel the sum of its block x block sums
// divided by blockDivisor, then by divisor, clamped to 255. sumWidth is the sums' row in pixels.
void ResolveSums(const uint32_t* sums, uint32_t sumWidth, uint32_t block, uint32_t outWidth, uint32_t outHeight,
                 uint32_t blockDivisor, uint32_t divisor, uint8_t* bgr);

// What a running screenshot holds, for tests and diagnostics (null: not made).
struct ScreenshotResources {
    D3D9::ITexture* accumulation = nullptr;
    D3D9::ITexture* copy = nullptr;
    D3D9::ISurface* readBack = nullptr;
    int32_t movieTarget = -1;
    uint32_t gpuSamples = 0;
    bool cpuBuffer = false;
};
ScreenshotResources GetScreenshotResources();

// The state is the device's, made on first use; the device's end releases it.
void ReleaseScreenshotState(RenderDevice& device);

}  // namespace ZQ
