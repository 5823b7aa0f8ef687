// The particle-system files: parameter forms, behaviours in file order, partial templates on bad
// input with their messages, the rain rule and template keys, and the demo's own files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "BuildInfo.h"
#include "ParticleFixture.h"
#include "QAR/crDebug.h"
#include "ZQ/Particles/parFiles.h"
#include "support/LogCapture.h"

namespace ParticleTest {
namespace {

class ParticleFiles : public ManagerFixture {
protected:
    // The file parsed as if it lay at path; the caller owns the system.
    System* Parse(const std::string& xml, const char* path = "Particles/test.par.xml", bool* failed = nullptr) {
        return GetManager()->ParseBytes(xml.data(), uint32_t(xml.size()), path, failed);
    }
};

TEST_F(ParticleFiles, BinLettersSetTheirBitsAndNothingElse) {
    const struct {
        const char* text;
        uint32_t mask;
    } cases[] = {{"AcI", 0x105}, {"xyz", 0}, {"j", 0}, {"", 0}, {"abcdefghi", 0x1FF}};
    for (const auto& c : cases) {
        System* s = Parse(SystemXml(BehaviorXml("rename", Value("my:bins", c.text))));
        ASSERT_EQ(s->GetBehaviorCount(), 1) << c.text;
        EXPECT_EQ(s->GetBehavior(0)->bins, c.mask) << c.text;
        delete s;
    }
    EXPECT_EQ(ParseBinMask(nullptr), 0u);
}

TEST_F(ParticleFiles, TimesBecomeStepsAndMinusOneStaysNone) {
    System* s = Parse(SystemXml(EmitterXml("10", "2") +
                                   BehaviorXml("rename", Value("my:time-stop", "-1") + Value("my:time-start", "0,5")) +
                                   BehaviorXml("rename", Value("my:time-stop", "0.5") + Value("my:time-period", "2"))));
    ASSERT_EQ(s->GetBehaviorCount(), 3);
    EXPECT_EQ(s->GetRate(), 20);
    EXPECT_EQ(s->GetBehavior(1)->timeStop, -1);
    EXPECT_EQ(s->GetBehavior(1)->timeStart, 10);  // 500 ms, the comma as decimal point
    EXPECT_EQ(s->GetBehavior(2)->timeStop, 10);
    EXPECT_EQ(s->GetBehavior(2)->period, 40);
    auto* e = dynamic_cast<PlainEmitter*>(s->GetBehavior(0));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->lifetimeMin, 40);
    EXPECT_EQ(e->lifetimeMax, 40);
    delete s;
}

TEST_F(ParticleFiles, ColourComponentsWrapAndTheLastElementWins) {
    struct Colour : public QAR::IXmlReader {
        uint32_t colour = 0;
        QAR::ErrorCat OnElementStart(QAR::IXmlElement& e) override {
            ReadColorParam(e, Names().midColor, colour);
            return nullptr;
        }
        QAR::ErrorCat OnElementEnd(QAR::IXmlElement&) override { return nullptr; }
    } reader;
    const std::string xml = "<my:mid-color my:r=\"300\" my:g=\"1\" my:b=\"-1\"/>";
    QAR::RCPtr<QAR::IXmlParser> parser = QAR::CreateXmlParser();
    ASSERT_EQ(parser->ParseBytes(xml.data(), uint32_t(xml.size()), &reader), nullptr);
    EXPECT_EQ(reader.colour, 0xFF2C01FFu);  // red 300 mod 256 = 44

    System* s = Parse(SystemXml(EmitterXml("1", "1",
                                              "<my:pos my:x=\"1\" my:y=\"2\" my:z=\"3\"/>"
                                              "<my:pos my:x=\"4\" my:y=\"5\" my:z=\"6\"/>" +
                                                  Value("my:shader", "add") + Value("my:shader", "fancy") +
                                                  Value("my:draw-order", "99") + Range("my:alpha", "-5", "300"))));
    auto* e = dynamic_cast<PlainEmitter*>(s->GetBehavior(0));
    ASSERT_NE(e, nullptr);
    EXPECT_FLOAT_EQ(e->position.x, 4);
    EXPECT_FLOAT_EQ(e->position.z, 6);
    EXPECT_EQ(e->renderParams.blendMode, 1) << "an unknown mode keeps the one before";
    EXPECT_EQ(e->renderParams.drawOrder, 10);
    EXPECT_EQ(e->alphaMin, 0);
    EXPECT_EQ(e->alphaMax, 255);
    delete s;
}

TEST_F(ParticleFiles, ABehaviourWithoutParametersHasItsClassDefaults) {
    System* s = Parse(SystemXml(BehaviorXml("emitter", "") + BehaviorXml("rename", "")));
    ASSERT_EQ(s->GetBehaviorCount(), 2);
    auto* e = dynamic_cast<PlainEmitter*>(s->GetBehavior(0));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->maxLiveCount, 0);
    EXPECT_EQ(e->bins, kAllBins) << "no bins given: every bin";
    EXPECT_EQ(e->renderParams.simulFps, 20);
    EXPECT_EQ(e->renderParams.alphaTestValue, 10);
    EXPECT_EQ(s->GetBehavior(1)->timeStop, -1);
    delete s;
}

TEST_F(ParticleFiles, ARateOfZeroOrBelowTakesTheDefault) {
    ZQ::Vars::zq_DefaultParticleSimulFps.Set(0);
    System* s = Parse(SystemXml(EmitterXml("1", "1", Value("my:simul-fps", "-4"))));
    ZQ::Vars::zq_DefaultParticleSimulFps.Set(20);
    EXPECT_EQ(s->GetRate(), 1);
    delete s;
    System* none = Parse(SystemXml(BehaviorXml("rename", "")));
    EXPECT_EQ(none->GetRate(), 0) << "no emitter: no rate";
    EXPECT_EQ(none->GetActivity(), kFinished);
    delete none;
}

// Bad input stops the parse; the behaviours completed before it make the template, and verbose
// logging names the failure.
TEST_F(ParticleFiles, AnUnknownTypeOrASyntaxErrorKeepsTheBehavioursBeforeIt) {
    const struct {
        std::string xml;
        const char* message;
    } cases[] = {
        {SystemXml(EmitterXml("1", "1") + BehaviorXml("no-such-behaviour", "") + BehaviorXml("rename", "")),
         "Particles/bad.par.xml(0): Invalid behavior"},
        {"<my:particle-system>" + EmitterXml("1", "1") + "<my:behavior my:type=\"rename\"><oops></my:behavior>",
         "Error parsing xml file: Particles/bad.par.xml ("},
    };
    for (const auto& c : cases) {
        TestSupport::LogCapture log;
        QAR::SetVerboseOutput(true);
        bool failed = false;
        System* s = Parse(c.xml, "Particles/bad.par.xml", &failed);
        EXPECT_TRUE(failed);
        ASSERT_EQ(s->GetBehaviorCount(), 1) << c.message;
        EXPECT_STREQ(s->GetBehavior(0)->GetTypeName(), "emitter");
        delete s;
        EXPECT_NE(log.Text().find(c.message), std::string::npos) << c.message;
    }
}

size_t OccurrencesOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Behaviours past the eightieth are refused with one line for the file, however many there are.
TEST_F(ParticleFiles, RefusedBehavioursAreCountedInOneLinePerFile) {
    const struct {
        int behaviors;
        const char* line;
    } cases[] = {{81, "Particles/many.par.xml: 1 behaviors refused, a particle system holds at most 80"},
                 {200, "Particles/many.par.xml: 120 behaviors refused, a particle system holds at most 80"}};
    for (const auto& c : cases) {
        std::string behaviors;
        for (int i = 0; i < c.behaviors; ++i) behaviors += BehaviorXml(i % 2 ? "rename" : "emitter", "");
        TestSupport::LogCapture log;
        System* s = Parse(SystemXml(behaviors), "Particles/many.par.xml");
        EXPECT_EQ(s->GetBehaviorCount(), kMaxBehaviors);
        delete s;
        const std::string text = log.Text();
        EXPECT_EQ(OccurrencesOf(text, c.line), 1u) << text;
        EXPECT_EQ(OccurrencesOf(text, "refused"), 1u) << c.behaviors;
    }
}

// A file asking for absurd rates and counts is held to the limits, named once, and its instance
// steps within the limits: one update catches up at most five seconds of the clamped rate.
TEST_F(ParticleFiles, HugeRatesAndCountsAreClampedWithOneLineNamingTheFile) {
    const std::string huge = BehaviorXml(
        "emitter", Value("my:parts-per-sec", "5e7") + Value("my:max-live-count", "50000000") +
                       Value("my:simul-fps", "2000000000") + Range("my:lifetime", "0.05", "0.05"));
    TestSupport::LogCapture log;
    Load("Particles/Huge.par.xml", SystemXml(huge + huge));
    const std::string text = log.Text();
    EXPECT_EQ(OccurrencesOf(text, "Particles/Huge.par.xml: emitter values clamped to the limits (simul-fps 100, "
                            "max-live-count 16384, parts-per-sec 100000)"),
              1u)
        << text;
    System* s = Place("particles/huge");
    ASSERT_NE(s, nullptr);
    auto* e = dynamic_cast<PlainEmitter*>(s->GetBehavior(0));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->maxLiveCount, kMaxLiveCount);
    EXPECT_EQ(e->partsPerSecond, kMaxPartsPerSecond);
    ASSERT_EQ(s->GetRate(), kMaxSimulFps) << "an unclamped rate would not end the update below";
    // An hour of clock at once: five seconds of steps, then the gap is skipped (no time limit here,
    // so that a loaded machine cannot change the count). A small particle budget keeps each step
    // cheap; the emitters fill it.
    ZQ::Vars::zq_ParticleMemoryBudgetKb.Set(8);
    SetUpdateTimeLimit(1 << 30);
    Update(3600 * 1000, 3600 * 1000);
    SetUpdateTimeLimit(100);
    EXPECT_EQ(s->GetAge(), 5 * kMaxSimulFps);
    EXPECT_GT(s->GetParticleCount(), 0);
    EXPECT_LE(s->GetParticleCount(), 8 * 1024 / int(sizeof(Particle)));
    const int age = s->GetAge();
    Update(3600 * 1000 + 10, 3600 * 1000 + 10);  // the next step falls after the skipped gap
    EXPECT_EQ(s->GetAge(), age + 1);
    s->Release();
}

// Once an update has stepped for its time, the instances left skip their gap without a step; the
// limit at 0 makes every instance one of those.
TEST_F(ParticleFiles, AnUpdatePastItsTimeLimitSkipsTheGapsLeft) {
    Load("Particles/Smoke.par.xml", SystemXml(EmitterXml("10", "1")));
    System* a = Place("particles/smoke");
    System* b = Place("particles/smoke");
    ASSERT_TRUE(a && b);
    SetUpdateTimeLimit(0);
    Update(60 * 1000, 60 * 1000);
    SetUpdateTimeLimit(100);
    for (System* s : {a, b}) {
        EXPECT_EQ(s->GetAge(), 0);
        EXPECT_EQ(s->GetParticleCount(), 0);
    }
    Update(60 * 1000 + 50, 60 * 1000 + 50);  // 20 steps a second: the first step after the gap
    for (System* s : {a, b}) {
        EXPECT_EQ(s->GetAge(), 1);
        EXPECT_GT(s->GetParticleCount(), 0);
        s->Release();
    }
}

// Every live system draws on one budget of particle memory: once it is full, emitters bear nothing
// until particles die, and a deleted system gives its share back.
TEST_F(ParticleFiles, LiveSystemsShareTheParticleMemoryBudget) {
    ZQ::Vars::zq_ParticleMemoryBudgetKb.Set(2);
    const int64_t budget = 2048 / int64_t(sizeof(Particle));
    Load("Particles/Dense.par.xml", SystemXml(EmitterXml("2000", "10")));
    System* a = Place("particles/dense");
    System* b = Place("particles/dense");
    ASSERT_TRUE(a && b);
    for (int t = 50; t <= 500; t += 50) Update(t, t);
    EXPECT_EQ(int64_t(a->GetParticleCount()) + b->GetParticleCount(), budget);
    EXPECT_EQ(HeldParticleCount(), budget);
    a->Release();
    Update(550, 550);  // a is deleted at the start of the update; b takes up its share
    EXPECT_EQ(b->GetParticleCount(), budget);
    EXPECT_EQ(HeldParticleCount(), budget);
    b->Release();
    Update(600, 600);
    EXPECT_EQ(HeldParticleCount(), 0);
    ZQ::Vars::zq_ParticleMemoryBudgetKb.Set(16384);
}

// Files of honest values say nothing about limits.
TEST_F(ParticleFiles, ValuesAtTheLimitsAreKeptSilently) {
    TestSupport::LogCapture log;
    System* s = Parse(SystemXml(BehaviorXml(
        "emitter", Value("my:parts-per-sec", "100000") + Value("my:max-live-count", "16384") +
                       Value("my:simul-fps", "100") + Value("my:parts-per-sec", "nan"))));
    auto* e = dynamic_cast<PlainEmitter*>(s->GetBehavior(0));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->maxLiveCount, kMaxLiveCount);
    EXPECT_EQ(e->partsPerSecond, 0.0f);  // not a number counts as none
    EXPECT_EQ(s->GetRate(), kMaxSimulFps);
    delete s;
    const std::string text = log.Text();
    EXPECT_EQ(text.find("clamped"), std::string::npos) << text;
}

TEST_F(ParticleFiles, RainIsTheFileNameAndKeysAreLowerCasePathsWithoutTheEnding) {
    const struct {
        const char* path;
        bool rain;
    } cases[] = {{"Particles/RainHeavy.par.xml", true},
                 {"Particles/heavyrain.par.xml", false},
                 {"Particles/weather/rain.par.xml", true},
                 {"rain.par.xml", false}};
    for (const auto& c : cases) EXPECT_EQ(IsRainPath(c.path), c.rain) << c.path;
    EXPECT_EQ(TemplateKey("Particles/Prestige.par.xml"), QAR::StrID("particles/prestige"));

    Load("Particles/RainHeavy.par.xml", SystemXml(EmitterXml("1", "1")));
    System* s = CreateSystem("particles/rainheavy");
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->IsRain());
    s->Release();
}

// The demo's own particle files load as templates without a message.
TEST_F(ParticleFiles, TheDemoFolderLoadsThreeTemplatesSilently) {
    const std::filesystem::path demo = std::filesystem::path(ENGINE_SOURCE_DIR) / "data/demo/loose/Particles";
    ASSERT_TRUE(std::filesystem::exists(demo)) << demo;
    for (const auto& entry : std::filesystem::directory_iterator(demo)) {
        std::ifstream in(entry.path(), std::ios::binary);
        WriteFile("Particles/" + entry.path().filename().string(),
                  std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    TestSupport::LogCapture log;
    QAR::SetVerboseOutput(true);
    Shutdown();
    ParticleProgressiveLoad load;
    load.Begin();
    int steps = 0;
    while (!load.IsDone() && load.Step()) ++steps;
    EXPECT_EQ(steps, 4) << "one step lists, then one file per step";
    ASSERT_NE(GetManager(), nullptr);
    EXPECT_EQ(GetManager()->templates.size(), 3u);
    EXPECT_TRUE(HasSystem("particles/rainlight"));
    EXPECT_TRUE(HasSystem("particles/chimneysmoke"));
    EXPECT_TRUE(HasSystem("particles/campfire"));
    System* rain = CreateSystem("particles/rainlight");
    ASSERT_NE(rain, nullptr);
    EXPECT_TRUE(rain->IsRain());
    EXPECT_EQ(rain->GetActivity(), kActive);
    rain->Release();
    const std::string text = log.Text();
    EXPECT_EQ(text.find("Invalid behavior"), std::string::npos) << text;
    EXPECT_EQ(text.find("Error parsing xml file"), std::string::npos) << text;
    EXPECT_EQ(text.find("refused"), std::string::npos) << text;
}

TEST_F(ParticleFiles, AnEmptyFolderIsDoneAfterListing) {
    Shutdown();
    ParticleProgressiveLoad load;
    load.Begin();
    EXPECT_FALSE(load.IsDone());
    EXPECT_TRUE(load.Step());
    EXPECT_TRUE(load.IsDone());
    EXPECT_FALSE(HasSystem("particles/anything"));
    EXPECT_EQ(CreateSystem("particles/anything"), nullptr);
}

}  // namespace
}  // namespace ParticleTest
