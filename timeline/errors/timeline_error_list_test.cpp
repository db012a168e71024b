/*
 * Checks how the error list stores, hands out and guards its entries, and compares the fixed text
 * table with a golden file. Entries() unpacks a list into codes, severities and strings so that
 * whole entries can be compared; it takes the list itself, so a test must have let go of its own
 * Reader first. Collect() acts while the list is held: depending on the Delivery passed as
 * context, it either adds from the holding thread or sends to a window. The last test uses an
 * event and joins to fix the order in which its threads take the list.
 */
#include "timeline/errors/timeline_error_list.h"
#include "timeline/errors/timeline_error_texts.h"

#include "platform/ui/ui_test_support.h"
#include "platform/win32/sync.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Entry {
    int code;
    int severity;
    std::wstring text;
};

std::vector<Entry> Entries(CTimelineErrorList& list)
{
    CTimelineErrorList::Reader reader(list);
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so do not
    // compile in a function that returns one.
    EXPECT_TRUE(reader.Held());
    std::vector<Entry> entries;
    const wchar_t* text = reader.Texts();
    for (int i = 0; i < reader.Count(); ++i) {
        entries.push_back({reader.Codes()[i], reader.Severities()[i], text});
        // The extra 1 steps over the NUL. After the last entry the pointer must stand exactly at
        // the end, which the check below uses to catch stray or missing characters.
        text += entries.back().text.size() + 1;
    }
    EXPECT_EQ(static_cast<std::size_t>(text - reader.Texts()), reader.TextsLength());
    return entries;
}

TEST(TimelineErrorList, TheFirstEntryFillsTheBuffersExactly)
{
    CTimelineErrorList list;
    EXPECT_EQ(list.AddError(212, CTimelineErrorList::kSeverityWarning, nullptr), 0);
    CTimelineErrorList::Reader reader(list);
    ASSERT_TRUE(reader.Held());
    ASSERT_EQ(reader.Count(), 1);
    EXPECT_EQ(reader.Codes()[0], 212);
    EXPECT_EQ(reader.Severities()[0], 1);
    // The NUL is part of the expected string because TextsLength() counts the terminators too.
    const std::wstring expected =
        std::wstring(L"Detected gaps in audio track.  Attempting to insert silent audio to fill the gaps.") + L'\0';
    EXPECT_EQ(std::wstring(reader.Texts(), reader.TextsLength()), expected);
}

TEST(TimelineErrorList, ComposesTextsInTheOrderAdded)
{
    CTimelineErrorList list;
    // Longer than the limit by itself. Behind the 45 characters of the fixed text for code 31,
    // 1954 of the 2000 x's remain: 45 + 1954 = 1999.
    const std::wstring longExtra(2000, L'x');
    struct Case {
        int code;
        int severity;
        const wchar_t* extra;
        std::wstring text;
    };
    const std::wstring fixed31 = L"Failed adding source object to track. Clip = ";
    const Case cases[] = {
        {42, 0, L"/home/a/clip 1.avi", L"Could not add the video to the track. Clip =/home/a/clip 1.avi"},
        {154, 0, nullptr, L"Error connecting the BrsoRec audio peeks writing filter\n"},
        {42, 1, L"", L"Could not add the video to the track. Clip ="},
        {31, 0, longExtra.c_str(), (fixed31 + longExtra).substr(0, CTimelineErrorList::kMaxTextLength)},
        // Outside the table: code and severity kept, only the extra text.
        {-1, 0, L"minus one", L"minus one"},
        {215, 1, L"past the end", L"past the end"},
        {INT_MAX, 0, nullptr, L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(list.AddError(c.code, c.severity, c.extra), 0) << c.code;
    const std::vector<Entry> entries = Entries(list);
    ASSERT_EQ(entries.size(), std::size(cases));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].code, cases[i].code) << i;
        EXPECT_EQ(entries[i].severity, cases[i].severity) << i;
        EXPECT_EQ(entries[i].text, cases[i].text) << i;
    }
    // The limit is written out here, since the expected text above is cut with kMaxTextLength
    // itself and would follow a change of that constant.
    EXPECT_EQ(entries[3].text.size(), 1999u);
}

TEST(TimelineErrorList, TheTableMatchesTheReviewedTexts)
{
    std::ostringstream listing;
    for (int code = 0; code < kTimelineErrorCodeCount; ++code) {
        std::string text = Win32::ToUtf8(TimelineErrorText(code));
        std::string shown;
        // Newlines are shown as a backslash and an n, so that a text such as that of code 154,
        // which ends in one, still takes a single line of the listing.
        for (char c : text)
            shown += c == '\n' ? std::string("\\n") : std::string(1, c);
        listing << code << '\t' << shown << '\n';
    }
    EXPECT_EQ(TimelineErrorText(-1), nullptr);
    EXPECT_EQ(TimelineErrorText(kTimelineErrorCodeCount), nullptr);
    std::ifstream golden(VORLANE_TIMELINE_ERRORS_GOLDEN);
    ASSERT_TRUE(golden) << VORLANE_TIMELINE_ERRORS_GOLDEN;
    std::stringstream expected;
    expected << golden.rdbuf();
    EXPECT_EQ(listing.str(), expected.str());
}

// Shared between a test and Collect(). The starting values differ from the expected results: count
// stays -1 if the callback does not run, and addResult stays 0 unless the nested add is refused.
struct Delivery {
    CTimelineErrorList* list = nullptr;
    HWND window = nullptr;      // sent to from inside the callback, when set
    int count = -1;
    int addResult = 0;
    std::vector<int> codes;
};

void Collect(void* context, int count, const int* codes, const wchar_t*, const int*)
{
    auto* delivery = static_cast<Delivery*>(context);
    delivery->count = count;
    // Copied, because the arrays are fixed only while the list is held and the test looks at the
    // codes afterwards.
    delivery->codes.assign(codes, codes + count);
    if (delivery->window)
        SendMessageW(delivery->window, WM_APP + 3, 0, 0);
    else
        delivery->addResult = delivery->list->AddError(2, 0, nullptr);
}

// The callback runs on the thread that holds the list, and the event is set again only after it
// returns. An AddError that waited there would wait for itself, so the refusal has to come at
// once.
TEST(TimelineErrorList, ACallbackThatAddsIsRefusedAtOnce)
{
    CTimelineErrorList list;
    list.AddError(7, 0, nullptr);
    Delivery delivery;
    delivery.list = &list;
    EXPECT_TRUE(DeliverTimelineErrors(list, &Collect, &delivery));
    EXPECT_EQ(delivery.count, 1);
    EXPECT_EQ(delivery.addResult, -1);
    // The list is free again afterwards and took nothing from the callback.
    EXPECT_EQ(list.AddError(8, 0, nullptr), 0);
    const std::vector<Entry> entries = Entries(list);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].code, 8);
    EXPECT_TRUE(DeliverTimelineErrors(list, nullptr, nullptr));
}

// Two threads add while a third hands the list to a callback that sends to
// the user-interface thread's window; that thread is itself waiting to add,
// so it must answer the send while it waits.
TEST(TimelineErrorList, AWaitingUserInterfaceThreadKeepsAnswering)
{
    UiTest::Recorder recorder;
    const HWND window = recorder.Create();
    ASSERT_NE(window, nullptr);
    int answered = 0;
    recorder.OnMessage([&](HWND, UINT message, WPARAM, LPARAM, LRESULT* result) {
        if (message != WM_APP + 3)
            return false;
        // A plain int is enough: a message sent from another thread is handled on the thread that
        // owns the window, which is the one that reads the count later.
        ++answered;
        *result = 0;
        return true;
    });

    CTimelineErrorList list;
    constexpr int kEach = 1000;
    const HANDLE inCallback = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    Delivery delivery;
    delivery.window = window;
    std::thread deliverer([&] {
        // Takes a Reader and calls Collect() directly, so that the event can be set between taking
        // the list and sending the message.
        CTimelineErrorList::Reader reader(list);
        SetEvent(inCallback);
        Collect(&delivery, reader.Count(), reader.Codes(), reader.Texts(), reader.Severities());
    });
    // The deliverer holds the list from here until its send is answered.
    ASSERT_EQ(WaitForSingleObject(inCallback, INFINITE), WAIT_OBJECT_0);
    std::vector<std::thread> adders;
    for (int t = 0; t < 2; ++t)
        adders.emplace_back([&list, t] {
            for (int i = 0; i < kEach; ++i)
                list.AddError(t == 0 ? 0 : 1, t, nullptr);
        });
    // This thread now waits for a list whose holder waits for this thread's window. Without
    // message handling inside the wait, neither could go on.
    EXPECT_EQ(list.AddError(212, 1, nullptr), 0);
    deliverer.join();
    for (std::thread& adder : adders)
        adder.join();
    CloseHandle(inCallback);

    EXPECT_EQ(answered, 1);
    const std::vector<Entry> entries = Entries(list);
    ASSERT_EQ(entries.size(), 2u * kEach + 1);
    int perCode[2] = {0, 0};
    for (const Entry& entry : entries) {
        if (entry.code == 212)
            continue;
        ASSERT_TRUE(entry.code == 0 || entry.code == 1);
        ++perCode[entry.code];
        // The adders use the same number, 0 or 1, as code and severity, so a mismatch here would
        // mean that the parallel arrays had got out of step.
        EXPECT_EQ(entry.severity, entry.code);
        EXPECT_EQ(entry.text, TimelineErrorText(entry.code));
    }
    EXPECT_EQ(perCode[0], kEach);
    EXPECT_EQ(perCode[1], kEach);
}

} // namespace
