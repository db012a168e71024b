// The blocker as the site of a real graph: intelligent connect offers it the
// registered converters, and only those it accepts are created and used.

#include "timeline/graph/dx_graph_ops.h"
#include "timeline/graph/filter_blocker.h"

#include "timeline/errors/timeline_error_list.h"

#include "platform/dshow/graph/graph_test_fixture.h"
#include "platform/win32/regkey.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace GraphTest;
using Vorlane::Testing::CurrentRoot;

// In the built-in list in lower case only: the graph names it in upper case.
constexpr const wchar_t* kListedClass = L"{96B9D0ED-8D13-4171-A983-B84D88D627BE}";
// Not in the built-in list, so it is refused when there is no settings file.
constexpr const wchar_t* kOtherClass = L"{47A7E5B0-0000-4F00-9000-0000000000D1}";
const CLSID kPlatformClass = Win32::MakeGuid("{47A7E5B0-0000-4F00-9000-0000000000D2}");

std::wstring Wide(const std::filesystem::path& path) { return Win32::WideFromUtf8(path.string()); }

// A copy of the converter module at path, registered as a filter from A to B.
void RegisterModuleFilter(const wchar_t* clsid, const wchar_t* name, DWORD merit, const std::filesystem::path& path)
{
    // The folder must exist before the copy. Each filter gets its own copy because the blacklist
    // and the first whitelist judge by file name, so one shared module could not be told apart.
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::copy_file(BLOCKER_TEST_MODULE_PATH, path, std::filesystem::copy_options::overwrite_existing);
    CRegKey server;
    // The blocker reads this key through HKEY_LOCAL_MACHINE\Software\Classes. A failed ASSERT
    // leaves only this helper, not the test that called it.
    ASSERT_EQ(server.Create(HKEY_CLASSES_ROOT, (std::wstring(L"CLSID\\") + clsid + L"\\InprocServer32").c_str()),
              ERROR_SUCCESS);
    server.SetStringValue(nullptr, Wide(path).c_str());
    CRegKey entry;
    ASSERT_EQ(entry.Create(HKEY_CLASSES_ROOT,
                           (std::wstring(L"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\") + clsid).c_str()),
              ERROR_SUCCESS);
    entry.SetStringValue(L"FriendlyName", name);
    // SelectedFilter needs this value in the moniker's bag to find the server key written above.
    entry.SetStringValue(L"CLSID", clsid);
    entry.SetDWORDValue(L"Merit", merit);
    CRegKey in, out;
    // Input type A and output type B make the filter a possible bridge between the source and the
    // sink that Connect builds.
    in.Create(entry, L"Pins\\In0");
    in.SetStringValue(L"Types", DShow::FormatMediaTypePairs({{MEDIATYPE_Video, Subtype(kSubtypeA)}}).c_str());
    out.Create(entry, L"Pins\\Out0");
    out.SetStringValue(L"Types", DShow::FormatMediaTypePairs({{MEDIATYPE_Video, Subtype(kSubtypeB)}}).c_str());
}

// Offers three interchangeable converters in a known order of merit, so the one that ends up in
// the graph shows which candidates the blocker refused. Connect runs one attempt and returns what
// the site was asked.
class BlockedConnectTest : public FilterGraphTest {
protected:
    void SetUp() override
    {
        // The base goes first here and last in TearDown, so the registrations below are made and
        // undone while the base fixture is set up.
        FilterGraphTest::SetUp();
        // The converter class the module copies hand out, not itself a filter entry.
        CRegKey converter;
        ASSERT_EQ(converter.Create(HKEY_CLASSES_ROOT,
                                   (L"CLSID\\" + ClassText(ConverterClass(0)) + L"\\InprocServer32").c_str()),
                  ERROR_SUCCESS);
        converter.SetStringValue(nullptr, ConverterModulePath().c_str());
        // Tried first, then the listed one, then the platform's own.
        RegisterModuleFilter(kOtherClass, L"Other", MERIT_NORMAL + 3, CurrentRoot() / "Filters" / "bad.dll");
        // The capital G is deliberate input: entries such as "good.dll" and "GOOD.DLL" must still
        // match it.
        RegisterModuleFilter(kListedClass, L"Listed", MERIT_NORMAL + 2, CurrentRoot() / "Filters" / "Good.dll");
        // This fixture writes no InprocServer32 key for the platform class. SelectedFilter
        // therefore has no file to judge and returns S_OK under any method, even with an empty
        // whitelist.
        DShow::PlatformFilter platform;
        platform.clsid = kPlatformClass;
        platform.friendlyName = L"Platform";
        platform.merit = MERIT_NORMAL + 1;
        platform.pins = {{PINDIR_INPUT, {{MEDIATYPE_Video, Subtype(kSubtypeA)}}},
                         {PINDIR_OUTPUT, {{MEDIATYPE_Video, Subtype(kSubtypeB)}}}};
        // Hands out the same converter class as the module copies, so the candidates differ in
        // registration and not in what they can connect.
        platform.getClassObject = [](REFCLSID, REFIID iid, void** object) {
            return CoGetClassObject(ConverterClass(0), CLSCTX_INPROC_SERVER, nullptr, iid, object);
        };
        DShow::RegisterPlatformFilter(platform);
    }
    void TearDown() override
    {
        DShow::UnregisterPlatformFilter(kPlatformClass);
        FilterGraphTest::TearDown();
    }

    // Connects the source to the sink through CDXGraphOps with the blocker
    // as the site; returns the site's and the graph's journal lines.
    std::vector<std::string> Connect(CFilterBlocker& blocker, HRESULT expected)
    {
        // The source offers A and the sink takes B, so the two need a converter between them and
        // the graph has to look for candidates.
        Build({kSubtypeA}, {kSubtypeB});
        CDXGraphOps ops(&errors);
        // The site must be set before connecting, or the graph would have no one to ask.
        EXPECT_EQ(ops._DXAttachFilterBlocker(graph, &blocker), S_OK);
        // Started after the site is set, so the journal covers the connection attempt alone.
        DShow::Testing::StartJournal();
        EXPECT_EQ(ops._DXConnectFilters(graph, source, sink, 0, FALSE), expected);
        std::vector<std::string> asked;
        for (const std::string& line : DShow::Testing::TakeJournal())
            if (line.rfind("SelectedFilter", 0) == 0 || line.rfind("CreatedFilter", 0) == 0)
                asked.push_back(line);
        DShow::Testing::StopJournal();
        // The blocker is a local of the calling test and does not count references. Left as the
        // site, it would become a dangling pointer once the test destroys it.
        As<IObjectWithSite>(graph)->SetSite(nullptr);
        return asked;
    }

    std::wstring SettingsPath() const { return Wide(CurrentRoot() / "FilterManager.ini"); }

    CTimelineErrorList errors;
};

// 0x80004005 is E_FAIL, the blocker's veto. A vetoed candidate has no CreatedFilter line after it,
// which is how the expectations below show that it was not created.
const std::string kOtherVetoed = "SelectedFilter Other: 0x80004005";
const std::string kOtherUsed[] = {"SelectedFilter Other: S_OK", "CreatedFilter Other: S_OK"};
const std::string kListedUsed[] = {kOtherVetoed, "SelectedFilter Listed: S_OK", "CreatedFilter Listed: S_OK"};

} // namespace

// Each case writes one settings file and checks both the questions asked, in order of merit, and
// the filter that was inserted. Asking stops at the first accepted candidate, so cases that accept
// Other have no line for Listed.
TEST_F(BlockedConnectTest, IntelligentConnectUsesOnlyAcceptedFilters)
{
    struct Case {
        const char* what;
        const char* ini; // null: no file
        std::vector<std::string> asked;
        const wchar_t* inserted;
    };
    const std::vector<std::string> otherUsed(std::begin(kOtherUsed), std::end(kOtherUsed));
    const std::vector<std::string> listedUsed(std::begin(kListedUsed), std::end(kListedUsed));
    // In the method 5 case, 5 is out of range and becomes Whitelist2. The blacklist entry for
    // bad.dll is then ignored, and Other is accepted by its lower-case class identifier.
    const Case cases[] = {
        {"no file: the built-in list, without regard to case", nullptr, listedUsed, L"Listed"},
        {"blacklist entry with a comment", "[Blacklist]\nFilter_0=bad.dll ;comment\n", listedUsed, L"Listed"},
        {"blacklist read up to the first missing key",
         "[Blacklist]\nFilter_0=x.dll\nFilter_1=y.dll\nFilter_3=bad.dll\n", otherUsed, L"Other"},
        {"a leading semicolon stays", "[Blacklist]\nFilter_0=;bad.dll\n", otherUsed, L"Other"},
        {"method 5 is the class list",
         "[Flags]\nWhichMethod=5\n[Blacklist]\nFilter_0=bad.dll\n[Whitelist2]\nFilter_0={47a7e5b0-0000-4f00-9000-0000000000d1}\n",
         otherUsed, L"Other"},
        {"method 1 matches the file name of a path in any case", "[Flags]\nWhichMethod=1\n[Whitelist1]\nFilter_0=GOOD.DLL\n",
         listedUsed, L"Listed"},
        {"no flags: the blacklist", "[Whitelist1]\nFilter_0=good.dll\n[Blacklist]\nFilter_0=BAD.DLL\n", listedUsed,
         L"Listed"},
        {"empty whitelist: only the platform's filter",
         "[Flags]\nWhichMethod=1\n",
         {kOtherVetoed, "SelectedFilter Listed: 0x80004005", "SelectedFilter Platform: S_OK", "CreatedFilter Platform: S_OK"},
         L"Platform"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the file of the previous case; otherwise the case with a null ini would read old
        // settings. Removing a missing file is no error.
        std::filesystem::remove(CurrentRoot() / "FilterManager.ini");
        if (c.ini)
            Vorlane::Testing::WriteFile(CurrentRoot() / "FilterManager.ini", c.ini);
        CFilterBlocker blocker(SettingsPath(), L"");
        EXPECT_EQ(Connect(blocker, S_OK), c.asked);
        const std::vector<std::wstring> names = Names(graph);
        // Fatal, because names[2] is read next. The source and the sink come first, and the
        // inserted converter is third.
        ASSERT_EQ(names.size(), 3u);
        EXPECT_EQ(names[2], c.inserted);
        EXPECT_TRUE(IsConnected(in));
    }
}

TEST_F(BlockedConnectTest, EveryCandidateVetoedFailsTheConnectionWithoutCreatingOne)
{
    // The platform filter would be accepted without judgement and make the connection succeed, so
    // it has to go. TearDown unregisters it a second time.
    DShow::UnregisterPlatformFilter(kPlatformClass);
    // Method 2 without a [Whitelist2] section gives an empty list. The built-in list does not step
    // in, since a settings file exists.
    Vorlane::Testing::WriteFile(CurrentRoot() / "FilterManager.ini", "[Flags]\nWhichMethod=2\n");
    CFilterBlocker blocker(SettingsPath(), L"");
    // The platform's own filters are still tried (and fail to connect).
    std::vector<std::string> modules;
    for (const std::string& line : Connect(blocker, E_FAIL))
        if (line.find(" Other:") != std::string::npos || line.find(" Listed:") != std::string::npos)
            modules.push_back(line);
    EXPECT_EQ(modules, (std::vector<std::string>{kOtherVetoed, "SelectedFilter Listed: 0x80004005"}));
    // The failed attempt must leave no candidate behind in the graph.
    EXPECT_EQ(Names(graph), (std::vector<std::wstring>{L"Source", L"Sink"}));
    CTimelineErrorList::Reader reader(errors);
    ASSERT_TRUE(reader.Held());
    // The whole failure is reported as a single entry, number 20.
    EXPECT_EQ(std::vector<int>(reader.Codes(), reader.Codes() + reader.Count()), std::vector<int>{20});
}

TEST_F(BlockedConnectTest, LogNamesEachJudgedFilterButNotThePlatformsOwn)
{
    Vorlane::Testing::WriteFile(CurrentRoot() / "FilterManager.ini",
                                "[Flags]\nWhichMethod=1\nWriteLog=1\n[Whitelist1]\nFilter_0=good.dll\n");
    {
        // The inner scope destroys the blocker, which closes the log before it is read below.
        CFilterBlocker blocker(SettingsPath(), Wide(CurrentRoot() / "blocker.log"));
        Connect(blocker, S_OK);
    }
    // The log shows the file name as registered, "Good.dll", not as written in the whitelist. The
    // platform's filter has no line: Listed is accepted before its turn comes.
    EXPECT_EQ(Vorlane::Testing::ReadFile(CurrentRoot() / "blocker.log"),
              "Method: Whitelist Filter: Other Accepted: ** no File: bad.dll Clsid: "
              "{47A7E5B0-0000-4F00-9000-0000000000D1}\n"
              "Method: Whitelist Filter: Listed Accepted: yes File: Good.dll Clsid: "
              "{96B9D0ED-8D13-4171-A983-B84D88D627BE}\n");
}
