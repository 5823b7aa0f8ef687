/*
 * Checks that a named lock has one holder at a time, even between two objects in one process, and
 * where its file is put. Each test first makes its own UserFolders, under which the lock files are
 * then looked for.
 */
#include "Platform/Sys/sysInstance.h"

#include <gtest/gtest.h>

#include "support/UserFolders.h"

TEST(InstanceLock, SecondHolderIsRefusedUntilTheFirstLetsGo) {
    TestSupport::UserFolders folders;
    Sys::InstanceLock first, second;
    ASSERT_TRUE(first.Acquire("Solvara3Mutex"));
    EXPECT_TRUE(folders.Dir().Exists("runtime/solvara3/Solvara3Mutex.lock"));
    EXPECT_FALSE(second.Acquire("Solvara3Mutex"));
    EXPECT_FALSE(second.Held());
    // The refused holder can tell a user who has the lock and where.
    EXPECT_TRUE(second.HeldElsewhere());
    EXPECT_EQ(second.Path(), folders.Dir() / "runtime/solvara3/Solvara3Mutex.lock");
    Sys::InstanceLock other;
    EXPECT_TRUE(other.Acquire("OtherMutex"));  // a different name is a different lock
    first.Release();
    EXPECT_TRUE(second.Acquire("Solvara3Mutex"));
}

TEST(InstanceLock, FallsBackToTheCacheFolderAndRefusesOddNames) {
    TestSupport::UserFolders folders;
    unsetenv("XDG_RUNTIME_DIR");
    Sys::InstanceLock lock;
    ASSERT_TRUE(lock.Acquire("a/../b"));
    // Each slash becomes an underscore while the dots stay, so the name remains one file inside
    // the folder and cannot climb out of it.
    EXPECT_TRUE(folders.Dir().Exists("cache/solvara3/a_.._b.lock"));
    Sys::InstanceLock empty;
    EXPECT_FALSE(empty.Acquire(""));
    EXPECT_FALSE(empty.Acquire(nullptr));
}
