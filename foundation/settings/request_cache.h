#pragma once
// The request cache: the last reply of selected uploader requests, one file
// per request in data folder 0, named by the SHA-1 text of the request's name
// followed by each key and value ("<40 hex digits>.xml"). Each file holds the
// reply sealed for the current user and is the user's alone (mode 0600, the
// folder 0700).

#include "platform/win32/cstring.h"

#include <utility>
#include <vector>

using CachedRequestPairs = std::vector<std::pair<CString, CString>>;

// The file name of a request: the digest of its key text plus ".xml".
CString GetCachedRequestFileName(const CString& requestName, const CachedRequestPairs& pairs);

// Replaces the request's file; nothing happens when it cannot be written.
void WriteCachedRequest(const CString& requestName, const CachedRequestPairs& pairs, const CString& reply);
// 0 with the reply; -1 when there is no file, it cannot be read, or it does
// not open for this user.
int ReadCachedRequest(const CString& requestName, const CachedRequestPairs& pairs, CString& reply);
// Deletes every file of the request cache folder; sub-folders stay.
void DeleteCachedRequests();
