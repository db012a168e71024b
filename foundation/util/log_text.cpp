/*
 * Switches LC_CTYPE to UTF-8 unless nl_langinfo already reports it under either spelling.
 */
#include "foundation/util/log_text.h"

#include <clocale>
#include <cstring>
#include <langinfo.h>
#include <strings.h>

namespace QVXUtl {

void UseUtf8LogText()
{
    const char* codeset = ::nl_langinfo(CODESET);
    if (codeset && (::strcasecmp(codeset, "UTF-8") == 0 || ::strcasecmp(codeset, "utf8") == 0))
        return;
    // A failed setlocale returns null and changes nothing, so the second spelling can be tried.
    if (!std::setlocale(LC_CTYPE, "C.UTF-8"))
        std::setlocale(LC_CTYPE, "C.utf8");
}

} // namespace QVXUtl
