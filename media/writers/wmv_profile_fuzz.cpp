// libFuzzer target: the bytes as a .prx file loaded for the Windows Media
// writer (decoded as UTF-16LE, parsed into a profile) and fitted to a
// camera's frame size.

#include "media/writers/wmv_writer.h"

#include "platform/com/comptr.h"
#include "platform/win32/text.h"
#include "testing/fuzz_input_file.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path file = Vorlane::Testing::FuzzInputFile("fuzz.prx", data, size);
    CComPtr<IWMProfile> profile;
    if (SUCCEEDED(CWMVWriter::LoadProfile(CString(Win32::WideFromUtf8(file.string()).c_str()), &profile)) &&
        profile) {
        CWMVWriter::AdjustProfileVideoSize(profile, 320, 240);
        CWMVWriter::AdjustProfileVideoSize(profile, 8192, -4320);
    }
    return 0;
}
