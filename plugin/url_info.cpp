#include "plugin/url_info.h"

#include "platform/win32/text.h"

using QVXUtl::QVXLanguage::CLanguageMap;
using QVXUtl::QVXLanguage::eLanguage;

namespace {

const CLanguageMap& Languages()
{
    static const bool filled = (QVXUtl::QVXLanguage::InitLanguageMap(), true);
    (void)filled;
    return QVXUtl::QVXLanguage::LanguageMap();
}

} // namespace

QVXUrlInfo::QVXUrlInfo(const CString& product, const CString& languageCode, const CString& versionText,
                       const CString& versionCode, const CString& extraText)
    : m_product(product), m_versionCode(versionCode), m_extraText(extraText)
{
    eLanguage found = QVXUtl::QVXLanguage::None;
    for (const auto& entry : Languages()) {
        if (entry.second == languageCode) {
            found = entry.first;
            break;
        }
    }
    SetLanguage(found);
    m_version.FromText(Win32::ToUtf8(versionText).c_str());
}

void QVXUrlInfo::SetLanguage(eLanguage language)
{
    m_language = language;
    // An id the table lacks keeps an empty code; the shared table is left alone.
    CString code;
    Languages().Lookup(language, code);
    m_languageCode = code;
}

QVXUrlInfo2::QVXUrlInfo2(const CString& product, eLanguage language, const QVXUtl::QVXVersion& version,
                         const QVXUtl::QVXVersion& secondVersion, const CString& extraText)
    : QVXUrlInfo(product, CString(), version.ToCString(), CString(), CString()), m_secondVersion(secondVersion)
{
    SetLanguage(language);
    m_extraText = extraText;
    if (secondVersion.IsValid()) {
        int major = 0, minor = 0;
        secondVersion.Get(&major, &minor, nullptr);
        m_versionCode.Format(L"%Xd%Xd", major + 4, minor + 1);
    }
}
