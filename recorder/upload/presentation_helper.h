#pragma once
// Small queries of presentations shared by the batch worker, the upload
// list control and the submission.

#include "foundation/presentation/presentation.h"
#include "platform/win32/cstring.h"

#include <cstdint>
#include <vector>

struct UploadListItem;

namespace CPresentationHelper {

bool HasFileOfType(const CPresentation& presentation, int type);
bool AnyHasFileOfType(const std::vector<UploadListItem>& items, int type);
// The batch source's size when the presentation has one (0 when it cannot be
// found), else the sum of its files' sizes.
std::int64_t GetPresentationSize(const CPresentation& presentation);
// Files whose size cannot be found are skipped (logged).
std::int64_t SizeOfAllFilesInNonBatchPresentation(const CPresentation& presentation);
// "Under a minute" below 60 s, else "[<h> hour[s] ]<m> minute[s]".
CString FormatApproximateDuration(std::int64_t seconds);

} // namespace CPresentationHelper
