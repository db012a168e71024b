#pragma once
// Global memory blocks: fixed blocks addressed by their pointer and movable
// blocks addressed by a handle that is locked to reach the bytes.

#include "platform/win32/types.h"

using HGLOBAL = HANDLE;

#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

#ifndef ERROR_NOT_LOCKED
#define ERROR_NOT_LOCKED 158L
#endif

// A new block of bytes bytes; nullptr and ERROR_NOT_ENOUGH_MEMORY or
// ERROR_INVALID_PARAMETER on failure. A fixed block's handle is its pointer.
// A movable block of zero bytes has a handle but no memory until resized.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// nullptr on success; the handle itself and ERROR_INVALID_HANDLE for an
// unknown one. A locked block is freed too.
HGLOBAL GlobalFree(HGLOBAL memory);
// The block's first byte, counting a lock for a movable block; nullptr for an
// unknown handle or an empty movable block.
LPVOID GlobalLock(HGLOBAL memory);
// Non-zero while the block stays locked. Zero once unlocked (last error
// NO_ERROR), or with ERROR_NOT_LOCKED / ERROR_INVALID_HANDLE.
BOOL GlobalUnlock(HGLOBAL memory);
// The size asked for at allocation or the last resize; 0 for an unknown handle.
SIZE_T GlobalSize(HGLOBAL memory);
// Resizes a block, zeroing the growth under GMEM_ZEROINIT. A fixed block moves
// only with GMEM_MOVEABLE (the result is then its new pointer); a locked movable
// block is resized only in place (it may shrink, not grow). An unlocked movable
// block resized to zero bytes gives up its memory. nullptr on failure, the old
// block intact.
HGLOBAL GlobalReAlloc(HGLOBAL memory, SIZE_T bytes, UINT flags);
// The handle of the block whose first byte is pointer; nullptr if none.
HGLOBAL GlobalHandle(LPCVOID pointer);
