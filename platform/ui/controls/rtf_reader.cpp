/*
 * Turns RTF bytes or plain text into a RichDocument. The RTF side makes one pass over the bytes
 * with a stack of group states, and characters from escapes and plain bytes alike end in
 * Character, which sends them to the text, the font name, the colour table or the field
 * instruction by the current destination. A field's target waits in pendingTarget between the end
 * of its instruction and the \fldrslt that opens the link, so the instruction has to come first.
 * Link ranges are offsets into the document's text, which therefore grows in step with the runs.
 */
#include "platform/ui/controls/rtf_reader.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace Ui::Controls {
namespace {

// Where Character puts what it is given. Skip drops it, for \* groups.
enum class Destination { Text, FontTable, ColorTable, FieldInstruction, Skip };

// What a group can change. "{" copies the parent's state and "}" throws the copy away, which is
// how formatting set inside a group ends with it.
struct GroupState {
    Destination destination = Destination::Text;
    bool bold = false;
    bool underline = false;
    // Half points: 24 is 12 pt, also what \plain goes back to.
    int halfPoints = 24;
    int colorIndex = 0;
    int link = -1;
    // Inherited by nested groups, so EndGroup can tell the outermost group of a field result from
    // those inside it.
    bool fieldResult = false;
    int unicodeSkip = 1;
};

// Bounds the state stack on runaway nesting. The root state counts too, so 255 groups can be open
// and the next "{" ends the reading.
constexpr std::size_t kMaxDepth = 256;

// Good for one Read. It holds only a view, so the bytes must outlive it.
class Reader {
public:
    explicit Reader(std::string_view bytes) : in(bytes) {}

    RichDocument Read()
    {
        // One paragraph and one root state exist from the start, so the calls to back() on both
        // vectors are valid even for input without any group.
        document.paragraphs.emplace_back();
        groups.emplace_back();
        while (at < in.size()) {
            const char ch = in[at];
            if (ch == '{') {
                ++at;
                if (groups.size() >= kMaxDepth)
                    return Finish();
                GroupState next = groups.back();
                // Only looks ahead. The "\*" itself is consumed later by ControlWord, which does
                // nothing for it.
                if (at + 1 < in.size() && in[at] == '\\' && in[at + 1] == '*')
                    next.destination = Destination::Skip; // may be taken back by \fldinst
                groups.push_back(next);
            } else if (ch == '}') {
                ++at;
                EndGroup();
                // A "}" too many has removed the root state. Without a state nothing more can be
                // read, so in "{\rtf1 }}}} after" the second "}" ends it and " after" is ignored.
                if (groups.empty())
                    return Finish();
            } else if (ch == '\\') {
                ++at;
                ControlWord();
            } else if (ch == '\r' || ch == '\n') {
                // Line breaks in the source are only layout; paragraphs come from \par.
                ++at;
            } else {
                Utf8Character();
            }
        }
        return Finish();
    }

private:
    // The reference holds only until the next "{" or "}" changes the stack.
    GroupState& State() { return groups.back(); }

    // Closes the innermost group, and finishes a field part when its outermost group ends.
    void EndGroup()
    {
        const GroupState ended = groups.back();
        groups.pop_back();
        // A group nested in the instruction inherits the destination, so its end must not count.
        // In {\*\fldinst{HYPERLINK "..."}} the first "}" does nothing and the second parses the
        // collected text.
        if (ended.destination == Destination::FieldInstruction && !groups.empty() &&
            groups.back().destination != Destination::FieldInstruction)
            pendingTarget = ParseHyperlink(instruction);
        // The same test for the result: the link ends where the text stands when the group leaves
        // the field result.
        if (ended.fieldResult && !groups.empty() && !groups.back().fieldResult && ended.link >= 0)
            document.links[static_cast<std::size_t>(ended.link)].end = document.text.size();
    }

    // Takes the first quoted string after the word. Without the word or an opening quote the
    // target is empty.
    static std::wstring ParseHyperlink(const std::wstring& text)
    {
        const std::size_t word = text.find(L"HYPERLINK");
        if (word == std::wstring::npos)
            return {};
        std::size_t open = text.find(L'"', word);
        if (open == std::wstring::npos)
            return {};
        // A missing closing quote takes the rest, so HYPERLINK "open gives open.
        const std::size_t close = text.find(L'"', open + 1);
        return text.substr(open + 1, close == std::wstring::npos ? std::wstring::npos : close - open - 1);
    }

    // Starts just after the backslash and reads either a one-character symbol or a word with an
    // optional number.
    void ControlWord()
    {
        if (at >= in.size())
            return;
        const char first = in[at];
        if (!std::isalpha(static_cast<unsigned char>(first))) {
            ++at;
            switch (first) {
            case '\\':
            case '{':
            case '}':
                Character(static_cast<wchar_t>(first));
                break;
            case '\'':
                Hex();
                break;
            case '*':
                break;
            case '~':
                Character(L'\u00A0');
                break;
            default:
                break;
            }
            return;
        }
        std::string word;
        // The length limit keeps a long run of letters from growing the word without bound.
        while (at < in.size() && std::isalpha(static_cast<unsigned char>(in[at])) && word.size() < 32)
            word.push_back(in[at++]);
        bool hasValue = false;
        long value = 0;
        std::string digits;
        if (at < in.size() && (in[at] == '-' || std::isdigit(static_cast<unsigned char>(in[at])))) {
            digits.push_back(in[at++]);
            // At most ten characters, the sign included; digits after them are read as ordinary
            // text.
            while (at < in.size() && std::isdigit(static_cast<unsigned char>(in[at])) && digits.size() < 10)
                digits.push_back(in[at++]);
            hasValue = digits != "-";
            value = hasValue ? std::strtol(digits.c_str(), nullptr, 10) : 0;
        }
        // One space after a control word only ends it. In "\fs22  \cf0 of" the first space is
        // swallowed, the second is text, and the one after \cf0 is swallowed again.
        if (at < in.size() && in[at] == ' ')
            ++at;
        Apply(word, hasValue, static_cast<int>(value));
    }

    void Apply(const std::string& word, bool hasValue, int value)
    {
        GroupState& state = State();
        if (word == "fonttbl")
            state.destination = Destination::FontTable;
        else if (word == "colortbl")
            state.destination = Destination::ColorTable;
        else if (word == "fldinst") {
            // Replaces the Skip that "\*" gave this group. Clearing the instruction keeps an
            // earlier field's text out of this one.
            state.destination = Destination::FieldInstruction;
            instruction.clear();
        } else if (word == "fldrslt") {
            state.destination = Destination::Text;
            state.fieldResult = true;
            RichLink link;
            link.target = pendingTarget;
            // An empty range for now; EndGroup or Finish moves the end.
            link.begin = link.end = document.text.size();
            document.links.push_back(link);
            state.link = static_cast<int>(document.links.size() - 1);
            // Used up, so a later result without an instruction of its own does not get this
            // target.
            pendingTarget.clear();
        } else if (word == "red" || word == "green" || word == "blue") {
            // Held until the ";" that closes the colour entry.
            const int part = std::clamp(value, 0, 255);
            if (word == "red")
                red = part;
            else if (word == "green")
                green = part;
            else
                blue = part;
        } else if (word == "b")
            state.bold = !hasValue || value != 0;
        else if (word == "ul")
            state.underline = !hasValue || value != 0;
        else if (word == "ulnone")
            state.underline = false;
        else if (word == "fs" && hasValue && value > 0)
            state.halfPoints = std::min(value, 1638);
        else if (word == "cf" && hasValue)
            state.colorIndex = std::max(value, 0);
        else if (word == "plain") {
            state.bold = state.underline = false;
            state.halfPoints = 24;
            state.colorIndex = 0;
        } else if (word == "par")
            NewParagraph();
        else if (word == "pard") {
            // \pard resets paragraph settings only; bold, size and colour stay as they are.
            document.paragraphs.back().centered = false;
            document.paragraphs.back().spaceAfterTwips = 0;
        } else if (word == "qc")
            document.paragraphs.back().centered = true;
        else if (word == "sa" && hasValue)
            document.paragraphs.back().spaceAfterTwips = std::clamp(value, 0, 31680);
        else if (word == "uc" && hasValue)
            state.unicodeSkip = std::clamp(value, 0, 8);
        else if (word == "u" && hasValue) {
            Character(static_cast<wchar_t>(value < 0 ? value + 65536 : value));
            SkipFallback(state.unicodeSkip);
        } else if (word == "tab")
            Character(L'\t');
        else if (word == "line")
            Character(L'\v');
    }

    // The characters standing in for a \u character.
    void SkipFallback(int count)
    {
        // A hex escape counts as one character and takes four bytes, cut at the end of the input.
        // A brace or another control word ends the skipping early, so that groups stay balanced.
        while (count-- > 0 && at < in.size()) {
            if (in[at] == '\\' && at + 1 < in.size() && in[at + 1] == '\'')
                at = std::min(in.size(), at + 4);
            else if (in[at] == '{' || in[at] == '}' || in[at] == '\\')
                return;
            else
                ++at;
        }
    }

    // Needs two hex digits: "e9" gives 14 * 16 + 9 = 233. If one is missing, nothing is added and
    // reading goes on at the offending byte.
    void Hex()
    {
        int byte = 0;
        for (int i = 0; i < 2; ++i) {
            if (at >= in.size() || !std::isxdigit(static_cast<unsigned char>(in[at])))
                return;
            const char c = in[at++];
            byte = byte * 16 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
        }
        Character(static_cast<wchar_t>(byte)); // the code page's low half and Latin-1 agree
    }

    void Utf8Character()
    {
        const auto lead = static_cast<unsigned char>(in[at]);
        // The lead byte's high bits give the length; 0 marks a byte that cannot start a character.
        int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || at + static_cast<std::size_t>(length) > in.size()) {
            ++at;
            Character(L'\uFFFD');
            return;
        }
        // The mask keeps the lead byte's payload bits. For C3 A9 that is 3, then 3 * 64 + 0x29 =
        // 0xE9.
        char32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (int i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)]);
            // Only the lead byte is given up, so the byte that broke the sequence is read afresh
            // and a brace there still counts.
            if ((next & 0xC0) != 0x80) {
                ++at;
                Character(L'\uFFFD');
                return;
            }
            code = (code << 6) | (next & 0x3F);
        }
        at += static_cast<std::size_t>(length);
        Character(static_cast<wchar_t>(code));
    }

    void Character(wchar_t ch)
    {
        GroupState& state = State();
        switch (state.destination) {
        case Destination::Skip:
            return;
        case Destination::FieldInstruction:
            instruction.push_back(ch);
            return;
        case Destination::FontTable:
            if (ch == L';') {
                // The first name that is not empty wins; from then on no more names are collected.
                fontsDone = fontsDone || !font.empty();
                if (document.fontFace.empty())
                    document.fontFace = font;
                font.clear();
            } else if (!fontsDone) {
                font.push_back(ch);
            }
            return;
        case Destination::ColorTable:
            // A ";" closes an entry even if no colour was given, so a leading one fills index 0
            // with black and \cf1 means the next entry.
            if (ch == L';') {
                colors.push_back(RGB(red, green, blue));
                red = green = blue = 0;
            }
            return;
        case Destination::Text:
            break;
        }
        auto& runs = document.paragraphs.back().runs;
        // Looked up as the character arrives, so the colour table must precede the text. Index 0
        // or one past the table gives 0.
        const COLORREF color =
            state.colorIndex > 0 && static_cast<std::size_t>(state.colorIndex) < colors.size() ? colors[static_cast<std::size_t>(state.colorIndex)] : 0;
        // A run starts only when a character differs in formatting from the last run, so switches
        // with no text between them leave no empty runs.
        if (runs.empty() || runs.back().bold != state.bold || runs.back().underline != state.underline ||
            runs.back().halfPoints != state.halfPoints || runs.back().color != color || runs.back().link != state.link) {
            RichRun run;
            run.bold = state.bold;
            run.underline = state.underline;
            run.halfPoints = state.halfPoints;
            run.color = color;
            run.link = state.link;
            runs.push_back(run);
        }
        runs.back().text.push_back(ch);
        document.text.push_back(ch);
    }

    // Ends the paragraph in the text and starts one with the same alignment and spacing, which
    // last until \pard or a new setting. Outside shown text \par does nothing.
    void NewParagraph()
    {
        if (State().destination != Destination::Text)
            return;
        document.text.push_back(L'\r');
        RichParagraph next;
        next.centered = document.paragraphs.back().centered;
        next.spaceAfterTwips = document.paragraphs.back().spaceAfterTwips;
        document.paragraphs.push_back(next);
    }

    RichDocument Finish()
    {
        for (RichLink& link : document.links)
            link.end = std::max(link.end, link.begin);
        // An open field result runs to the end.
        for (const GroupState& state : groups)
            if (state.link >= 0 && document.links[static_cast<std::size_t>(state.link)].end ==
                                       document.links[static_cast<std::size_t>(state.link)].begin)
                document.links[static_cast<std::size_t>(state.link)].end = document.text.size();
        // A final \par leaves an empty paragraph, which is dropped while its "\r" stays in the
        // text. The size test keeps at least one paragraph.
        if (document.paragraphs.size() > 1 && document.paragraphs.back().runs.empty())
            document.paragraphs.pop_back();
        return document;
    }

    std::string_view in;
    // The next byte to read; it moves only forward.
    std::size_t at = 0;
    std::vector<GroupState> groups;
    RichDocument document;
    std::vector<COLORREF> colors;
    int red = 0, green = 0, blue = 0;
    std::wstring font;
    bool fontsDone = false;
    std::wstring instruction;
    std::wstring pendingTarget;
};

} // namespace

// substr shortens itself to what is there, so short or empty input simply compares unequal.
bool IsRtf(std::string_view bytes) { return bytes.substr(0, 5) == "{\\rtf"; }

RichDocument ReadRtf(std::string_view bytes) { return Reader(bytes).Read(); }

// "\r\n", a lone "\r" and a lone "\n" each make one break. Unlike ReadRtf, text ending in a break
// keeps its last empty paragraph.
RichDocument PlainDocument(const std::wstring& text)
{
    RichDocument document;
    document.paragraphs.emplace_back();
    wchar_t previous = 0;
    for (wchar_t ch : text) {
        const bool afterReturn = previous == L'\r';
        // Set before the "\n" is skipped, so in "\r\n\n" the second "\n" follows a "\n" and counts
        // as a break.
        previous = ch;
        if (ch == L'\n' && afterReturn)
            continue;
        if (ch == L'\r' || ch == L'\n') {
            document.text.push_back(L'\r');
            document.paragraphs.emplace_back();
            continue;
        }
        auto& runs = document.paragraphs.back().runs;
        // Made with the first character, so an empty line has a paragraph without runs.
        if (runs.empty())
            runs.emplace_back();
        runs.back().text.push_back(ch);
        document.text.push_back(ch);
    }
    return document;
}

} // namespace Ui::Controls
