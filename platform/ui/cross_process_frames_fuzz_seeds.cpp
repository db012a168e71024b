// Seeds of ui_cross_process_frames_fuzz: frames as the window processes
// write them (a send, a post, a show, a move, the foreground calls, a
// window check and replies of each status), one frame a seed, a stream of
// them, and a frame cut in its body.

#include "platform/ui/cross_process_frames.h"
#include "testing/fuzz_seeds.h"

#include <string>
#include <vector>

using namespace Ui::Detail::Frames;

// Exits with 2 when there is no folder, 1 when a seed could not be written and 0 otherwise.
int main(int argc, char** argv)
{
    const auto folder = Vorlane::Testing::SeedFolder(argc, argv);
    if (folder.empty())
        return 2;
    std::vector<std::vector<unsigned char>> frames;
    // Ids follow the position in frames, starting at 1. fill runs after the common fields are set,
    // so it can override them.
    auto request = [&](Kind kind, std::uint32_t op, auto fill) {
        Request r;
        r.id = static_cast<std::uint32_t>(frames.size() + 1);
        r.window = 0x10024;
        r.op = op;
        r.senderThread = 4242;
        fill(r);
        std::vector<unsigned char> bytes;
        AppendRequest(bytes, kind, r);
        frames.push_back(bytes);
    };
    request(kRequest, kOpMessage, [](Request& r) {
        r.message = 0x000C; // WM_SETTEXT
        r.wParam = 0;
        // Wider than 32 bits, so the upper half of the 64-bit field is not zero.
        r.lParam = 0x7FFF12345678u;
    });
    request(kOneWay, kOpPost, [](Request& r) {
        r.message = 0x0400 + 7;
        r.wParam = 1;
        r.lParam = ~0ull;
    });
    request(kRequest, kOpShow, [](Request& r) { r.message = 5; });
    request(kRequest, kOpSetPos, [](Request& r) {
        r.x = -32000;
        r.y = 40;
        r.cx = 640;
        r.cy = 480;
        // The endpoint reads these bits as HWND_TOPMOST, not as a window handle.
        r.insertAfter = 0xFFFFFFFF;
        r.flags = 0x0040;
    });
    request(kRequest, kOpForeground, [](Request&) {});
    request(kOneWay, kOpLoseForeground, [](Request& r) {
        r.wParam = 0x10030;
        r.lParam = 77;
    });
    request(kRequest, kOpIsWindow, [](Request&) {});
    for (const Status status : {kOk, kInvalidWindow, kAccessDenied}) {
        Reply reply;
        // Seven requests are held by now, so the replies get ids 7, 8 and 9; the first matches the
        // window check.
        reply.id = static_cast<std::uint32_t>(frames.size());
        reply.status = status;
        reply.result = status == kOk ? 1 : 0;
        std::vector<unsigned char> bytes;
        AppendReply(bytes, reply);
        frames.push_back(bytes);
    }
    bool ok = true;
    std::vector<unsigned char> stream;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // The &= form still makes the call after an earlier failure, so one failed write does not
        // keep the other seeds from being tried.
        ok &= Vorlane::Testing::WriteSeed(folder, "frame-" + std::to_string(i), frames[i]);
        stream.insert(stream.end(), frames[i].begin(), frames[i].end());
    }
    ok &= Vorlane::Testing::WriteSeed(folder, "stream", stream);
    // frames[3] is the kOpSetPos request. The cut keeps 28 of its 68 bytes, ending after flags, so
    // ParseFrame asks for more.
    ok &= Vorlane::Testing::WriteSeed(
        folder, "cut", std::vector<unsigned char>(frames[3].begin(), frames[3].begin() + kHeaderSize + 20));
    return ok ? 0 : 1;
}
