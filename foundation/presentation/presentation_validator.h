#pragma once
// Whether every file a presentation lists is present. Shared by the recorder
// and the uploader.

#include "platform/win32/cstring.h"

class CPresentation;

class IOvantaCommonFileUtl {
public:
    virtual ~IOvantaCommonFileUtl() {}
    virtual bool FileExists(const CString& path) = 0;
};

class COvantaCommonFileUtl : public IOvantaCommonFileUtl {
public:
    // True when the path can be stat'ed; a folder counts as existing.
    bool FileExists(const CString& path) override;
};

class CPresentationValidator {
public:
    // Neither is owned; both must outlive the validator.
    CPresentationValidator(const CPresentation& presentation, IOvantaCommonFileUtl& fileUtl);
    virtual ~CPresentationValidator() {}

    // True when no file is listed or every listed file exists.
    bool Validate() const;

private:
    const CPresentation& m_presentation;
    IOvantaCommonFileUtl& m_fileUtl;
};
