// Copying UTF-8 text to and from the clipboard (SDL's dummy video driver keeps it in the process).
#include <gtest/gtest.h>

#include <string>

#include "VYK/App/appClipboard.h"

namespace {

TEST(Clipboard, KeepsUtf8TextAndEmptiesOnEmptyText) {
    const std::string text = "Insel \xC3\xA4\xC3\xB6\xC3\xBC \xE2\x9C\x93 \xF0\x9F\x8C\xB4 line\nnext";
    ASSERT_TRUE(VYK::CopyTextToClipboard(text.c_str()));
    const char* back = VYK::GetTextFromClipboard();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::string(back), text);

    // Copying an empty text empties the clipboard: nothing is read back.
    ASSERT_TRUE(VYK::CopyTextToClipboard(""));
    EXPECT_EQ(VYK::GetTextFromClipboard(), nullptr);
    ASSERT_TRUE(VYK::CopyTextToClipboard(nullptr));
    EXPECT_EQ(VYK::GetTextFromClipboard(), nullptr);
}

}  // namespace
