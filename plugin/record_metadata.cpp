/*
 * Reads texts from the editor and fills the recording's metadata from them. The metadata list is
 * fetched once as XML, each wanted type is looked up in it, and the value is then asked of the
 * host in a separate call. Every text passes through ReadHostText, which turns a failure into an
 * empty string, so callers can't tell a failed read from an empty value.
 */
#include "plugin/record_metadata.h"

#include "plugin/controller.h"
#include "plugin/upload_submission.h"
#include "plugin/window_text.h"

#include "foundation/xml/qvx_xml_string.h"
#include "platform/com/variant_date.h"
#include "platform/outside/editorhost/plugin_host.h"
#include "platform/win32/locale_info.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

log4cxx::LoggerPtr RecordMetadataLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("RecordMetaData");
    return logger;
}

// Longest host text read, in characters.
constexpr int kMaxHostTextChars = 16 * 1024 * 1024;
// What the plug-in passes as the longest metadata type name.
constexpr int kMetaDataTypeLimit = 260;

// The value of the first listed type equal to type without regard to case;
// empty when none is listed.
CString FindTypeValue(IPluginHost* host, const CString& list, const wchar_t* type)
{
    QVXXmlString xml;
    xml.SetText(list);
    int position = 0;
    CString listed;
    while (xml.ReadElementText(L"Meta_Data_Type", listed, position)) {
        // The host is asked with its own spelling of the type, not the caller's. Returning here
        // makes the first of several equal types win, even when its value is empty.
        if (listed.CompareNoCase(type) == 0)
            return ReadHostMetaDataValue(host, listed);
        // Moves the search on from the element just read, so the next round does not start at the
        // same place.
        ++position;
    }
    return CString();
}

} // namespace

CString ReadHostText(const char* what, const std::function<HRESULT(wchar_t*, int*)>& getter)
{
    int length = 0;
    if (FAILED(getter(nullptr, &length)))
        return CString();
    // The bound is checked before the allocation below. A length of zero is an ordinary empty text
    // and isn't logged.
    if (length <= 0 || length > kMaxHostTextChars) {
        if (length != 0)
            LOG4CXX_WARN(RecordMetadataLog(), "ReadHostText(): the editor gave the length " << length << " for " << what
                                                                                << "; read as empty.");
        return CString();
    }
    std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1, L'\0');
    // The getter gets its own copy of the length, so whatever it writes back can't move the end of
    // the search below.
    int given = length;
    if (FAILED(getter(buffer.data(), &given)))
        return CString();
    const auto end = std::find(buffer.begin(), buffer.begin() + length, L'\0');
    return CString(std::wstring(buffer.begin(), end).c_str());
}

CString ReadHostMetaDataList(IPluginHost* host)
{
    if (!host)
        return CString();
    return ReadHostText("the metadata list",
                        [host](wchar_t* buffer, int* length) { return host->GetMetaDataList(buffer, length); });
}

CString ReadHostMetaDataValue(IPluginHost* host, const CString& type)
{
    if (!host)
        return CString();
    return ReadHostText("a metadata value", [host, &type](wchar_t* buffer, int* length) {
        return host->GetMetaDataValue(type.GetString(), kMetaDataTypeLimit, buffer, length);
    });
}

void RecordMetaData::ReadHostMetadata(IPluginHost* host, const CString& newDisplayName, const CString& newEmail)
{
    displayName = newDisplayName;
    email = newEmail;
    // Without a host the title, description and creation date keep their earlier values; with one,
    // a missing title or description becomes empty.
    if (!host)
        return;
    const CString list = ReadHostMetaDataList(host);
    title = FindTypeValue(host, list, L"Title");
    CString text = FindTypeValue(host, list, L"Description");
    RemoveInvalidNameCharacters(text);
    description = text;

    // Unlike the other two, a missing record time leaves the creation date as it was.
    const CString recordTime = FindTypeValue(host, list, L"Record Time");
    if (recordTime.IsEmpty())
        return;
    DATE date = 0;
    SYSTEMTIME time{};
    // The text is read by the user's locale, so 16.12.2026 is a date under German settings but is
    // refused under US ones.
    if (FAILED(VarDateFromStr(recordTime.GetString(), LOCALE_USER_DEFAULT, 0, &date)) ||
        !VariantTimeToSystemTime(date, &time)) {
        LOG4CXX_WARN(RecordMetadataLog(), "ReadHostMetadata(): the record time \"" << Win32::ToUtf8(recordTime.Left(64))
                                                                         << "\" is not a date; the creation date stays.");
        return;
    }
    creationDate = FormatLocalTimeWithZone(time);
}
