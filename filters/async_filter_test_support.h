/*
 * Builds what the file source's tests share: a freshly encoded clip, its bytes as the expected
 * content, and a filter with its IFileSourceFilter interface. SetUp makes these but does not load
 * the clip, so each test chooses when to load and can check the filter before that.
 */
#pragma once
// The fixture of the AVI file source's tests: a small AVI written by ffmpeg
// and a filter to load it.

#include "filters/async_filter.h"
#include "filters/filter_test_support.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace Velmora::Testing {

// A small AVI of motion JPEG video and PCM sound, written by ffmpeg.
inline std::filesystem::path MakeAvi()
{
    const std::filesystem::path path = Vorlane::Testing::CurrentRoot() / "clip.avi";
    // Two seconds of 16-bit sound at 8000 samples a second alone come to about 32,000 bytes, well
    // over the 1000 that SetUp demands. The quotes keep a path with spaces in one argument.
    const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc=size=96x64:rate=10 -f lavfi "
                                "-i sine=frequency=440:sample_rate=8000 -t 2 -c:v mjpeg -c:a pcm_s16le '" +
                                path.string() + "'";
    // ASSERT needs a void function, so a failed command is recorded here and the path is still
    // returned.
    EXPECT_EQ(std::system(command.c_str()), 0);
    return path;
}

inline std::vector<BYTE> Bytes(const std::filesystem::path& path)
{
    const std::string text = Vorlane::Testing::ReadFile(path);
    return std::vector<BYTE>(text.begin(), text.end());
}

inline IAsyncReader* Reader(CAsyncFilter* filter)
{
    // Stays null without a pin or the interface. Otherwise the caller owns a reference and must
    // release it.
    IAsyncReader* reader = nullptr;
    IPin* pin = static_cast<IPin*>(filter->GetPin(0));
    EXPECT_NE(pin, nullptr);
    if (pin)
        pin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader));
    return reader;
}

class AsyncFilterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = MakeAvi();
        bytes = Bytes(path);
        ASSERT_GT(bytes.size(), 1000u);
        ASSERT_EQ(filter.Filter()->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&file)), S_OK);
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp stopped early, and then file may still be null.
        if (file)
            file->Release();
    }
    HRESULT Load() { return file->Load(path.wstring().c_str(), nullptr); }

    std::filesystem::path path;
    std::vector<BYTE> bytes;
    Created<CAsyncFilter> filter;
    IFileSourceFilter* file = nullptr;
};

} // namespace Velmora::Testing
