// Start-up and shut-down steps of the application object in process: the
// screen codec's install and removal, the capture switches and the browser
// emulation a second instance leaves alone.

#include "recorder/app/program/desktop_session.h"
#include "recorder/app/program/recorder_app_test_support.h"

#include "foundation/presentation/presentation.h"
#include "foundation/util/named_mutex.h"
#include "recorder/upload/presentation_helper.h"
#include "recording/engine/record_engine.h"

#include "platform/vfw/codec_manager.h"
#include "platform/win32/module.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>
#include <log4cxx/fileappender.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <filesystem>
#include <map>

using namespace RecorderAppTest;

namespace {

constexpr DWORD kQvx2 = MAKEFOURCC('q', 'v', 'x', '2');
constexpr const wchar_t* kBrowserEmulation =
    L"Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION";

// Both directions must open for a true answer, and each handle is closed again so that the check
// leaves no codec open behind it.
bool CodecOpens()
{
    for (UINT mode : {ICMODE_COMPRESS, ICMODE_DECOMPRESS}) {
        HIC codec = ICOpen(ICTYPE_VIDEO, kQvx2, mode);
        if (!codec)
            return false;
        ICClose(codec);
    }
    return true;
}

// A codec of the same handler installed before the recorder starts.
LRESULT OtherCodec(DWORD_PTR, HDRVR, UINT message, LPARAM, LPARAM)
{
    // Answering 1 to the life-cycle messages is enough for the codec to be opened; it handles no
    // compression message at all.
    switch (message) {
    case DRV_LOAD:
    case DRV_ENABLE:
    case DRV_OPEN:
    case DRV_CLOSE:
    case DRV_DISABLE:
    case DRV_FREE:
        return 1;
    default:
        return 0;
    }
}

// The wide return type keeps -1, for a value that is missing or no DWORD, apart from every real
// one: 0xFFFFFFFF comes back as 4294967295.
long long ReadDword(HKEY root, const wchar_t* key, const wchar_t* name)
{
    DWORD value = 0, size = sizeof value, type = 0;
    // A value longer than four bytes fails here with an error, and a shorter one of another type
    // is caught by the type check.
    if (RegGetValue(root, key, name, RRF_RT_ANY, &type, &value, &size) != ERROR_SUCCESS || type != REG_DWORD)
        return -1;
    return value;
}

int WindowsOfThisThread()
{
    int count = 0;
    // The counter travels through the LPARAM, and the callback returns TRUE each time because
    // FALSE would stop the enumeration early.
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND, LPARAM counted) {
            ++*reinterpret_cast<int*>(counted);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&count));
    return count;
}

class RecorderStartUp : public AppFixture {};

// The application object lives until the process exits, after the main
// thread's message queue is gone; what it made on that thread ends at exit
// from the run, while the queue the engine waits with still exists.
TEST_F(RecorderStartUp, ExitEndsTheFrameAndTheOwnEngineWhileTheThreadRuns)
{
    ScriptedFrame& made = MakeFrame();
    // The handle is copied first: the frame object is deleted together with its window, so made
    // must not be touched after ExitInstance.
    const HWND window = made.m_hWnd;
    app->ExitInstance();
    EXPECT_FALSE(::IsWindow(window)) << "the frame";
    EXPECT_EQ(app->m_pMainWnd, nullptr);
    frame = nullptr; // deleted with its window
    EXPECT_EQ(app->GetRecordEngine(), &engine) << "an engine it was given stays its owner's";

    // Counted once the first application's frame is gone, so that any difference comes from the
    // second application alone.
    const int before = WindowsOfThisThread();
    // The default constructor makes an engine and a communicator of its own, unlike the fixture's
    // application, which was handed the scripted engine.
    auto own = std::make_unique<VorlaneRecorderApp>();
    ASSERT_NE(own->GetRecordEngine(), nullptr);
    ASSERT_GT(WindowsOfThisThread(), before) << "the engine's window";
    // The checks that follow stand between ExitInstance and the reset, so they show that the exit
    // ends the engine and not the destructor.
    own->ExitInstance();
    EXPECT_EQ(own->GetRecordEngine(), nullptr);
    EXPECT_EQ(own->GetUploaderCommunicator(), nullptr);
    EXPECT_EQ(WindowsOfThisThread(), before) << "the engine's window ends with it";
    own.reset();
}

// There is no expectation on the result of prefaulting: the test passes when the calls return for
// no module, for the program and for a loaded library.
TEST_F(RecorderStartUp, PrefaultingReadsTheMappedModulesOnly)
{
    VorlaneRecorderApp::PrefaultModule(nullptr); // a module that did not load
    VorlaneRecorderApp::PrefaultModule(GetModuleHandle(nullptr));
    HMODULE codec = Win32::LoadProgramFolderLibrary(L"qvx2_codec.dll");
    ASSERT_NE(codec, nullptr);
    VorlaneRecorderApp::PrefaultModule(codec);
    FreeLibrary(codec);
}

// A failed lookup is reported but does not stop the caller, which then gets an empty path because
// the buffer starts zeroed.
std::string ModulePath(HMODULE module)
{
    wchar_t path[MAX_PATH + 1] = {};
    EXPECT_NE(GetModuleFileName(module, path, MAX_PATH), 0u);
    return Win32::ToUtf8(path);
}

// The readable private mappings of file that lie wholly inside it, with the
// kB of each that are still the file's pages (not the process's own).
struct Mapping {
    unsigned long start, end;
    long sharedKb;
};
// Walks the process's own smaps text, in which a header line opens a mapping and the field lines
// below belong to it until the next header. inFile carries that state from line to line.
std::vector<Mapping> MappingsOf(const std::string& file)
{
    const auto size = std::filesystem::file_size(file);
    std::vector<Mapping> mappings;
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inFile = false;
    long rss = 0;
    while (std::getline(smaps, line)) {
        unsigned long start = 0, end = 0, offset = 0;
        char perms[5] = {};
        int pathAt = 0;
        // Only start, end, perms and offset count as conversions; the skipped fields and %n do
        // not. A field line such as "Anonymous: 0 kB" gives at most one, its "A" being read as a
        // hex digit, and so is not taken for a header.
        if (std::sscanf(line.c_str(), "%lx-%lx %4s %lx %*s %*s %n", &start, &end, perms, &offset, &pathAt) >= 4 &&
            pathAt > 0) {
            // A mapping that runs past the end of the file is left out: with a size of 10000, one
            // page at offset 8192 ends at 12288 and does not count.
            inFile = line.compare(static_cast<std::size_t>(pathAt), std::string::npos, file) == 0 &&
                     perms[0] == 'r' && perms[3] == 'p' && offset + (end - start) <= size;
            if (inFile)
                mappings.push_back({start, end, 0});
            // Headers of other files come through here too, with inFile false, so their field
            // lines are ignored below.
            continue;
        }
        long kb = 0;
        // Rss stands before Anonymous within a mapping's fields, so it is remembered until then:
        // 64 kB resident with 60 kB anonymous leaves 4 kB that are still the file's.
        if (inFile && std::sscanf(line.c_str(), "Rss: %ld kB", &kb) == 1)
            rss = kb;
        else if (inFile && std::sscanf(line.c_str(), "Anonymous: %ld kB", &kb) == 1)
            mappings.back().sharedKb = rss - kb;
    }
    return mappings;
}

// After prefaulting, every page of the program and of a library is the
// process's own: a library whose file is overwritten under it (as when its
// drive goes away) still reads as it was and runs.
TEST_F(RecorderStartUp, PrefaultedImagesLieWhollyInPrivateMemory)
{
    namespace fs = std::filesystem;
    // Loaded from the program folder only to learn its path; the test then works on a copy, so
    // that overwriting the file does not harm the real codec.
    HMODULE codec = Win32::LoadProgramFolderLibrary(L"qvx2_codec.dll");
    ASSERT_NE(codec, nullptr);
    const fs::path copy = fs::path(std::getenv("VORLANE_ROOT")) / "removable" / "qvx2_copy.so";
    fs::create_directories(copy.parent_path());
    fs::copy_file(ModulePath(codec), copy);
    FreeLibrary(codec);
    HMODULE removable = LoadLibraryW(Win32::FromUtf8(copy.string()).GetString());
    ASSERT_NE(removable, nullptr);

    for (HMODULE module : {GetModuleHandle(nullptr), removable}) {
        const std::string file = ModulePath(module);
        SCOPED_TRACE(file);
        // The program has to be prefaulted as well as the library, and before its mappings are
        // read, since pages count as the file's until they have been copied.
        VorlaneRecorderApp::PrefaultModule(module);
        const std::vector<Mapping> mappings = MappingsOf(file);
        ASSERT_FALSE(mappings.empty());
        // Zero shared kB means that each resident page of the mapping is anonymous, with nothing
        // left that a change to the file could reach.
        for (const Mapping& m : mappings)
            EXPECT_EQ(m.sharedKb, 0) << std::hex << m.start << "-" << m.end;
    }

    // Every byte of the file replaced in place (cutting it would drop even
    // private pages, as the system does for any file made shorter).
    const auto size = fs::file_size(copy);
    const std::vector<char> pattern(size, static_cast<char>(0xA5));
    // Opened without truncation, so the same file keeps its length and stays the one that is
    // mapped; a new file under the same name would leave the mapping untouched and the test
    // without meaning.
    const int fd = ::open(copy.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, pattern.data(), size, 0), static_cast<ssize_t>(size));
    ::close(fd);
    int patternPages = 0;
    // The mappings are read again after the overwrite. A private page that was never copied still
    // shows the file's contents, so it would now begin with 0xA5 bytes; comparing the first 64
    // bytes of each page is enough to find one.
    for (const Mapping& m : MappingsOf(copy.string())) {
        for (unsigned long page = m.start; page < m.end; page += static_cast<unsigned long>(::sysconf(_SC_PAGESIZE)))
            patternPages += std::memcmp(reinterpret_cast<const void*>(page), pattern.data(), 64) == 0;
    }
    ASSERT_EQ(patternPages, 0) << "pages still read from the file";
    using Proc = LRESULT (*)(DWORD_PTR, HDRVR, UINT, LPARAM, LPARAM);
    // Reading the memory is not the whole proof: the lookup uses the library's symbol tables and
    // the call runs its code, both after the file's bytes were replaced.
    auto driverProc = reinterpret_cast<Proc>(GetProcAddress(removable, "DriverProc"));
    ASSERT_NE(driverProc, nullptr);
    EXPECT_EQ(driverProc(0, nullptr, DRV_LOAD, 0, 0), DRV_OK);
    FreeLibrary(removable);
}

TEST_F(RecorderStartUp, TheApplicationSelectsHtmlHelp) { EXPECT_EQ(app->m_eHelpType, afxHTMLHelp); }

// Classes log under their own names, as the log configuration names them.
TEST_F(RecorderStartUp, ClassesLogUnderTheirClassNames)
{
    namespace fs = std::filesystem;
    const fs::path path = fs::path(std::getenv("VORLANE_ROOT")) / "names.log";
    // Each event becomes one line made of the logger's name, a bar and the message, which is the
    // form the expected texts below are written in.
    auto layout = std::make_shared<log4cxx::PatternLayout>(LOG4CXX_STR("%c|%m%n"));
    auto appender = std::make_shared<log4cxx::FileAppender>(layout, path.string(), false);
    appender->setImmediateFlush(true);
    // Attached to the root logger because events of named loggers are passed up to its appenders
    // by default.
    log4cxx::Logger::getRootLogger()->addAppender(appender);

    CRecordEngine::LogError(1, "");
    CPresentation presentation;
    // The file named here is not created by the test, which gives the size calculation something
    // to log about.
    presentation.AddFile(kFileTypeScreen, 0, 0, 0, (fs::path(std::getenv("VORLANE_ROOT")) / "gone.mp4").string(), 0);
    CPresentationHelper::SizeOfAllFilesInNonBatchPresentation(presentation);

    // Detached before the file is read, so that later tests in the same process do not write to a
    // closed appender.
    log4cxx::Logger::getRootLogger()->removeAppender(appender);
    appender->close();
    std::ifstream in(path);
    std::stringstream logged;
    // The newline put in front lets a search for "\n" plus the text match the first line too,
    // while still tying each match to the start of a line.
    logged << "\n" << in.rdbuf();
    for (const char* start : {"CRecordEngine|LogError(): ", "CPresentationHelper|SizeOfAllFilesInNonBatchPresentation(): "})
        EXPECT_NE(logged.str().find(std::string("\n") + start), std::string::npos) << start << "\n" << logged.str();
}

TEST_F(RecorderStartUp, TheScreenCodecIsInstalledFromTheProgramFolderAndRemovedAtExit)
{
    // The codec must not open beforehand, or the later check could not tell who installed it.
    ASSERT_FALSE(CodecOpens());
    app->InstallQVX2Codec();
    EXPECT_TRUE(app->CodecInstalled());
    EXPECT_TRUE(CodecOpens());
    app->ExitInstance();
    EXPECT_FALSE(CodecOpens()) << "removed at exit";
}

TEST_F(RecorderStartUp, ACodecInstalledBeforeIsNeitherReplacedNorRemoved)
{
    // Registered under the same type and handler code that the application uses, so the two would
    // compete for one place.
    ASSERT_TRUE(ICInstall(ICTYPE_VIDEO, kQvx2, reinterpret_cast<LPARAM>(&OtherCodec), nullptr, ICINSTALL_FUNCTION));
    ASSERT_TRUE(CodecOpens());
    app->InstallQVX2Codec();
    // The flag stays false when the application installed nothing, and the exit must then leave
    // the codec alone.
    EXPECT_FALSE(app->CodecInstalled());
    app->ExitInstance();
    EXPECT_TRUE(CodecOpens()) << "the other codec stays";
    // The test takes away what it installed, because another test in this process may expect that
    // no such codec opens.
    ICRemove(ICTYPE_VIDEO, kQvx2, 0);
}

TEST_F(RecorderStartUp, CaptureSwitchesAreWrittenOffAtEveryStart)
{
    constexpr const wchar_t* key = L"Software\\Vorlane\\Features\\VorlaneRecorder";
    HKEY opened = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_WRITE, nullptr, &opened, nullptr),
              ERROR_SUCCESS);
    // Only one of the three switches is set to 1 here, so the test covers both overwriting a value
    // that is on and writing those it did not set.
    const DWORD on = 1;
    RegSetValueEx(opened, L"AllowDxgiScreenCapture", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
    RegCloseKey(opened);
    app->WriteCaptureSwitchDefaults();
    for (const wchar_t* name : {L"AllowMfAudioCapture", L"AllowGpuScreenCapture", L"AllowDxgiScreenCapture"})
        EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, key, name), 0);
}

TEST_F(RecorderStartUp, ASecondInstanceLeavesTheBrowserEmulationAlone)
{
    // The first instance's values, written while it runs.
    app->SetBrowserEmulation();
    ASSERT_EQ(ReadDword(HKEY_CURRENT_USER, kBrowserEmulation, L"POWERPNT.exe"), 11000);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, kBrowserEmulation, 0, KEY_WRITE, &key), ERROR_SUCCESS);
    // The deleted value serves as a marker: if the second instance wrote the settings again, it
    // would reappear and no longer read as -1.
    RegDeleteValue(key, L"Gurnavel.exe");
    RegCloseKey(key);

    // The first holds the mutex: a second one's start and exit touch nothing.
    FrameTest::ScriptedEngine engine2;
    FrameTest::ScriptedCommunicator communicator2;
    // Constructed while the fixture's application is alive, so it finds the mutex already there.
    // The engine and communicator are declared before it and therefore outlive it.
    auto second = std::make_unique<VorlaneRecorderApp>(&engine2, &communicator2);
    second->SetBrowserEmulation();
    EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, kBrowserEmulation, L"Gurnavel.exe"), -1) << "not written again";
    second->ClearBrowserEmulation();
    EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, kBrowserEmulation, L"POWERPNT.exe"), 11000) << "not cleared";
    EXPECT_FALSE(second->ActivateOtherInstance(true)) << "another instance runs";
    second.reset();

    // The first instance still clears its values after the second has come and gone, so the
    // second's exit has not taken over that duty.
    app->ClearBrowserEmulation();
    EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, kBrowserEmulation, L"POWERPNT.exe"), -1) << "the first one's exit clears";
}

} // namespace

namespace {

// A start on a desktop (DISPLAY set) in a root without devices.xml takes the
// desktop's display, devices and screen, each only where the environment
// leaves it unset; off a desktop or with devices.xml nothing changes.
TEST(RecorderDesktopStart, ADesktopStartWithoutDevicesXmlTakesTheDesktopUnlessToldOtherwise)
{
    const std::filesystem::path bare = Vorlane::Testing::CurrentRoot() / "bare";
    const std::filesystem::path described = Vorlane::Testing::CurrentRoot() / "described";
    std::filesystem::create_directories(bare);
    std::filesystem::create_directories(described);
    Vorlane::Testing::WriteFile(described / "devices.xml", "<devices version=\"1\"/>");
    using Env = std::map<std::string, std::string>;
    // The settings are compared as a vector of NAME=value texts, so their order matters as well as
    // their content.
    struct Case {
        const char* name;
        Env environment;
        std::filesystem::path root;
        std::vector<std::string> settings;
    };
    const std::vector<std::string> desktop = {"VORLANE_DISPLAY=x11", "VORLANE_DEVICES=host", "VORLANE_SCREEN=x11"};
    // Empty values are treated in two ways: an empty DISPLAY counts as no desktop and gives no
    // settings, while an empty VORLANE_DISPLAY counts as a choice already made and drops only that
    // one setting.
    const Case cases[] = {
        {"a desktop", {{"DISPLAY", ":0"}}, bare, desktop},
        {"no display", {}, bare, {}},
        {"an empty display", {{"DISPLAY", ""}}, bare, {}},
        {"a root with devices.xml", {{"DISPLAY", ":0"}}, described, {}},
        {"embedded devices said", {{"DISPLAY", ":0"}, {"VORLANE_DEVICES", "embedded"}}, bare,
         {"VORLANE_DISPLAY=x11", "VORLANE_SCREEN=x11"}},
        {"everything said",
         {{"DISPLAY", ":0"}, {"VORLANE_DISPLAY", "headless"}, {"VORLANE_DEVICES", "embedded"},
          {"VORLANE_SCREEN", "embedded"}},
         bare,
         {}},
        {"an empty value is said too", {{"DISPLAY", ":0"}, {"VORLANE_DISPLAY", ""}}, bare,
         {"VORLANE_DEVICES=host", "VORLANE_SCREEN=x11"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Follows the manner of getenv: null for a name that is not set, and an empty text for one
        // that is set to nothing. The pointers stay valid because the case outlives the call.
        const auto lookup = [&](const char* name) -> const char* {
            const auto found = c.environment.find(name);
            return found == c.environment.end() ? nullptr : found->second.c_str();
        };
        EXPECT_EQ(RecorderDesktop::DesktopSettings(lookup, c.root), c.settings);
    }
}

} // namespace
