#pragma once
// The files of a production, as the editor's production info lists them.

#include "platform/win32/cstring.h"

#include <vector>

// The text of each FilenameWithPath element in turn, entity-decoded, except
// the production info file itself ("Productioninfo.xml" in any case).
std::vector<CString> ReadProducedFiles(const CString& productionInfo);
