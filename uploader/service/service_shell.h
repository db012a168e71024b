#pragma once
// Portavo's entry point and its life as the service "Vorlane Uploader
// Service": the command line, install, configure and remove, the service
// main function with its control loop on a completion port, the control
// handler and the handler of access violations.

#include "foundation/util/portavo_service.h"

#include "platform/win32/cstring.h"
#include "platform/win32/process_info.h"
#include "platform/win32/service_manager.h"
#include "platform/win32/thread.h"
#include "platform/win32/types.h"

#include <vector>

inline constexpr const wchar_t* kPortavoServiceDescription =
    L"Vorlane Uploader Service acts as a proxy between the recorder and the Manager/API";
// Exit codes of the program (the process's status holds their low 8 bits).
inline constexpr int kPortavoExitFailure = -1;
inline constexpr int kPortavoExitUsage = -4;

// The threads the service main function starts once, in this order, each
// with the Uploader object as its parameter: upload worker, processing poll,
// delayed start, endpoint refresh. Each returns once the Uploader's stop
// event is set; the stop control sets it and joins them.
std::vector<LPTHREAD_START_ROUTINE>& ServiceThreadProcedures();

// Runs the switches of the command line; the program's exit code.
int wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int show);

bool InstallPortavoService(bool quiet);
// Description, restart after 5000 ms, and the image path "<program> /service"
// (the program quoted when its path has a blank).
bool ConfigurePortavoService(SC_HANDLE service);
bool RemovePortavoService(bool quiet);
void RunPortavoService(bool debug);

void ServiceMain(DWORD argc, LPWSTR* argv);
DWORD ServiceCtrlHandlerEx(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context);
LONG VectoredAccessViolationHandler(PEXCEPTION_POINTERS exceptionInfo);

// The program's path as it goes into an image path: quoted when it holds a
// blank or a tab, so that no prefix of it can be taken for the program.
CString QuoteImagePath(const CString& path);
