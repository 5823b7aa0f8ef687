// The particle-system files "*.par.xml": the element and attribute names, interned once and
// compared by id, and one reader per parameter form. A file is a root element holding one
// "my:behavior" element per behaviour, in running order, each holding its parameter elements;
// the manager turns it into a system (ManagerImpl::ParseFile).
#pragma once

#include <cstdint>
#include <string>

#include "QAR/crStrID.h"
#include "ZQ/Particles/parBehavior.h"

namespace ZQ::Particles {

// The 94 names of the format, interned in this order at start.
struct FileNames {
    QAR::StrID particleSystem, behavior, type, bins, targetBins, removeBins, addBins, enabled, pos, pos1,
        pos2, normal, direction, lodModifier, startSize, midSize, endSize, midSpos, x, y, z, min, max, center,
        radius, radiusInner, acceleration, maxVelocity, initialVelocity, velocity, rpm, friction, value,
        timeStart, timeStop, timePeriod, percentPeriod, partsPerSec, maxLiveCount, lifetime, size, alpha,
        texture, normalmap, shader, startColorMin, startColorMax, midColor, endColor, r, g, b, midPos,
        colorType, fadeInTime, fadeOutTime, fadeInAlpha, fadeOutAlpha, distance, resetNewFlag, startRpm,
        endRpm, startAngle, texFramesX, texFramesY, textureAnim, textureFps, emanateCopyPos,
        emanateCopyRot, emanateCopySize, emanateCopyVel, emanateCopyRotvel, emanateCopyColor,
        emanateCopyAlpha, midRpm, finalRpm, global, sprayAngle, segments, drawOrder, prevSpeedMul,
        gradSpeedMul, viewDependentOpacity, simulFps, depthWrite, alphaTestValue, softness,
        presimTimeSec, startSize2, midSize2, endSize2, midSpos2, nonSquareSize, gameTimeAnimated;
};
const FileNames& Names();
constexpr int kFileNameCount = 94;

// Each reader does nothing when the element has another name. A missing attribute reads as 0 (or
// no text); "," stands for the decimal point.
void ReadIntParam(const QAR::IXmlElement& e, const QAR::StrID& name, int32_t& out);
void ReadFloatParam(const QAR::IXmlElement& e, const QAR::StrID& name, float& out);
// True only for the integer value 1.
void ReadBoolParam(const QAR::IXmlElement& e, const QAR::StrID& name, bool& out);
// Seconds to milliseconds, truncated; -1 stays -1 (none).
void ReadTimeParam(const QAR::IXmlElement& e, const QAR::StrID& name, int32_t& out);
void ReadStringParam(const QAR::IXmlElement& e, const QAR::StrID& name, std::string& out);
void ReadBinsParam(const QAR::IXmlElement& e, const QAR::StrID& name, uint32_t& out);
void ReadVectorParam(const QAR::IXmlElement& e, const QAR::StrID& name, Vec3& out);
// "my:r", "my:g", "my:b", each taken modulo 256, under an alpha of 255.
void ReadColorParam(const QAR::IXmlElement& e, const QAR::StrID& name, uint32_t& out);
void ReadFloatRange(const QAR::IXmlElement& e, const QAR::StrID& name, float& min, float& max);
void ReadIntRange(const QAR::IXmlElement& e, const QAR::StrID& name, int32_t& min, int32_t& max);
// The emitter's "my:lifetime": two times in seconds.
void ReadLifetimeRange(const QAR::IXmlElement& e, int32_t& min, int32_t& max);
// Letters "a" to "i" (either case) set bits 0 to 8; other characters are ignored.
uint32_t ParseBinMask(const char* text);

// A system's name in the manager: the path without ".par.xml", lower-cased, interned.
QAR::StrID TemplateKey(const std::string& path);
// Whether the file's own name begins with "rain" (any case).
bool IsRainPath(const std::string& path);

}  // namespace ZQ::Particles
