// The scene parameters every realm owns: the look and sound of its world (fog, far distance, sun
// and sky colours, sun position, post-processing strengths, sky-box and cube-map names, reverb),
// each a value or colour moving over the session clock. Saved with the realm under 'sprm'.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "QAR/crPersist.h"
#include "QAR/crSpline.h"

namespace ZQ {

class SceneParams final : public QAR::IPersistent {
public:
    static constexpr uint32_t kClassID = QAR::FourCC("sprm");
    static constexpr int kValueCount = 41;
    static constexpr int kColorCount = 8;
    static constexpr int kReverbCount = 15;

    // The blank record a saved realm is read into: values and reverb 0, colours opaque white.
    SceneParams();
    // The record of a realm built from its folder: the blank record with the new-map defaults.
    static SceneParams* NewMap();

    // The fields in their saved order, which is not the record's; reading drops a pending
    // cube-map change, so a loaded name is not applied again.
    QAR::ErrorCat Persist(QAR::IPersistStream* stream) override;
    uint32_t GetClassID() override { return kClassID; }

    // Held by whoever reads or writes several fields as one (the script setters, the frame's
    // parameter application, post-processing); saving and loading run without it.
    std::recursive_mutex& Lock() { return m_lock; }

    QAR::InterpolatedValue values[kValueCount];  // V0..V40
    QAR::InterpolatedColor colors[kColorCount];  // C0..C7
    std::string skybox;
    std::string cubemap;
    int32_t cubemapDueTime = -1;                  // session milliseconds; -1 when no change is pending
    QAR::InterpolatedValue reverb[kReverbCount];  // R0..R14: "DryLevel" .. "LFReference"

private:
    std::recursive_mutex m_lock;
};

}  // namespace ZQ
