// The recording's metadata from the editor stand-in's production metadata.
#include "plugin/record_metadata.h"

#include "plugin/controller.h"
#include "plugin/upload_submission.h"
#include "plugin/window_text.h"

#include "platform/outside/editorhost/editor_host.h"
#include "platform/win32/resources.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

using Items = std::vector<std::pair<CString, CString>>;

// Gives each test the string table and the character switch that name cleaning depends on, and
// puts LC_ALL back afterwards, since the cases change it for the whole process.
class HostMetadata : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The characters a name may not hold (string 10327 and "\:&").
        Win32::RegisterStringTable(nullptr, {{10327, L"?*<>/|\"\n\r"}});
        // Zero turns the removal of characters on; one test sets it to 1, so it is reset both
        // before and after each test.
        AllowAnyTitleCharacters = 0;
        // getenv gives null for an unset variable, which must not be assigned to a std::string.
        // The text is copied because later setenv calls may invalidate the pointer.
        if (const char* old = std::getenv("LC_ALL"))
            previousLocale = old;
    }
    void TearDown() override
    {
        // An empty saved text stands for no earlier LC_ALL, so the variable is removed instead of
        // being set to an empty value.
        if (previousLocale.empty())
            ::unsetenv("LC_ALL");
        else
            ::setenv("LC_ALL", previousLocale.c_str(), 1);
        AllowAnyTitleCharacters = 0;
    }

    // LC_ALL as SetUp found it; empty when it was not set.
    std::string previousLocale;
};

// Runs the whole read for several metadata lists and locales. The title must come through
// untouched while the description loses the forbidden characters: "Parts a/b|c\r\nand d?" becomes
// "Parts abcand d", without the slash, the bar, the line break and the question mark.
TEST_F(HostMetadata, FillsTitleDescriptionAndCreationDate)
{
    // A date that no case produces, so a creation date left alone can be told from one that was
    // written.
    const CString before = L"2020-01-01 00:00:00 +0000";
    const struct Case {
        const char* name;
        const char* locale;
        Items items;
        const wchar_t* title;
        const wchar_t* description;
        bool dated;             // the creation date comes from the record time
        // The initializers follow the order of SYSTEMTIME: year, month, day of week, day, hour,
        // minute, second, milliseconds. The day of week is left 0 in the cases.
        SYSTEMTIME recordTime;  // when dated
    } cases[] = {
        {"all three, the title as it is",
         "en_US.UTF-8",
         {{L"Title", L"Week 1: <Intro> & \"more\""},
          {L"Description", L"Parts a/b|c\r\nand d?"},
          {L"Record Time", L"12/16/2026 02:05:09 PM"}},
         L"Week 1: <Intro> & \"more\"", L"Parts abcand d", true, SYSTEMTIME{2026, 12, 0, 16, 14, 5, 9, 0}},
        {"type names in any case, the first of a type counts",
         "de_DE.UTF-8",
         {{L"Speaker", L"Ann"},
          {L"title", L"Lower"},
          {L"TITLE", L"Upper"},
          {L"DESCRIPTION", L"plain"},
          {L"record time", L"16.12.2026 14:05:09"}},
         L"Lower", L"plain", true, SYSTEMTIME{2026, 12, 0, 16, 14, 5, 9, 0}},
        {"no title, an ISO record time", "en_US.UTF-8", {{L"Record Time", L"2026-03-02T09:05:03"}}, L"", L"", true,
         SYSTEMTIME{2026, 3, 0, 2, 9, 5, 3, 0}},
        {"a record time that is no date", "en_US.UTF-8",
         {{L"Title", L"T"}, {L"Record Time", L"yesterday at noon"}}, L"T", L"", false, {}},
        {"a record time in another locale's form", "en_US.UTF-8", {{L"Record Time", L"16.12.2026 14:05:09"}}, L"",
         L"", false, {}},
        {"an empty record time", "en_US.UTF-8", {{L"Title", L"T"}, {L"Record Time", L""}}, L"T", L"", false, {}},
        {"no metadata", "en_US.UTF-8", {}, L"", L"", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::setenv("LC_ALL", c.locale, 1);
        // The locale is set before the read, because the record time is parsed by the user's
        // locale. The same text, 16.12.2026 14:05:09, is a date in the de_DE case and refused in
        // the en_US one.
        EditorHost::Production production;
        production.metadata = c.items;
        EditorHost::CEditorHost host(production);
        RecordMetaData metadata;
        metadata.userName = L"ann";
        // The old title must disappear in every case, also where the host lists none; the expected
        // title is then empty.
        metadata.title = L"old title";
        metadata.creationDate = before;
        metadata.ReadHostMetadata(&host, L"Ann Example", L"ann@x.example");
        // The user name is not among the values the read fills, so it must survive.
        EXPECT_EQ(metadata.userName, CString(L"ann"));
        EXPECT_EQ(metadata.displayName, CString(L"Ann Example"));
        EXPECT_EQ(metadata.email, CString(L"ann@x.example"));
        EXPECT_EQ(metadata.title, CString(c.title)) << Win32::ToUtf8(metadata.title.GetString());
        EXPECT_EQ(metadata.description, CString(c.description)) << Win32::ToUtf8(metadata.description.GetString());
        // The expected text goes through the same formatter as the code under test, so the result
        // doesn't depend on the time zone of the machine.
        EXPECT_EQ(metadata.creationDate, c.dated ? FormatLocalTimeWithZone(c.recordTime) : before)
            << Win32::ToUtf8(metadata.creationDate.GetString());
    }
}

// The counterpart of the cleaning above: with the switch on, the slash, bar and question mark stay
// in the description.
TEST_F(HostMetadata, TheDescriptionKeepsEveryCharacterWhenTheUploaderTakesThem)
{
    AllowAnyTitleCharacters = 1;
    EditorHost::Production production;
    production.metadata = {{L"Description", L"a/b|c?"}};
    EditorHost::CEditorHost host(production);
    RecordMetaData metadata;
    metadata.ReadHostMetadata(&host, L"", L"");
    EXPECT_EQ(metadata.description, CString(L"a/b|c?"));
}

// A null host still stores the display name and email, which come from the arguments, and must not
// clear the title or the creation date.
TEST_F(HostMetadata, WithoutAHostOnlyTheSignInAnswerIsStored)
{
    RecordMetaData metadata;
    metadata.title = L"kept";
    metadata.creationDate = L"2020-01-01 00:00:00 +0000";
    metadata.ReadHostMetadata(nullptr, L"Ann", L"ann@x.example");
    EXPECT_EQ(metadata.displayName, CString(L"Ann"));
    EXPECT_EQ(metadata.email, CString(L"ann@x.example"));
    EXPECT_EQ(metadata.title, CString(L"kept"));
    EXPECT_EQ(metadata.creationDate, CString(L"2020-01-01 00:00:00 +0000"));
    EXPECT_TRUE(ReadHostMetaDataList(nullptr).IsEmpty());
}

// A host that answers lengths it cannot keep to.
struct LyingHost final : IPluginHost {
    // The length answered to the sizing call. It is separate from the list, so a test can claim a
    // length that the text doesn't have.
    int listLength = 0;
    CString list;
    // Counts value requests, which shows whether a type was found in the list.
    int valueCalls = 0;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // The tests keep the host on the stack, so the reference count is a constant and Release
    // deletes nothing.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE PluginPhaseFinished() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetProgress(float) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetMetaDataList(wchar_t* buffer, int* length) override
    {
        // A null buffer marks the sizing call of the two-call protocol; the second call brings the
        // buffer and its room in length.
        if (!buffer) {
            *length = listLength;
            return S_OK;
        }
        // Fills exactly the room it was given, without a terminating zero.
        for (int i = 0; i < *length; ++i)
            buffer[i] = i < list.GetLength() ? list[i] : L'x';
        return S_OK;
    }
    // Succeeds but reports a negative length, so the reader has to stop after the sizing call and
    // never asks for the text itself.
    HRESULT STDMETHODCALLTYPE GetMetaDataValue(const wchar_t*, int, wchar_t*, int* length) override
    {
        ++valueCalls;
        *length = -5;
        return S_OK;
    }
    // The metadata read uses only the two getters above, so this method and the reserved ones just
    // refuse.
    HRESULT STDMETHODCALLTYPE GetProductionInfo(wchar_t*, int*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved04() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved06() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved07() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved08() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved09() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved10() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved11() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved12() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved13() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved14() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved15() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved16() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved18() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved19() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved20() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved21() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved22() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved23() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved24() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved26() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved27() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved28() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved29() override { return E_NOTIMPL; }
};

// Bad lengths at both levels, the list and the value, must end as empty texts although the host
// reports success.
TEST_F(HostMetadata, BadLengthsReadAsEmptyTexts)
{
    // Names Title alone, so the lookups of the description and the record time find no type and
    // ask for no value.
    const CString list = L"<MetaDataList><Meta_Data><Meta_Data_Type>Title</Meta_Data_Type></Meta_Data></MetaDataList>";
    const struct {
        const char* name;
        // The bad values lie just outside the accepted range: -1 below zero, and one character
        // more than the 16 Mi that are still read.
        int listLength;
        bool listRead;
    } cases[] = {
        {"negative", -1, false},
        {"beyond the bound", 16 * 1024 * 1024 + 1, false},
        {"exact, no terminating zero", list.GetLength(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LyingHost host;
        host.list = list;
        host.listLength = c.listLength;
        // In the exact case the host fills every character it was offered, so the list comes back
        // whole only if the reader supplies the end itself.
        EXPECT_EQ(ReadHostMetaDataList(&host), c.listRead ? list : CString());
        RecordMetaData metadata;
        metadata.title = L"old";
        metadata.ReadHostMetadata(&host, L"Ann", L"");
        // A listed title whose value has a bad length reads as empty.
        EXPECT_EQ(host.valueCalls, c.listRead ? 1 : 0);
        // Holds for all three cases by two routes: an unreadable list names no title, and a listed
        // title has an unreadable value.
        EXPECT_TRUE(metadata.title.IsEmpty());
    }
}

} // namespace
