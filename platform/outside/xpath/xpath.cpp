/*
 * Compiles a small subset of XPath into a list of steps and runs that list against a TinyXML tree.
 * The Expression constructor has Parse pull tokens from a Lexer, then notes which shortcuts First
 * may take. Evaluate carries a whole set of nodes from step to step, while First goes depth-first
 * and falls back to Evaluate where that could find the wrong node. Both share the child and
 * descendant walkers, which apply the predicates. Results are raw pointers into the tree, so they
 * hold only as long as it does.
 */
#include "platform/outside/xpath/xpath.h"

#include <tinyxml.h>

#include <algorithm>
#include <unordered_map>

namespace XPath {

namespace {

// ---- Lexer -----------------------------------------------------------------

enum class Tok { Slash, DoubleSlash, At, LBracket, RBracket, Equals, LParen, RParen, Name, Literal, Number, End, Bad };

// text is a view into the expression being compiled, so a token must not outlive it; Parse copies
// what it keeps into strings.
struct Token {
    Tok kind = Tok::End;
    std::string_view text; // name, literal content or digits; the offending text for Bad
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Bytes from 0x80 up count as letters, so UTF-8 names pass whole without decoding. The cast
// matters where char is signed: 0xC3 would be -61 there and fail the comparison.
bool IsNameStart(char c) { return IsAsciiAlpha(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80; }
bool IsNameChar(char c) { return IsNameStart(c) || IsDigit(c) || c == '-' || c == '.' || c == ':'; }

class Lexer {
public:
    explicit Lexer(std::string_view text) : m_text(text) {}

    Token Peek()
    {
        if (!m_peeked) {
            m_next = Scan();
            m_peeked = true;
        }
        return m_next;
    }

    Token Next()
    {
        Token t = Peek();
        m_peeked = false;
        return t;
    }

private:
    Token Scan()
    {
        while (m_pos < m_text.size() && IsBlank(m_text[m_pos]))
            ++m_pos;
        if (m_pos >= m_text.size())
            return {Tok::End, {}};
        const size_t start = m_pos;
        const char c = m_text[m_pos++];
        switch (c) {
        case '/':
            // The slashes must touch: "/ /" gives two Slash tokens, which Parse refuses, and not a
            // DoubleSlash.
            if (m_pos < m_text.size() && m_text[m_pos] == '/') {
                ++m_pos;
                return {Tok::DoubleSlash, {}};
            }
            return {Tok::Slash, {}};
        case '@': return {Tok::At, {}};
        case '[': return {Tok::LBracket, {}};
        case ']': return {Tok::RBracket, {}};
        case '=': return {Tok::Equals, {}};
        case '(': return {Tok::LParen, {}};
        case ')': return {Tok::RParen, {}};
        case '\'':
        case '"': {
            const size_t close = m_text.find(c, m_pos);
            if (close == std::string_view::npos) {
                m_pos = m_text.size();
                return {Tok::Bad, m_text.substr(start)};
            }
            Token t{Tok::Literal, m_text.substr(m_pos, close - m_pos)};
            m_pos = close + 1;
            return t;
        }
        default: break;
        }
        if (IsDigit(c)) {
            while (m_pos < m_text.size() && IsDigit(m_text[m_pos]))
                ++m_pos;
            // A fraction such as "1.5" becomes Bad here with the text "1.", so it can't pass as
            // position 1.
            if (m_pos < m_text.size() && m_text[m_pos] == '.')
                return {Tok::Bad, m_text.substr(start, m_pos + 1 - start)};
            return {Tok::Number, m_text.substr(start, m_pos - start)};
        }
        if (IsNameStart(c)) {
            while (m_pos < m_text.size() && IsNameChar(m_text[m_pos]))
                ++m_pos;
            return {Tok::Name, m_text.substr(start, m_pos - start)};
        }
        return {Tok::Bad, m_text.substr(start, 1)};
    }

    std::string_view m_text;
    size_t m_pos = 0;
    Token m_next;
    bool m_peeked = false;
};

// ---- Matching ----------------------------------------------------------------

using Step = Expression::Step;
using Test = Expression::Test;

const TiXmlAttribute* FindAttribute(const TiXmlElement* element, const std::string& name)
{
    for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next())
        if (a->NameTStr() == name)
            return a;
    return nullptr;
}

// Attribute steps don't come here: FirstOnChildPath, FirstFrom and Evaluate handle them before
// walking any children.
bool MatchesTest(const Step& step, const TiXmlNode* node)
{
    if (step.test == Test::Text)
        return node->Type() == TiXmlNode::TINYXML_TEXT;
    return node->Type() == TiXmlNode::TINYXML_ELEMENT && node->ValueStr() == step.name;
}

// Applies the predicates in order; counters hold, per positional predicate, how
// many nodes under the current parent have reached it so far.
bool PassesPredicates(const Step& step, const TiXmlNode* node, std::uint64_t* counters)
{
    for (size_t k = 0; k < step.predicates.size(); ++k) {
        const auto& p = step.predicates[k];
        // An empty name marks a positional predicate, as the lexer gives no empty names. A counter
        // moves only for nodes that passed the predicates before it: with presenters ann and bob,
        // [@username='bob'][1] counts bob as 1 and takes it, while [1][@username='bob'] takes ann
        // by count and then drops it for its name.
        if (p.name.empty()) {
            if (++counters[k] != p.position)
                return false;
        } else {
            const TiXmlElement* element = node->ToElement();
            if (!element)
                return false;
            const TiXmlAttribute* a = FindAttribute(element, p.name);
            if (!a || a->ValueStr() != p.value)
                return false;
        }
    }
    return true;
}

// No later sibling can pass once a positional predicate has been reached by its count.
bool Exhausted(const Step& step, const std::uint64_t* counters)
{
    // [0] counts as reached from the start, so the walk ends at the first node that passes the
    // step's test; an incremented counter doesn't equal 0, so nothing is selected.
    for (size_t k = 0; k < step.predicates.size(); ++k)
        if (step.predicates[k].name.empty() && counters[k] >= step.predicates[k].position)
            return true;
    return false;
}

// Calls visit(child) for each child of parent that passes the step, in order,
// until visit returns true. Returns whether it was stopped.
template <class Visit>
bool ForEachChild(const Step& step, const TiXmlNode* parent, Visit&& visit)
{
    const size_t n = step.predicates.size();
    // Up to four predicates are counted on the stack, and only longer lists allocate. The counters
    // start at zero on each call, thus for each parent.
    std::uint64_t local[4] = {};
    std::vector<std::uint64_t> heap;
    std::uint64_t* counters = local;
    if (n > 4) {
        heap.assign(n, 0);
        counters = heap.data();
    }
    for (const TiXmlNode* child = parent->FirstChild(); child; child = child->NextSibling()) {
        if (!MatchesTest(step, child))
            continue;
        if (n == 0) {
            if (visit(child))
                return true;
            continue;
        }
        if (PassesPredicates(step, child, counters) && visit(child))
            return true;
        // Checked after the visit, as the node that reaches the count may be the one selected: for
        // [2] the walk ends after the second match.
        if (Exhausted(step, counters))
            break;
    }
    return false;
}

// The same for every descendant of parent (the children of parent and of each
// of its descendants), in document order; predicates count per parent.
template <class Visit>
bool ForEachDescendant(const Step& step, const TiXmlNode* parent, Visit&& visit)
{
    const size_t n = step.predicates.size();
    // One frame per open level of the tree, so deep documents use heap and not call stack.
    struct Frame {
        const TiXmlNode* next;
        size_t counters; // offset into the counter buffer
    };
    std::vector<Frame> stack;
    // The counters of all open levels lie end to end, n for each level. Frames hold offsets and
    // not pointers because the buffer may move when it grows.
    std::vector<std::uint64_t> counters;
    stack.reserve(16);
    stack.push_back({parent->FirstChild(), 0});
    counters.assign(n, 0);
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const TiXmlNode* node = frame.next;
        if (!node) {
            counters.resize(frame.counters);
            stack.pop_back();
            continue;
        }
        // Moved on before the push below, which may relocate the stack's storage and leave frame
        // dangling.
        frame.next = node->NextSibling();
        if (MatchesTest(step, node) && (n == 0 || PassesPredicates(step, node, counters.data() + frame.counters))
            && visit(node))
            return true;
        // Children are entered whether or not the node itself matched, and only after it was
        // visited, which gives document order.
        if (node->FirstChild()) {
            const size_t offset = counters.size();
            counters.resize(offset + n, 0);
            stack.push_back({node->FirstChild(), offset});
        }
    }
    return false;
}

// Ends at the node without a parent, the document in a parsed tree, so the first step of "/a" is
// tested against the root element.
const TiXmlNode* TreeTop(const TiXmlNode* node)
{
    while (node->Parent())
        node = node->Parent();
    return node;
}

// Preorder positions of every node below top, for sorting node-sets.
std::unordered_map<const TiXmlNode*, size_t> DocumentOrder(const TiXmlNode* top)
{
    std::unordered_map<const TiXmlNode*, size_t> order;
    size_t index = 0;
    const TiXmlNode* node = top;
    while (node) {
        order.emplace(node, index++);
        if (node->FirstChild()) {
            node = node->FirstChild();
            continue;
        }
        while (node && node != top && !node->NextSibling())
            node = node->Parent();
        node = (node && node != top) ? node->NextSibling() : nullptr;
    }
    return order;
}

} // namespace

// ---- String values -----------------------------------------------------------

std::string StringValue(const Node& node)
{
    if (!node.node)
        return {};
    if (node.attribute)
        return node.attribute->ValueStr();
    if (node.node->Type() == TiXmlNode::TINYXML_TEXT)
        return node.node->ValueStr();
    std::string out;
    // Joins the texts in document order without recursion: the text "Three", a child holding
    // "bold" and the text "tail" give "Threeboldtail". Comments add nothing, as only text nodes
    // are appended.
    const TiXmlNode* top = node.node;
    const TiXmlNode* n = top->FirstChild();
    while (n) {
        if (n->Type() == TiXmlNode::TINYXML_TEXT)
            out += n->ValueStr();
        if (n->FirstChild()) {
            n = n->FirstChild();
            continue;
        }
        while (n != top && !n->NextSibling())
            n = n->Parent();
        n = (n != top) ? n->NextSibling() : nullptr;
    }
    return out;
}

// ---- Compiling -----------------------------------------------------------------

Expression::Expression(std::string_view text)
{
    m_valid = Parse(text);
    if (!m_valid) {
        // Parse stores steps as it goes, so an error in a later step leaves the earlier ones
        // behind. They are dropped here, and the error text stays.
        m_steps.clear();
        m_absolute = false;
        return;
    }
    // Depth-first search finds the first node in document order unless a "//"
    // step may yield nested nodes whose own children or texts follow.
    m_streamable = true;
    m_childPath = true;
    for (const Step& step : m_steps)
        if (step.descendant || !step.predicates.empty())
            m_childPath = false;
    for (size_t i = 0; i < m_steps.size(); ++i) {
        if (!m_steps[i].descendant)
            continue;
        // Take "//a/b" where an outer a holds an inner a before its own b: depth-first, the outer
        // b is found first although the inner one precedes it. An attribute is read from the
        // matched element itself, so it can't cause such disorder.
        for (size_t j = i + 1; j < m_steps.size(); ++j)
            if (m_steps[j].test != Test::Attribute)
                m_streamable = false;
    }
}

// Each turn of the loop reads a step, its predicates, and then the separator or the end. The first
// error ends it with m_error set.
bool Expression::Parse(std::string_view text)
{
    auto fail = [this](std::string message) {
        m_error = std::move(message);
        return false;
    };
    Lexer lexer(text);
    Token t = lexer.Peek();
    if (t.kind == Tok::End)
        return fail("empty expression");

    bool descendant = false;
    if (t.kind == Tok::Slash || t.kind == Tok::DoubleSlash) {
        m_absolute = true;
        descendant = t.kind == Tok::DoubleSlash;
        lexer.Next();
    }

    for (;;) {
        Step step;
        step.descendant = descendant;
        t = lexer.Next();
        if (t.kind == Tok::At) {
            if (descendant)
                return fail("\"//@\" is not supported");
            t = lexer.Next();
            if (t.kind != Tok::Name)
                return fail("attribute name expected after \"@\"");
            step.test = Test::Attribute;
            step.name = std::string(t.text);
        } else if (t.kind == Tok::Name) {
            // Only the parenthesis tells the node type from a name: "/a/text" selects elements
            // named text.
            if (lexer.Peek().kind == Tok::LParen) {
                if (t.text != "text")
                    return fail("function or node type \"" + std::string(t.text) + "\" is not supported");
                lexer.Next();
                if (lexer.Next().kind != Tok::RParen)
                    return fail("\")\" expected after \"text(\"");
                step.test = Test::Text;
            } else {
                step.test = Test::Element;
                step.name = std::string(t.text);
            }
            while (lexer.Peek().kind == Tok::LBracket) {
                lexer.Next();
                Predicate p;
                t = lexer.Next();
                if (t.kind == Tok::Number) {
                    // Saturate: a position beyond any count selects nothing.
                    std::uint64_t v = 0;
                    for (char c : t.text) {
                        // Before each digit v is at most 2^40, so v * 10 + 9 stays far inside 64
                        // bits. A row of nines passes the limit at the thirteenth digit and is
                        // held at 1099511627776.
                        v = v * 10 + static_cast<std::uint64_t>(c - '0');
                        if (v > (std::uint64_t{1} << 40)) {
                            v = std::uint64_t{1} << 40;
                            break;
                        }
                    }
                    p.position = v;
                } else if (t.kind == Tok::At) {
                    t = lexer.Next();
                    if (t.kind != Tok::Name)
                        return fail("attribute name expected in predicate");
                    p.name = std::string(t.text);
                    if (lexer.Next().kind != Tok::Equals)
                        return fail("\"=\" expected in predicate");
                    t = lexer.Next();
                    if (t.kind != Tok::Literal)
                        return fail(t.kind == Tok::Bad ? "unterminated literal" : "literal expected in predicate");
                    p.value = std::string(t.text);
                } else {
                    return fail("unsupported predicate");
                }
                if (lexer.Next().kind != Tok::RBracket)
                    return fail("\"]\" expected");
                step.predicates.push_back(std::move(p));
            }
        } else if (t.kind == Tok::End) {
            return fail("step expected at the end");
        } else {
            return fail("unexpected \"" + std::string(t.text) + "\"");
        }
        // Checked below only after the End test, so an attribute or text step may close the
        // expression but nothing can follow it.
        const bool final = step.test != Test::Element;
        m_steps.push_back(std::move(step));

        t = lexer.Next();
        if (t.kind == Tok::End)
            return true;
        if (t.kind != Tok::Slash && t.kind != Tok::DoubleSlash)
            return fail(t.kind == Tok::Bad ? "unexpected \"" + std::string(t.text) + "\"" : "\"/\" expected");
        if (final)
            return fail("no step may follow \"@name\" or \"text()\"");
        // Belongs to the next step, so it is kept across the turn. After a trailing "/" the next
        // turn meets End and fails.
        descendant = t.kind == Tok::DoubleSlash;
    }
}

// ---- Evaluating ------------------------------------------------------------------

namespace {

// FirstFrom for steps without "//" or predicates: each name tried in turn,
// the attribute looked up directly.
Node FirstOnChildPath(const Step* step, const Step* end, const TiXmlNode* node)
{
    if (step == end)
        return Node{node, nullptr};
    if (step->test == Test::Attribute) {
        if (node->Type() != TiXmlNode::TINYXML_ELEMENT)
            return {};
        const TiXmlAttribute* a = FindAttribute(static_cast<const TiXmlElement*>(node), step->name);
        return a ? Node{node, a} : Node{};
    }
    // Backtracks: if a matching child lacks the rest of the path, the next sibling is tried. For
    // "/ovanta/presenter/useVorlaneLogin" a first presenter without that element is passed over.
    for (const TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling()) {
        if (!MatchesTest(*step, child))
            continue;
        if (const Node found = FirstOnChildPath(step + 1, end, child))
            return found;
    }
    return {};
}

// Matches the steps from i on, starting below node. An empty result makes visit return false, so
// the walker goes on to the next candidate; a found node stops the walkers at all levels.
Node FirstFrom(const std::vector<Step>& steps, size_t i, const TiXmlNode* node)
{
    if (i == steps.size())
        return Node{node, nullptr};
    const Step& step = steps[i];
    if (step.test == Test::Attribute) {
        const TiXmlElement* element = node->ToElement();
        if (!element)
            return {};
        const TiXmlAttribute* a = FindAttribute(element, step.name);
        return a ? Node{node, a} : Node{};
    }
    Node found;
    auto visit = [&](const TiXmlNode* child) {
        found = FirstFrom(steps, i + 1, child);
        return static_cast<bool>(found);
    };
    if (step.descendant)
        ForEachDescendant(step, node, visit);
    else
        ForEachChild(step, node, visit);
    return found;
}

} // namespace

// Takes the cheapest route the constructor allowed: the direct child path, the general depth-first
// walk, or the full set with all but its front dropped. Each must agree with the front of
// Evaluate's result.
Node Expression::First(const TiXmlNode* context) const
{
    if (!m_valid || !context)
        return {};
    if (!m_streamable) {
        NodeSet all = Evaluate(context);
        return all.empty() ? Node{} : all.front();
    }
    if (m_childPath) {
        const Step* steps = m_steps.data();
        return FirstOnChildPath(steps, steps + m_steps.size(), m_absolute ? TreeTop(context) : context);
    }
    return FirstFrom(m_steps, 0, m_absolute ? TreeTop(context) : context);
}

NodeSet Expression::Evaluate(const TiXmlNode* context) const
{
    NodeSet result;
    if (!m_valid || !context)
        return result;
    const TiXmlNode* start = m_absolute ? TreeTop(context) : context;
    std::vector<const TiXmlNode*> current{start};
    std::unordered_map<const TiXmlNode*, size_t> order;
    bool mayNest = false; // after a "//" step the set may hold a node and its descendants

    for (const Step& step : m_steps) {
        // Parse lets nothing follow an attribute step, so returning from inside the loop skips no
        // step. current is already in document order without duplicates, and so are the
        // attributes' owners.
        if (step.test == Test::Attribute) {
            for (const TiXmlNode* node : current)
                if (const TiXmlElement* element = node->ToElement())
                    if (const TiXmlAttribute* a = FindAttribute(element, step.name))
                        result.push_back(Node{node, a});
            return result;
        }
        std::vector<const TiXmlNode*> next;
        auto visit = [&](const TiXmlNode* child) {
            next.push_back(child);
            return false;
        };
        for (const TiXmlNode* node : current) {
            if (step.descendant)
                ForEachDescendant(step, node, visit);
            else
                ForEachChild(step, node, visit);
        }
        mayNest = mayNest || step.descendant;
        // Matches can overlap or come out of order only from nested start nodes, so a single start
        // node needs no sort. For "//a/b" an outer a's b may be collected before an inner one that
        // precedes it, and for "//a//b" the inner b is collected twice. The sort comes first
        // because unique removes only neighbours.
        if (mayNest && current.size() > 1) {
            // Built at most once per call, and only when a sort is needed. It isn't empty
            // afterwards, as the top node is entered too.
            if (order.empty())
                order = DocumentOrder(TreeTop(start));
            std::sort(next.begin(), next.end(), [&](const TiXmlNode* a, const TiXmlNode* b) { return order[a] < order[b]; });
            next.erase(std::unique(next.begin(), next.end()), next.end());
        }
        current = std::move(next);
        if (current.empty())
            break;
    }
    result.reserve(current.size());
    for (const TiXmlNode* node : current)
        result.push_back(Node{node, nullptr});
    return result;
}

} // namespace XPath
