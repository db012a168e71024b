/*
 * Checks that the current module state decides what AfxGetApp() returns. The first test loads a
 * real module and compares what its exports see with what the host sees, inside and outside the
 * module's state and on a second thread. The second needs no module: it makes a state by hand and
 * checks that a framework thread inherits the state of the thread that created it.
 */
#include "platform/mfc/module_state.h"
#include "platform/mfc/win_app.h"
#include "platform/mfc/win_thread.h"
#include "platform/win32/sync.h"
#include "platform/win32/module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace {

using AppFunction = CWinApp* (*)();

// GetProcAddress gives null for an unknown name, and the cast cannot check T against the real
// signature, so callers test the pointer and must spell the type correctly.
template <class T>
T Entry(HMODULE module, const char* name)
{
    return reinterpret_cast<T>(GetProcAddress(module, name));
}

TEST(ModuleState, AModulesApplicationIsItsOwnInsideItsStateAndTheHostsStaysOutside)
{
    CWinApp host(L"Host");
    HMODULE module = LoadLibraryW(std::filesystem::path(VORLANE_MFC_TEST_MODULE).wstring().c_str());
    ASSERT_NE(module, nullptr);
    auto moduleApp = Entry<AppFunction>(module, "ModuleApp");
    auto unmanagedApp = Entry<AppFunction>(module, "UnmanagedApp");
    auto ownApp = Entry<AppFunction>(module, "OwnApp");
    auto initCount = Entry<int (*)()>(module, "InitCount");
    auto instance = Entry<HINSTANCE (*)()>(module, "ModuleInstance");
    ASSERT_TRUE(moduleApp && unmanagedApp && ownApp && initCount && instance);

    EXPECT_EQ(initCount(), 1) << "InitInstance runs once at load, inside the module's state";
    EXPECT_EQ(moduleApp(), ownApp());
    EXPECT_NE(ownApp(), &host);
    EXPECT_EQ(unmanagedApp(), &host);
    EXPECT_EQ(AfxGetApp(), &host);
    EXPECT_STREQ(AfxGetAppName(), L"Host");
    EXPECT_EQ(ownApp()->m_hInstance, module);
    EXPECT_STREQ(ownApp()->m_pszAppName, L"MfcTestModule") << "named after the module file";
    EXPECT_EQ(instance(), module);

    // The state is per thread: another thread starts in the host's.
    CWinApp* seen = nullptr;
    std::thread([&] {
        // On a new thread this gets the host's state and sets it again, so the application seen is
        // still the host's.
        AFX_MANAGE_STATE(AfxGetModuleState());
        seen = AfxGetApp();
    }).join();
    EXPECT_EQ(seen, &host);
    EXPECT_FALSE(AfxGetModuleState()->m_bDLL);
    // The function pointers above lead into the module and must not be called after this.
    FreeLibrary(module);
    EXPECT_EQ(AfxGetApp(), &host);
}

TEST(ModuleState, AFrameworkThreadRunsUnderItsCreatorsState)
{
    AFX_MODULE_STATE moduleState;
    moduleState.m_bDLL = TRUE;
    struct Seen {
        AFX_MODULE_STATE* state = nullptr;
    };
    const auto run = [](Seen& seen) {
        CWinThread* thread = AfxBeginThread(
            [](LPVOID p) -> UINT {
                static_cast<Seen*>(p)->state = AfxGetModuleState();
                return 0;
            },
            &seen, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
        ASSERT_NE(thread, nullptr);
        // Has to be set before the thread runs, hence the suspended start; otherwise the object
        // could delete itself while the test still waits on it and later deletes it.
        thread->m_bAutoDelete = FALSE;
        thread->ResumeThread();
        EXPECT_EQ(WaitForSingleObject(*thread, 10000), WAIT_OBJECT_0);
        delete thread;
    };
    Seen fromModule;
    {
        // Covers only the creation and the wait, so the second run below starts under the host's
        // state again.
        AFX_MANAGE_STATE(&moduleState);
        run(fromModule);
    }
    EXPECT_EQ(fromModule.state, &moduleState);
    Seen fromHost;
    run(fromHost);
    EXPECT_EQ(fromHost.state, AfxGetModuleState());
    EXPECT_FALSE(fromHost.state->m_bDLL);
}

} // namespace
