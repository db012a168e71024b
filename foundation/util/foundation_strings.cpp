/*
 * Registers the file strings first, then the UI strings.
 */
#include "foundation/util/foundation_strings.h"

namespace QVXUtl {

void RegisterFoundationStrings()
{
    RegisterFileStrings();
    RegisterUiStrings();
}

} // namespace QVXUtl
