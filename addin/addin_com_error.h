#pragma once
// The trace entry of a COM error caught at one of the add-in's functions.

#include "addin/addin_trace.h"

#include "platform/com/com_error.h"

#define ADDIN_TRACE_COM_ERROR(error) \
    ADDIN_TRACE_ERROR(FormatMessageText(L"COM error 0x%1!08X!", static_cast<DWORD>((error).Error())))
