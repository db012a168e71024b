/*
 * Tests the engine as a loaded module and its reading of the capture switches. The first test
 * loads the library through the Win32 layer, looks up the exports by name and drives a few of them
 * through function pointers alone; the second tries a name with a path. The last plants registry
 * values and a log appender, makes two captures and compares the log, so both must be in place
 * before the capture that reads the switches.
 */
#include "platform/outside/qvxrec3/qvxrec3.h"
#include "platform/win32/module.h"

#include "platform/win32/registry.h"
#include "testing/temp_root.h"

#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <log4cxx/fileappender.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>
#include <string>
#include <vector>
#include <gtest/gtest.h>

namespace {

const char* const kEntryPoints[] = {
    "BrsoGetLastError", "BrsoCreateCaptureW", "BrsoDestroyCapture", "BrsoSetCompressedVideoCallback",
    "BrsoSetStateChangeCallback", "BrsoSetVideoCallback", "BrsoSetErrorCallback", "BrsoSetAudioCallback",
    "BrsoSetStartPaused", "BrsoSetAudioBufferSize", "BrsoSetCaptureLayeredWindows", "BrsoSetOutput", "BrsoSetInput",
    "BrsoSetHideCaptureRectangle", "BrsoSetCaptureFrameRate", "BrsoSetAviKeyframeRate", "BrsoSetAviVideoCodec",
    "BrsoSetCapture32BitAs24Bit", "BrsoSetAviAudioFormat", "BrsoSetSystemAudioFormat", "BrsoSetAudioSource",
    "BrsoSetAudioCaptureDevice", "BrsoSetSystemAudioFileNameW", "BrsoSetSystemAudioVolumeAccordingToSpeakerVolume",
    "BrsoSetSystemAudio", "BrsoSetTempFolderW", "BrsoSetFileNameW", "BrsoStartCapture", "BrsoPauseCapture",
    "BrsoResumeCapture", "BrsoStopCapture", "BrsoGetCaptureState", "BrsoGetMediaLength", "BrsoGetFrameCount",
    "BrsoGetCaptureFrameRate", "BrsoGetVolumeLevel", "BrsoGetFileNameW", "BrsoGetVideoFileSize",
    "BrsoGetAudioFileSize", "BrsoGetRenderingPercentComplete", "BrsoCaptureActionIsRunning", "BrsoRecoverType2AVI",
    "BrsoRecoverSystemAudio", "BrsoAudioMonitorCreateSystemAudioMonitor",
    "BrsoAudioMonitorSetApplySystemSpeakerVolume", "BrsoAudioMonitorSetVolumeCallback", "BrsoAudioMonitorStart",
    "BrsoAudioMonitorStop", "BrsoAudioMonitorDestroy"};

TEST(EngineModule, LoadsFromTheProgramFolderByItsWindowsNameAndExportsTheCallsOnly)
{
    HMODULE module = Win32::LoadProgramFolderLibrary(L"QVXRec3.dll");
    ASSERT_NE(module, nullptr);
    for (const char* name : kEntryPoints)
        EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
    // RTLD_NOLOAD gives a handle only for a library already in the process, so this finds the one
    // loaded above and does not bring in a second copy.
    void* handle = ::dlopen("QVXRec3.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr) << "its SONAME is its file name";
    // The mangled name of Qvxrec3::FindLoopback(), which dlsym finds only if the library exports
    // it.
    EXPECT_EQ(::dlsym(handle, "_ZN7Qvxrec311FindLoopbackEv"), nullptr) << "the engine's own code stays hidden";
    ::dlclose(handle);

    using Create = HBRSOCAPTURE (*)();
    using Destroy = BOOL (*)(HBRSOCAPTURE);
    using SetOutput = BOOL (*)(HBRSOCAPTURE, DWORD);
    using LastError = DWORD (*)(HBRSOCAPTURE);
    auto create = reinterpret_cast<Create>(GetProcAddress(module, "BrsoCreateCaptureW"));
    auto destroy = reinterpret_cast<Destroy>(GetProcAddress(module, "BrsoDestroyCapture"));
    auto setOutput = reinterpret_cast<SetOutput>(GetProcAddress(module, "BrsoSetOutput"));
    auto lastError = reinterpret_cast<LastError>(GetProcAddress(module, "BrsoGetLastError"));
    HBRSOCAPTURE h = create();
    ASSERT_NE(h, nullptr);
    // 2 is no valid output mode; the refusal leaves code 2 to be read from the same handle.
    EXPECT_FALSE(setOutput(h, 2));
    EXPECT_EQ(lastError(h), 2u);
    EXPECT_TRUE(destroy(h));
    EXPECT_FALSE(destroy(h)) << "a handle dies once";
    // Left loaded, as the recorder keeps it for its whole life.
}

TEST(EngineModule, NamesWithAFolderAreNotLoaded)
{
    // Without "../" this is the very name that loads above, so the folder part alone makes the
    // difference.
    EXPECT_EQ(Win32::LoadProgramFolderLibrary(L"../QVXRec3.dll"), nullptr);
}

} // namespace

namespace {

// Logs of the capture switches, read once per process when the first capture is made.
TEST(CaptureSwitches, AreLoggedOnceAndAValueNotADwordIsIgnored)
{
    const std::filesystem::path log = Vorlane::Testing::CurrentRoot() / "switches.log";
    // No time in the pattern, so that whole lines can be compared below.
    auto layout = std::make_shared<log4cxx::PatternLayout>(LOG4CXX_STR("%p %c %m%n"));
    auto appender = std::make_shared<log4cxx::FileAppender>(layout, log.string(), false);
    // The root logger's appenders also receive what child loggers write, here
    // Qvxrec3.CaptureSwitches.
    log4cxx::Logger::getRootLogger()->addAppender(appender);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Vorlane\\Features\\platform_outside_qvxrec3_test", 0,
                              nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // One value set to 1, one of the wrong type and one set to 0, for the three kinds of line
    // expected.
    const DWORD one = 1, zero = 0;
    const wchar_t text[] = L"yes";
    RegSetValueExW(key, L"AllowMfAudioCapture", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    // sizeof counts bytes with the closing null, as REG_SZ data needs.
    RegSetValueExW(key, L"AllowGpuScreenCapture", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
    RegSetValueExW(key, L"AllowDxgiScreenCapture", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), sizeof zero);
    RegCloseKey(key);
    // The second capture must add no lines: three are expected, not six.
    for (int i = 0; i < 2; ++i) {
        HBRSOCAPTURE h = BrsoCreateCaptureW();
        ASSERT_NE(h, nullptr);
        BrsoDestroyCapture(h);
    }
    // Taken off again, so that later tests do not write into this file.
    log4cxx::Logger::getRootLogger()->removeAppender(appender);
    std::ifstream in(log);
    std::vector<std::string> lines;
    // Other code may log here too, so only the lines naming the reading function count.
    for (std::string line; std::getline(in, line);)
        if (line.find("ReadCaptureSwitches") != std::string::npos)
            lines.push_back(line);
    const std::vector<std::string> expected = {
        "INFO Qvxrec3.CaptureSwitches ReadCaptureSwitches(): AllowMfAudioCapture = 1, unavailable here; not used",
        "WARN Qvxrec3.CaptureSwitches ReadCaptureSwitches(): AllowGpuScreenCapture is not a DWORD; ignored",
        "INFO Qvxrec3.CaptureSwitches ReadCaptureSwitches(): AllowDxgiScreenCapture = 0",
    };
    EXPECT_EQ(lines, expected);
}

} // namespace
