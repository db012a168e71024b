/*
 * Writes an upload job as an XML message and reads one back. ToXml fills a parser through
 * WriteXml, and SaveToFile writes that text to a temporary file which then replaces the target.
 * Both loaders parse first and then share ReadXml, which accepts a nested presentation element or,
 * without one, the flat layout. Text values absent from the message keep what the object held
 * before, so loading into a used job can mix old and new values.
 */
#include "foundation/presentation/upload_job.h"

#include "foundation/util/text_utils.h"
#include "foundation/xml/xml_parser.h"
#include "foundation/xml/xml_support.h"
#include "platform/win32/text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <log4cxx/logger.h>

namespace {

// The logger is fetched on the first call and then kept, so no static initialization order is
// involved.
log4cxx::LoggerPtr UploadJobLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CUploadJob");
    return logger;
}

} // namespace

// This version also stays in place when a message read later has no Version attribute.
CUploadJob::CUploadJob() : CPresentation(nullptr), version("3.0") {}

void CUploadJob::WriteXml(XmlParsing::CXmlParser& parser) const
{
    // Drops whatever the caller's parser held, so nothing from an earlier document ends up in the
    // message.
    parser.Clear();
    parser.SetAttributeUtf8("/uploaderMsg", "Version", version);
    parser.SetElementTextUtf8("/uploaderMsg/authenticate/authCode", authCode);
    parser.SetElementTextUtf8("/uploaderMsg/authenticate/userName", userName);
    parser.SetElementTextUtf8("/uploaderMsg/authenticate/userEmail", userEmail);
    // The whole presentation goes in as one fragment below uploadJob; the job's own fields become
    // its siblings.
    parser.AppendXmlFragment(L"/uploaderMsg/uploadJob", CPresentation::ToXml(true));
    parser.SetAttributeUtf8("/uploaderMsg/uploadJob", "date", date);
    parser.SetElementTextUtf8("/uploaderMsg/uploadJob/presenterName", presenterName);
    parser.SetElementTextUtf8("/uploaderMsg/uploadJob/presentationId", XmlParsing::IntToString(presentationId));
    parser.SetElementTextUtf8("/uploaderMsg/uploadJob/presentationUrl", presentationUrl);
    parser.SetElementTextUtf8("/uploaderMsg/uploadJob/endpoint", endpoint);
    // The identifier only: the job holds the authCode.
    LOG4CXX_DEBUG(UploadJobLog(), "WriteXml(): job for presentation " << ToUtf8String(uniqueId) << " with "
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

namespace {

// Assigns only a value that is present, so a missing one keeps its default.
void ReadText(XmlParsing::CXmlParser& parser, const std::string& path, std::string& value)
{
    std::string text;
    if (parser.GetValueUtf8(path, text))
        value = text;
}

void ReadText(XmlParsing::CXmlParser& parser, const std::string& path, CString& value)
{
    std::string text;
    if (parser.GetValueUtf8(path, text))
        value = Win32::FromUtf8(text);
}

// Absent and empty text both leave value alone, so a caller that wants a marker for "not given"
// must set it beforehand.
void ReadInt(XmlParsing::CXmlParser& parser, const std::string& path, int& value)
{
    std::string text;
    if (parser.GetValueUtf8(path, text) && !text.empty())
        value = XmlParsing::detail::DecimalValue(text);
}

// The match is exact and case-sensitive. Any other name gives -1, which ReadFlatPresentation
// passes on to AddFile like the rest.
int FlatFileType(const std::string& text)
{
    if (text == "ScreenRecordingFile")
        return 0;
    if (text == "TableOfContentsFile")
        return 1;
    if (text == "CaptionsFile")
        return 12;
    if (text == "CameraRecordingFile")
        return 13;
    if (text == "SystemAudioFile")
        return 14;
    return -1;
}

} // namespace

// Takes the presentation's fields straight from uploadJob. It has no failing path: absent fields
// and refused files are passed over and the result is true.
bool CUploadJob::ReadFlatPresentation(XmlParsing::CXmlParser& parser)
{
    const std::string job = "/uploaderMsg/uploadJob/";
    ReadText(parser, job + "presentationTitle/text()", title);
    // Set first because ReadInt leaves an absent value alone: without it, a reused job would keep
    // its old profile. The trim points below work the same way.
    profileId = -1;
    ReadInt(parser, job + "profileId/text()", profileId);
    ReadText(parser, job + "presentationDescription/text()", description);
    ReadText(parser, job + "presentationStartTime/text()", creationdate);
    trimstart = -1;
    ReadInt(parser, job + "startTrimPoint/text()", trimstart);
    trimend = -1;
    ReadInt(parser, job + "endTrimPoint/text()", trimend);
    ReadText(parser, job + "diagnostics/text()", diagnostics);

    const int count = parser.GetChildCount(Win32::FromUtf8(job + "files"));
    // Entries are addressed by position, counted from 1 and not from 0.
    for (int i = 1; i <= count; ++i) {
        std::string base = job + "files/filename";
        std::string typeText;
        parser.GetIndexedAttribute(base, i, "fileType", "InvalidFileType", typeText);
        // XML names are case-sensitive, so an entry without a type under "filename" is tried again
        // as "fileName". base keeps the second spelling, and the reads below then use the same
        // element. If both fail, the marker itself reaches FlatFileType and gives -1.
        if (typeText == "InvalidFileType") {
            base = job + "files/fileName";
            parser.GetIndexedAttribute(base, i, "fileType", "InvalidFileType", typeText);
        }
        int sequence = -1, width = -1, height = -1, fileDuration = -1, fileId = -1;
        parser.GetIndexedIntAttribute(base, i, "fileSequence", -1, sequence);
        parser.GetIndexedIntAttribute(base, i, "fileWidth", -1, width);
        parser.GetIndexedIntAttribute(base, i, "fileHeight", -1, height);
        parser.GetIndexedIntAttribute(base, i, "fileDuration", -1, fileDuration);
        parser.GetIndexedIntAttribute(base, i, "fileId", -1, fileId);
        std::string path;
        parser.GetIndexedText(base, i, path);
        // The entry is added under nextOrder and given the message's own sequence afterwards.
        // Skipping a refused file matters: files.back() would then be an earlier entry, or nothing
        // at all in an empty list.
        if (!AddFile(FlatFileType(typeText), width, height, fileDuration, path, nextOrder))
            continue;
        files.back().order = sequence;
        files.back().fileId = fileId;
    }
    return true;
}

// Works through the header fields before the presentation, so a false result leaves a job whose
// version, credentials and date may already be replaced.
bool CUploadJob::ReadXml(XmlParsing::CXmlParser& parser, IOvantaCommonFileUtl* fileUtl)
{
    ReadText(parser, "/uploaderMsg/@Version", version);
    ReadText(parser, "/uploaderMsg/authenticate/authCode/text()", authCode);
    ReadText(parser, "/uploaderMsg/authenticate/userName/text()", userName);
    ReadText(parser, "/uploaderMsg/authenticate/userEmail/text()", userEmail);
    ReadText(parser, "/uploaderMsg/uploadJob/@date", date);
    ReadText(parser, "/uploaderMsg/uploadJob/presenterName/text()", presenterName);

    std::string nested;
    parser.GetNodeXml(L"/uploaderMsg/uploadJob/presentation", nested);
    // An empty nested text selects the flat layout. Only the nested branch uses fileUtl.
    const bool read = nested.empty() ? ReadFlatPresentation(parser) : LoadFromXmlText(nested, fileUtl);
    if (!read) {
        LOG4CXX_INFO(UploadJobLog(), "ReadXml(): the job's presentation cannot be used");
        return false;
    }
    // Reached only with a usable presentation; after a failure these three keep their former
    // values.
    ReadInt(parser, "/uploaderMsg/uploadJob/presentationId/text()", presentationId);
    ReadText(parser, "/uploaderMsg/uploadJob/presentationUrl/text()", presentationUrl);
    ReadText(parser, "/uploaderMsg/uploadJob/endpoint/text()", endpoint);
    return true;
}

bool CUploadJob::LoadFromFile(const std::string& path)
{
    XmlParsing::CXmlParser parser;
    if (!parser.LoadFileUtf8(path)) {
        LOG4CXX_INFO(UploadJobLog(), "LoadFromFile(): cannot load " << path);
        return false;
    }
    return ReadXml(parser, nullptr);
}

bool CUploadJob::LoadFromText(const std::string& utf8Text, IOvantaCommonFileUtl* fileUtl)
{
    XmlParsing::CXmlParser parser;
    if (!parser.ParseUtf8(utf8Text)) {
        LOG4CXX_INFO(UploadJobLog(), "LoadFromText(): the job text does not parse");
        return false;
    }
    return ReadXml(parser, fileUtl);
}

// Replaces the target in one step: the text goes to a temporary file in the same folder and is
// renamed over the path. A failure on the way leaves an existing target as it was.
bool CUploadJob::SaveToFile(const std::string& path) const
{
    // Parsed from the text so that the file keeps the XML declaration.
    XmlParsing::CXmlParser parser;
    if (!parser.ParseUtf8(ToXml()))
        return false;
    const std::filesystem::path target(path);
    // A bare name such as "job.xml" has no parent, so the current folder is used. Staying in the
    // target's folder keeps the rename on one file system.
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    // mkstemp needs the six trailing X and overwrites them in this string, so temp holds the real
    // name afterwards.
    std::string temp = (folder / ".job-XXXXXX").string();
    // mkstemp creates the file with mode 0600 before anything is written.
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        LOG4CXX_INFO(UploadJobLog(), "SaveToFile(): cannot create a file in " << folder.string());
        return false;
    }
    // Only the created name is needed, since the parser opens the file again by path.
    close(fd);
    bool saved = parser.SaveFileUtf8(temp);
    if (saved) {
        const int syncFd = open(temp.c_str(), O_RDONLY | O_CLOEXEC);
        if (syncFd >= 0) {
            // Flushed before the rename, so that after a crash the target name does not lead to
            // unwritten contents.
            saved = fsync(syncFd) == 0;
            close(syncFd);
        }
    }
    if (saved)
        saved = rename(temp.c_str(), path.c_str()) == 0;
    // Covers a failed write, flush or rename alike, so no temporary file stays behind.
    if (!saved) {
        unlink(temp.c_str());
        LOG4CXX_INFO(UploadJobLog(), "SaveToFile(): cannot write " << path);
    }
    return saved;
}
