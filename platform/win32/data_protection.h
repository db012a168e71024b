#pragma once
// Per-user data protection: CryptProtectData and CryptUnprotectData.
//
// The data are sealed with AES-256-GCM under a key of the current user kept
// in <root>/protect/<user>.key (folder 0700, file 0600, made once). A blob is
// one version byte (1), a 12-byte nonce, the ciphertext and a 16-byte tag;
// the version byte and the optional entropy are authenticated with it. A blob
// sealed under another key (another user, another machine's root), altered,
// cut short or unprotected with other entropy fails with ERROR_INVALID_DATA.
//
// The output buffer is allocated with LocalAlloc; release it with LocalFree.

#include "platform/win32/types.h"

#define CRYPTPROTECT_UI_FORBIDDEN 0x00000001u
#define CRYPTPROTECT_LOCAL_MACHINE 0x00000004u
#define CRYPTPROTECT_AUDIT 0x00000010u

struct DATA_BLOB {
    DWORD cbData;
    BYTE* pbData;
};
using PDATA_BLOB = DATA_BLOB*;
using CRYPT_INTEGER_BLOB = DATA_BLOB;

// There is no user interface to prompt with: the structure is accepted and
// ignored.
struct CRYPTPROTECT_PROMPTSTRUCT;

// Seals dataIn for the current user. The description is not kept. Errors:
// ERROR_INVALID_PARAMETER (87) for a missing input or output, or data given
// by size without bytes; ERROR_NOT_SUPPORTED (50) for
// CRYPTPROTECT_LOCAL_MACHINE; a file error when the key cannot be read or made.
BOOL CryptProtectData(DATA_BLOB* dataIn, LPCWSTR description, DATA_BLOB* optionalEntropy, PVOID reserved,
                      CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags, DATA_BLOB* dataOut);

// Opens a blob of CryptProtectData. *description, when asked for, becomes
// null (descriptions are not kept). Errors as above, and ERROR_INVALID_DATA
// (13) for a blob that does not open under this user's key and entropy.
BOOL CryptUnprotectData(DATA_BLOB* dataIn, LPWSTR* description, DATA_BLOB* optionalEntropy, PVOID reserved,
                        CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags, DATA_BLOB* dataOut);
