#include "platform/outside/qvxrec3/qvxrec3.h"
#include "platform/win32/module.h"

#include <dlfcn.h>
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
    void* handle = ::dlopen("QVXRec3.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr) << "its SONAME is its file name";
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
    EXPECT_FALSE(setOutput(h, 2));
    EXPECT_EQ(lastError(h), 2u);
    EXPECT_TRUE(destroy(h));
    EXPECT_FALSE(destroy(h)) << "a handle dies once";
    FreeLibrary(module);
}

TEST(EngineModule, NamesWithAFolderAreNotLoaded)
{
    EXPECT_EQ(Win32::LoadProgramFolderLibrary(L"../QVXRec3.dll"), nullptr);
}

} // namespace
