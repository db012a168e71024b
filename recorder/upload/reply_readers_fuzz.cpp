// libFuzzer entry: arbitrary replies through every reader of the pipe replies.
#include "recorder/upload/reply_readers.h"

#include "platform/win32/text.h"

#include <cstddef>
#include <cstdint>

// Return values are ignored, since only a crash or a sanitizer report counts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The raw bytes are taken as UTF-16 little endian text, so any input becomes a reply.
    const CString reply = Win32::FromUtf16LeBytes(data, size);
    CString url;
    bool flag = false;
    ReadPresentationUrlReply(reply, url, flag);
    CString a, b, c;
    ReadLoginTypeReply(reply, flag, a, b);
    // flag and a still hold what the calls before left in them.
    ReadUpdateActionReply(reply, flag, a);
    ReadAuthenticateReply(reply, a, b, c);
    CArray<CProfileCacheData> profiles;
    CArray<FolderCacheData> folders;
    ParseProfileList(reply, profiles);
    ParseFolderTree(reply, folders);
    ReplyBeginsWith(reply, L"Alive");
    return 0;
}
