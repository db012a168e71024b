#pragma once
// The "System Information" section of a diagnostics report: the system's
// version, display driver and colours, wave devices, audio compression,
// video codecs and the version of the media player's screen codec.

#include "platform/win32/cstring.h"

enum class SystemInformationVariant {
    Recorder, // everything, a codec that cannot be opened "<Can't Load>"
    Plugin,   // no audio codecs, a codec that cannot be opened "---Could not Load---"
};

// Lines end in "\r\n"; the text starts with "\r\nSystem Information:\r\n".
CString BuildSystemInformation(SystemInformationVariant variant);
