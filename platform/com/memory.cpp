/*
 * Implements the task allocator directly on the C heap and builds GUID texts with it.
 */
#include "platform/com/memory.h"

#include <cstdlib>

// malloc(0) may return null, which callers would take for exhaustion.
LPVOID CoTaskMemAlloc(SIZE_T bytes) { return std::malloc(bytes ? bytes : 1); }

LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T bytes)
{
    if (block && bytes == 0) {
        std::free(block);
        return nullptr;
    }
    return std::realloc(block, bytes ? bytes : 1);
}

void CoTaskMemFree(LPVOID block) { std::free(block); }

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text)
{
    if (!text)
        return E_INVALIDARG;
    *text = nullptr;
    // 32 digits, 4 hyphens, 2 braces and the terminator make 39.
    auto* buffer = static_cast<LPOLESTR>(CoTaskMemAlloc(39 * sizeof(OLECHAR)));
    if (!buffer)
        return E_OUTOFMEMORY;
    StringFromGUID2(clsid, buffer, 39);
    *text = buffer;
    return S_OK;
}

HRESULT StringFromIID(REFIID iid, LPOLESTR* text) { return StringFromCLSID(iid, text); }
