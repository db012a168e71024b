#pragma once
// Starting the uploader service through the service manager.

#include "platform/win32/types.h"

// The name the uploader is installed under.
inline constexpr const wchar_t* kPortavoServiceName = L"Vorlane Uploader Service";

// Starts the service and waits while it reports start-pending. True once it
// was started, whether or not it reached the running state; false when the
// manager cannot be reached or the service is missing or not startable
// (also when it runs already). The waits end early when
// cancelEvent is set (null: no cancellation).
bool StartPortavoService(HANDLE cancelEvent);
