// libFuzzer target: any bytes as "Recovery.xml"; loaded, saved, loaded and
// saved again, the two saved texts are the same.

#include "recording/engine/disaster_recovery_checker.h"

#include "foundation/settings/ovanta_file_utl.h"
#include "foundation/xml/xml_parser.h"
#include "platform/win32/text.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

std::filesystem::path Folder()
{
    // Made on the first call and reused for every input, so a long run leaves one folder and not
    // thousands.
    static const std::filesystem::path folder = [] {
        // A local array and not a literal, because mkdtemp writes the final name into it.
        char name[] = "/tmp/recovery_list_fuzz_XXXXXX";
        return std::filesystem::path(::mkdtemp(name));
    }();
    return folder;
}

std::string SaveOnce()
{
    const CString folder = Win32::FromUtf8(Folder().string());
    {
        CDisasterRecoveryChecker list(new XmlParsing::CXmlParser, new COvantaFileUtl, folder);
        list.Save();
    }
    std::ifstream in(Folder() / "Recovery.xml", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Each input starts without the file that the previous one left.
    std::filesystem::remove(Folder() / "Recovery.xml");
    std::ofstream(Folder() / "Recovery.xml", std::ios::binary).write(reinterpret_cast<const char*>(data),
                                                                     static_cast<std::streamsize>(size));
    const std::string first = SaveOnce();
    // Starts from the file as the first save left it. The input itself is not compared, since
    // arbitrary bytes need not survive loading.
    const std::string second = SaveOnce();
    if (first != second)
        std::abort();
    return 0;
}
