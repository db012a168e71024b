#pragma once
// The description of the calling product that goes into a redirect address.

#include "plugin/qvx_version.h"

#include "foundation/util/language_table.h"

#include "platform/win32/cstring.h"

class QVXUrlInfo {
public:
    // The language is the id whose table code equals languageCode exactly,
    // else 0 "UNKNOWN"; versionText is parsed as QVXVersion::FromText does.
    QVXUrlInfo(const CString& product, const CString& languageCode, const CString& versionText,
               const CString& versionCode, const CString& extraText);
    virtual ~QVXUrlInfo() = default;

    virtual CString GetProduct() const { return m_product; }
    virtual CString GetLanguageCode() const { return m_languageCode; }
    virtual CString GetVersionText() const { return m_version.ToCString(); }
    virtual CString GetVersionCode() const { return m_versionCode; }
    virtual CString GetExtraText() const { return m_extraText; }
    virtual void SetVersionCode(const CString& code) { m_versionCode = code; }
    virtual void SetProduct(const CString& product) { m_product = product; }

    QVXUtl::QVXLanguage::eLanguage GetLanguage() const { return m_language; }

protected:
    // The id and the table's code for it (empty for an id the table lacks).
    void SetLanguage(QVXUtl::QVXLanguage::eLanguage language);

    CString m_product;
    QVXUtl::QVXLanguage::eLanguage m_language = QVXUtl::QVXLanguage::None;
    CString m_languageCode;
    QVXUtl::QVXVersion m_version;
    CString m_versionCode;
    CString m_extraText;
};

class QVXUrlInfo2 : public QVXUrlInfo {
public:
    // A valid secondVersion gives the version code "<major+4>d<minor+1>d" in
    // upper-case hexadecimal (1.0.0 gives "5d1d").
    QVXUrlInfo2(const CString& product, QVXUtl::QVXLanguage::eLanguage language, const QVXUtl::QVXVersion& version,
                const QVXUtl::QVXVersion& secondVersion, const CString& extraText);

    virtual QVXUtl::QVXVersion GetVersion() const { return m_version; }
    virtual QVXUtl::QVXVersion GetSecondVersion() const { return m_secondVersion; }
    virtual void SetSecondVersion(const QVXUtl::QVXVersion& version) { m_secondVersion = version; }

private:
    QVXUtl::QVXVersion m_secondVersion;
};
