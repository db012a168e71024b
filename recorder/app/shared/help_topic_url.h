#pragma once
// The addresses of the help topics on the help redirect service.

#include "platform/win32/cstring.h"

// Host of the help redirect service, without a setting.
extern const wchar_t* const kDefaultHelpHost;

// The help host: the "HelpHost" value of the recorder's machine key when it
// is a host name (letters, digits, "." and "-", an optional ":port"), else
// kDefaultHelpHost.
CString GetHelpHost();

// "http://<help host>/redirect.asp?target=<topic>&ver=<version>&lang=enu&os=na&product=ovanta",
// the topic and version percent-encoded outside the URL's unreserved characters.
CString GetHelpTopicUrl(const CString& topic);
CString GetFirstRecordingHelpUrl();
CString GetSelfHostedHelpUrl();
