// The real VorlaneRecorder as a process in a fresh root: start-up headless,
// one instance, registration and its automation server driven from this
// process.

#include "recorder/app/program/recorder_process_test_support.h"

#include "recorder/app/automation/ovanta_recorder_automation.h"


#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/bstr.h"
#include "platform/com/comptr.h"
#include "platform/com/connection_points.h"
#include "platform/com/remoting.h"
#include "platform/com/safearray.h"
#include "platform/com/variant.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/remote_windows.h"
#include "platform/ui/window.h"
#include "platform/win32/registry.h"
#include "platform/win32/root.h"
#include "platform/win32/text.h"
#include "platform/win32/version_resource.h"
#include "testing/child_process.h"
#include "testing/powerpoint_host_fixture.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace RecorderProcessTest;
namespace fs = std::filesystem;

namespace {

constexpr const wchar_t* kCaptureSwitches = L"Software\\Vorlane\\Features\\VorlaneRecorder";
constexpr const wchar_t* kBrowserEmulation =
    L"Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION";
// The value names looked up below the browser key. The tests expect them to be written, cleared or
// left alone as one set.
const std::vector<std::wstring> kEmulatedPrograms = {L"Gurnavel.exe", L"VorlaneRecorder.exe", L"BrisoltStudio.exe",
                                                    L"PelmarkEditor.exe", L"POWERPNT.exe"};
constexpr const wchar_t* kRecorderClass = L"CLSID\\{8580CBA8-CCE2-4439-8596-82B47AA44E53}";

// The processes of the test's root serving COM objects now.
std::vector<pid_t> LiveComServers()
{
    // Signal 0 delivers nothing and just asks whether the process exists, which drops listed
    // servers that have already ended.
    std::vector<pid_t> live;
    for (pid_t pid : Vorlane::Testing::ComServerProcesses(Vorlane::Testing::CurrentRoot()))
        if (::kill(pid, 0) == 0)
            live.push_back(pid);
    return live;
}

// Two monitors, no audio input, no camera.
void WriteTwoMonitorMachine()
{
    // The temporary stream closes the file at the end of the statement, so a recorder started
    // afterwards reads it whole.
    std::ofstream(Vorlane::Testing::CurrentRoot() / "devices.xml") << R"(<devices version="1">
  <monitor id="m1" rect="0 0 1280 720" primary="1" dpi="96" picture="grid"/>
  <monitor id="m2" rect="1280 0 2560 720" dpi="96" picture="grid"/>
</devices>
)";
}

// Ends the recorder as a user closing its window does; its exit code.
int CloseRecorder(RecorderProcess& recorder, HWND frame)
{
    ::PostMessage(frame, WM_CLOSE, 0, 0);
    // A recorder that does not end within Wait's 30 seconds gives -1, which fails the callers'
    // comparison with 0.
    return recorder.Wait();
}

// Has no set-up of its own: these tests prepare the registry and files they need and start the
// recorder themselves.
class RecorderProgram : public testing::Test {};

TEST_F(RecorderProgram, StartsHeadlessWithItsFrameAndEndsCleanly)
{
    // The older browser mode for one program: all five are set for the run.
    WriteDword(HKEY_LOCAL_MACHINE, kBrowserEmulation, L"Gurnavel.exe", 11000);
    // 10999 is one below the 11000 expected later, and three of the five programs have no machine
    // value here, so the machine does not count as set.
    WriteDword(HKEY_LOCAL_MACHINE, kBrowserEmulation, L"VorlaneRecorder.exe", 10999);
    // Starting from 1 shows that the 0 read below was written by the recorder and not merely left
    // over.
    WriteDword(HKEY_CURRENT_USER, kCaptureSwitches, L"AllowGpuScreenCapture", 1);

    RecorderProcess recorder;
    HWND frame = nullptr;
    // The lambda stores the window it finds, so frame stays usable after the wait. Visibility is
    // part of the condition because the frame can exist before it is shown.
    ASSERT_TRUE(WaitUntil([&] { return (frame = FindFrame(recorder.Pid())) && ::IsWindowVisible(frame); }))
        << "a visible frame of class OvantaRecorderFrameWnd";
    // ReadDword gives -1 for a missing value, so 0 also proves that each switch is present.
    for (const wchar_t* name : {L"AllowMfAudioCapture", L"AllowGpuScreenCapture", L"AllowDxgiScreenCapture"})
        EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, kCaptureSwitches, name), 0) << Win32::ToUtf8(name);
    for (const std::wstring& program : kEmulatedPrograms)
        EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, kBrowserEmulation, program), 11000) << Win32::ToUtf8(program);

    // The exit has to be complete before the values are read again, since the recorder clears them
    // on its way out.
    EXPECT_EQ(CloseRecorder(recorder, frame), 0);
    for (const std::wstring& program : kEmulatedPrograms)
        EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, kBrowserEmulation, program), -1) << "cleared at exit";
}

TEST_F(RecorderProgram, BrowserEmulationIsLeftAloneWhenTheMachineHasItForAllFive)
{
    // machine prepares HKEY_LOCAL_MACHINE; written tells whether the recorder is then expected to
    // put 11000 for the five programs under HKEY_CURRENT_USER.
    struct Case {
        const char* name;
        std::function<void()> machine;
        bool written;
    } const cases[] = {
        {"all at 11000 or more",
         [] {
             // 12001 for one program shows that a higher value is enough and that the comparison
             // is not for 11000 exactly.
             for (const std::wstring& program : kEmulatedPrograms)
                 WriteDword(HKEY_LOCAL_MACHINE, kBrowserEmulation, program, program == L"POWERPNT.exe" ? 12001 : 11000);
         },
         false},
        {"one of another type",
         [] {
             // Four values are numbers above the limit and the fifth is the text "11001": it reads
             // like a sufficient number but has the wrong type, so the whole set is written.
             for (const std::wstring& program : kEmulatedPrograms)
                 WriteDword(HKEY_LOCAL_MACHINE, kBrowserEmulation, program, 11001);
             WriteText(HKEY_LOCAL_MACHINE, kBrowserEmulation, L"POWERPNT.exe", L"11001");
         },
         true},
        {"no key", [] { RegDeleteTree(HKEY_LOCAL_MACHINE, kBrowserEmulation); }, true},
    };
    // The cases share one registry. The second overwrites the values of the first, and the third
    // removes the key they left. Closing the recorder clears the user's values before the next
    // case looks at them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.machine();
        RecorderProcess recorder;
        HWND frame = nullptr;
        // The frame's existence is the signal to read, so the recorder must have settled the
        // values before it creates its window.
        ASSERT_TRUE(WaitUntil([&] { return (frame = FindFrame(recorder.Pid())) != nullptr; }));
        for (const std::wstring& program : kEmulatedPrograms)
            EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, kBrowserEmulation, program), c.written ? 11000 : -1)
                << Win32::ToUtf8(program);
        EXPECT_EQ(CloseRecorder(recorder, frame), 0);
    }
}

// The search path offers files with the codec's names; the child's memory map tells which ones
// were really loaded.
TEST_F(RecorderProgram, TheScreenCodecComesFromTheProgramFolderOnly)
{
    // A decoy of the codec's name on the library search path.
    const fs::path decoys = Vorlane::Testing::CurrentRoot() / "decoys";
    fs::create_directories(decoys);
    const fs::path bin = fs::path(ProgramPath()).parent_path();
    // Both decoys are copies of another library from the program folder, so they carry the right
    // names but are not the codec.
    fs::copy_file(bin / "Tessvar.so", decoys / "qvx2_codec.so");
    fs::copy_file(bin / "Tessvar.so", decoys / "QVXRec3.so");
    RecorderProcess recorder({}, {"LD_LIBRARY_PATH=" + decoys.string()});
    HWND frame = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (frame = FindFrame(recorder.Pid())) != nullptr; }));
    // The map is read once, as soon as the frame exists, so both libraries must be loaded by then.
    const std::vector<std::string> mapped = MappedFiles(recorder.Pid());
    // Full paths are compared, because the decoys differ from the real files just in their folder.
    auto has = [&](const fs::path& file) { return std::find(mapped.begin(), mapped.end(), file.string()) != mapped.end(); };
    EXPECT_TRUE(has(bin / "qvx2_codec.so"));
    EXPECT_TRUE(has(bin / "QVXRec3.so"));
    EXPECT_FALSE(has(decoys / "qvx2_codec.so"));
    EXPECT_FALSE(has(decoys / "QVXRec3.so"));
    EXPECT_EQ(CloseRecorder(recorder, frame), 0);
}

TEST_F(RecorderProgram, APlainSecondStartBringsTheFirstForwardAndEnds)
{
    // An automation start gives a first instance that runs with a hidden frame, so the second
    // start has something to bring forward.
    RecorderProcess first({"/Embedding"});
    // Serving, hidden: nothing needs the presenter.
    ASSERT_TRUE(WaitUntil([&] { return !LiveComServers().empty(); }));
    HWND frame = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (frame = FindFrame(first.Pid())) != nullptr; }));
    EXPECT_FALSE(::IsWindowVisible(frame));
    ::ShowWindow(frame, SW_MINIMIZE);
    ::ShowWindow(frame, SW_HIDE);
    // Both states are set up so that showing and restoring are tested apart: a minimized window
    // can be visible, and a hidden one can still be minimized.
    ASSERT_TRUE(WaitUntil([&] { return ::IsIconic(frame) && !::IsWindowVisible(frame); }));

    // Exit code 0 within the time limit means the second process handed over to the first and did
    // not stay open beside it.
    EXPECT_EQ(RunRecorder({}), 0) << "the second start ends";
    EXPECT_TRUE(WaitUntil([&] { return ::IsWindowVisible(frame) && !::IsIconic(frame); }))
        << "visible and restored";
    EXPECT_EQ(Ui::Detail::Remote::DesktopForeground(), frame);

    // Claimed as a window program: the last automation release leaves it open.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_TRUE(Vorlane::Testing::RegisterPowerPointHost(ProgramPath())) << "registered as a local server";
    {
        // The inner block releases the pointer before CoUninitialize, which must not run while the
        // interface is still held.
        CComPtr<IOvantaRecorder> recorder;
        ASSERT_EQ(CoCreateInstance(CLSID_OvantaRecorder, nullptr, CLSCTX_LOCAL_SERVER, IID_IOvantaRecorder,
                                   reinterpret_cast<void**>(&recorder)),
                  S_OK);
        // Starting from another state shows that the call really filled in orsStopped.
        OvantaRecorderState state = orsPaused;
        ASSERT_EQ(recorder->GetRecorderState(&state), S_OK);
        EXPECT_EQ(state, orsStopped);
    }
    CoUninitialize();
    // A passing check uses up the full 2 seconds, as it has to show that nothing happens.
    EXPECT_FALSE(Vorlane::Testing::ProcessEndsWithin(first.Pid(), 2000)) << "still open after the last release";
    EXPECT_TRUE(::IsWindowVisible(frame));
    EXPECT_EQ(CloseRecorder(first, frame), 0);
}

// The counterpart of the plain second start: the frame is minimized first, so any attempt to bring
// it forward would show as a restored window.
TEST_F(RecorderProgram, AnAutomationSecondStartLeavesTheFirstAlone)
{
    RecorderProcess first;
    HWND frame = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (frame = FindFrame(first.Pid())) && ::IsWindowVisible(frame); }));
    ::ShowWindow(frame, SW_MINIMIZE);
    ASSERT_TRUE(WaitUntil([&] { return ::IsIconic(frame) != FALSE; }));
    // The two spellings differ in word, in leading sign and in letter case, and both must count as
    // automation starts.
    for (const char* start : {"-embedding", "/AUTOMATION"}) {
        SCOPED_TRACE(start);
        EXPECT_EQ(RunRecorder({start}), 0);
        EXPECT_TRUE(::IsIconic(frame)) << "untouched";
    }
    EXPECT_EQ(CloseRecorder(first, frame), 0);
}

// The version is read from the program file itself, so no recorder is started here.
TEST_F(RecorderProgram, CarriesAVersionOfFourNumbers)
{
    const std::wstring program = Win32::WideFromUtf8(ProgramPath());
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSize(program.c_str(), &handle);
    // A size of 0 means the file has no version data.
    ASSERT_GT(size, 0u);
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfo(program.c_str(), handle, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The result points into block and is not a copy, so block must outlive fixed and the texts
    // read below.
    ASSERT_TRUE(VerQueryValue(block.data(), L"\\", reinterpret_cast<LPVOID*>(&fixed), &length));
    // Each half packs two 16-bit numbers: 0x00010000 is 1 and 0, and the lower half adds 0 and 0,
    // which makes 1.0.0.0.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    for (const auto& [name, want] : std::vector<std::pair<std::wstring, std::wstring>>{
             {L"FileVersion", L"1.0.0.0"}, {L"ProductName", L"Vorlane Recorder"},
             {L"OriginalFilename", L"VorlaneRecorder.exe"}}) {
        wchar_t* text = nullptr;
        ASSERT_TRUE(VerQueryValue(block.data(), (L"\\StringFileInfo\\040904b0\\" + name).c_str(),
                                  reinterpret_cast<LPVOID*>(&text), &length))
            << Win32::ToUtf8(name);
        EXPECT_EQ(std::wstring(text), want);
    }
}

TEST_F(RecorderProgram, OddCommandLinesStartItAsAWindowProgram)
{
    // Bare signs, unknown switches, a file name, an empty argument and very long ones.
    // "/Embeddingx" and "/Regserverx" are one letter past real switches: matched by prefix, the
    // first would hide the frame and the second would register and end.
    const std::vector<std::string> arguments = {"/", "-", "/Unknown", "-p", "lecture.mp4", "/Embeddingx", "/Regserverx",
                                                "", std::string(10000, 'x'), "/" + std::string(10000, 'E')};
    RecorderProcess recorder(arguments);
    HWND frame = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (frame = FindFrame(recorder.Pid())) && ::IsWindowVisible(frame); }));
    // The class key is what a registration writes, so its absence shows that "/Regserverx" was not
    // taken for one.
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kRecorderClass)) << "no switch of its own";
    EXPECT_EQ(CloseRecorder(recorder, frame), 0);
}

// Four spellings of the registration switch are held to one stored listing, so the per-user forms
// must write the same keys as the others, the machine key included.
TEST_F(RecorderProgram, RegistrationWritesItsKeysAndEndsWithoutAWindow)
{
    const std::string program = ProgramPath();
    const std::string bin = fs::path(program).parent_path().string();
    // The program's path comes first because it begins with the folder's. The other way round it
    // would turn into "<bin>/..." and "<program>" would never appear.
    const std::vector<std::pair<std::string, std::string>> placeholders = {{program, "<program>"}, {bin, "<bin>"}};
    // A file that cannot be opened gives an empty text, which the assertion below refuses unless
    // the listing is being rewritten.
    const std::string golden = [] {
        std::ifstream in(VORLANE_RECORDER_TESTDATA "/registration.txt");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    const char* update = std::getenv("VORLANE_UPDATE_GOLDEN");
    // With VORLANE_UPDATE_GOLDEN starting with '1' each option overwrites the stored listing and
    // nothing is compared, so the last option's result stays. A run without it is needed to check
    // the four against each other.
    const bool updating = update && *update == '1';
    ASSERT_TRUE(updating || !golden.empty()) << "no reviewed listing";
    for (const char* option : {"/Regserver", "-register", "/REGSERVERPERUSER", "-RegisterPerUser"}) {
        SCOPED_TRACE(option);
        // Clearing the machine's Software tree before each option keeps one option's machine
        // entries from passing for the next one's.
        RegDeleteTree(HKEY_LOCAL_MACHINE, L"Software");
        RecorderProcess registration({option});
        EXPECT_EQ(registration.Wait(), 0);
        // The order of these keys is the order of the stored listing, so changing it means
        // rewriting that file.
        std::string listing;
        for (const wchar_t* key : {kRecorderClass, L"Ovanta.Recorder", L"Ovanta.Recorder.1",
                                   L"TypeLib\\{8580F83F-EE5A-42EB-8CE5-6267011F0EF9}",
                                   L"Interface\\{858072D8-717F-4516-A82D-B688DC70170C}",
                                   L"Interface\\{29299214-2E1B-42F3-9091-65575A120E04}",
                                   L"CLSID\\{3521B311-6262-45A8-A975-991A7FEB1A73}"})
            listing += RegistryListing(HKEY_CLASSES_ROOT, key, placeholders);
        listing += RegistryListing(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vorlane\\Vorlane Recorder\\1.0", placeholders);
        if (updating)
            std::ofstream(VORLANE_RECORDER_TESTDATA "/registration.txt") << listing;
        else
            EXPECT_EQ(listing, golden);
        // Called without a process id, so a frame of any process would fail the check.
        EXPECT_EQ(FindFrame(), nullptr);
    }

    // Unregistering takes the class's tree and nothing else.
    EXPECT_EQ(RunRecorder({"/Unregserver"}), 0);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kRecorderClass));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"Ovanta.Recorder\\CLSID"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"TypeLib\\{8580F83F-EE5A-42EB-8CE5-6267011F0EF9}"));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vorlane\\Vorlane Recorder\\1.0"));
    // The class key is already gone, and removing it again still has to count as success.
    EXPECT_EQ(RunRecorder({"-unregister"}), 0) << "nothing left to remove";
    EXPECT_EQ(FindFrame(), nullptr);
}

TEST_F(RecorderProgram, RegistrationOnAReadOnlyMachineFails)
{
    // The setting goes into this child's environment alone; the test's own registry access keeps
    // working and can check below that the key was not written.
    EXPECT_NE(RunRecorder({"/Regserver"}, {"VORLANE_HKLM_READONLY=1"}), 0);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vorlane\\Vorlane Recorder\\1.0"));
    EXPECT_EQ(FindFrame(), nullptr);
}

// Each case writes a recovery list and then starts the recorder for automation. An intact list
// that holds a recording should show the frame; an empty or cut-off one should leave it hidden.
TEST_F(RecorderProgram, AnAutomationStartShowsTheFrameOnlyWhenARecordingWaits)
{
    struct Case {
        const char* name;
        const char* recovery;
        bool shown;
    } const cases[] = {
        {"an empty list", "<Recovery><UserName>alice</UserName></Recovery>", false},
        {"a truncated list", "<Recovery><UserName>al", false},
        {"one recording", R"(<Recovery><UserName>alice</UserName><Recordings><Recording>
  <TempRecordingDirectory>/tmp/none</TempRecordingDirectory><ScreenRecordingFile>/tmp/none/s.qvx</ScreenRecordingFile>
  <TableOfContentsFile>/tmp/none/t.xml</TableOfContentsFile><CameraRecordingFile></CameraRecordingFile>
  <SystemAudioFile></SystemAudioFile></Recording></Recordings></Recovery>)",
         true},
    };
    // A truncated current recording is no orphan.
    std::ofstream(RecorderFilesFolder() / "CurrentRecording.xml") << "<Presentation><Files><File><Path>/tmp/x";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list must be in place before the start two lines down, and each case replaces the
        // one before it.
        std::ofstream(RecorderFilesFolder() / "Recovery.xml") << c.recovery;
        RecorderProcess recorder({"/Embedding"});
        HWND frame = nullptr;
        // The frame has to exist before its visibility means anything. The hidden cases then watch
        // it for 1.5 seconds, long enough to notice a frame shown a little late.
        ASSERT_TRUE(WaitUntil([&] { return (frame = FindFrame(recorder.Pid())) != nullptr; }));
        if (c.shown)
            EXPECT_TRUE(WaitUntil([&] { return ::IsWindowVisible(frame) != FALSE; }));
        else
            EXPECT_FALSE(WaitUntil([&] { return ::IsWindowVisible(frame) != FALSE; }, 1500));
        // Closing only hides a recorder started for automation until its
        // last client goes; with none, the process ends with the case.
    }
}

// --- the automation server ---------------------------------------------------------

class Sink : public IDispatch {
public:
    // With dispatchOnly the sink denies knowing the event interface, which lets a test check that
    // such a sink is refused.
    explicit Sink(bool dispatchOnly) : m_dispatchOnly(dispatchOnly) {}
    virtual ~Sink() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        // The same object pointer answers for all accepted ids, since the event interface adds no
        // methods to IDispatch. Success adds a reference, which the caller must release.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
            (!m_dispatchOnly && IsEqualIID(iid, DIID__IRecorderEvents))) {
            *object = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    // Reaching zero deletes nothing: the sinks are local or static objects, and the count starts
    // at 1 for their owner. A sink must therefore outlive its connection.
    ULONG STDMETHODCALLTYPE Release() override { return --m_references; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    // Counts the status event and accepts any other with S_OK, so heard tells nothing about other
    // events.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (id == DISPID_RecorderStatusChanged)
            ++heard;
        return S_OK;
    }
    // Atomic because a call can come in on another thread while the test polls the count.
    std::atomic<int> heard{0};

private:
    bool m_dispatchOnly;
    std::atomic<ULONG> m_references{1};
};

// Turns a VARIANT array into plain strings for comparison. Anything but an array of VARIANTs gives
// an empty list.
std::vector<std::wstring> Texts(const VARIANT& list)
{
    std::vector<std::wstring> texts;
    if (list.vt != (VT_ARRAY | VT_VARIANT))
        return texts;
    // These starting bounds leave the loop without a pass if neither bound can be read.
    LONG low = 0, high = -1;
    SafeArrayGetLBound(list.parray, 1, &low);
    SafeArrayGetUBound(list.parray, 1, &high);
    for (LONG i = low; i <= high; ++i) {
        // A fresh variant for each element, as SafeArrayGetElement stores a copy that has to be
        // freed before the next one.
        CComVariant item;
        SafeArrayGetElement(list.parray, &i, &item);
        // An element that is not text becomes "?", which keeps the count right and makes a
        // comparison fail visibly.
        texts.emplace_back(item.vt == VT_BSTR && item.bstrVal ? item.bstrVal : L"?");
    }
    return texts;
}

class RecorderServer : public testing::Test {
protected:
    // The devices file and the registration come first, as activation needs the class registered
    // and the server it starts should find the two monitors. A failed assertion here skips the
    // test body, but TearDown still runs.
    void SetUp() override
    {
        WriteTwoMonitorMachine();
        ASSERT_EQ(RunRecorder({"/Regserver"}), 0);
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        Com::Remote::RegisterDispatchInterface(DIID__IRecorderEvents);
    }
    void TearDown() override
    {
        // Letting go of the client comes before the waits: a recorder that is still held would not
        // end, and each wait would run its full 20 seconds. It also has to precede CoUninitialize.
        recorder.Release();
        for (pid_t pid : LiveComServers())
            if (!Vorlane::Testing::ProcessEndsWithin(pid, 20000))
                ::kill(pid, SIGKILL);
        CoUninitialize();
    }
    // Fills the fixture's pointer, which must be empty. An assertion that fails here returns from
    // Create alone, so the test body goes on with an empty pointer.
    void Create()
    {
        ASSERT_EQ(CoCreateInstance(CLSID_OvantaRecorder, nullptr, CLSCTX_LOCAL_SERVER, IID_IOvantaRecorder,
                                   reinterpret_cast<void**>(&recorder)),
                  S_OK);
    }
    // A method called by name through IDispatch.
    HRESULT CallByName(const wchar_t* name, std::vector<CComVariant> args, VARIANT* result)
    {
        CComPtr<IDispatch> dispatch;
        // Activation refuses IDispatch, so it is asked for on the interface already held.
        if (const HRESULT hr = recorder->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
            FAILED(hr))
            return hr;
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        DISPID id = DISPID_UNKNOWN;
        if (const HRESULT hr = dispatch->GetIDsOfNames(IID_NULL, names, 1, 0x409, &id); FAILED(hr))
            return hr;
        // DISPPARAMS takes arguments last first: RegisterHotkey(hkStop, 1, 1, 0, 99) is passed as
        // 99, 0, 1, 1, hkStop. The copies are shallow and the strings in them still belong to
        // args, so they are not cleared here.
        std::vector<VARIANT> reversed(args.rbegin(), args.rend());
        DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
        // A method that fails by itself comes back as DISP_E_EXCEPTION; its details are not asked
        // for.
        return dispatch->Invoke(id, IID_NULL, 0x409, DISPATCH_METHOD, &params, result, nullptr, nullptr);
    }

    // Held by the fixture so that TearDown can release it even when a test stops halfway.
    CComPtr<IOvantaRecorder> recorder;
};

TEST_F(RecorderServer, ActivationGivesEveryClientTheOneRecorder)
{
    CComPtr<IDispatch> dispatch;
    // IDispatch is not available at creation, though an existing recorder hands it out through
    // QueryInterface, as CallByName relies on.
    EXPECT_EQ(CoCreateInstance(CLSID_OvantaRecorder, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&dispatch)),
              E_NOINTERFACE);
    Create();
    CComPtr<IUnknown> second;
    ASSERT_EQ(CoCreateInstance(CLSID_OvantaRecorder, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&second)),
              S_OK);
    // COM identity is decided on the IUnknown pointers, so two different interface pointers to one
    // object still compare equal.
    EXPECT_TRUE(CComPtr<IUnknown>(recorder.p).IsEqualObject(second)) << "one object for both";
    EXPECT_EQ(LiveComServers().size(), 1u);
    HWND frame = FindFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_FALSE(::IsWindowVisible(frame)) << "started for automation with nothing waiting";

    // The last release on the start page ends the recorder.
    const pid_t server = LiveComServers().front();
    // The server's id was taken while it still ran; after the last release it would no longer be
    // listed.
    second.Release();
    EXPECT_FALSE(Vorlane::Testing::ProcessEndsWithin(server, 300)) << "one client still holds it";
    // The second pointer is already gone, so this drops the last reference, and the process has to
    // end by itself.
    recorder.Release();
    EXPECT_TRUE(Vorlane::Testing::ProcessEndsWithin(server, 20000));
}

TEST_F(RecorderServer, EveryMethodAnswersByName)
{
    Create();
    // The by-reference arguments point at these variables, so they are declared ahead of the table
    // and outlive each call.
    LONG ctrl = -1, shift = -1, alt = -1, vk = -1;
    // Builds an output argument: the variant carries the address of the caller's LONG, and
    // destroying the variant leaves that LONG alone.
    auto Ref = [](LONG* target) {
        CComVariant variant;
        variant.vt = VT_I4 | VT_BYREF;
        variant.plVal = target;
        return variant;
    };
    struct Case {
        const wchar_t* name;
        std::vector<CComVariant> args;
        HRESULT result;
    };
    // The cases run in order on one recorder and leave their settings behind: the stop hotkey
    // registered with key 99 here is read back after the loop.
    const Case cases[] = {
        {L"GetRecorderState", {}, S_OK},
        {L"GetLoggedInUser", {}, S_OK},
        {L"GetUserProfiles", {}, S_OK},
        {L"GetHotkey", {CComVariant(LONG(hkRecordPause)), Ref(&ctrl), Ref(&shift), Ref(&alt), Ref(&vk)}, S_OK},
        {L"RegisterHotkey", {CComVariant(LONG(hkStop)), CComVariant(LONG(1)), CComVariant(LONG(1)),
                             CComVariant(LONG(0)), CComVariant(LONG(99))}, S_OK},
        {L"GetAudioDevices", {}, S_OK},
        {L"GetSelectedAudioDevice", {}, S_OK},
        {L"SelectAudioDevice", {CComVariant(L"nothing of that name")}, DISP_E_EXCEPTION},
        {L"GetAutomaticGainControlEnabled", {}, S_OK},
        {L"SetAutomaticGainControlEnabled", {CComVariant(LONG(0))}, S_OK},
        {L"GetAutomaticGainControlFeatureAvailable", {}, S_OK},
        {L"SelectMonitor", {CComVariant(LONG(1))}, S_OK},
        {L"CheckOutOfDate", {CComVariant(LONG(0))}, S_FALSE},
        {L"SetSystemAudioEnabled", {CComVariant(LONG(0))}, S_OK},
        {L"GetSystemAudioEnabled", {}, S_OK},
        {L"IsSystemAudioSupported", {}, S_OK},
        {L"StopRecording", {}, DISP_E_EXCEPTION},     // nothing is recorded
        {L"PauseRecording", {}, DISP_E_EXCEPTION},
        {L"ResumeRecording", {}, DISP_E_EXCEPTION},
        {L"Logout", {CComVariant(LONG(0))}, S_OK},    // not signed in: nothing to do
        {L"SelectMonitor", {CComVariant(L"second")}, DISP_E_TYPEMISMATCH},
    };
    // S_FALSE passes through Invoke unchanged, while a method's own error turns into
    // DISP_E_EXCEPTION. An argument that cannot be converted, like the text for SelectMonitor, is
    // refused with a type error.
    for (const Case& c : cases) {
        SCOPED_TRACE(Win32::ToUtf8(c.name));
        CComVariant result;
        EXPECT_EQ(CallByName(c.name, c.args, &result), c.result);
    }
    CComVariant devices;
    ASSERT_EQ(recorder->GetAudioDevices(&devices), S_OK);
    EXPECT_EQ(Texts(devices), std::vector<std::wstring>{L"(none)"}) << "a machine without audio input";
    // Called directly, a failure keeps its own code, with no DISP_E_EXCEPTION around it. Counting
    // from 0, two monitors make 0 and 1 valid, and 5 lies beyond them.
    EXPECT_EQ(recorder->SelectMonitor(5), E_FAIL) << "two monitors";
    EXPECT_EQ(recorder->CheckOutOfDate(0), S_FALSE);
    EXPECT_EQ(recorder->SelectMonitor(0), S_OK);

    // The hotkey table.
    ASSERT_EQ(recorder->GetHotkey(hkStop, &ctrl, &shift, &alt, &vk), S_OK);
    EXPECT_EQ(vk, kOvantaRecorderNoKey) << "vk 99 became no key";
    // The casts make values outside the known hotkeys: reading 0 and registering 3 must both be
    // refused as invalid arguments.
    EXPECT_EQ(recorder->GetHotkey(static_cast<OvantaRecorderHotkey>(0), &ctrl, &shift, &alt, &vk), E_INVALIDARG);
    EXPECT_EQ(recorder->RegisterHotkey(static_cast<OvantaRecorderHotkey>(3), 0, 0, 0, 1), E_INVALIDARG);
    // The record hotkey takes this combination first, so the same four values for the stop hotkey
    // collide on the next line. With 47 in place of 15 the modifiers are still equal, yet nothing
    // collides.
    ASSERT_EQ(recorder->RegisterHotkey(hkRecordPause, 1, 0, 1, 15), S_OK);
    EXPECT_EQ(recorder->RegisterHotkey(hkStop, 1, 0, 1, 15), E_INVALIDARG) << "the other hotkey's combination";
    EXPECT_EQ(recorder->RegisterHotkey(hkStop, 1, 0, 1, 47), S_OK) << "no key never conflicts";
}

TEST_F(RecorderServer, SinksHearStatusChangesAndARecordingStarts)
{
    Create();
    CComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(recorder->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
    CComPtr<IConnectionPoint> point;
    // A pointer that is not null shows that the failed lookup clears its output.
    IConnectionPoint* none = reinterpret_cast<IConnectionPoint*>(1);
    EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, &none), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(none, nullptr);
    ASSERT_EQ(container->FindConnectionPoint(DIID__IRecorderEvents, &point), S_OK);
    Sink dispatchOnly(true);
    Sink sink(false);
    // 5 serves the same purpose for the cookie: the refused Advise has to reset it to 0.
    DWORD cookie = 5;
    // The sink answers IDispatch but denies the event interface, and that must be enough to refuse
    // it.
    EXPECT_EQ(point->Advise(&dispatchOnly, &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);

    // A change of the gain setting is told to the sinks at once.
    LONG gain = -1;
    ASSERT_EQ(recorder->GetAutomaticGainControlEnabled(&gain), S_OK);
    // The opposite of the value just read is set, so this is a real change whatever the recorder
    // started with.
    ASSERT_EQ(recorder->SetAutomaticGainControlEnabled(gain ? 0 : 1), S_OK);
    EXPECT_TRUE(WaitUntil([&] { return sink.heard > 0; })) << "RecorderStatusChanged";
    // The refused sink must not have been connected in spite of the error.
    EXPECT_EQ(dispatchOnly.heard, 0);

    // Chosen ahead of StartRecording, since with two monitors the recorder would otherwise have to
    // ask which one to record.
    ASSERT_EQ(recorder->SelectMonitor(0), S_OK) << "no monitor question on two monitors";
    EXPECT_EQ(recorder->StartRecording(CComBSTR(L"  ")), S_OK);
    OvantaRecorderState state = orsStopped;
    ASSERT_EQ(recorder->GetRecorderState(&state), S_OK);
    // Any state but stopped will do, so the check does not depend on how far the start has come.
    EXPECT_NE(state, orsStopped);
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    // The connection point and its container are references to the recorder too; they go first so
    // that the fixture's pointer is the last one.
    point.Release();
    container.Release();
    // Still recording: the last release leaves it running.
    const pid_t server = LiveComServers().front();
    // On the start page the last release ends the process, as the activation test shows; during a
    // recording it must not. The kill below spares TearDown its wait of 20 seconds.
    recorder.Release();
    EXPECT_FALSE(Vorlane::Testing::ProcessEndsWithin(server, 1000));
    ::kill(server, SIGKILL);
}

// A second client that advises a sink of its own, says so and waits to be killed.
int AdvisingClientMain(const std::vector<std::string>&)
{
    // Each step that can fail has its own exit code, from 2 to 4, which tells where the client
    // stopped.
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return 2;
    Com::Remote::RegisterDispatchInterface(DIID__IRecorderEvents);
    // A plain pointer without a release: the client is meant to be killed while it still holds the
    // recorder and its connection.
    IOvantaRecorder* recorder = nullptr;
    if (FAILED(CoCreateInstance(CLSID_OvantaRecorder, nullptr, CLSCTX_LOCAL_SERVER, IID_IOvantaRecorder,
                                reinterpret_cast<void**>(&recorder))))
        return 3;
    static Sink sink(false);
    DWORD cookie = 0;
    if (FAILED(Com::Advise(recorder, &sink, DIID__IRecorderEvents, &cookie)))
        return 4;
    // Written after Advise has succeeded, so a test that sees the file knows the sink is
    // connected.
    std::ofstream(Vorlane::Testing::CurrentRoot() / "client.ready") << "ready\n";
    // A handled signal makes pause return, so the loop puts the client back to sleep.
    for (;;)
        ::pause();
}
// Ties the name to the function before main runs; the test below spawns the client by this same
// name.
const Vorlane::Testing::ChildMainRegistration kAdvisingClient("recorder-advising-client", AdvisingClientMain);

TEST_F(RecorderServer, AKilledClientsSinkFailsAloneAndLeavesTheRecorderServing)
{
    Create();
    Sink sink(false);
    DWORD cookie = 0;
    ASSERT_EQ(Com::Advise(recorder, &sink, DIID__IRecorderEvents, &cookie), S_OK);
    const pid_t client = Vorlane::Testing::SpawnChild("recorder-advising-client");
    ASSERT_GT(client, 0);
    // Killing the client any earlier could hit it before its sink is connected, and the test would
    // then prove nothing.
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(Vorlane::Testing::CurrentRoot() / "client.ready"); }));
    ::kill(client, SIGKILL);
    // Waiting collects the killed client, so it is certainly gone before the first change. -1
    // stands for an end by signal.
    EXPECT_EQ(Vorlane::Testing::WaitChild(client), -1);

    // Each change reaches the live sink past the dead one.
    LONG gain = 0;
    ASSERT_EQ(recorder->GetAutomaticGainControlEnabled(&gain), S_OK);
    // Several changes, because the recorder has to keep working after the first failed delivery
    // and not just survive it.
    for (int change = 0; change < 3; ++change) {
        // Read before the call, as the event can arrive before the call returns.
        const int before = sink.heard;
        gain = gain ? 0 : 1;
        ASSERT_EQ(recorder->SetAutomaticGainControlEnabled(gain), S_OK);
        EXPECT_TRUE(WaitUntil([&] { return sink.heard > before; })) << "change " << change;
    }
    OvantaRecorderState state = orsPaused;
    EXPECT_EQ(recorder->GetRecorderState(&state), S_OK);
    EXPECT_EQ(Com::Unadvise(recorder, DIID__IRecorderEvents, cookie), S_OK);
}

// A forked child changes to another account, connects to the recorder's socket and sends bytes;
// its exit code reports how far it got.
TEST_F(RecorderServer, AnotherAccountIsRefused)
{
    // Without root the child could not change its account, so the test is skipped.
    if (::geteuid() != 0)
        GTEST_SKIP() << "changing to another account needs root";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    Create();
    const std::vector<pid_t> servers = LiveComServers();
    ASSERT_EQ(servers.size(), 1u);
    // The socket is named after the server's process: id 4312 listens at run/com/4312.sock below
    // the root.
    const fs::path endpoint = Vorlane::Testing::CurrentRoot() / "run" / "com" / (std::to_string(servers[0]) + ".sock");
    ASSERT_TRUE(fs::exists(endpoint));
    // The folders opened for the other account, which reaches the recorder's
    // endpoint and is closed before it reads a byte.
    const std::vector<fs::path> path = {Vorlane::Testing::CurrentRoot(), Vorlane::Testing::CurrentRoot() / "run",
                                        endpoint.parent_path()};
    // Opening the folders and the socket takes file permissions out of the way, so a refusal must
    // come from the recorder itself. 0711 lets others pass through a folder without listing it.
    for (const fs::path& step : path)
        ::chmod(step.c_str(), 0711);
    ::chmod(endpoint.c_str(), 0777);
    const pid_t client = ::fork();
    // The child leaves by _exit on each path, so it runs neither the test framework's remaining
    // code nor destructors that belong to the parent.
    if (client == 0) {
        // The group has to change first, because giving up the root account takes away the right
        // to change it.
        if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
            ::_exit(10);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // One byte less than the field is copied into a zeroed address, so the path stays
        // terminated.
        std::strncpy(address.sun_path, endpoint.c_str(), sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ::_exit(11);
        // Being closed out gives 0 or an error from recv and counts as the refusal; one byte
        // received is exit code 12. MSG_NOSIGNAL turns a send to a closed socket into an error,
        // where a signal would end the child without a code.
        const char request[9] = {1, 0, 0, 0, 5, 0, 0, 0, 0};
        ::send(fd, request, sizeof request, MSG_NOSIGNAL);
        char byte;
        ::_exit(::recv(fd, &byte, 1, 0) <= 0 ? 0 : 12);
    }
    int status = -1;
    ::waitpid(client, &status, 0);
    // The modes are put back before the assertions, so a failing one cannot leave the folders
    // open.
    for (const fs::path& step : path)
        ::chmod(step.c_str(), 0700);
    ::chmod(endpoint.c_str(), 0600);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no account change, 11: no connection, 12: bytes came back";
    OvantaRecorderState state = orsPaused;
    // The refused connection must not have harmed the service for the client that was there
    // before.
    EXPECT_EQ(recorder->GetRecorderState(&state), S_OK) << "the recorder's own account still served";
}

// --- a recording driven through automation ---------------------------------

// A camera (not chosen: a recording started by automation has none), a
// microphone playing a tone, system sound playing another and one monitor.
constexpr char kRecordingMachine[] = R"xml(<devices version="1">
  <usb id="cam" vid="f0c2" pid="0001" serial="01">
    <video mi="00" name="Presenter Camera" picture="grid">
      <format subtype="YUY2" size="320x240" fps="15"/>
    </video>
  </usb>
  <usb id="mic" vid="f0f0" pid="0002" serial="7c2d">
    <audio mi="00" name="Microphone (Test Audio)" card="c1" formats="44100/2/16" signal="tone 440 -12"/>
  </usb>
  <card id="c1" name="Test Audio" product="Microphone (Test Audio)">
    <line dst="wavein" type="microphone" name="Microphone" device="mic:00" selected="1"/>
    <line dst="speakers" type="speakers" name="Speakers"/>
  </card>
  <loopback id="sys" card="c1" signal="tone 500 -12"/>
  <monitor id="m1" rect="0 0 1280 720" primary="1" dpi="96" picture="grid"/>
</devices>
)xml";

// Seconds of a media file's first stream of a kind: the picture's as ffprobe
// reads it, the sound's by decoding it (a sound stream in AVI has no duration
// of its own); -1 without such a stream.
double StreamSeconds(const fs::path& file, const std::string& kind)
{
    // The command goes through a shell; single quotes protect spaces, but the path must not
    // contain a single quote itself.
    const std::string quoted = "'" + file.string() + "'";
    const std::string command =
        kind == "video" ? std::string(VORLANE_FFPROBE) + " -v error -select_streams v:0 -show_entries stream=duration -of csv=p=0 " + quoted
                        : std::string(VORLANE_FFMPEG) + " -v error -i " + quoted + " -map 0:a:0 -f s16le -ac 1 -ar 22050 -";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    std::string output;
    char buffer[65536];
    std::size_t read = 0;
    std::size_t bytes = 0;
    // Decoded sound is just counted, however long it is, while ffprobe's short answer is kept as
    // text.
    while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        bytes += read;
        if (kind == "video")
            output.append(buffer, read);
    }
    ::pclose(pipe);
    // Text that is not a number becomes 0, which the caller refuses along with -1.
    if (kind == "video")
        return output.empty() ? -1 : std::atof(output.c_str());
    // One channel of 16-bit samples at 22050 per second: 220500 bytes are 110250 samples, or 5
    // seconds.
    return bytes ? bytes / 2.0 / 22050 : -1;
}

// The one file of the recorder files folder whose name ends in suffix; empty when none or several.
fs::path RecordedFile(const std::string& suffix)
{
    fs::path found;
    int count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(RecorderFilesFolder())) {
        const std::string name = entry.path().filename().string();
        // The length is checked first because the subtraction would wrap for a name shorter than
        // the suffix. For "talk.avi" and ".avi" the comparison starts at 8 - 4 = 4.
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            found = entry.path();
            ++count;
        }
    }
    // Several matches count as none, so a test cannot measure the wrong file by chance.
    return count == 1 ? found : fs::path();
}

// Pumps this thread's messages for ms of real time: how long the presenter records or pauses.
void Spend(int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The extra second keeps the wait's own limit from cutting the time short; the clock condition
    // is what ends it.
    WaitUntil([&] { return std::chrono::steady_clock::now() >= end; }, ms + 1000);
}

// The automation's sequence: StartRecording, about 3 s, Pause, 1 s, Resume, about 2 s, Stop.
TEST_F(RecorderServer, TheScreenAndSoundFilesLastTheRecordedTimeWithoutThePause)
{
    using Clock = std::chrono::steady_clock;
    // Replaces the two-monitor machine from SetUp. It has to happen before Create, which starts
    // the recorder that is to use these devices.
    std::ofstream(Vorlane::Testing::CurrentRoot() / "devices.xml") << kRecordingMachine;
    Create();
    ASSERT_EQ(recorder->SetSystemAudioEnabled(1), S_OK);
    LONG systemSound = 0;
    ASSERT_EQ(recorder->GetSystemAudioEnabled(&systemSound), S_OK);
    // Checks that the setting took effect, since the test later expects a system sound file.
    ASSERT_EQ(systemSound, 1) << "the machine has system sound";
    Sink sink(false);
    DWORD cookie = 0;
    ASSERT_EQ(Com::Advise(recorder, &sink, DIID__IRecorderEvents, &cookie), S_OK);

    // Taken after the set-up calls and before the start, so an event for an earlier change that
    // was already heard is not counted.
    const int before = sink.heard;
    ASSERT_EQ(recorder->StartRecording(CComBSTR(L"  ")), S_OK);
    // The recording has started when the recorder says its status changed.
    ASSERT_TRUE(WaitUntil([&] { return sink.heard > before; }));
    const Clock::time_point started = Clock::now();
    Spend(3000);
    // The times are taken just before each call, so time spent inside PauseRecording counts as
    // pause and time inside ResumeRecording as recording.
    const Clock::time_point pausedAt = Clock::now();
    ASSERT_EQ(recorder->PauseRecording(), S_OK);
    Spend(1000);
    const Clock::time_point resumedAt = Clock::now();
    ASSERT_EQ(recorder->ResumeRecording(), S_OK);
    Spend(2000);
    const Clock::time_point stoppedAt = Clock::now();
    ASSERT_EQ(recorder->StopRecording(), S_OK);
    // With 3 s, a pause of 1 s and 2 s more, this is 6 - 1 = 5 seconds; a file that included the
    // pause would last about 6 and miss the tolerance of 0.5.
    const double recorded = std::chrono::duration<double>((stoppedAt - started) - (resumedAt - pausedAt)).count();
    EXPECT_EQ(Com::Unadvise(recorder, DIID__IRecorderEvents, cookie), S_OK);

    // The folder is searched while this table is built, so it must come after StopRecording.
    // Screen and microphone are two streams of the same AVI file; the system sound has a file of
    // its own.
    const struct {
        const char* what;
        fs::path file;
        const char* kind;
    } expected[] = {
        {"the screen", RecordedFile(".avi"), "video"},
        {"the microphone", RecordedFile(".avi"), "audio"},
        {"the system sound", RecordedFile("_sysaudio.wav"), "audio"},
    };
    for (const auto& file : expected) {
        SCOPED_TRACE(file.what);
        // An empty path stands for no file or for more than one, so a leftover recording would
        // also fail here.
        ASSERT_FALSE(file.file.empty()) << "one such file in " << RecorderFilesFolder();
        const double seconds = StreamSeconds(file.file, file.kind);
        ASSERT_GT(seconds, 0) << "no " << file.kind << " in " << file.file;
        EXPECT_NEAR(seconds, recorded, 0.5) << file.file;
    }
}

} // namespace
