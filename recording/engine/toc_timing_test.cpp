// The table of contents' timing on scripted rings, and the entry's text.

#include "recording/engine/toc_timing.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

namespace {

// Rings of the measures given, frame i arriving at 1000 + 66 i ms.
TocRings Scripted(const std::vector<DWORD>& measures)
{
    // The ring is as long as the list, so index i holds measures[i] after the last push. A list
    // shorter than four would leave zeros in front, because Resize does not go below four.
    TocRings rings;
    EXPECT_TRUE(rings.Resize(static_cast<DWORD>(measures.size())));
    for (std::size_t i = 0; i < measures.size(); ++i)
        rings.Push(measures[i], static_cast<DWORD>(1000 + 66 * i));
    return rings;
}

// Runs EntryTime through its branches: first entry, transition, ring search with and without a
// limit, and the minimum distance from the previous entry. The rate is 15, so one frame interval
// is 66 ms in the expected times.
TEST(TocTiming, AnEntryStandsAtTheFrameAfterTheLargestJumpOrFallsBackByTheRules)
{
    // The largest rise is 2 to 950, from index 2 to 3, so the frame that counts arrived at 1000 +
    // 66 x 3 = 1198. The rise to 980 after it is only 30.
    const std::vector<DWORD> slideChange = {2, 3, 2, 950, 980, 10, 12, 3, 1, 0, 2, 3, 2, 1, 1};
    const struct {
        const char* name;
        std::vector<DWORD> measures;
        // This is the media length stored in the entry. Only a first entry or a transition uses
        // it; the ring search starts from the column named length instead.
        DWORD entryLength;
        bool transition;
        // A limit of 1131 is one below the length of frame 2 (1132), which rules out the rise to
        // 950. What remains is the rise from 2 to 3, at 1066, and because it is below 50 one
        // interval is added: 1132.
        DWORD written, previous, length, limit;
        // For the case after a previous entry at 980, the silent rings give 934 + 66 = 1000, which
        // is less than 980 + 66, so 1046 is expected.
        DWORD t;
    } cases[] = {
        {"the first entry at its own length", slideChange, 1234, false, 0, 0, 1900, 0, 1234},
        {"the first entry with a transition", slideChange, 1234, true, 0, 0, 1900, 0, 1300},
        {"a transition, whatever the rings say", slideChange, 1234, true, 3, 500, 1900, 0, 1300},
        {"the frame after the jump", slideChange, 1234, false, 1, 0, 1900, 0, 1000 + 66 * 3},
        {"the jump is past the limit", slideChange, 1234, false, 1, 0, 1900, 1000 + 66 * 2 - 1, 1000 + 66 + 66},
        {"only small jumps: the first largest one plus d", {5, 9, 13, 17, 21, 21, 20}, 0, false, 1, 0, 1500, 0,
         1000 + 66 + 66},
        {"no jump up: the current length plus d", {40, 30, 20, 10, 0, 0, 0}, 0, false, 1, 0, 1500, 0, 1566},
        {"a fall is no jump", {1000, 0, 0, 0, 0}, 0, false, 1, 0, 1500, 0, 1566},
        {"equal jumps: the first wins", {0, 500, 0, 500, 0}, 0, false, 1, 0, 1500, 0, 1066},
        {"one frame after the previous entry", {0, 0, 0, 0, 0}, 0, false, 1, 980, 934, 0, 1046},
        {"a transition kept one frame after the previous", slideChange, 1000, true, 2, 1100, 1900, 0, 1166},
        {"a previous entry long before changes nothing", slideChange, 1234, false, 1, 50, 1900, 0, 1198},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TocRings rings = Scripted(c.measures);
        PendingTocEntry entry;
        entry.mediaLength = c.entryLength;
        entry.transition = c.transition;
        EXPECT_EQ(rings.EntryTime(entry, c.written, c.previous, c.length, FrameIntervalMs(15), c.limit), c.t);
    }
}

TEST(TocTiming, TheFrameIntervalAndRateFollowTheCaptureRate)
{
    // 1000 / 15 is 66.67 and is cut, not rounded, to 66.
    EXPECT_EQ(FrameIntervalMs(15), 66u);
    EXPECT_EQ(FrameIntervalMs(30), 33u);
    EXPECT_EQ(FrameIntervalMs(1), 1000u);
    EXPECT_EQ(FrameIntervalMs(0), 1000u) << "an unknown rate counts as 1";
    // The unit scales the denominator: 900 per 60 and 54000 per 3600 both give 15. Fractions are
    // cut, so 7 / 2 gives 3, and a zero denominator gives 0 instead of a division by zero.
    const struct {
        DWORD num, den, unit, rate;
    } rates[] = {{15, 1, 1, 15}, {30000, 1001, 1, 29}, {900, 1, 60, 15}, {54000, 1, 3600, 15}, {15, 0, 1, 0}, {7, 2, 1, 3}};
    for (const auto& r : rates)
        EXPECT_EQ(WholeFramesPerSecond(r.num, r.den, r.unit), r.rate) << r.num << "/" << r.den << "/" << r.unit;
}

TEST(TocTiming, RingsKeepTheNewestFramesOldestFirstAndUseUpOnlyWhatTheyHold)
{
    TocRings rings;
    ASSERT_TRUE(rings.Resize(2));
    EXPECT_EQ(rings.Size(), 4u) << "at least four frames";
    // Six frames go into four places, so the pairs 10/100 and 20/200 fall out at the front.
    for (DWORD i = 1; i <= 6; ++i)
        rings.Push(i * 10, i * 100);
    EXPECT_EQ(rings.Measures(), (std::vector<DWORD>{30, 40, 50, 60}));
    EXPECT_EQ(rings.Lengths(), (std::vector<DWORD>{300, 400, 500, 600}));
    // 450 lies between the lengths 400 and 500, so the first two measures become 0 while the
    // lengths stay as they are.
    rings.UseUpTo(450);
    EXPECT_EQ(rings.Measures(), (std::vector<DWORD>{0, 0, 50, 60}));
    // Every frame at or before t: the walk ends with the rings.
    rings.UseUpTo(0xFFFFFFFFu);
    EXPECT_EQ(rings.Measures(), (std::vector<DWORD>{0, 0, 0, 0}));
    EXPECT_EQ(rings.Lengths().size(), 4u);
    // Clear zeroes the values but keeps the size.
    rings.Clear();
    EXPECT_EQ(rings.Lengths(), (std::vector<DWORD>{0, 0, 0, 0}));
    ASSERT_TRUE(rings.Resize(15));
    EXPECT_EQ(rings.Size(), 15u);
}

TEST(TocEntryText, TextsAreEscapedKeepOnlyXmlCharactersAndTheTimeIsInSecondsPlus300)
{
    PendingTocEntry entry;
    entry.title = L"Gas & <liquid> \"phases\"";
    // The units D800 and DBFF are each followed by a space, so they are lone and vanish. The pair
    // D83D DE00 must come out as the same four bytes as U+1F600 written directly. E000 and FFFD
    // are the edges of an allowed range and stay.
    entry.body = L" Bad\x01\x1F\uFFFE\uFFFF\xD800 ok\t\xDBFF \xD83D\xDE00 \U0001F600 \xE000\uFFFD ";
    // The character filter lets both CR and LF through; the pair becomes a single line-feed
    // reference only after it.
    entry.notes = L"line\r\nnext";
    // 1046 + 300 = 1346 ms, written as 1.346000.
    EXPECT_EQ(TocEntryText(entry, 1046),
              "<TOCEntry><TOCTitle>Gas &amp; &lt;liquid&gt; &quot;phases&quot;</TOCTitle><TOCTime>1.346000</TOCTime>"
              "<Body> Bad ok\t \xF0\x9F\x98\x80 \xF0\x9F\x98\x80 \xEE\x80\x80\xEF\xBF\xBD </Body>"
              "<Notes>line&#xA;next</Notes></TOCEntry>");
}

TEST(TocEntryText, TheTimeReadsTheSameUnderADecimalCommaLocale)
{
    // The name is copied because a later setlocale call may overwrite the string this one returns.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    // The test needs this locale installed and stops here without it.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    // The last case wraps: 0xFFFFFFFF + 300 is 299 in 32 bits.
    const struct {
        DWORD t;
        const char* time;
    } cases[] = {{0, "0.300000"}, {66, "0.366000"}, {12345, "12.645000"}, {0xFFFFFFFFu, "0.299000"}};
    for (const auto& c : cases) {
        const std::string text = TocEntryText(PendingTocEntry{}, c.t);
        EXPECT_NE(text.find(std::string("<TOCTime>") + c.time + "</TOCTime>"), std::string::npos) << text;
    }
    // The locale belongs to the whole process, so tests that run afterwards need the old one back.
    std::setlocale(LC_ALL, before.c_str());
}

} // namespace
