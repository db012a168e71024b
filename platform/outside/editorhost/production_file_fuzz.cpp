// libFuzzer target for production files: any bytes in the file are read, or
// refused with an error text, without a crash.

#include "platform/outside/editorhost/editor_host.h"

#include "platform/win32/text.h"
#include "testing/fuzz_input_file.h"

#include <cstdint>
#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path file = Vorlane::Testing::FuzzInputFile("production.xml", data, size);
    EditorHost::Production production;
    CString error;
    EditorHost::ReadProductionFile(Win32::FromUtf8(file.string()), production, error);
    return 0;
}
