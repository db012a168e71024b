#pragma once
// The reply documents the uploader hands to pipe clients, and the hash of
// a sign-in in the reply cache's key.

#include "platform/win32/cstring.h"

// The request names of the cached replies.
inline constexpr const wchar_t* kAuthenticateRequest = L"Authenticate";
inline constexpr const wchar_t* kProfilesRequest = L"GetUserProfilesRecordSettings";

// QVXUtl::HashString of the UTF-8 bytes of first followed by second.
CString HashJoinedText(const CString& first, const CString& second);

// The sign-in success document, its three values escaped.
CString MakeSignInReply(const CString& authCode, const CString& email, const CString& displayName);
// The failure document with the code.
CString MakeFailReply(int code);
// A reference to a file that holds the reply; the path is not escaped.
CString MakeFileReferenceReply(const CString& path);
