// POWERPNT: the presentation program's stand-in. "/regserver" and
// "/unregserver" write and remove its registration; "/Embedding" (a start by
// COM) keeps the main window hidden until Visible is set; "/noaddins" skips
// the add-ins. The one application object is the class object's product and
// the class's running object. The host ends on Quit, on closing its main
// window, or, started by COM and never made visible, when the last outside
// reference has gone.

#include "platform/outside/powerpoint/host/addins.h"
#include "platform/outside/powerpoint/host/application.h"
#include "platform/outside/powerpoint/host/command_bars.h"
#include "platform/outside/powerpoint/host/control.h"
#include "platform/outside/powerpoint/host/registration.h"

#include "platform/com/apartment.h"
#include "platform/com/apartment_calls.h"
#include "platform/com/local_server.h"
#include "platform/com/remoting.h"
#include "platform/devices/devices.h"
#include "platform/ui/ui.h"
#include "platform/win32/sync.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <strings.h>

namespace {

using namespace PowerPointHost;

log4cxx::LoggerPtr MainLog() { return log4cxx::Logger::getLogger("PowerPointHost.Main"); }

// Started by COM and never shown: ends once the outside references are gone,
// or when no client came in kUnservedTicks (its activator died first).
constexpr int kUnservedTicks = 300;
struct Lifetime {
    ULONG baseline = 0;
    bool served = false;
    int idleTicks = 0;
    int unservedTicks = 0;
};
Lifetime g_lifetime;

HRESULT CreateApplicationInstance(IUnknown* outer, REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    ApplicationObject* application = TheApplication();
    if (!application || application->Quitting())
        return E_UNEXPECTED; // the host is ending
    const HRESULT hr = static_cast<PowerPoint::_Application*>(application)->QueryInterface(iid, object);
    // A client that releases again before the next check still came.
    if (SUCCEEDED(hr))
        g_lifetime.served = true;
    return hr;
}

void CheckReferences(HWND, UINT, UINT_PTR, DWORD)
{
    ApplicationObject* application = TheApplication();
    if (!application || !application->Embedding() || application->EverVisible() || application->Quitting())
        return;
    const ULONG references = application->References();
    g_lifetime.served = g_lifetime.served || references > g_lifetime.baseline;
    g_lifetime.idleTicks = g_lifetime.served && references <= g_lifetime.baseline ? g_lifetime.idleTicks + 1 : 0;
    g_lifetime.unservedTicks = g_lifetime.served ? 0 : g_lifetime.unservedTicks + 1;
    if (g_lifetime.idleTicks >= 3) {
        LOG4CXX_INFO(MainLog(), "CheckReferences(): the last outside reference has gone");
        application->Quit();
    } else if (g_lifetime.unservedTicks >= kUnservedTicks) {
        LOG4CXX_WARN(MainLog(), "CheckReferences(): started by COM, no client came");
        application->Quit();
    }
}

// For tests of clients that arrive as soon as the class is registered: with
// VORLANE_POWERPNT_HOLD naming a file, the host serves only the calls queued
// for its apartment until that file appears (10 s at most).
void HoldAfterRegistering()
{
    const char* hold = std::getenv("VORLANE_POWERPNT_HOLD");
    if (!hold || !*hold)
        return;
    HANDLE never = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::error_code ec;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(hold, ec) && std::chrono::steady_clock::now() < deadline) {
        DWORD index = 0;
        CoWaitForMultipleHandles(0, 10, 1, &never, &index);
    }
    CloseHandle(never);
    if (!std::filesystem::exists(hold, ec))
        LOG4CXX_WARN(MainLog(), "HoldAfterRegistering(): " << hold << " did not appear");
}

bool Has(int argc, char** argv, const char* option)
{
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if ((arg[0] == '/' || arg[0] == '-') && strcasecmp(arg + 1, option + 1) == 0)
            return true;
    }
    return false;
}

std::wstring Program()
{
    std::error_code ec;
    return Win32::WideFromUtf8(std::filesystem::read_symlink("/proc/self/exe", ec).string());
}

int Run(const HostOptions& options)
{
    PowerPoint::_Application* made = nullptr;
    if (const HRESULT hr = Com::CreateInstance<ApplicationObject>(&made, options); FAILED(hr)) {
        LOG4CXX_ERROR(MainLog(), "Run(): the application could not be made, 0x" << std::hex << hr);
        return 2;
    }
    ApplicationObject* application = static_cast<ApplicationObject*>(made);
    IUnknown* owner = static_cast<PowerPoint::_Application*>(application);
    CComPtr<IUnknown> control;
    CreateControl(owner, &control);
    application->control = control;
    CreateCommandBars(&application->commandBars);

    // The add-ins load, and the host's own references are counted, before a
    // client can reach the class: a client arriving early must count as one.
    if (!options.noAddIns)
        LoadAddIns(static_cast<PowerPoint::_Application*>(application));
    ULONG own = application->References();

    IClassFactory* factory = nullptr;
    Com::CreateInstance<Com::ClassFactory>(nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory),
                                           &CreateApplicationInstance);
    DWORD classCookie = 0, activeCookie = 0;
    HRESULT hr = CoRegisterClassObject(PowerPoint::CLSID_Application, factory, CLSCTX_LOCAL_SERVER,
                                       REGCLS_MULTIPLEUSE, &classCookie);
    if (SUCCEEDED(hr))
        hr = RegisterActiveObject(owner, PowerPoint::CLSID_Application, ACTIVEOBJECT_WEAK, &activeCookie);
    if (FAILED(hr))
        LOG4CXX_ERROR(MainLog(), "Run(): the class was not registered, 0x" << std::hex << hr);
    if (activeCookie)
        ++own; // the running object table's entry holds the application
    g_lifetime.baseline = own;
    HoldAfterRegistering();
    const UINT_PTR timer = SetTimer(nullptr, 0, 100, CheckReferences);

    MSG message;
    while (GetMessage(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessage(&message);
    }
    KillTimer(nullptr, timer);

    // Add-ins go first, while the bars and windows still exist.
    UnloadAddIns();
    if (classCookie)
        CoRevokeClassObject(classCookie);
    if (activeCookie)
        RevokeActiveObject(activeCookie, nullptr);
    factory->Release();
    application->ExitShow();
    DisconnectCommandBars();
    application->Events().UnadviseAll();
    CoDisconnectObject(owner, 0);
    HWND main = application->MainWindow();
    application->control.Release();
    application->commandBars.Release();
    owner->Release();
    if (IsWindow(main))
        DestroyWindow(main);
    LOG4CXX_INFO(MainLog(), "Run(): the host ended");
    return FAILED(hr) ? 3 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (Has(argc, argv, "/regserver"))
        return RegisterServer(Program()) ? 0 : 1;
    if (Has(argc, argv, "/unregserver"))
        return UnregisterServer() ? 0 : 1;
    HostOptions options;
    options.embedding = Has(argc, argv, "/Embedding");
    options.noAddIns = Has(argc, argv, "/noaddins");
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return 2;
    // The machine's monitors, as the recorder and the add-in list them.
    if (const std::string error = (Devices::CurrentMachine(), Devices::MachineError()); !error.empty())
        LOG4CXX_WARN(MainLog(), "main(): devices.xml refused: " << error);
    if (const char* answer = std::getenv("VORLANE_HOST_MESSAGE_BOXES"))
        PowerPointHost::RecordMessageBoxes(std::atoi(answer));
    const int code = Run(options);
    PowerPointHost::StopRecordingMessageBoxes();
    CoUninitialize();
    return code;
}
