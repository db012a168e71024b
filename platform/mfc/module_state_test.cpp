#include "platform/mfc/module_state.h"
#include "platform/mfc/win_app.h"
#include "platform/win32/module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace {

using AppFunction = CWinApp* (*)();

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
        AFX_MANAGE_STATE(AfxGetModuleState());
        seen = AfxGetApp();
    }).join();
    EXPECT_EQ(seen, &host);
    EXPECT_FALSE(AfxGetModuleState()->m_bDLL);
    FreeLibrary(module);
    EXPECT_EQ(AfxGetApp(), &host);
}

} // namespace
