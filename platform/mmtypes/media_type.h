#pragma once
// AM_MEDIA_TYPE, the description of a stream's format that pins agree on,
// and its helpers over the task allocator. The format block (pbFormat,
// cbFormat bytes) and pUnk belong to the media type. Nothing may rely on the
// structure's size: it holds pointers.

#include "platform/com/unknown.h"

struct AM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IUnknown* pUnk;
    ULONG cbFormat;
    BYTE* pbFormat;
};
using PAM_MEDIA_TYPE = AM_MEDIA_TYPE*;

// A new zeroed media type from CoTaskMemAlloc; null when out of memory.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source);
// Copies source into target (taken as empty: its old contents are not
// freed): the format block deeply, pUnk with a reference. E_INVALIDARG for a
// null pointer or a cbFormat above 0 with a null pbFormat, E_OUTOFMEMORY;
// on any failure target is left empty.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);
// Frees the format block, releases pUnk and clears both; a second call does
// nothing.
void FreeMediaType(AM_MEDIA_TYPE& type);
// FreeMediaType, then frees the structure itself. Null does nothing.
void DeleteMediaType(AM_MEDIA_TYPE* type);
