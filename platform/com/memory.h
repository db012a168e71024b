#pragma once
// The task allocator shared by modules and their host (it also backs BSTRs),
// and GUIDs as allocated texts.

#include "platform/com/unknown.h"

// malloc underneath: a block may pass between a module and its host.
// CoTaskMemAlloc(0) gives a valid block; CoTaskMemRealloc(p, 0) frees p and
// returns null; CoTaskMemFree(nullptr) does nothing.
LPVOID CoTaskMemAlloc(SIZE_T bytes);
LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T bytes);
void CoTaskMemFree(LPVOID block);

// The registry form "{XXXXXXXX-...}" in a CoTaskMemAlloc'ed text for the
// caller to free. E_INVALIDARG for a null out pointer, E_OUTOFMEMORY.
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);
HRESULT StringFromIID(REFIID iid, LPOLESTR* text);
