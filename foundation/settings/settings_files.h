#pragma once
// File helpers of the settings: whole-file writes with a chosen mode, and the
// secrets of the caches sealed for the current user.

#include "platform/win32/cstring.h"

#include <string>
#include <sys/types.h>

namespace SettingsDetail {

// Writes bytes to a new file beside path and renames it over path, so that a
// reader sees the old or the new file, never a part. A new file gets mode
// (less the umask); with forceMode an existing file's mode is replaced by it
// too, else it is kept. False, with path untouched, on any failure. Runs as a
// durable write (foundation/xml/xml_support.h): on the writer thread, in order.
bool WriteWholeFile(const CString& path, const std::string& bytes, mode_t mode, bool forceMode);

// Reads a whole file, or the bytes of its write still under way; false when
// it cannot be opened or read.
bool ReadWholeFile(const CString& path, std::string& bytes);

// True for an existing file or folder, and for a file whose write is under way.
bool FileExists(const CString& path);

// Gives an existing file or folder the mode; false when that fails (a file
// system without permission bits).
bool SetMode(const CString& path, mode_t mode);

// True when both name one existing file (device and inode), or, when either
// is missing, when the paths are the same text.
bool SameFile(const CString& a, const CString& b);

// "dp1:" and the base64 text of the bytes sealed with CryptProtectData.
constexpr char kProtectedPrefix[] = "dp1:";
bool IsProtectedText(const std::string& text);
// False (and text empty) when the data cannot be sealed.
bool ProtectText(const std::string& plain, std::string& text);
// False (and plain empty) for a text without the prefix, bad base64 or a blob
// that does not open for this user.
bool UnprotectText(const std::string& text, std::string& plain);

// Base64 with padding; decoding refuses anything else.
std::string Base64Encode(const std::string& bytes);
bool Base64Decode(const std::string& text, std::string& bytes);

} // namespace SettingsDetail
