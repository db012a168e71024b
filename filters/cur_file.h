#pragma once
// IFileSourceFilter::GetCurFile for the module's sources.

#include "platform/dshow/interfaces.h"

namespace Velmora {

// *fileName gets a task-memory copy of name (null for an empty one); type, when
// given, a copy of loaded. E_POINTER for a null fileName.
HRESULT CopyCurFile(const wchar_t* name, const AM_MEDIA_TYPE& loaded, LPWSTR* fileName, AM_MEDIA_TYPE* type);

} // namespace Velmora
