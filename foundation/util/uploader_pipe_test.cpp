/*
 * Pins down the byte layout of the two fixed-size pipe messages and how text that does not fit is
 * handled. A request is an 80-byte UTF-16LE task name followed by a 102400-byte UTF-8 payload; a
 * reply is 204800 bytes of UTF-16LE. The tests fill an object, take its bytes with Message(),
 * check the text and the zero padding, and feed the bytes to FromMessage() as the receiving side
 * would. Limits are probed one unit below, at and above the edge, because a name or reply is
 * shortened while an oversized payload is refused whole.
 */
#include "foundation/util/uploader_pipe.h"

#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Decodes the whole name field, zeros included, straight from the bytes, so the test does not
// depend on FromMessage() to judge what Message() wrote. The message must hold at least the full
// name field.
std::u16string NameField(const std::string& message)
{
    std::u16string units;
    // Low byte first. The cast to unsigned char keeps a byte such as 0xE9 from being sign-extended
    // and spilling ones into the high byte.
    for (std::size_t i = 0; i < PipeRequest::kNameUnits; ++i)
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(message[2 * i]) |
                                              (static_cast<unsigned char>(message[2 * i + 1]) << 8)));
    return units;
}

TEST(PipeRequest, AnEmptyRequestIsAllZeros)
{
    EXPECT_EQ(PipeRequest::kMessageBytes, 102480u);
    EXPECT_EQ(PipeReply::kMessageBytes, 204800u);
    EXPECT_EQ(PipeRequest().Message(), std::string(PipeRequest::kMessageBytes, '\0'));
}

// The limit counts UTF-16 units, not characters: 37 letters plus a surrogate pair make 39 and fit,
// while 38 plus a pair make 40, so the whole pair is dropped and 38 remain.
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
        {CString(L'z', 37) + L"\U0001F600", CString(L'z', 37) + L"\U0001F600"},
        {L"Caf\u00e9", L"Caf\u00e9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Win32::ToUtf8(c.name));
        PipeRequest request;
        // Fills the field to its limit first, so that leftovers of the old name would show up
        // behind a shorter new one.
        request.SetTaskName(L"a previous, longer name that fills the field");
        request.SetTaskName(c.name);
        EXPECT_EQ(request.TaskName(), c.expected);
        const std::u16string field = NameField(request.Message());
        const std::u16string expected = Win32::ToUtf16(c.expected);
        EXPECT_EQ(field.substr(0, expected.size()), expected);
        // Everything behind the name must be zero; for a 39-unit name that is just the last of the
        // 40 units.
        EXPECT_EQ(field.find_first_not_of(u'\0', expected.size()), std::u16string::npos);
        // What the server reads back.
        const std::string message = request.Message();
        EXPECT_EQ(PipeRequest::FromMessage(message.data(), message.size()).TaskName(), c.expected);
    }
}

// The limit applies to the encoded size, and one byte is kept for the terminating zero: 102399
// bytes fit, 102400 do not. The euro sign takes three bytes, so 34134 of them are too many
// although their unit count is far below the limit.
TEST(PipeRequest, PayloadIsUtf8AndRefusedWhenItDoesNotFitWithItsZero)
{
    struct Case {
        const char* what;
        CString text;
        bool fits;
    } cases[] = {
        {"small", L"<a>\u00e9 &amp; \U0001F600</a>", true},
        {"102399 bytes", CString(L'a', 102399), true},
        {"102400 bytes", CString(L'a', 102400), false},
        // 34134 characters, 102402 bytes in UTF-8.
        {"fewer units than bytes", CString(L'\u20ac', 34134), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PipeRequest request;
        // A refused text must also remove this earlier payload, which is why the expected length
        // after a refusal is 0 and not the old size.
        request.SetXml(L"previous payload");
        EXPECT_EQ(request.SetXml(c.text), c.fits);
        const std::string utf8 = Win32::ToUtf8(c.text);
        const std::string message = request.Message();
        const std::string field = message.substr(PipeRequest::kNameBytes);
        const std::size_t length = c.fits ? utf8.size() : 0;
        EXPECT_EQ(request.payload.size(), length);
        EXPECT_EQ(field.substr(0, length), utf8.substr(0, length));
        EXPECT_EQ(field.find_first_not_of('\0', length), std::string::npos);
        EXPECT_EQ(PipeRequest::FromMessage(message.data(), message.size()).PayloadText(),
                  c.fits ? c.text : CString());
    }
}

// FromMessage() must cope with any input length. Without a zero it takes the full 40 units and
// 102400 bytes, one more than the setters allow, and ignores what follows. A message cut at 83
// bytes has 80 for the name and 3 for the payload, "tea".
TEST(PipeRequest, EachFieldIsReadOnlyWithinItsBytes)
{
    const std::string full(PipeRequest::kMessageBytes, 'A');
    const struct {
        const char* what;
        std::string message;
        std::u16string name;
        std::size_t payloadBytes;
    } cases[] = {
        {"longer than a message", full + "BBBB", std::u16string(40, u'\x4141'), 102400},
        {"cut inside the payload", PipeRequest::MakeMessage(u"SetTeamId", "team").substr(0, 83), u"SetTeamId", 3},
        {"empty", std::string(), u"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PipeRequest request = PipeRequest::FromMessage(c.message.data(), c.message.size());
        EXPECT_EQ(request.taskName, c.name);
        EXPECT_EQ(request.payload.size(), c.payloadBytes);
    }
}

// The last of the 102400 units is reserved for the zero. With 102398 letters held, a pair would
// need units up to 102400, so it is left out whole and the length stays 102398. Append() then
// returns false but keeps what did fit.
TEST(PipeReply, HoldsAtMost102399UnitsAndNeverSplitsASurrogatePair)
{
    const CString smile = L"\U0001F600"; // two UTF-16 units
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
        {"stops at an embedded zero", CString(L"ab\0cd", 5), 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PipeReply reply;
        EXPECT_EQ(reply.Append(c.text), c.complete);
        EXPECT_EQ(reply.Length(), c.length);
        if (c.length > 0) {
            // A high surrogate at the end would mean that a pair had been cut in half.
            EXPECT_FALSE(reply.Units().back() >= 0xD800 && reply.Units().back() <= 0xDBFF);
        }
        // The message read back holds the same text.
        const std::string message = reply.Message();
        EXPECT_EQ(PipeReply::FromMessage(message.data(), message.size()).Units(), reply.Units());
    }
}

TEST(PipeReply, AppendsToWhatItHoldsAndReplaceStartsOver)
{
    PipeReply reply;
    EXPECT_TRUE(reply.IsEmpty());
    reply.Append(L"Unknown task: ");
    reply.Append(L"GetRecordSettings");
    EXPECT_EQ(reply.Text(), CString(L"Unknown task: GetRecordSettings"));

    // The reply already holds 31 units, so only 102368 of these fit and the length stops at the
    // limit.
    reply.Append(CString(L'x', 102399));
    EXPECT_EQ(reply.Length(), 102399u);
    EXPECT_FALSE(reply.Append(L"more"));
    EXPECT_EQ(reply.Length(), 102399u);

    EXPECT_TRUE(reply.Replace(L"<rsp stat=\"ok\"/>"));
    EXPECT_EQ(reply.Text(), CString(L"<rsp stat=\"ok\"/>"));
    reply.Clear();
    EXPECT_TRUE(reply.IsEmpty());
}

TEST(PipeReply, MessageIsAlways204800BytesOfZeroPaddedUtf16Le)
{
    PipeReply empty;
    EXPECT_EQ(empty.Message(), std::string(204800, '\0'));

    PipeReply reply;
    reply.Append(L"A\u00E9\U0001F600");
    const std::string message = reply.Message();
    ASSERT_EQ(message.size(), 204800u);
    // The length is passed explicitly because the literal contains zeros. The last four bytes are
    // the pair D83D DE00, each unit low byte first.
    EXPECT_EQ(message.substr(0, 8), std::string("A\0\xE9\0\x3D\xD8\x00\xDE", 8));
    EXPECT_EQ(message.find_first_not_of('\0', 8), std::string::npos);

    PipeReply full;
    // Only 51199 pairs fit, which is 102398 units or 204796 bytes. The next unit stays zero
    // because half a pair is not stored, and the terminator follows it, hence four zero bytes at
    // the end.
    full.Append(CString(L'\U0001F600', 60000));
    const std::string fullMessage = full.Message();
    ASSERT_EQ(fullMessage.size(), 204800u);
    // The last unit stays the terminating zero.
    EXPECT_EQ(fullMessage.substr(204796), std::string("\0\0\0\0", 4));
    EXPECT_EQ(fullMessage.substr(204792, 4), std::string("\x3D\xD8\x00\xDE", 4));
}

TEST(PipeReply, AReceivedMessageIsReadUpToItsFirstZeroOrTheLimit)
{
    std::string noZero;
    for (std::size_t i = 0; i < PipeReply::kMessageBytes; i += 2)
        noZero += std::string("a\0", 2);
    // In the first case "Alive " gives 6 units and the pair 2. Without any zero, reading still
    // stops at 102399 units, and a trailing odd byte is dropped since it makes no full unit.
    const struct {
        const char* what;
        std::string bytes;
        std::size_t units;
    } cases[] = {
        {"text then zeros", Win32::ToUtf16LeBytes(CString(L"Alive \U0001F600")) + std::string(10, '\0'), 8},
        {"no zero at all", noZero, 102399},
        {"longer than a message", noZero + "bb", 102399},
        {"odd last byte", std::string("A\0B", 3), 1},
        {"nothing", std::string(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PipeReply::FromMessage(c.bytes.data(), c.bytes.size()).Length(), c.units);
    }
}

TEST(UploaderPipe, NameOfTheUploadersPipe)
{
    EXPECT_EQ(GetUploaderPipeName(), L"\\\\.\\pipe\\OvantaPortavo");
}

} // namespace
