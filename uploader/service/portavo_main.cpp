// Portavo: the uploader service's program.

#include "platform/win32/module.h"
#include "platform/win32/process_info.h"
#include "uploader/service/service_shell.h"

int main()
{
    return wWinMain(GetModuleHandleW(nullptr), nullptr, GetCommandLineW(), 1);
}
