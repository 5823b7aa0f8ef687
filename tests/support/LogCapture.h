// A log of the test's own in a temporary folder, read back as text once the test is done with it,
// and a log category switched for a scope.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "QAR/crDebug.h"
#include "support/TempDir.h"

namespace TestSupport {

class LogCapture {
public:
    LogCapture() { EXPECT_TRUE(QAR::InitDebug((m_dir / "logs").c_str(), "", "")); }
    ~LogCapture() {
        if (m_open) QAR::Debug::Done();
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Closes the log and returns what it holds.
    std::string Text() {
        const std::string path = QAR::GetLogFilePath();
        QAR::Debug::Done();
        m_open = false;
        return m_dir.Read("logs/" + path.substr(path.find_last_of('/') + 1));
    }

private:
    TempDir m_dir;
    bool m_open = true;
};

// Switches a log category for the scope.
class CategoryScope {
public:
    CategoryScope(QAR::DebugCategory& cat, bool on) : m_cat(cat), m_old(cat.IsEnabled()) { cat.SetEnabled(on); }
    ~CategoryScope() { m_cat.SetEnabled(m_old); }
    CategoryScope(const CategoryScope&) = delete;
    CategoryScope& operator=(const CategoryScope&) = delete;

private:
    QAR::DebugCategory& m_cat;
    bool m_old;
};

}  // namespace TestSupport
