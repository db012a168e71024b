/*
 * Turns a presentation's file list into a line of XML tags, and escaped path values back into
 * paths. BuildProductionXml starts from the screen files and finds their companions by the same
 * order number, taking only paths that pass Usable. Both directions share kEntities, so
 * UnescapeProductionXmlValue restores what AppendPath writes.
 */
#include "foundation/presentation/production_xml.h"

#include "foundation/presentation/presentation.h"
#include "foundation/presentation/presentation_validator.h"
#include "foundation/util/text_utils.h"
#include "platform/win32/text.h"

#include <iterator>
#include <string_view>

namespace {

constexpr char kTrackSize[] =
    "<videotracksize track=\"1\" left=\"68\" top=\"65\" bottom=\"95\" right=\"98\" Opacity=\"85\" "
    "Usepercents=\"true\" keepaspectratio=\"true\" />";
constexpr char kProperties[] = "<videoproperties maxframesize=\"9000000\"/>";
// sizeof counts the terminating null, hence the minus one. An edit that changes either length
// stops the build.
static_assert(sizeof(kTrackSize) - 1 == 125 && sizeof(kProperties) - 1 == 41);

// Without an output buffer the call returns the number of wide characters needed, or 0 for
// malformed bytes. Empty text gives 0 too and so counts as invalid.
bool IsValidUtf8(const std::string& text)
{
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr,
                               0) > 0;
}

// Parallel to kEscaped: index 1 is "&lt;" here and '<' there. AppendPath also picks entries by
// fixed index, so reordering one array breaks the others' use of it.
constexpr const char* kEntities[] = {"&quot;", "&lt;", "&gt;", "&amp;"};
constexpr char kEscaped[] = {'"', '<', '>', '&'};

bool StartsEntity(std::string_view text)
{
    for (const char* entity : kEntities) {
        if (text.starts_with(entity))
            return true;
    }
    return false;
}

// An embedded null is refused because stat would see only the part before it and could find a
// different file.
bool Usable(const std::string& path)
{
    if (path.empty() || path.find('\0') != std::string::npos || !IsValidUtf8(path))
        return false;
    COvantaCommonFileUtl fileUtl;
    return fileUtl.FileExists(FromUtf8String(path));
}

// The path as a double-quoted value: '"', '<' and '>' as entities, and '&'
// only where it would otherwise be read as one of them.
void AppendPath(std::string& xml, const std::string& path)
{
    for (std::size_t i = 0; i < path.size(); ++i) {
        switch (path[i]) {
        case '"':
            xml += kEntities[0];
            break;
        case '<':
            xml += kEntities[1];
            break;
        case '>':
            xml += kEntities[2];
            break;
        case '&':
            // "Q&A" keeps its '&', but "a&lt;b" becomes "a&amp;lt;b"; left alone, it would be read
            // back as "a<b".
            xml += StartsEntity(std::string_view(path).substr(i)) ? kEntities[3] : "&";
            break;
        default:
            xml += path[i];
        }
    }
}

} // namespace

std::string BuildProductionXml(const CPresentation& presentation)
{
    std::string xml;
    for (const PresentationFile& screen : presentation.files) {
        // An unusable screen drops its TOC, camera and sound as well.
        if (screen.type != kFileTypeScreen || !Usable(screen.path))
            continue;
        xml += "<video src=\"";
        AppendPath(xml, screen.path);
        PresentationFile file;
        if (presentation.FindFile(screen.order, kFileTypeToc, file) && Usable(file.path)) {
            // The leading quote ends src and leaves the new value open; the quote in the closing
            // text ends whichever value came last.
            xml += "\" tocfile=\"";
            AppendPath(xml, file.path);
        }
        xml += "\" />";
        if (presentation.FindFile(screen.order, kFileTypeCamera, file) && Usable(file.path)) {
            xml += "<video src=\"";
            AppendPath(xml, file.path);
            xml += "\" track=\"1\" />";
            xml += kTrackSize;
        }
        if (presentation.FindFile(screen.order, kFileTypeSound, file) && Usable(file.path)) {
            xml += "<audio src=\"";
            AppendPath(xml, file.path);
            xml += "\" />";
        }
    }
    // The properties alone would make the result non-empty, so they are added only after a
    // segment.
    if (!xml.empty())
        xml += kProperties;
    return xml;
}

CString UnescapeProductionXmlValue(const CString& value)
{
    if (value.Find(L'&') < 0)
        return value;
    const std::wstring text = value.GetString();
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool replaced = false;
        if (text[i] == L'&') {
            // No entity is a prefix of another, so at most one matches. compare stops at the end
            // of the text, so a trailing '&' is simply copied.
            for (std::size_t e = 0; e < std::size(kEntities) && !replaced; ++e) {
                const std::string_view entity = kEntities[e];
                if (text.compare(i, entity.size(), std::wstring(entity.begin(), entity.end())) == 0) {
                    out += static_cast<wchar_t>(kEscaped[e]);
                    // Moves to the entity's last character, and the loop's own step passes it:
                    // "&lt;" at 3 sets i to 6, then 7. Output is not scanned again, so "&amp;lt;"
                    // gives "&lt;".
                    i += entity.size() - 1;
                    replaced = true;
                }
            }
        }
        if (!replaced)
            out += text[i];
    }
    return CString(out.c_str());
}
