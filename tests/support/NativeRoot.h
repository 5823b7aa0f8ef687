// A temporary folder of the machine as the root file system: a native file system over it, mounted
// at "" of a dispatcher (where savegames and user folders mount). The root that was set before
// comes back when the object goes, so cases can nest one inside a fixture's.
#pragma once

#include <gtest/gtest.h>

#include "QAR/fsNative.h"
#include "QAR/fsUnion.h"
#include "support/TempDir.h"

namespace TestSupport {

class ScopedNativeRoot {
public:
    ScopedNativeRoot() {
        QAR::GetRootFS(m_previous);
        EXPECT_EQ(QAR::CreateNativeFS(native, dir.Path().c_str()), nullptr);
        dispatch = QAR::CreateDispatchFS();
        EXPECT_EQ(dispatch->Mount(native.Get(), ""), nullptr);
        QAR::SetRootFS(QAR::RCPtr<QAR::IFileSystem>(dispatch.Get()));
    }
    ~ScopedNativeRoot() {
        if (m_previous) QAR::SetRootFS(m_previous);
        else QAR::ReleaseRootFS();
    }
    ScopedNativeRoot(const ScopedNativeRoot&) = delete;
    ScopedNativeRoot& operator=(const ScopedNativeRoot&) = delete;

    TempDir dir;
    QAR::RCPtr<QAR::IFileSystem> native;
    QAR::RCPtr<QAR::IDispatchFS> dispatch;  // the root: a test may mount more file systems on it

private:
    QAR::RCPtr<QAR::IFileSystem> m_previous;
};

}  // namespace TestSupport
