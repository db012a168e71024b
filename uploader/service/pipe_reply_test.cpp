/*
 * Tests the reply's length limit, its appending and replacing, and the exact bytes of the message.
 * Characters outside the basic plane are used throughout, because they take two units and show
 * whether a cut or the byte order is wrong.
 */
#include "uploader/service/pipe_reply.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PipeReply, HoldsAtMost102399UnitsAndNeverSplitsASurrogatePair)
{
    const CString smile = L"\U0001F600"; // two UTF-16 units
    // Lengths are in UTF-16 units. 102397 units plus a pair fill the 102399 exactly, while 102398
    // plus a pair leave one unit unused.
    const struct {
        const char* name;
        CString text;
        std::size_t length;
        bool complete;
    } cases[] = {
        {"short", L"Alive", 5, true},
        {"exactly full", CString(L'a', 102399), 102399, true},
        {"one unit over", CString(L'a', 102400), 102399, false},
        {"pair ends at the last unit", CString(L'a', 102397) + smile, 102399, true},
        {"pair would straddle the end", CString(L'a', 102398) + smile, 102398, false},
        {"pairs only", CString(L'\U0001F600', 51200), 102398, false},
        {"stops at an embedded NUL", CString(L"ab\0cd", 5), 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PipeReply reply;
        EXPECT_EQ(reply.Append(c.text), c.complete);
        EXPECT_EQ(reply.Length(), c.length);
        // back() needs a text that is not empty.
        if (c.length > 0) {
            EXPECT_FALSE(reply.Units().back() >= 0xD800 && reply.Units().back() <= 0xDBFF);
        }
    }
}

TEST(PipeReply, AppendsToWhatItHoldsAndReplaceStartsOver)
{
    PipeReply reply;
    EXPECT_TRUE(reply.IsEmpty());
    reply.Append(L"Unknown task: ");
    reply.Append(L"GetRecordSettings");
    EXPECT_EQ(reply.Text(), CString(L"Unknown task: GetRecordSettings"));

    // The reply already holds 14 + 17 = 31 units, so only 102368 of these fit.
    reply.Append(CString(L'x', 102399));
    EXPECT_EQ(reply.Length(), 102399u);
    EXPECT_FALSE(reply.Append(L"more"));
    EXPECT_EQ(reply.Length(), 102399u);

    EXPECT_TRUE(reply.Replace(L"<rsp stat=\"ok\"/>"));
    EXPECT_EQ(reply.Text(), CString(L"<rsp stat=\"ok\"/>"));
    reply.Clear();
    EXPECT_TRUE(reply.IsEmpty());
}

TEST(PipeReply, MessageIsAlways204800BytesOfNulPaddedUtf16Le)
{
    PipeReply empty;
    EXPECT_EQ(empty.Message(), std::string(204800, '\0'));

    PipeReply reply;
    reply.Append(L"A\u00E9\U0001F600");
    const std::string message = reply.Message();
    ASSERT_EQ(message.size(), 204800u);
    // Low byte first: U+0041 gives 41 00, U+00E9 gives E9 00, and the pair D83D DE00 gives 3D D8
    // 00 DE.
    EXPECT_EQ(message.substr(0, 8), std::string("A\0\xE9\0\x3D\xD8\x00\xDE", 8));
    EXPECT_EQ(message.find_first_not_of('\0', 8), std::string::npos);

    PipeReply full;
    // 60000 pairs are 120000 units. The odd limit of 102399 cuts them to 51199 pairs, or 102398
    // units, which end at byte 204796.
    full.Append(CString(L'\U0001F600', 60000));
    const std::string fullMessage = full.Message();
    ASSERT_EQ(fullMessage.size(), 204800u);
    // The last unit stays the terminating NUL.
    EXPECT_EQ(fullMessage.substr(204796), std::string("\0\0\0\0", 4));
    EXPECT_EQ(fullMessage.substr(204792, 4), std::string("\x3D\xD8\x00\xDE", 4));
}

} // namespace
