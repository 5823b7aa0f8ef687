// Debug graphs: named rings of float samples that scripts push values into, each drawn in a
// window of the screen (one pixel per sample) over its value range, on a background and with its
// zero line. Filled on the logic thread, drawn on the device thread, under one lock.
#pragma once

#include <cstdint>
#include <vector>

#include "QAR/crStrID.h"

namespace ZQ {

struct DebugGraph {
    QAR::StrID name;
    std::vector<float> samples;  // quiet NaN: empty
    float minimum = -100, maximum = 100;
    int32_t writePos = 0;
    int32_t x = 0, y = 0, sampleCount = 0, height = 0;
    uint32_t colours[3] = {0x80282828u, 0xFFFF00FFu, 0x5A505050u};  // background, line, zero line
};

// False when the name exists. A new graph goes below the lowest one (same x, samples and height,
// 10 pixels between), the first at (50, 150) with 600 samples and height 150.
bool CreateDebugGraph(QAR::StrID name);
// A new sample count (or a graph without samples) reallocates the ring, empty and rewound; a count
// below 1 keeps no samples.
void SetDebugGraphWindow(QAR::StrID name, int32_t x, int32_t y, int32_t sampleCount, int32_t height);
// Ignored by a graph without samples.
void PushDebugGraphValue(QAR::StrID name, float value);
void SetDebugGraphRange(QAR::StrID name, float minimum, float maximum);
void SetDebugGraphColors(QAR::StrID name, uint32_t background, uint32_t line, uint32_t zeroLine);
// Frees the graph and lays the others out again top to bottom: each at y 150 or more, 10 below
// every graph above it whose columns it shares.
void DeleteDebugGraph(QAR::StrID name);
void DeleteAllDebugGraphs();
// Every graph empty and rewound.
void ResetDebugGraphs();
// A copy of the graph; false for an unknown name.
bool GetDebugGraph(QAR::StrID name, DebugGraph& out);
// Device thread: every graph through the immediate drawer.
void DrawDebugGraphs();

}  // namespace ZQ
