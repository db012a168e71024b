/*
 * Checks the blocker without a graph by handing SelectedFilter monikers made in memory, and checks
 * some graph operations on their own. RegisterServer supplies the registry half of a filter,
 * FilterMoniker the property bag half, and the class identifier joins the two. Most blocker tests
 * write a FilterManager.ini under the test root first, because the constructor reads it once. Logs
 * are compared after the blocker's scope has ended and its file is closed. The AVI check runs in
 * child processes, since its answer is kept for a whole process.
 */
#include "timeline/graph/filter_blocker.h"
#include "timeline/graph/dx_graph_ops.h"

#include "timeline/errors/timeline_error_list.h"

#include "platform/com/bstr.h"
#include "platform/com/comptr.h"
#include "platform/com/moniker.h"
#include "platform/com/property_bag.h"
#include "platform/com/variant.h"
#include "platform/dshow/playback/playback.h"
#include "platform/win32/regkey.h"
#include "platform/win32/text.h"
#include "testing/child_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using Vorlane::Testing::CurrentRoot;

// In the built-in list, while kUnlisted is not; without a settings file the two must get opposite
// verdicts.
constexpr const wchar_t* kListed = L"{A888DF60-1E90-11CF-AC98-00AA004C0FA9}";
constexpr const wchar_t* kUnlisted = L"{47A7E500-0000-4F00-9000-0000000000C1}";

// Writes under the classes root what SelectedFilter opens under
// HKEY_LOCAL_MACHINE\Software\Classes\CLSID.
void RegisterServer(const std::wstring& clsid, const wchar_t* path)
{
    CRegKey server;
    ASSERT_EQ(server.Create(HKEY_CLASSES_ROOT, (L"CLSID\\" + clsid + L"\\InprocServer32").c_str()), ERROR_SUCCESS);
    server.SetStringValue(nullptr, path);
}

// A moniker whose bag holds the two properties the blocker reads.
CComPtr<IMoniker> FilterMoniker(const std::wstring& friendlyName, const std::wstring& clsid)
{
    // clsid is taken as plain text and not checked, so tests can pass malformed identifiers too.
    CComPtr<IPropertyBag> bag;
    Com::CreatePropertyBag(&bag);
    CComVariant name(friendlyName.c_str());
    bag->Write(L"FriendlyName", &name);
    CComVariant id(clsid.c_str());
    bag->Write(L"CLSID", &id);
    CComPtr<IMoniker> moniker;
    Com::CreateMoniker(L"@device:test", bag, nullptr, GUID_NULL, &moniker);
    return moniker;
}

std::wstring Path(const char* name) { return Win32::WideFromUtf8((CurrentRoot() / name).string()); }

} // namespace

TEST(FilterBlocker, SettingsDecideWhichModuleFiltersAreAccepted)
{
    // One path uses forward slashes and the other backslashes, so both kinds of separator are
    // covered when the file name is cut out.
    RegisterServer(kListed, L"/opt/filters/Listed.so");
    RegisterServer(kUnlisted, L"C:\\Windows\\System32\\bad.dll");
    struct Case {
        const char* what;
        const char* ini; // null: no file
        HRESULT listed, unlisted;
    };
    // In the gap case Filter_2 is missing, so Filter_3=bad.dll is not read and both filters pass.
    // The "BAD.DLL" whitelist reverses the usual result: it accepts the unlisted class by its file
    // name and refuses Listed.so.
    const Case cases[] = {
        {"no file", nullptr, S_OK, E_FAIL},
        {"blacklist with comment", "[Blacklist]\nFilter_0=bad.dll ;comment\n", S_OK, E_FAIL},
        {"blacklist stops at a gap", "[Blacklist]\nFilter_0=x.dll\nFilter_1=y.dll\nFilter_3=bad.dll\n", S_OK, S_OK},
        {"leading semicolon kept", "[Blacklist]\nFilter_0=;bad.dll\n", S_OK, S_OK},
        {"method 5 is whitelist2", "[Flags]\nWhichMethod=5\n[Whitelist2]\nFilter_0={a888df60-1e90-11cf-ac98-00aa004c0fa9}\n",
         S_OK, E_FAIL},
        {"whitelist by file name", "[Flags]\nWhichMethod=1\n[Whitelist1]\nFilter_0=BAD.DLL\n", E_FAIL, S_OK},
        {"empty whitelist", "[Flags]\nWhichMethod=1\n", E_FAIL, E_FAIL},
    };
    for (const Case& c : cases) {
        const std::wstring ini = Path("FilterManager.ini");
        // Clears the file of the case before, so that a null ini really means no file.
        std::filesystem::remove(CurrentRoot() / "FilterManager.ini");
        if (c.ini)
            Vorlane::Testing::WriteFile(CurrentRoot() / "FilterManager.ini", c.ini);
        CFilterBlocker blocker(ini, L"");
        EXPECT_EQ(blocker.SelectedFilter(FilterMoniker(L"Listed", kListed)), c.listed) << c.what;
        EXPECT_EQ(blocker.SelectedFilter(FilterMoniker(L"Unlisted", kUnlisted)), c.unlisted) << c.what;
        // Lower case identifiers compare equal under the built-in list.
        if (!c.ini) {
            EXPECT_EQ(blocker.SelectedFilter(FilterMoniker(L"Listed", L"{a888df60-1e90-11cf-ac98-00aa004c0fa9}")),
                      S_OK);
        }
    }
}

TEST(FilterBlocker, LogLinesAndUnjudgedFilters)
{
    RegisterServer(kUnlisted, L"C:\\Windows\\System32\\bad.dll");
    // A key at the escaped path would name a vetoed file.
    RegisterServer(L"Elsewhere", L"bad.dll");
    Vorlane::Testing::WriteFile(CurrentRoot() / "FilterManager.ini",
                                "[Blacklist]\nFilter_0=bad.dll\n[Flags]\nWriteLog=1\n");
    {
        // Scoped so that the destructor closes the log before it is compared.
        CFilterBlocker blocker(Path("FilterManager.ini"), Path("blocker.log"));
        EXPECT_EQ(blocker.SelectedFilter(FilterMoniker(L"Bad", kUnlisted)), E_FAIL);
        // The text starts with a valid identifier but is longer than 38 characters, so it is
        // accepted before any key is opened. Had it been put into the path, bad.dll would have
        // been found and the result would be E_FAIL.
        EXPECT_EQ(blocker.SelectedFilter(FilterMoniker(L"Escape", std::wstring(kUnlisted) + L"\\..\\..\\Elsewhere")), S_OK);
        // No server is registered for this class, so there is no file name to judge.
        EXPECT_EQ(blocker.SelectedFilter(FilterMoniker(L"Platform", L"{47A7E500-0000-4F00-9000-0000000000C2}")), S_OK);
        EXPECT_EQ(blocker.SelectedFilter(nullptr), S_OK);
        void* object = nullptr;
        EXPECT_EQ(blocker.QueryInterface(IID_IAMGraphBuilderCallback, &object), S_OK);
        EXPECT_EQ(object, static_cast<IAMGraphBuilderCallback*>(&blocker));
        // An interface that is not offered sets the pointer to null, besides returning the code.
        EXPECT_EQ(blocker.QueryInterface(IID_IPropertyBag, &object), E_NOINTERFACE);
        EXPECT_EQ(blocker.QueryInterface(IID_IUnknown, nullptr), E_POINTER);
        // The counts are constants: the owner decides the lifetime, and Release does not destroy
        // the object.
        EXPECT_EQ(blocker.AddRef(), 1u);
        EXPECT_EQ(blocker.Release(), 0u);
    }
    // One line for four candidates: the escaped path, the unregistered class and the null moniker
    // return before the log is reached.
    EXPECT_EQ(Vorlane::Testing::ReadFile(CurrentRoot() / "blocker.log"),
              "Method: Blacklist Filter: Bad Accepted: ** no File: bad.dll Clsid: {47A7E500-0000-4F00-9000-0000000000C1}\n");
    EXPECT_EQ(CFilterBlocker::GetDefaultFilterList().size(), 46u);
}

// A null argument must come back as a failure code together with numbered entries.
TEST(GraphOps, NullArgumentsAndMissingPinsAreNumberedErrors)
{
    CTimelineErrorList errors;
    CDXGraphOps ops(&errors);
    IPin* pin = nullptr;
    EXPECT_EQ(ops._DXFindPin(nullptr, PINDIR_INPUT, &pin, 0), E_INVALIDARG);
    EXPECT_EQ(ops.DXConnectPinToFilter(nullptr, nullptr, nullptr, 0, TRUE), E_INVALIDARG);
    EXPECT_EQ(ops._DXCreateGroup(nullptr, nullptr, nullptr, nullptr), E_FAIL);
    EXPECT_EQ(ops.AddColorSourceClip(nullptr, nullptr, 0, 1, 0, GUID_NULL), E_FAIL);
    CTimelineErrorList::Reader reader(errors);
    ASSERT_TRUE(reader.Held());
    const std::vector<int> codes(reader.Codes(), reader.Codes() + reader.Count());
    // Four calls leave seven entries, because one failing call can report more than one. The order
    // is part of the check.
    EXPECT_EQ(codes, (std::vector<int>{1, 164, 164, 164, 1, 1, 206}));
}

namespace {
// The exit code carries the result: 1 for registered, 0 for not registered, 2 when the second call
// disagrees with the first.
int AviCheckMain(const std::vector<std::string>& args)
{
    DShow::RegisterPlaybackFilters();
    if (!args.empty() && args[0] == "removed")
        DShow::RemoveAviExtensionKey();
    const BOOL first = IsAviSourceFilterRegistered();
    // In the "removed" run the first answer is FALSE and the registration then puts the key back.
    // A fresh read would give TRUE and the exit code 2, so 0 proves that the first answer was
    // kept.
    DShow::RemoveAviExtensionKey();
    DShow::RegisterPlaybackFilters();
    // Read once: later changes are not seen.
    return first == IsAviSourceFilterRegistered() ? (first ? 1 : 0) : 2;
}
// Registered while static objects are built; the name must equal the one given to RunSpawnedChild.
const Vorlane::Testing::ChildMainRegistration g_aviCheck("avi-check", AviCheckMain);
} // namespace

TEST(GraphOps, AviSourceCheckIsReadOncePerProcess)
{
    // Two processes are needed, as a single one could show only one of the two answers.
    EXPECT_EQ(Vorlane::Testing::RunSpawnedChild("avi-check"), 1);
    EXPECT_EQ(Vorlane::Testing::RunSpawnedChild("avi-check", {"removed"}), 0);
}

TEST(FilterBlocker, OddRegisteredEntriesAreJudgedOrAcceptedNeverFatal)
{
    // A server path longer than the 260 characters read: cannot be judged.
    const std::wstring longPath = L"/opt/" + std::wstring(300, L'x') + L"/bad.dll";
    // The path has 5 + 300 + 8 = 313 characters. The query fails for lack of room, and the filter
    // is accepted although its file name is on the blacklist.
    RegisterServer(kUnlisted, longPath.c_str());
    RegisterServer(kListed, L"bad.dll");
    Vorlane::Testing::WriteFile(CurrentRoot() / "FilterManager.ini",
                                "[Blacklist]\nFilter_0=bad.dll\n[Flags]\nWriteLog=1\n");
    {
        CFilterBlocker blocker(Path("FilterManager.ini"), Path("blocker.log"));
        EXPECT_EQ(blocker.SelectedFilter(FilterMoniker(L"Long", kUnlisted)), S_OK);
        // Names of any text still give their log line.
        const std::wstring odd = std::wstring(L"odd\xD800\x0001\xFFFF") + std::wstring(5000, L'n');
        // The name holds a lone surrogate, a control character and 5000 further letters. The
        // verdict must not depend on it, and the log buffer is sized from the measured text and
        // not fixed.
        EXPECT_EQ(blocker.SelectedFilter(FilterMoniker(odd, kListed)), E_FAIL);
        // The first four have the wrong length. The last has the right one, but its Z at position
        // 36 is no hexadecimal digit.
        for (const wchar_t* clsid : {L"", L"{}", L"not a class", L"{A888DF60-1E90-11CF-AC98-00AA004C0FA9}\\x",
                                     L"{A888DF60-1E90-11CF-AC98-00AA004C0FAZ}"})
            EXPECT_EQ(blocker.SelectedFilter(FilterMoniker(L"Odd", clsid)), S_OK) << Win32::ToUtf8(clsid);
    }
    const std::string log = Vorlane::Testing::ReadFile(CurrentRoot() / "blocker.log");
    // Of all these candidates only the one with the odd name was judged, hence one line. The next
    // check starts after the name, whose converted form is left open.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log.substr(0, 200);
    EXPECT_NE(log.find(" Accepted: ** no File: bad.dll Clsid: {A888DF60-1E90-11CF-AC98-00AA004C0FA9}\n"),
              std::string::npos);
}

TEST(FilterBlocker, AFolderOrFifoOfTheSettingsNameIsNoSettingsFile)
{
    RegisterServer(kListed, L"/opt/filters/Listed.so");
    RegisterServer(kUnlisted, L"/opt/filters/bad.dll");
    const std::filesystem::path folder = CurrentRoot() / "folder" / "FilterManager.ini";
    // A directory that bears the settings file's own name.
    std::filesystem::create_directories(folder);
    const std::filesystem::path fifo = CurrentRoot() / "FilterManager.ini";
    // Opening a FIFO for reading would wait for a writer, and there is none here; the test
    // finishes only if the constructor leaves it unopened.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::filesystem::path& path : {folder, fifo}) {
        CFilterBlocker blocker(Win32::WideFromUtf8(path.string()), L"");
        EXPECT_EQ(blocker.WhichMethod(), CFilterBlocker::kWhitelist2) << path;
        // 46 entries show that the built-in list was taken, not an empty one read from the odd
        // path.
        EXPECT_EQ(blocker.Whitelist2().size(), 46u) << path;
        EXPECT_EQ(blocker.SelectedFilter(FilterMoniker(L"Unlisted", kUnlisted)), E_FAIL) << path;
        EXPECT_EQ(blocker.SelectedFilter(FilterMoniker(L"Listed", kListed)), S_OK) << path;
    }
}

TEST(FilterBlocker, ASectionGivesAtMost4096Entries)
{
    std::string ini = "[Whitelist1]\n";
    // Writes Filter_0 to Filter_4099, four more than a section may give.
    for (int i = 0; i < 4100; ++i)
        ini += "Filter_" + std::to_string(i) + "=f" + std::to_string(i) + ".dll\n";
    Vorlane::Testing::WriteFile(CurrentRoot() / "FilterManager.ini", ini);
    CFilterBlocker blocker(Path("FilterManager.ini"), L"");
    // The file sets no method, so the blacklist applies, yet Whitelist1 is filled: the three lists
    // are read whichever one is in use. The check is fatal because back() needs a non-empty list.
    ASSERT_EQ(blocker.Whitelist1().size(), 4096u);
    EXPECT_EQ(blocker.Whitelist1().back(), L"f4095.dll");
}
