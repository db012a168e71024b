#pragma once
// The camera previews of this process. A preview is registered while it
// lives; the main frame answers a preview's message only for an address that
// is registered here, so a number sent from elsewhere is never taken for a
// preview. Registration and the message both run on the user-interface
// thread; the lock only keeps other threads' registrations safe.

#include "platform/win32/types.h"

#include <functional>

// What runs for a preview's message; its result is the message's answer.
using CameraPreviewMessageHandler = std::function<LRESULT()>;

void RegisterCameraPreview(const void* preview, CameraPreviewMessageHandler handler);
void UnregisterCameraPreview(const void* preview);
// Runs the handler of the preview registered at that address into *result;
// false (and *result untouched) when none is.
bool RunCameraPreviewMessage(WPARAM preview, LRESULT* result);
