/*
 * Fills a module's string table, registers the plug-in's other resources for the same module, and
 * looks texts up by id.
 */
#include "plugin/plugin_strings.h"

#include "plugin/resources/plugin_resources.h"

#include "platform/win32/resources.h"

void RegisterPluginStrings(HINSTANCE module)
{
    Win32::RegisterStringTable(module, {
                                           {IDS_UPLOAD_AND_DECIDE_LATER, L"Upload and Decide Later"},
                                           {IDS_DEFAULT_LANGUAGE_CODE, L"enu"},
                                           {IDS_UNABLE_TO_LAUNCH_BROWSER, L"Unable to launch browser: %d"},
                                       });
    RegisterPluginResources(module);
}

CString PluginString(UINT id)
{
    CString text;
    // The result is not checked: text starts empty, and no error reaches the caller.
    text.LoadString(id);
    return text;
}
