// The capture filter module is loaded only from the program's own folder: a
// module planted on the library search path or in the working folder is
// never loaded, and a program without the module beside it gets
// REGDB_E_KEYMISSING. Each case runs as a program of its own, started with
// that search path and working folder.

#include "media/devices/ds_utils.h"

#include "platform/com/apartment.h"
#include "platform/dshow/graph/filter_registry.h"
#include "platform/outside/sorvanti/sorvanti.h"
#include "platform/win32/module.h"
#include "testing/child_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr HRESULT kKeyMissing = static_cast<HRESULT>(0x80040152L);

// 0: the module's filter was made; 1: REGDB_E_KEYMISSING; 2: anything else.
int MakeModuleFilterMain(const std::vector<std::string>&)
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    DShow::RegisterGraphClasses();
    HRESULT hr = E_FAIL;
    {
        CComPtr<IGraphBuilder> graph;
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                         reinterpret_cast<void**>(&graph));
        CComPtr<IBaseFilter> filter;
        if (graph)
            hr = DunveyDsUtils::AddFilterByCLSID(graph, Sorvanti::CLSID_FrameRateFilter, L"Rate", &filter);
        if (hr == S_OK && !filter)
            hr = E_POINTER;
    }
    CoUninitialize();
    return hr == S_OK ? 0 : hr == kKeyMissing ? 1 : 2;
}

const Vorlane::Testing::ChildMainRegistration kMakeModuleFilter("make-module-filter", MakeModuleFilterMain);

// Runs program's child main "make-module-filter" in folder with
// LD_LIBRARY_PATH set to it; its exit code, or -1.
int RunIn(const fs::path& program, const fs::path& folder)
{
    const fs::path before = fs::current_path();
    const char* oldPath = std::getenv("LD_LIBRARY_PATH");
    const std::string saved = oldPath ? oldPath : "";
    setenv("LD_LIBRARY_PATH", folder.c_str(), 1);
    fs::current_path(folder);
    std::vector<std::string> words = {program.string(), "--vorlane-child", "make-module-filter"};
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    fs::current_path(before);
    if (oldPath)
        setenv("LD_LIBRARY_PATH", saved.c_str(), 1);
    else
        unsetenv("LD_LIBRARY_PATH");
    return error == 0 ? Vorlane::Testing::WaitChild(pid) : -1;
}

TEST(CaptureModuleLoading, APlantedModuleIsNeverLoadedAndAMissingOneIsKeyMissing)
{
    const fs::path root = Vorlane::Testing::CurrentRoot();
    const fs::path planted = root / "planted";
    const fs::path mark = root / "planted-module-loaded";
    fs::create_directories(planted);
    for (const char* name : {"Sorvanti.so", "Sorvanti.dll"})
        fs::copy_file(VORLANE_PLANTED_MODULE, planted / name);

    // The mark shows a load: loading the planted module by its path leaves it.
    HMODULE module = LoadLibraryExW(Win32::FromUtf8((planted / "Sorvanti.so").string()), nullptr, 0);
    ASSERT_NE(module, nullptr);
    FreeLibrary(module);
    ASSERT_TRUE(fs::exists(mark));
    fs::remove(mark);

    // The test program with the module beside it, and a copy of it alone in a folder.
    const fs::path alone = root / "alone" / "program";
    fs::create_directories(alone.parent_path());
    fs::copy_file("/proc/self/exe", alone);
    fs::permissions(alone, fs::perms::owner_all);
    const struct {
        const char* what;
        fs::path program;
        int expected;
    } cases[] = {{"module beside the program", fs::read_symlink("/proc/self/exe"), 0},
                 {"no module beside the program", alone, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RunIn(c.program, planted), c.expected);
        EXPECT_FALSE(fs::exists(mark)) << "the planted module was loaded";
        fs::remove(mark);
    }
}

} // namespace
