#pragma once
// I/O completion ports as queues of completion packets between threads. Only
// ports without a file are supported: packets come from
// PostQueuedCompletionStatus.

#include "platform/win32/types.h"

struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;
using PULONG_PTR = ULONG_PTR*;

// fileHandle must be INVALID_HANDLE_VALUE and existingPort null (a new port);
// anything else gives null and ERROR_NOT_SUPPORTED. The concurrency value is
// accepted and not used. The port is closed with CloseHandle.
HANDLE CreateIoCompletionPort(HANDLE fileHandle, HANDLE existingPort, ULONG_PTR completionKey,
                              DWORD numberOfConcurrentThreads);

// Queues one packet. FALSE and ERROR_INVALID_HANDLE for a handle that is no port.
BOOL PostQueuedCompletionStatus(HANDLE port, DWORD bytesTransferred, ULONG_PTR completionKey,
                                LPOVERLAPPED overlapped);

// Takes the oldest packet, waiting up to milliseconds. On time-out FALSE with
// WAIT_TIMEOUT and *overlapped null; for a port closed while waiting FALSE
// with ERROR_ABANDONED_WAIT_0.
BOOL GetQueuedCompletionStatus(HANDLE port, LPDWORD bytesTransferred, PULONG_PTR completionKey,
                               LPOVERLAPPED* overlapped, DWORD milliseconds);

#ifndef ERROR_ABANDONED_WAIT_0
#define ERROR_ABANDONED_WAIT_0 735L
#endif
