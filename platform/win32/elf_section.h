#pragma once
// One named section of an ELF64 file of this machine's byte order, read from
// the file by offset (nothing is loaded or run), every header, count and
// length checked against the file's size.

#include "platform/win32/types.h"

#include <cstdint>
#include <string>

namespace Win32 {

// The bytes of the first section called name into bytes. ERROR_FILE_NOT_FOUND
// (no such file), ERROR_BAD_FORMAT (not a readable ELF64 file),
// ERROR_RESOURCE_TYPE_NOT_FOUND (no such section), ERROR_RESOURCE_DATA_NOT_FOUND
// (a section without bytes in the file, or over maxBytes).
DWORD ReadElfSection(const std::string& path, const char* name, std::uint64_t maxBytes, std::string& bytes);

} // namespace Win32
