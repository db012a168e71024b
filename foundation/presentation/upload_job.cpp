#include "foundation/presentation/upload_job.h"

#include "foundation/util/text_utils.h"
#include "foundation/xml/xml_parser.h"

#include <log4cxx/logger.h>

namespace {

log4cxx::LoggerPtr Logger()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CUploadJob");
    return logger;
}

} // namespace

CUploadJob::CUploadJob() : CPresentation(nullptr), version("3.0") {}

void CUploadJob::WriteXml(XmlParsing::CXmlParser& parser) const
{
    parser.Clear();
    parser.SetAttributeUtf8("/uploaderMsg", "Version", version);
    parser.SetElementTextUtf8("/uploaderMsg/authenticate/authCode", authCode);
    parser.SetElementTextUtf8("/uploaderMsg/authenticate/userName", userName);
    parser.SetElementTextUtf8("/uploaderMsg/authenticate/userEmail", userEmail);
    parser.AppendXmlFragment(L"/uploaderMsg/uploadJob", CPresentation::ToXml(true));
    parser.SetAttributeUtf8("/uploaderMsg/uploadJob", "date", date);
    parser.SetElementTextUtf8("/uploaderMsg/uploadJob/presenterName", presenterName);
    parser.SetElementTextUtf8("/uploaderMsg/uploadJob/presentationId", XmlParsing::IntToString(presentationId));
    parser.SetElementTextUtf8("/uploaderMsg/uploadJob/presentationUrl", presentationUrl);
    parser.SetElementTextUtf8("/uploaderMsg/uploadJob/endpoint", endpoint);
    // The identifier only: the job holds the authCode.
    LOG4CXX_DEBUG(Logger(), "WriteXml(): job for presentation " << ToUtf8String(uniqueId) << " with "
                                                                 << files.size() << " files");
}

std::string CUploadJob::ToXml() const
{
    XmlParsing::CXmlParser parser;
    WriteXml(parser);
    std::string xml;
    parser.GetXmlText(xml, true);
    return xml;
}
