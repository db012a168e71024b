/*
 * Turns a production XML file into a Production or refuses it with an error text. The document is
 * loaded through BoundedXml, then the root's attributes are read, then its child elements in file
 * order. Attributes come first because a source element is accepted only when an absolute
 * outputFolder is already known. Everything collects in a local object, and the first problem ends
 * the reading.
 */
#include "platform/outside/editorhost/editor_host.h"

#include "platform/com/variant_date.h"
#include "platform/win32/text.h"
#include "platform/xml/bounded_xml.h"

#include <tinyxml.h>

namespace EditorHost {

namespace {

// TinyXML returns null for an element without text; mapping it to an empty string lets such a meta
// element keep an empty value.
CString Utf8(const char* text) { return Win32::FromUtf8(text ? text : ""); }

} // namespace

// On false, error is set and the caller's production is unchanged.
bool ReadProductionFile(const CString& path, Production& production, CString& error)
{
    TiXmlDocument document;
    const BoundedXml::Result loaded = BoundedXml::LoadFile(document, Win32::ToUtf8(path));
    if (!loaded) {
        error.Format(L"the production file %s could not be read: %s (line %d)", path.GetString(),
                     Utf8(BoundedXml::Describe(loaded, document).c_str()).GetString(), document.ErrorRow());
        return false;
    }
    const TiXmlElement* root = document.RootElement();
    if (!root || root->ValueStr() != "production") {
        error = L"the production file " + path + L" has no <production> element";
        return false;
    }
    Production read;
    if (const char* key = root->Attribute("registryKey"))
        read.registryKey = Utf8(key);
    if (const char* folder = root->Attribute("outputFolder"))
        read.outputFolder = Utf8(folder);
    for (const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
        if (e->ValueStr() == "file") {
            const CString file = Utf8(e->GetText());
            // The empty test must come first, as it guards the index. Only the leading slash is
            // checked, not whether the file exists.
            if (file.IsEmpty() || file[0] != L'/') {
                error = L"the production file " + path + L" names a file without an absolute path: " + file;
                return false;
            }
            read.files.push_back(file);
        } else if (e->ValueStr() == "source") {
            const CString file = Utf8(e->GetText());
            if (file.IsEmpty() || file[0] != L'/' || read.outputFolder.IsEmpty() || read.outputFolder[0] != L'/') {
                error.Format(L"the production file %s has a <source> that is no absolute path or no absolute "
                             L"outputFolder (line %d)", path.GetString(), e->Row());
                return false;
            }
            read.sources.push_back(file);
        } else if (e->ValueStr() == "recordTime") {
            DATE date = 0;
            SYSTEMTIME time{};
            const CString text = Utf8(e->GetText());
            // Parses by the user's locale, then FormatRecordTime rewrites the result, so the
            // stored text can differ from the file's.
            if (FAILED(VarDateFromStr(text.GetString(), LOCALE_USER_DEFAULT, 0, &date)) ||
                !VariantTimeToSystemTime(date, &time)) {
                error.Format(L"the production file %s has a record time that is no date: %s (line %d)",
                             path.GetString(), text.GetString(), e->Row());
                return false;
            }
            // Replaces an existing item of this type, whereas a meta element below always appends,
            // even for a repeated type.
            SetMetadata(read, kMetaRecordTime, FormatRecordTime(time));
        } else if (e->ValueStr() == "meta") {
            const char* type = e->Attribute("type");
            if (!type || !*type) {
                error.Format(L"the production file %s has a <meta> element without type (line %d)",
                             path.GetString(), e->Row());
                return false;
            }
            read.metadata.emplace_back(Utf8(type), Utf8(e->GetText()));
        } else {
            // Refusing unknown names makes a misspelt element an error instead of silently losing
            // its content.
            error.Format(L"the production file %s has an unknown element <%s> (line %d)", path.GetString(),
                         Utf8(e->Value()).GetString(), e->Row());
            return false;
        }
    }
    production = std::move(read);
    return true;
}

} // namespace EditorHost
