#pragma once
// The batch dialog's tests: the real media-information provider, the usage
// events the analytics stand-in records, and media made by ffmpeg.

#include "foundation/presentation/media_file_info.h"
#include "foundation/util/usage_data.h"
#include "platform/gdi/gdiplus/gdiplus_test_support.h"
#include "platform/outside/tallybird/tallybird.h"
#include "testing/temp_root.h"
#include "timeline/mediainfo/media_file_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace RecorderUploadTest {

class BatchMediaTest : public GdiplusTest::Started {
protected:
    void SetUp() override
    {
        GdiplusTest::Started::SetUp();
        // The call hands back the provider it replaces, which TearDown needs to restore the
        // setting for later tests.
        previousProvider = SetMediaFileInfoProvider(&GetMediaFileInfo);
        // Emptied before tracking starts, so that calls left by an earlier test are not counted in
        // this one.
        Tallybird::Reset();
        OvantaUsageData::GetInstance().SetEnabled(true);
        auto usage = OvantaUsageData::GetInstance().GetImpl();
        usage->CreateConfig(L"https://analytics.test/", L"Recorder", L"1", L"1");
        usage->Start();
        sources = Vorlane::Testing::CurrentRoot() / "sources";
        std::filesystem::create_directories(sources);
    }
    void TearDown() override
    {
        OvantaUsageData::GetInstance().SetEnabled(false);
        Tallybird::Reset();
        SetMediaFileInfoProvider(previousProvider);
        GdiplusTest::Started::TearDown();
    }

    // sources/name made by ffmpeg from a 160 x 120 test pattern; options: the encoder's.
    std::filesystem::path Generate(const std::string& name, const std::string& options)
    {
        const std::filesystem::path path = sources / name;
        const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=10 " +
                                    options + " '" + path.string() + "'";
        // An EXPECT lets the path still be returned when ffmpeg fails; the test then goes on with
        // the failure recorded.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return path;
    }

    // The values of each "Media imported count" event, in order.
    static std::vector<std::string> ImportCounts()
    {
        std::vector<std::string> counts;
        const std::string key = "\"Media imported count\", ";
        for (const Tallybird::Call& call : Tallybird::Calls()) {
            const std::string line = call.Line();
            const auto at = line.find(key);
            if (at != std::string::npos) {
                const auto start = at + key.size();
                // From the text after the key, "7, ..." gives "7". Without a further comma the
                // find returns npos and substr takes the rest of the line.
                counts.push_back(line.substr(start, line.find(',', start) - start));
            }
        }
        return counts;
    }

    MediaFileInfoProvider previousProvider = nullptr;
    std::filesystem::path sources;
};

} // namespace RecorderUploadTest
