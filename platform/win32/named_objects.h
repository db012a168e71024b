#pragma once
// Mutexes and shared memory blocks, named across processes.
//
// A name is shared by every process with the same Win32::Root(): a named object
// exists while some process holds it open (a handle or a mapped view). The
// files behind it live under <root>/run/mutex/ and <root>/run/shm/; any name is
// safe ("Global\" and "Local\" are kept as part of it). Names up to MAX_PATH
// characters; longer ones give ERROR_FILENAME_EXCED_RANGE.

#include "platform/win32/handle.h"
#include "platform/win32/types.h"

#define MUTEX_MODIFY_STATE 0x0001
#define MUTEX_ALL_ACCESS 0x1F0001

#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04
#define FILE_MAP_COPY 0x0001
#define FILE_MAP_WRITE 0x0002
#define FILE_MAP_READ 0x0004
#define FILE_MAP_ALL_ACCESS 0x000F001F


// An unnamed mutex, or the one called name: an existing one is returned with
// ERROR_ALREADY_EXISTS, and initialOwner only counts for the creator. Acquired
// with a wait (recursively by its owner), given back with ReleaseMutex. A wait
// reports WAIT_ABANDONED when the owning thread or process ended without
// releasing it.
HANDLE CreateMutex(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name);
// nullptr and ERROR_FILE_NOT_FOUND when no process holds it open.
HANDLE OpenMutex(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
// FALSE and ERROR_NOT_OWNER unless the calling thread owns it.
BOOL ReleaseMutex(HANDLE mutex);

// Only memory blocks (file INVALID_HANDLE_VALUE) with PAGE_READWRITE or
// PAGE_READONLY. A new block is zero-filled; an existing one keeps its size and
// the call reports ERROR_ALREADY_EXISTS.
HANDLE CreateFileMapping(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD maximumSizeHigh,
                         DWORD maximumSizeLow, LPCWSTR name);
HANDLE OpenFileMapping(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
// bytes 0 maps from the offset to the end; the offset is a multiple of 65536.
LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
BOOL UnmapViewOfFile(LPCVOID address);

namespace Win32 {

// Releases, as abandoned, the mutexes the calling thread still owns. Runs when
// a thread ends (before its handle is signalled).
void AbandonOwnedMutexes();

} // namespace Win32
