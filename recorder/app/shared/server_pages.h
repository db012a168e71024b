#pragma once
// Pages of the Ovanta server that the recorder opens in the browser.

#include "platform/win32/cstring.h"

#define IDS_FORGOT_PASSWORD_PATH 360

// The server's base address of the endpoint followed by path.
CString BuildServerPageUrl(const CString& endpoint, const CString& path);
// The forgot-password page of the endpoint's server in the default browser;
// false, and nothing is opened, for an address that is not http(s).
bool OpenForgotPasswordPage(const CString& endpoint);
