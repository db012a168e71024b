#include "foundation/presentation/production_xml.h"

#include "foundation/presentation/presentation.h"
#include "foundation/presentation/presentation_validator.h"
#include "foundation/util/text_utils.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

namespace {

log4cxx::LoggerPtr ProductionXmlLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("ProductionXml");
    return logger;
}

constexpr char kTrackSize[] =
    "<videotracksize track=\"1\" left=\"68\" top=\"65\" bottom=\"95\" right=\"98\" Opacity=\"85\" "
    "Usepercents=\"true\" keepaspectratio=\"true\" />";
constexpr char kProperties[] = "<videoproperties maxframesize=\"9000000\"/>";
static_assert(sizeof(kTrackSize) - 1 == 125 && sizeof(kProperties) - 1 == 41);

bool IsValidUtf8(const std::string& text)
{
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr,
                               0) > 0;
}

// The timeline's scanner decodes no entity, so a value cannot hold these.
bool FitsAttribute(const std::string& path)
{
    return path.find_first_of("\"<>") == std::string::npos;
}

bool Usable(const std::string& path)
{
    if (path.empty() || path.find('\0') != std::string::npos || !IsValidUtf8(path))
        return false;
    if (!FitsAttribute(path)) {
        LOG4CXX_WARN(ProductionXmlLog(), "BuildProductionXml(): left out " << path
                                                                << ": the timeline cannot read '\"', '<' or '>'");
        return false;
    }
    COvantaCommonFileUtl fileUtl;
    return fileUtl.FileExists(FromUtf8String(path));
}

} // namespace

std::string BuildProductionXml(const CPresentation& presentation)
{
    std::string xml;
    for (const PresentationFile& screen : presentation.files) {
        if (screen.type != kFileTypeScreen || !Usable(screen.path))
            continue;
        xml += "<video src=\"";
        xml += screen.path;
        PresentationFile file;
        if (presentation.FindFile(screen.order, kFileTypeToc, file) && Usable(file.path)) {
            xml += "\" tocfile=\"";
            xml += file.path;
        }
        xml += "\" />";
        if (presentation.FindFile(screen.order, kFileTypeCamera, file) && Usable(file.path)) {
            xml += "<video src=\"";
            xml += file.path;
            xml += "\" track=\"1\" />";
            xml += kTrackSize;
        }
        if (presentation.FindFile(screen.order, kFileTypeSound, file) && Usable(file.path)) {
            xml += "<audio src=\"";
            xml += file.path;
            xml += "\" />";
        }
    }
    if (!xml.empty())
        xml += kProperties;
    return xml;
}
