#pragma once
// The upload job that hands a presentation to the uploader: the document
// "uploaderMsg", version "3.0", with the sign-in data and the whole manifest.
// The text holds the authCode in clear: never log or show it.

#include "foundation/presentation/presentation.h"

#include <string>

class CUploadJob : public CPresentation {
public:
    CUploadJob();

    // The job document, built afresh in parser.
    void WriteXml(XmlParsing::CXmlParser& parser) const;
    // With the XML declaration directly before the root.
    std::string ToXml() const;

    std::string version;
    std::string authCode;
    std::string userName;
    std::string userEmail;
    std::string date;
    std::string presenterName;
    int presentationId = -1;
    std::string endpoint;
    std::string presentationUrl;
};
