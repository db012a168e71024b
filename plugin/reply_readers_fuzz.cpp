// libFuzzer target for the plug-in's readers of uploader replies: any bytes,
// read as the UTF-16LE reply the pipe delivers, must be read without fault.

#include "plugin/upload_service.h"

#include <cstddef>
#include <cstdint>
#include <map>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using UploadService = YarbekUploaderCommunicator::PluginUploadService;
    const CString reply = PipeReply::FromMessage(data, size).Text();
    UploadService::IsOkReply(reply);
    std::map<CString, CString> profiles;
    UploadService::ReadProfileList(reply, profiles);
    CString url;
    BOOL fromCloud = FALSE;
    int errorCode = 0;
    UploadService::ReadPresentationUrlReply(reply, url, fromCloud, errorCode);
    return 0;
}
