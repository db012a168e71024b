#pragma once
// Log text is UTF-8. log4cxx decodes each message by the character type of
// the process's locale, which stays "C" (ASCII: every other byte becomes
// "?") unless the program chooses one.

namespace QVXUtl {

// Makes the process's character type UTF-8 when it is not, leaving the
// other categories as they are; call before the first line is logged.
void UseUtf8LogText();

} // namespace QVXUtl
