// Scene parameters: the blank and new-map records and their saved order.
#include "ZQ/Scene/reSceneParams.h"

#include <initializer_list>

namespace ZQ {

namespace {

QAR::PersistClassRegistration<SceneParams> g_registerSceneParams;

// Longer names than this are no file names: the stream is damaged.
constexpr uint32_t kMaxNameLength = 4096;

void SetConstant(QAR::InterpolatedValue& value, int32_t constant) { value = {constant, constant, 0, 0}; }

void SetConstant(QAR::InterpolatedColor& color, int32_t red, int32_t green, int32_t blue, int32_t alpha) {
    SetConstant(color.red, red);
    SetConstant(color.green, green);
    SetConstant(color.blue, blue);
    SetConstant(color.alpha, alpha);
}

// Values first..last (inclusive) in index order.
QAR::ErrorCat PersistValues(QAR::IPersistStream* stream, QAR::InterpolatedValue* values, int first, int last) {
    for (int i = first; i <= last; ++i) QAR_CHECK(values[i].Persist(stream));
    return nullptr;
}

}  // namespace

SceneParams::SceneParams() {
    for (QAR::InterpolatedColor& color : colors) SetConstant(color, 255, 255, 255, 255);
}

SceneParams* SceneParams::NewMap() {
    auto* params = new SceneParams();
    // Fog 50..200 twice, far 50000 units, shadow darkness 50, sun and sun beams at pitch 70 degrees
    // (in thousandths), the two saved-only values 0 and 100, height-fog density 50. The far value is
    // in engine units (the view takes it x 0.01 as metres): 500 put the far plane 5 m from the eye,
    // so a new realm culled everything it shows; 50000 is 500 m.
    const struct {
        int index;
        int32_t value;
    } defaults[] = {{0, 50}, {1, 200},   {2, 50},    {3, 200},  {4, 50000},
                    {5, 50}, {7, 70000}, {9, 70000}, {11, 100}, {12, 50}};
    for (const auto& d : defaults) SetConstant(params->values[d.index], d.value);
    // The environment colours of a new map are black and clear.
    for (int i : {6, 7}) SetConstant(params->colors[i], 0, 0, 0, 0);
    const int32_t reverbDefaults[kReverbCount] = {0,      -10000, -10000, 0, 100,  10,     -10000, 0,
                                                  -10000, 0,      0,      0, 5000, -10000, 250};
    for (int i = 0; i < kReverbCount; ++i) SetConstant(params->reverb[i], reverbDefaults[i]);
    return params;
}

QAR::ErrorCat SceneParams::Persist(QAR::IPersistStream* stream) {
    QAR_CHECK(PersistValues(stream, values, 0, 9));
    QAR_CHECK(PersistValues(stream, values, 17, 20));
    QAR_CHECK(PersistValues(stream, values, 25, 36));
    QAR_CHECK(PersistValues(stream, values, 21, 24));
    QAR_CHECK(PersistValues(stream, values, 37, 40));
    for (int i : {0, 1, 2, 3, 4, 6, 7}) QAR_CHECK(colors[i].Persist(stream));
    QAR_CHECK(PersistValues(stream, values, 10, 12));
    QAR_CHECK(colors[5].Persist(stream));
    QAR_CHECK(QAR::PersistString(stream, skybox, kMaxNameLength, "scene parameter name"));
    QAR_CHECK(QAR::PersistString(stream, cubemap, kMaxNameLength, "scene parameter name"));
    QAR_CHECK(PersistValues(stream, reverb, 0, kReverbCount - 1));
    QAR_CHECK(PersistValues(stream, values, 13, 16));
    if (!stream->IsWriting()) cubemapDueTime = -1;
    return nullptr;
}

}  // namespace ZQ
