// The add-in in the host with the real recorder program: registered by its
// "/regserver", started for automation by the add-in, stopped and signed
// out, the bar shows Record, Settings, Login and the profile list.

#include "addin/module/connect.h"

#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/local_server.h"
#include "platform/outside/powerpoint/powerpoint.h"
#include "platform/win32/module.h"
#include "platform/win32/text.h"
#include "testing/powerpoint_host_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

// Runs the host as a separate process and checks the add-in's toolbar from outside it. The
// recorder and the add-in module are registered first, so that the host started afterwards can
// find them. The test then picks up the running host through COM's active object table, confirms
// that the add-in loaded, and compares the visibility of six controls with a fixed pattern. At the
// end it asks the host to quit and waits for the process.
extern char** environ;

namespace {

int RunProgram(const std::string& program, const std::vector<std::string>& arguments)
{
    // The array only borrows the strings' characters, which stay valid because the caller's
    // strings outlive the spawn and the wait.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    // If waitpid fails, status stays -1, whose low seven bits are not zero, so WIFEXITED is false
    // and the result is -1.
    int status = -1;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(AddinWithTheRealRecorder, StoppedAndSignedOutTheBarOffersRecordSettingsLoginAndTheList)
{
    ASSERT_TRUE(std::filesystem::exists(VORLANE_RECORDER)) << VORLANE_RECORDER;
    ASSERT_TRUE(Vorlane::Testing::RegisterPowerPointHost(VORLANE_POWERPNT));
    ASSERT_EQ(RunProgram(VORLANE_RECORDER, {"/regserver"}), 0);
    HMODULE module = LoadLibraryW(Win32::WideFromUtf8(VORLANE_ADDIN_MODULE).c_str());
    ASSERT_NE(module, nullptr);
    auto registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"));
    auto setup = reinterpret_cast<HRESULT (*)(int)>(GetProcAddress(module, "DllSetup"));
    ASSERT_TRUE(registerServer && setup);
    ASSERT_EQ(registerServer(), S_OK);
    ASSERT_EQ(setup(0), S_OK);

    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
        // The interface pointers live in this block, so they are released before CoUninitialize.
        char* argv[] = {const_cast<char*>(VORLANE_POWERPNT), nullptr};
        pid_t host = 0;
        ASSERT_EQ(posix_spawn(&host, VORLANE_POWERPNT, nullptr, nullptr, argv, environ), 0);
        CComPtr<PowerPoint::_Application> application;
        // The host needs time to register itself, so the loop retries every 20 ms for up to 30
        // seconds; a timeout shows as a null application.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!application && std::chrono::steady_clock::now() < deadline) {
            CComPtr<IUnknown> active;
            if (SUCCEEDED(GetActiveObject(PowerPoint::CLSID_Application, nullptr, &active)))
                active->QueryInterface(Com::IidOf<PowerPoint::_Application>(), reinterpret_cast<void**>(&application));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(application);
        CComPtr<PowerPoint::IPowerPointHostControl> control;
        ASSERT_EQ(application->QueryInterface(Com::IidOf<PowerPoint::IPowerPointHostControl>(),
                                              reinterpret_cast<void**>(&control)),
                  S_OK);
        BSTR progId = nullptr;
        // A result of -1 cannot pass for S_OK if the call leaves it untouched.
        LONG state = 0, result = -1;
        ASSERT_EQ(control->AddInState(1, &progId, &state, &result), S_OK);
        SysFreeString(progId);
        EXPECT_EQ(state, PowerPoint::kAddInLoaded);
        EXPECT_EQ(result, S_OK);

        CComPtr<Office::CommandBars> bars;
        CComPtr<Office::CommandBar> bar;
        CComPtr<Office::CommandBarControls> controls;
        ASSERT_EQ(application->get_CommandBars(&bars), S_OK);
        ASSERT_EQ(bars->Item(CComVariant(L"Vorlane Ovanta Recorder"), &bar), S_OK);
        ASSERT_EQ(bar->get_Controls(&controls), S_OK);
        // Record, Stop, Login, Logout, the list, Settings.
        const bool expected[] = {true, false, true, false, true, true};
        // The collection counts from 1 and the array from 0: item 3, Login, is checked against
        // expected[2], which is true.
        for (LONG i = 1; i <= 6; ++i) {
            SCOPED_TRACE(i);
            CComPtr<Office::CommandBarControl> item;
            ASSERT_EQ(controls->Item(CComVariant(i), &item), S_OK);
            VARIANT_BOOL visible = VARIANT_FALSE;
            item->get_Visible(&visible);
            // VARIANT_TRUE is -1, so the value is compared with zero, not with true.
            EXPECT_EQ(visible != 0, expected[i - 1]);
        }
        control.Release();
        EXPECT_EQ(application->Quit(), S_OK);
        application.Release();
        int status = -1;
        // This blocks until the host process has ended.
        EXPECT_EQ(waitpid(host, &status, 0), host);
    }
    CoUninitialize();
}

} // namespace
