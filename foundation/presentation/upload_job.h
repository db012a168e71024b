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

    // Reads a loaded job document back: the sign-in data, the presentation
    // (nested, else the older flat layout) and, when the presentation was
    // read, the server identifiers. Missing values keep the constructor's.
    // A nested presentation must list files that exist (asked of fileUtl, or
    // of a COvantaCommonFileUtl when null).
    bool ReadXml(XmlParsing::CXmlParser& parser, IOvantaCommonFileUtl* fileUtl = nullptr);
    bool LoadFromFile(const std::string& path);
    bool LoadFromText(const std::string& utf8Text, IOvantaCommonFileUtl* fileUtl = nullptr);
    // Writes a temporary file (mode 0600: it holds the authCode) in the same
    // folder and renames it over path, so a reader never sees a partial job.
    bool SaveToFile(const std::string& path) const;
    // The older layout: title, profile, trim points and the files listed
    // under uploadJob itself. Never fails; the disk is not looked at.
    bool ReadFlatPresentation(XmlParsing::CXmlParser& parser);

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
