// Render hooks register while they live and are called in the order they were made; frame hooks
// leave the list when destroyed.
#include <gtest/gtest.h>

#include <vector>

#include "ZQ/Scene/reRenderHooks.h"

namespace {

class RecordingHook : public ZQ::IRenderHook {
public:
    RecordingHook(std::vector<int>& log, int id) : m_log(log), m_id(id) {}
    void OnRenderEvent(int32_t event) override { m_log.push_back(m_id * 100 + event); }

private:
    std::vector<int>& m_log;
    int m_id;
};

TEST(RenderHooks, HooksAreCalledInOrderWhileTheyLive) {
    std::vector<int> log;
    ZQ::RunRenderHooks(5);  // none registered: nothing happens
    {
        RecordingHook first(log, 1);
        {
            RecordingHook second(log, 2);
            ZQ::RunRenderHooks(ZQ::RenderEvent::FrameBegin);
            ZQ::RunRenderHooks(ZQ::RenderEvent::InterfaceDrawn);
        }
        ZQ::RunRenderHooks(ZQ::RenderEvent::PostProcessed);
    }
    ZQ::RunRenderHooks(ZQ::RenderEvent::PostProcessed);
    EXPECT_EQ(log, (std::vector<int>{100, 200, 109, 209, 108}));
}

class CountingFrameHooks : public ZQ::IFrameHooks {
public:
    void OnMainViewBegin() override { ++begins; }
    void OnMainViewEnd() override { ++ends; }
    int begins = 0, ends = 0;
};

TEST(FrameHooks, AListedHookIsCalledAndLeavesTheListWhenDestroyed) {
    const size_t before = ZQ::GetFrameHooksCount();
    ZQ::RunFrameHooksBegin();  // an empty list returns at once
    {
        CountingFrameHooks unlisted;  // never added: its destruction leaves the list alone
    }
    EXPECT_EQ(ZQ::GetFrameHooksCount(), before);
    {
        CountingFrameHooks hooks;
        ZQ::AddFrameHooks(&hooks);
        EXPECT_EQ(ZQ::GetFrameHooksCount(), before + 1);
        ZQ::RunFrameHooksBegin();
        ZQ::RunFrameHooksEnd();
        ZQ::RunFrameHooksEnd();
        EXPECT_EQ(hooks.begins, 1);
        EXPECT_EQ(hooks.ends, 2);
    }
    EXPECT_EQ(ZQ::GetFrameHooksCount(), before);
}

}  // namespace
