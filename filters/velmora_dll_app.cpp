/*
 * Passes process attach to the DirectShow entry point from MFC's InitInstance, once MFC's own
 * start-up has succeeded.
 */
#include "filters/velmora_dll_app.h"

#include "platform/dshow/factory.h"

extern "C" BOOL DllEntryPoint(HANDLE instance, ULONG reason, LPVOID reserved);

BOOL CVelmoraDLLApp::InitInstance()
{
    if (!CWinApp::InitInstance())
        return FALSE;
    return DllEntryPoint(m_hInstance, DLL_PROCESS_ATTACH, nullptr);
}

CVelmoraDLLApp theApp;
AFX_MODULE_APPLICATION(theApp)
