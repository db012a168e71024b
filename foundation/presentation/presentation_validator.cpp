/*
 * Checks a presentation's listed files through the given file utility and stops at the first
 * missing one.
 */
#include "foundation/presentation/presentation_validator.h"

#include "foundation/presentation/presentation.h"
#include "foundation/util/text_utils.h"

#include <sys/stat.h>

bool COvantaCommonFileUtl::FileExists(const CString& path)
{
    // An empty path counts as missing, without a stat.
    if (path.IsEmpty())
        return false;
    // stat follows symbolic links, so a dangling link counts as missing.
    struct stat st {};
    return ::stat(ToUtf8String(path).c_str(), &st) == 0;
}

CPresentationValidator::CPresentationValidator(const CPresentation& presentation, IOvantaCommonFileUtl& fileUtl)
    : m_presentation(presentation), m_fileUtl(fileUtl)
{
}

bool CPresentationValidator::Validate() const
{
    for (const PresentationFile& file : m_presentation.files)
        if (!m_fileUtl.FileExists(FromUtf8String(file.path)))
            return false;
    return true;
}
