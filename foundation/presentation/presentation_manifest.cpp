// The presentation manifest: the document "presentation", version "1.0".

#include "foundation/presentation/presentation.h"

#include "foundation/presentation/presentation_validator.h"
#include "foundation/util/path_utils.h"
#include "foundation/util/text_utils.h"
#include "foundation/xml/xml_parser.h"

#include <log4cxx/logger.h>
#include <tinyxml.h>

#include <algorithm>
#include <limits>

namespace {

log4cxx::LoggerPtr PresentationManifestLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CPresentation");
    return logger;
}

// Base path of the indexed reads; the index passed beside it counts from 1, not 0.
constexpr char kFileBase[] = "/presentation/files/file";

std::string FileNameOf(const std::string& path)
{
    CString name;
    QVXUtl::SplitPath(FromUtf8String(path), nullptr, &name);
    return ToUtf8String(name);
}

// A bare file name joined to the folder; other paths as they are. Empty when
// the joined path does not fit in MAX_PATH bytes.
std::string ResolveAgainst(const std::string& folder, const std::string& path)
{
    // An empty path must not be joined, or a file element without text would come back as the
    // folder itself, which exists and would pass the check.
    if (path.empty() || folder.empty())
        return path;
    CString parent;
    QVXUtl::SplitPath(FromUtf8String(path), &parent, nullptr);
    // Any parent part, even a relative one, keeps the path as it stands: with folder /rec, a.mp4
    // becomes /rec/a.mp4 while /abs/b.xml stays.
    if (!parent.IsEmpty())
        return path;
    std::string full = ToUtf8String(QVXUtl::CombinePath(FromUtf8String(folder), FromUtf8String(path)));
    // The size is counted in UTF-8 bytes, so a name with umlauts reaches the limit sooner than its
    // letters suggest; a joined path of exactly MAX_PATH bytes is refused too.
    if (full.size() >= MAX_PATH)
        return std::string();
    return full;
}

} // namespace

void CPresentation::WritePresentationManifest(XmlParsing::CXmlParser& parser, bool fullPaths) const
{
    using XmlParsing::IntToString;
    // Anything left in the parser would otherwise end up in the manifest beside the new fields.
    parser.Clear();
    parser.SetAttributeUtf8("/presentation", "Version", "1.0");
    parser.SetElementTextUtf8("/presentation/profileId", IntToString(profileId));
    parser.SetElementText(L"/presentation/title", title);
    parser.SetElementText(L"/presentation/description", description);
    parser.SetElementTextUtf8("/presentation/creationdate", creationdate);
    parser.SetElementTextUtf8("/presentation/duration", IntToString(duration));
    parser.SetElementSize("/presentation/maxresolution", maxresolution);
    parser.SetElementTextUtf8("/presentation/diagnostics", diagnostics);
    parser.SetElementTextUtf8("/presentation/batchSourceFile", batchSourceFile);
    parser.SetElementTextUtf8("/presentation/trimstart", IntToString(trimstart));
    // A trimend of 0 is written as the duration, so it does not survive a round trip: 0 with a
    // duration of 105000 reads back as 105000.
    parser.SetElementTextUtf8("/presentation/trimend", IntToString(trimend != 0 ? trimend : duration));
    parser.SetElementTextUtf8("/presentation/isVideoUploadedByUser", IntToString(isVideoUploadedByUser));
    parser.SetElementText(L"/presentation/uniqueId", uniqueId);
    parser.SetElementText(L"/presentation/folderHash", folderHash);
    parser.SetElementTextUtf8("/presentation/transcriptionOption", IntToString(transcriptionOption));

    // Without files the loop never runs and no files element is made; reading such a manifest
    // gives false.
    for (const PresentationFile& file : files) {
        TiXmlElement element("file");
        // The element takes ownership of the text node it links, so the new needs no delete here.
        element.LinkEndChild(new TiXmlText(fullPaths ? file.path : FileNameOf(file.path)));
        XmlParsing::SetIntAttribute(&element, "type", file.type);
        XmlParsing::SetIntAttribute(&element, "order", file.order);
        XmlParsing::SetIntAttribute(&element, "fileDuration", file.fileDuration);
        XmlParsing::SetIntAttribute(&element, "fileWidth", file.fileWidth);
        XmlParsing::SetIntAttribute(&element, "fileHeight", file.fileHeight);
        XmlParsing::SetIntAttribute(&element, "fileId", file.fileId);
        // The parser gets a copy, because element lives on the stack and dies at the end of each
        // pass.
        parser.AppendNodeCopy("/presentation/files", &element);
    }
}

// Overwrites the single fields but appends to files, so a caller that wants only the document's
// content starts from a fresh record. A field missing from the document ends as 0 or empty, not at
// its initial value: profileId becomes 0, not -1. The fields stay as read even when the result is
// false.
bool CPresentation::ReadPresentationManifest(XmlParsing::CXmlParser& parser, IOvantaCommonFileUtl* fileUtl)
{
    std::string version;
    parser.GetValueUtf8("/presentation/@Version", version);

    parser.GetIntValue("/presentation/profileId", profileId);
    parser.GetValue(L"/presentation/title", title);
    parser.GetValue(L"/presentation/description", description);
    parser.GetValueUtf8("/presentation/creationdate", creationdate);
    parser.GetIntValue("/presentation/duration", duration);
    parser.GetSizeValue("/presentation/maxresolution", maxresolution);
    parser.GetValueUtf8("/presentation/diagnostics", diagnostics);
    parser.GetValueUtf8("/presentation/batchSourceFile", batchSourceFile);
    parser.GetIntValue("/presentation/trimstart", trimstart);
    parser.GetIntValue("/presentation/trimend", trimend);
    parser.GetIntValue("/presentation/isVideoUploadedByUser", isVideoUploadedByUser);
    parser.GetValue(L"/presentation/uniqueId", uniqueId);
    parser.GetValue(L"/presentation/folderHash", folderHash);
    parser.GetIntValue("/presentation/transcriptionOption", transcriptionOption);

    const int count = parser.GetChildCount(L"/presentation/files");
    for (int i = 1; i <= count; ++i) {
        PresentationFile file;
        // Each attribute missing from the document reads as -1.
        parser.GetIndexedIntAttribute(kFileBase, i, "type", -1, file.type);
        parser.GetIndexedIntAttribute(kFileBase, i, "order", -1, file.order);
        parser.GetIndexedIntAttribute(kFileBase, i, "fileDuration", -1, file.fileDuration);
        parser.GetIndexedIntAttribute(kFileBase, i, "fileWidth", -1, file.fileWidth);
        parser.GetIndexedIntAttribute(kFileBase, i, "fileHeight", -1, file.fileHeight);
        parser.GetIndexedIntAttribute(kFileBase, i, "fileId", -1, file.fileId);
        std::string path;
        parser.GetIndexedText(kFileBase, i, path);
        file.path = ResolveAgainst(folder, path);
        // The counter is raised, never lowered: a missing order of -1 changes nothing, and when a
        // first read left 2, a second read of orders 0 and 1 keeps 2 and ends at 3.
        nextOrder = std::max(nextOrder, file.order);
        files.push_back(std::move(file));
    }
    // A stored order may be the largest there is: the next one stays there.
    if (count >= 1 && nextOrder < std::numeric_limits<int>::max())
        ++nextOrder;

    // Has to follow the file loop, since an empty title is looked up in a listed table of
    // contents.
    EnsureTitle();

    // The validator accepts an empty list, so this case is refused here.
    if (files.empty())
        return false;
    // Declared before the validator so that it outlives it when no checker was passed in.
    COvantaCommonFileUtl stackUtl;
    CPresentationValidator validator(*this, fileUtl ? *fileUtl : stackUtl);
    return validator.Validate();
}

bool CPresentation::Load(const std::string& path)
{
    // Kept even when the load fails, so a later Save writes to this path.
    manifestPath = path;
    XmlParsing::CXmlParser parser;
    if (!parser.LoadFileUtf8(path)) {
        LOG4CXX_INFO(PresentationManifestLog(), "Load(): cannot read the manifest " << path);
        return false;
    }
    const bool valid = ReadPresentationManifest(parser);
    if (!valid)
        LOG4CXX_INFO(PresentationManifestLog(), "Load(): " << path << " lists no files or a missing one");
    return valid;
}

bool CPresentation::LoadFromXmlText(const std::string& text, IOvantaCommonFileUtl* fileUtl)
{
    XmlParsing::CXmlParser parser;
    // Text that does not parse leaves the record untouched.
    if (!parser.ParseUtf8(text))
        return false;
    return ReadPresentationManifest(parser, fileUtl);
}

bool CPresentation::Save()
{
    if (manifestPath.empty())
        return false;
    XmlParsing::CXmlParser parser;
    WritePresentationManifest(parser, true);
    if (!parser.SaveFileUtf8(manifestPath)) {
        LOG4CXX_WARN(PresentationManifestLog(), "Save(): cannot write the manifest " << manifestPath);
        return false;
    }
    return true;
}

std::string CPresentation::ToXml(bool fullPaths) const
{
    XmlParsing::CXmlParser parser;
    WritePresentationManifest(parser, fullPaths);
    std::string xml;
    parser.GetXmlText(xml, true);
    return xml;
}
