/*
 * Turns the files of a production into the text of an upload job. The files first become job
 * items, with media files probed for length and size; the items, the sign-in values and the
 * metadata then become one XML text, and the date function supplies its date attribute. The media
 * values of a single item stand for the whole job, so the order of the items matters. The
 * functions share no state. A failed probe or a job without media is logged and gives zeros, but
 * does not stop the job.
 */
#include "plugin/upload_submission.h"

#include "foundation/xml/qvx_xml_string.h"

#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <climits>
#include <cmath>
#include <locale.h>

namespace {

log4cxx::LoggerPtr UploadSubmissionLog() { return log4cxx::Logger::getLogger("Plugin.UploadSubmission"); }

// Whole seconds in milliseconds; a length beyond the 32-bit range (or no
// number) is held at its bounds.
int WholeSecondsInMilliseconds(double seconds)
{
    // Written as a negation so that NaN, for which every comparison is false, gives 0 like zero
    // and negative lengths.
    if (!(seconds > 0))
        return 0;
    // Integer division gives 2147483, and 2147483 * 1000 = 2147483000 still fits an int.
    constexpr double kLongest = INT_MAX / 1000;
    // The bound is applied before the cast, since casting a double outside the int range is
    // undefined. The fraction is dropped before multiplying: 12.9 gives 12000, not 12900.
    return static_cast<int>(std::trunc(std::min(seconds, kLongest))) * 1000;
}

// Takes a copy because Escape changes its argument in place; the caller's text stays unescaped.
CString Escaped(CString text)
{
    QVXXmlString::Escape(text);
    return text;
}

} // namespace

CRecordFileArray BuildRecordFileArray(const CStringArray& files, const MediaProbe& probe)
{
    CRecordFileArray items;
    // The index has to be signed: an empty list starts at -1 and skips the loop.
    for (INT_PTR i = files.GetSize() - 1; i >= 0; --i) {
        CRecordFileArrayItem item;
        item.path = files[i];
        // The literals below are lower case, so matching in any case relies on what FileExtension
        // returns.
        const CString extension = FileExtension(item.path);
        if (extension == L"xml") {
            item.type = kRecordFileXml;
        } else if (extension == L"xmp") {
            item.type = kRecordFileXmp;
        } else {
            item.type = kRecordFileMedia;
            int width = 0, height = 0;
            double seconds = 0;
            // An empty probe counts as a failed one, as calling it would throw. The probe writes
            // to locals, so values it set before failing do not reach the item, which is added
            // with zeros.
            if (probe && probe(item.path, width, height, seconds)) {
                item.duration = WholeSecondsInMilliseconds(seconds);
                item.width = width;
                item.height = height;
            } else {
                LOG4CXX_WARN(UploadSubmissionLog(), "BuildRecordFileArray(): " << Win32::ToUtf8(item.path)
                                                                  << " goes into the job without its media values");
            }
        }
        items.Add(item);
    }
    return items;
}

CString BuildUploadJobText(const CString& authCode, const CString& tokenUserName, const CString& profileId,
                           const CRecordFileArray& files, const RecordMetaData& metadata,
                           const CString& diagnostics, const CString& jobDate)
{
    // The items are listed last file first, so with several media files this finds the one
    // produced last.
    const CRecordFileArrayItem* media = nullptr;
    for (INT_PTR i = 0; i < files.GetSize() && !media; ++i) {
        if (files[i].type == kRecordFileMedia)
            media = &files[i];
    }
    const int duration = media ? media->duration : 0;
    const int width = media ? media->width : 0;
    const int height = media ? media->height : 0;
    if (!media)
        LOG4CXX_WARN(UploadSubmissionLog(), "BuildUploadJobText(): the job holds no media file");

    QVXXmlString xml;
    xml.SetFormatting(true);
    xml.SetIndentUnit(L"");
    // The start tags with attributes are written as plain text here and below, while their end
    // tags come from CloseElement; the two have to be kept in step by hand.
    CString text = L"<?xml version=\"1.0\" encoding=\"UTF-8\"?><uploaderMsg Version=\"3.0\">";
    xml.SetText(text);

    xml.OpenElement(L"authenticate");
    xml.AddElement(L"authCode", 1, Escaped(authCode));
    xml.AddElement(L"userName", 1, Escaped(tokenUserName.IsEmpty() ? metadata.displayName : tokenUserName));
    xml.AddElement(L"userEmail", 1, Escaped(metadata.email));
    xml.CloseElement(L"authenticate");

    xml.SetText(xml.GetText() + L"<uploadJob date=\"" + Escaped(jobDate) + L"\"><presentation Version=\"1.0\">");
    xml.AddElement(L"profileId", 1, Escaped(profileId));
    // Title and description arrive escaped. Escaping them again would turn "&amp;" into
    // "&amp;amp;".
    xml.AddElement(L"title", 1, metadata.title);
    xml.AddElement(L"description", 1, metadata.description);
    xml.AddElement(L"creationdate", 1, Escaped(metadata.creationDate));
    // In the calls here the second argument is 2 with an integer value and 1 with a text.
    xml.AddElement(L"duration", 2, static_cast<std::int32_t>(duration));
    CString resolution;
    resolution.Format(L"%dx%d", width, height);
    xml.AddElement(L"maxresolution", 1, resolution);
    xml.AddElement(L"diagnostics", 1, diagnostics);
    xml.AddElement(L"trimstart", 1, CString(L"0"));
    // Together with the start of 0 this spans the full length.
    xml.AddElement(L"trimend", 2, static_cast<std::int32_t>(duration));
    xml.OpenElement(L"files");
    CString fileElements;
    for (INT_PTR i = 0; i < files.GetSize(); ++i) {
        const CRecordFileArrayItem& item = files[i];
        CString element;
        // XML and XMP files carry the job's media values too, not their own zeros: beside a 64x48
        // movie of one second, a notes file gets fileDuration 1000, fileWidth 64 and fileHeight
        // 48.
        element.Format(L"<file type=\"%d\" order=\"%d\" fileDuration=\"%d\" fileWidth=\"%d\" fileHeight=\"%d\" "
                       L"fileId=\"-1\">",
                       item.type, static_cast<int>(item.order), duration, width, height);
        // The path is joined on outside Format, so a percent sign in it is not read as a format
        // code.
        fileElements += element + Escaped(item.path) + L"</file>";
    }
    xml.SetText(xml.GetText() + fileElements);
    xml.CloseElement(L"files");
    xml.CloseElement(L"presentation");

    xml.AddElement(L"presenterName", 1, Escaped(metadata.displayName));
    xml.AddElement(L"presentationId", 2, static_cast<std::int32_t>(-1));
    xml.AddElement(L"presentationUrl", 1, CString());
    xml.AddElement(L"endpoint", 1, CString());
    xml.CloseElement(L"uploadJob");
    xml.CloseElement(L"uploaderMsg");
    return xml.GetText();
}

CString FormatJobDate(std::time_t when)
{
    std::tm local{};
    if (!localtime_r(&when, &local))
        return CString();
    // A locale of its own keeps the day and month names English, as in "Wed Dec 16 00:10:00 2026",
    // without touching the locale of the process.
    const locale_t english = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (english == static_cast<locale_t>(0))
        return CString();
    char text[64] = {};
    const std::size_t written = strftime_l(text, sizeof text, "%a %b %d %H:%M:%S %Y", &local, english);
    freelocale(english);
    // strftime_l returns 0 when the text does not fit, and the buffer's content is then
    // unspecified, so it is not used.
    return written ? Win32::FromUtf8(text) : CString();
}
