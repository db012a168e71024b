// Seeds of plugin_reply_readers_fuzz: the replies the uploader hands over the
// pipe to the plug-in's calls, made by the uploader's own reply writers where
// it has them (sign-in, failure, a reference to a cached reply file) and as
// its tasks format them otherwise (profile lists with record settings,
// presentation links), each as the reply's UTF-16LE text.

#include "foundation/util/uploader_pipe.h"
#include "testing/fuzz_seeds.h"
#include "uploader/service/uploader_replies.h"

#include <string>

namespace {

std::string Utf16Le(const CString& text)
{
    PipeReply reply;
    reply.Append(text);
    std::string bytes;
    for (const char16_t unit : reply.Units()) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    const auto folder = Vorlane::Testing::SeedFolder(argc, argv);
    if (folder.empty())
        return 2;
    CString link;
    link.Format(L"ErrorCode=%d;FromVorlaneCloud=%d;PresentationUrl=%s;", 0, 1,
                L"https://ovanta.example/presentations/5f3a?x=1&y=2");
    const struct {
        const char* name;
        CString text;
    } replies[] = {
        {"sign-in", MakeSignInReply(L"QUJDRA==", L"ann@example.org", L"Ann <Lecturer> & \u00C9quipe")},
        {"failure", MakeFailReply(12)},
        {"file-reference", MakeFileReferenceReply(L"/home/ann/.cache/vorlane/replies/profiles.xml")},
        {"profiles",
         L"<rsp stat=\"ok\"><profileList><profile title=\"Lecture &amp; Q\" description=\"Talks\" id=\"3\"/>"
         L"<profile title=\"Screen only\" id=\"-2147483649\"/></profileList><folderTree/></rsp>"},
        {"record-settings",
         L"<rsp stat=\"ok\"><profileList/><recordSettingsXml><profile title=\"Camera\" id=\"7\"/>"
         L"</recordSettingsXml></rsp>"},
        {"link", link},
        {"link-error", L"ErrorCode=404;FromVorlaneCloud=0;PresentationUrl=;"},
        {"alive", L"Alive"},
        {"success", L"SUCCESS"},
    };
    bool ok = true;
    for (const auto& reply : replies)
        ok &= Vorlane::Testing::WriteSeed(folder, reply.name, Utf16Le(reply.text));
    return ok ? 0 : 1;
}
