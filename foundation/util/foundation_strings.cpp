#include "foundation/util/foundation_strings.h"

namespace QVXUtl {

void RegisterFoundationStrings()
{
    RegisterFileStrings();
}

} // namespace QVXUtl
