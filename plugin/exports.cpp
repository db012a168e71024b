// The nine functions the editor calls, each inside the plug-in's own module
// state. No exception leaves them.

#include "plugin/ovanta_plugin_app.h"

#include "platform/mfc/module_state.h"

#include <log4cxx/logger.h>

#include <exception>

// Default visibility puts the function in the library's dynamic symbol table, and C linkage keeps
// its name unmangled, so that it can be looked up by its plain name.
#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

CYarbekPluginApp theApp;
AFX_MODULE_APPLICATION(theApp)

log4cxx::LoggerPtr ExportsLog()
{
    // Looked up when the first exception is logged and kept from then on.
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("OvantaPlugin");
    return logger;
}

// Runs body; an exception is logged and answered with fallback.
template <class T, class Body>
T Guarded(const char* function, T fallback, Body body)
{
    try {
        return body();
    } catch (const std::exception& error) {
        LOG4CXX_ERROR(ExportsLog(), function << "(): " << error.what());
    } catch (...) {
        LOG4CXX_ERROR(ExportsLog(), function << "(): an unknown exception");
    }
    return fallback;
}

} // namespace

PLUGIN_EXPORT void Initialize(IUnknown* host, const wchar_t* registryKey)
{
    // Switches MFC to this module's state until the function returns, so that resources and the
    // application object are found here and not in the caller's module. It comes before any call
    // that may use MFC.
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    Guarded("Initialize", 0, [&] {
        theApp.Initialize(host, registryKey);
        return 0;
    });
}

PLUGIN_EXPORT void SetMainWndHandle(HWND hostWindow)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    Guarded("SetMainWndHandle", 0, [&] {
        theApp.SetMainWndHandle(hostWindow);
        return 0;
    });
}

PLUGIN_EXPORT BOOL PreProductionWork()
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return Guarded("PreProductionWork", BOOL{FALSE}, [] { return theApp.PreProductionWork(); });
}

PLUGIN_EXPORT BOOL RunPlugin()
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // The fallback here is TRUE, unlike that of PreProductionWork, so an exception during the run
    // is logged but does not change the answer to FALSE.
    return Guarded("RunPlugin", BOOL{TRUE}, [] { return static_cast<BOOL>(theApp.Run()); });
}

PLUGIN_EXPORT void PluginCleanup()
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    Guarded("PluginCleanup", 0, [] {
        theApp.PluginCleanup();
        return 0;
    });
}

PLUGIN_EXPORT void ReportPluginName(wchar_t* buffer, int bufferChars)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CYarbekPluginApp::CopyText(kPluginDisplayName, buffer, bufferChars);
}

PLUGIN_EXPORT void GetUserEmail(wchar_t* buffer, int bufferChars)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    Guarded("GetUserEmail", 0, [&] {
        CYarbekPluginApp::CopyText(theApp.GetUserEmail(), buffer, bufferChars);
        return 0;
    });
}

PLUGIN_EXPORT int CheckForUpdate()
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return 0;
}

PLUGIN_EXPORT void HostVersion()
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
}
