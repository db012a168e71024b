// Serving the text we put on the clipboard to other X clients.

#include "platform/ui/x11_parts.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace Ui::X11 {
namespace {

// Latin-1 for STRING; characters beyond it become '?'.
std::string Latin1(const std::string& utf8)
{
    // Each pass decodes one UTF-8 sequence into one output byte: C3 A9 gives (0x03 << 6) | 0x29 =
    // 0xE9, while E2 82 AC gives 0x20AC, which doesn't fit and becomes '?'.
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        unsigned long code = c;
        int extra = 0;
        if (c >= 0xF0) {
            code = c & 0x07;
            extra = 3;
        } else if (c >= 0xE0) {
            code = c & 0x0F;
            extra = 2;
        } else if (c >= 0xC0) {
            code = c & 0x1F;
            extra = 1;
        }
        ++i;
        // The size check keeps a sequence cut off by the end of the text from reading past it.
        for (int k = 0; k < extra && i < utf8.size(); ++k, ++i)
            code = (code << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
        out.push_back(code <= 0xFF ? static_cast<char>(code) : '?');
    }
    return out;
}

} // namespace

void AnswerSelectionRequest(_XDisplay* display, const void* event, const SelectionAtoms& atoms,
                            const std::string& utf8, unsigned long ownedSince)
{
    const auto& request = *static_cast<const XSelectionRequestEvent*>(event);
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    // Obsolete clients name no property: the target is the property.
    const Atom property = request.property != None ? request.property : request.target;
    // None tells the requestor that the conversion was refused. It stays for another selection, an
    // unknown target or text over the limit, and gives way to the property only once data is
    // written.
    reply.property = None;
    // Largest property we write in one request (no incremental transfers).
    const long limit = XMaxRequestSize(display) * 4 - 64;
    if (request.selection == atoms.clipboard) {
        if (request.target == atoms.targets) {
            const Atom targets[] = {atoms.targets, atoms.utf8, atoms.string, atoms.timestamp};
            XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(targets), 4);
            reply.property = property;
        } else if (request.target == atoms.timestamp) {
            // Xlib takes format 32 data as an array of longs, even where a long has 64 bits, so a
            // 32-bit variable wouldn't do here.
            const long since = static_cast<long>(ownedSince);
            XChangeProperty(display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&since), 1);
            reply.property = property;
        } else if (request.target == atoms.utf8 || request.target == atoms.string) {
            const std::string bytes = request.target == atoms.utf8 ? utf8 : Latin1(utf8);
            // The limit is in bytes, as XMaxRequestSize counts 4-byte units: 65535 units give
            // 262076 bytes.
            if (static_cast<long>(bytes.size()) <= limit) {
                XChangeProperty(display, request.requestor, property, request.target, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
                reply.property = property;
            }
        }
    }
    // Sent for refusals too, since the requestor waits for an answer, and after the property is
    // written so that the data is there when the client looks.
    XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
}

} // namespace Ui::X11
