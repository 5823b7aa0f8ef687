#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "Platform/Bink/binkCodecs.h"

namespace {

// The real libraries fill every entry, and the ones the build's headers name are the ones found.
TEST(BinkCodecs, TheLibrariesTheHeadersNameFillEveryFunction) {
    std::string error;
    const Bink::CodecLibrary* av = Bink::Codecs(&error);
    ASSERT_NE(av, nullptr) << error;
    EXPECT_TRUE(Bink::CodecsLoaded());
    EXPECT_EQ(std::string(Bink::kCodecLibraryNames[4]), "libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR));
    int missing = 0;
#define BINK_CODEC_CHECK(name) missing += av->name == nullptr;
    BINK_CODEC_FUNCTIONS(BINK_CODEC_CHECK)
#undef BINK_CODEC_CHECK
    EXPECT_EQ(missing, 0);
    // The table's entries are the libraries' own functions.
    EXPECT_EQ(av->avcodec_find_decoder(AV_CODEC_ID_FFV1) != nullptr, true);
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    EXPECT_EQ(av->av_strerror(AVERROR(ENOENT), text, sizeof(text)), 0);
    EXPECT_STRNE(text, "");
}

// A library that is not there, or one without the functions, fails naming what is missing.
TEST(BinkCodecs, AMissingLibraryOrFunctionIsNamed) {
    Bink::CodecLibrary table;
    std::string error;
    const char* absent[] = {"libavutil.so.57-absent"};
    EXPECT_FALSE(Bink::LoadCodecLibrary(absent, 1, table, error));
    EXPECT_NE(error.find("cannot load libavutil.so.57-absent"), std::string::npos) << error;
    // The C library loads but holds none of the codec functions.
    const char* other[] = {"libm.so.6"};
    error.clear();
    EXPECT_FALSE(Bink::LoadCodecLibrary(other, 1, table, error));
    EXPECT_EQ(error, "the video libraries lack av_channel_layout_copy");
}

}  // namespace
