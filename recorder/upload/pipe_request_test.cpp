/*
 * Checks the fixed layout of requests and replies by comparing the accessors with the raw bytes
 * behind Data(), so that a wrong offset or a leftover byte shows even where a getter agrees with
 * its setter. Fields are filled twice or cleared on purpose, to prove that nothing of an earlier
 * value survives. No pipe is opened.
 */
#include "recorder/upload/pipe_request.h"

#include "recorder/upload/upload_test_support.h"

#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <cstring>

using RecorderUploadTest::LogCapture;

namespace {

// Joins each byte pair low byte first, so 0x41 0x00 gives "A". It covers the whole field without
// stopping at a zero, so that the caller can check the tail as well.
std::u16string NameUnits(const PipeRequest& request)
{
    std::u16string units;
    for (std::size_t i = 0; i < PipeRequest::kNameBytes / 2; ++i)
        units.push_back(static_cast<char16_t>(request.Data()[2 * i] | (request.Data()[2 * i + 1] << 8)));
    return units;
}

} // namespace

TEST(PipeRequest, StartsEmptyAndZeroFilled)
{
    PipeRequest request;
    for (std::size_t i = 0; i < PipeRequest::kSize; ++i)
        ASSERT_EQ(request.Data()[i], 0) << i;
    // The limits tested below add up to this: 39 units and a zero take 80 bytes, 102399 payload
    // bytes and a zero take 102400.
    EXPECT_EQ(PipeRequest::kSize, 102480u);
    EXPECT_EQ(PipeReply::kSize, 204800u);
}

TEST(PipeRequest, TaskNameTakesAtMost39UnitsAndAZero)
{
    struct Case {
        CString name;
        CString expected;
    } cases[] = {
        {L"IsUploaderAlive", L"IsUploaderAlive"},
        {L"DelUploadingAndProcessingPresentations", L"DelUploadingAndProcessingPresentations"},
        {CString(L'x', 39), CString(L'x', 39)},
        {CString(L'y', 45), CString(L'y', 39)},
        // A character outside the BMP is never cut in half.
        {CString(L'z', 38) + L"\U0001F600", CString(L'z', 38)},
        {L"Caf\u00e9", L"Caf\u00e9"},
    };
    for (const Case& c : cases) {
        PipeRequest request;
        // Fills the field first, so that remains of this name would show behind a shorter one.
        request.SetTaskName(L"a previous, longer name that fills the field");
        request.SetTaskName(c.name);
        EXPECT_EQ(request.GetTaskName(), c.expected) << Win32::ToUtf8(c.name);
        const std::u16string units = NameUnits(request);
        const std::u16string expected = Win32::ToUtf16(c.expected);
        EXPECT_EQ(units.substr(0, expected.size()), expected);
        for (std::size_t i = expected.size(); i < units.size(); ++i)
            EXPECT_EQ(units[i], 0) << i;
    }
}

TEST(PipeRequest, PayloadIsUtf8AndRefusedWhenItDoesNotFitWithItsZero)
{
    struct Case {
        const char* what;
        CString text;
        bool fits;
    } cases[] = {
        {"small", L"<a>\u00e9</a>", true},
        {"102399 bytes", CString(L'a', 102399), true},
        {"102400 bytes", CString(L'a', 102400), false},
        // 34134 characters, 102402 bytes in UTF-8.
        {"fewer units than bytes", CString(L'\u20ac', 34134), false},
    };
    for (const Case& c : cases) {
        LogCapture log;
        PipeRequest request;
        // A refused text must also remove this payload, not leave it to be sent in its place.
        request.SetXml(L"previous payload");
        EXPECT_EQ(request.SetXml(c.text), c.fits) << c.what;
        const std::string utf8 = Win32::ToUtf8(c.text);
        const char* payload = reinterpret_cast<const char*>(request.Data() + PipeRequest::kNameBytes);
        if (c.fits) {
            EXPECT_EQ(request.GetPayloadLength(), utf8.size()) << c.what;
            EXPECT_EQ(std::memcmp(payload, utf8.data(), utf8.size()), 0) << c.what;
            EXPECT_FALSE(log.Contains("too large")) << c.what;
        } else {
            EXPECT_EQ(request.GetPayloadLength(), 0u) << c.what;
            EXPECT_TRUE(log.Contains(
                "PipeRequest ERROR SetXml(): Xml from the Recorder to the Uploader is too large for the pipe."))
                << c.what << log.Text();
        }
        // After a refusal the length is 0, so this covers the whole payload field; otherwise it
        // starts at the terminating zero.
        for (std::size_t i = request.GetPayloadLength(); i < PipeRequest::kPayloadBytes; ++i)
            ASSERT_EQ(payload[i], 0) << c.what << " at " << i;
    }
}

TEST(PipeReply, TextEndsAtTheFirstZeroAndNeverPassesTheLimit)
{
    PipeReply reply;
    EXPECT_EQ(reply.GetText(), L"");

    const std::string bytes = Win32::ToUtf16LeBytes(CString(L"Alive \U0001F600"));
    // No zero is copied; the text ends because the rest of the reply is still zero.
    std::memcpy(reply.Data(), bytes.data(), bytes.size());
    EXPECT_EQ(reply.GetText(), L"Alive \U0001F600");

    // A block without a zero: the first 102399 units only.
    for (std::size_t i = 0; i < PipeReply::kSize; i += 2) {
        // Low byte first, so each pair is one unit "a" and none of the 102400 units ends the text.
        reply.Data()[i] = 'a';
        reply.Data()[i + 1] = 0;
    }
    EXPECT_EQ(reply.GetText().GetLength(), PipeReply::kMaxChars);

    reply.Clear();
    EXPECT_EQ(reply.GetText(), L"");
}

TEST(PipeRequest, NameOfTheUploadersPipe)
{
    EXPECT_EQ(GetUploaderPipeName(), L"\\\\.\\pipe\\OvantaPortavo");
}
