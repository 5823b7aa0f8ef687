// Scene parameters: the new map's values, the saved order read back whole, and damaged streams.
#include "ZQ/Scene/reSceneParams.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/PersistStreams.h"

namespace ZQ {
namespace {

TEST(SceneParams, ANewMapHasItsDefaultsAndABlankRecordIsWhite) {
    std::unique_ptr<SceneParams> params(SceneParams::NewMap());
    const struct {
        int index;
        int32_t value;
    } values[] = {{0, 50},    {1, 200},   {2, 50}, {3, 200},  {4, 50000}, {5, 50}, {6, 0},
                  {7, 70000}, {9, 70000}, {10, 0}, {11, 100}, {12, 50}, {13, 0}, {40, 0}};
    for (const auto& v : values)
        EXPECT_EQ(QAR::RemapClamped(params->values[v.index], 12345), v.value) << "V" << v.index;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(QAR::PackColorFromCurves(0, params->colors[i], false), 0xFFFFFFFFu) << i;
    EXPECT_EQ(QAR::PackColorFromCurves(0, params->colors[6], false), 0u);
    EXPECT_EQ(QAR::PackColorFromCurves(0, params->colors[7], false), 0u);
    EXPECT_EQ(QAR::RemapClamped(params->reverb[1], 0), -10000);  // "Room"
    EXPECT_EQ(QAR::RemapClamped(params->reverb[12], 0), 5000);   // "HFReference"
    EXPECT_EQ(QAR::RemapClamped(params->reverb[14], 0), 250);    // "LFReference"
    EXPECT_EQ(params->cubemapDueTime, -1);

    const SceneParams blank;
    EXPECT_EQ(QAR::RemapClamped(blank.values[4], 0), 0);
    EXPECT_EQ(QAR::PackColorFromCurves(0, blank.colors[7], false), 0xFFFFFFFFu);
    EXPECT_EQ(QAR::RemapClamped(blank.reverb[1], 0), 0);
}

// Every field a distinct number, so a field read into another's place shows.
void Number(SceneParams& params) {
    int32_t n = 1;
    auto fill = [&n](QAR::InterpolatedValue& v) { v = {n, n + 1, n + 2, n + 3}, n += 4; };
    for (auto& v : params.values) fill(v);
    for (auto& c : params.colors) fill(c.red), fill(c.green), fill(c.blue), fill(c.alpha);
    for (auto& v : params.reverb) fill(v);
    params.skybox = "Sky/evening";
    params.cubemap = "Cube/storm";
    params.cubemapDueTime = 9000;
}

void ExpectSame(const QAR::InterpolatedValue& a, const QAR::InterpolatedValue& b, const char* what, int i) {
    EXPECT_EQ(a.startValue, b.startValue) << what << i;
    EXPECT_EQ(a.targetValue, b.targetValue) << what << i;
    EXPECT_EQ(a.startTime, b.startTime) << what << i;
    EXPECT_EQ(a.endTime, b.endTime) << what << i;
}

std::string Written(SceneParams& params) {
    return TestSupport::WritePersisted([&](QAR::IPersistStream* s) { ASSERT_EQ(params.Persist(s), nullptr); });
}

TEST(SceneParams, EveryFieldComesBackAndAPendingCubemapDoesNot) {
    SceneParams written;
    Number(written);
    const std::string bytes = Written(written);
    EXPECT_EQ(bytes.size(), size_t((41 + 8 * 4 + 15) * 16 + 4 + 11 + 4 + 10));

    SceneParams read;
    ASSERT_EQ(read.Persist(TestSupport::ReadPersisted(bytes).Get()), nullptr);
    for (int i = 0; i < SceneParams::kValueCount; ++i) ExpectSame(read.values[i], written.values[i], "V", i);
    for (int i = 0; i < SceneParams::kColorCount; ++i) {
        ExpectSame(read.colors[i].red, written.colors[i].red, "C", i);
        ExpectSame(read.colors[i].alpha, written.colors[i].alpha, "C", i);
    }
    for (int i = 0; i < SceneParams::kReverbCount; ++i) ExpectSame(read.reverb[i], written.reverb[i], "R", i);
    EXPECT_EQ(read.skybox, "Sky/evening");
    EXPECT_EQ(read.cubemap, "Cube/storm");
    EXPECT_EQ(read.cubemapDueTime, -1);  // a loaded name is not applied again

    // The saved order is not the record's: V17 follows V9, and V13 comes last.
    written.values[17] = {0x11111111, 0, 0, 0};
    written.values[13] = {0x13131313, 0, 0, 0};
    const std::string ordered = Written(written);
    EXPECT_EQ(ordered.substr(10 * 16, 4), std::string(4, '\x11'));
    EXPECT_EQ(ordered.substr(ordered.size() - 4 * 16, 4), std::string(4, '\x13'));
}

TEST(SceneParams, DamagedStreamsFailAtTheirField) {
    SceneParams written;
    Number(written);
    const std::string bytes = Written(written);
    // Cut inside V1's start value (the fifth int32): V0 is read, V1 keeps its blank value.
    SceneParams cut;
    EXPECT_NE(cut.Persist(TestSupport::ReadPersisted(bytes.substr(0, 18)).Get()), nullptr);
    ExpectSame(cut.values[0], written.values[0], "V", 0);
    EXPECT_EQ(cut.values[1].startValue, 0);
    EXPECT_EQ(cut.cubemapDueTime, -1);

    // A name claiming more than any file name is refused before anything is allocated.
    std::string huge = bytes;
    const size_t skybox = size_t((37 + 8 * 4) * 16);  // every value but V13..V16, every colour
    ASSERT_EQ(huge.substr(skybox, 4), std::string("\x0B\x00\x00\x00", 4));
    huge.replace(skybox, 4, std::string("\x00\x00\x00\x40", 4));
    SceneParams refused;
    EXPECT_EQ(refused.Persist(TestSupport::ReadPersisted(huge).Get()), QAR::Err::PersistError);
}

}  // namespace
}  // namespace ZQ
