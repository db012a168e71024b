#pragma once
// A small XPath 1.0 evaluator over TinyXML trees.
//
// The subset: absolute and relative location paths of child steps by name,
// "//" before a child step, a final "@name" or "text()" step, and the
// predicates "[n]" and "[@a='v']" (single or double quotes), several in a row
// and on any step. Blanks may stand between tokens. Anything else (functions,
// operators, unions, other axes, "*", ".") is refused when compiling.
//
// XPath literals have no escapes: never build an expression from a user's or a
// peer's value. Walk the elements and compare instead.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TiXmlNode;
class TiXmlAttribute;

namespace XPath {

// One member of a node-set. TinyXML attributes are not nodes, so an attribute
// travels with the element that owns it.
struct Node {
    const TiXmlNode* node = nullptr;           // the node, or the owner element of an attribute
    const TiXmlAttribute* attribute = nullptr; // set for an attribute

    explicit operator bool() const { return node != nullptr; }
    bool IsAttribute() const { return attribute != nullptr; }
    bool operator==(const Node&) const = default;
};

using NodeSet = std::vector<Node>;

// XPath's string-value: an attribute's value, a text's text, or the
// concatenated descendant texts of an element or document; "" for no node.
std::string StringValue(const Node& node);

class Expression {
public:
    Expression() = default; // invalid: selects nothing
    explicit Expression(std::string_view text);

    bool Valid() const { return m_valid; }
    const std::string& Error() const { return m_error; }
    // Absolute expressions start at the root of the context's tree.
    bool IsAbsolute() const { return m_absolute; }

    // All nodes selected from the context, in document order, without duplicates.
    NodeSet Evaluate(const TiXmlNode* context) const;
    // The first selected node in document order; stops as early as it can.
    Node First(const TiXmlNode* context) const;
    // string() of the result: the string-value of the first node, "" for none.
    std::string String(const TiXmlNode* context) const { return StringValue(First(context)); }

    enum class Test : std::uint8_t { Element, Text, Attribute };
    struct Predicate {
        std::uint64_t position = 0; // "[n]" when name is empty
        std::string name;           // "[@name='value']"
        std::string value;
    };
    struct Step {
        Test test = Test::Element;
        bool descendant = false; // reached through "//"
        std::string name;        // element or attribute name
        std::vector<Predicate> predicates;
    };
    const std::vector<Step>& Steps() const { return m_steps; }

private:
    bool Parse(std::string_view text);

    std::vector<Step> m_steps;
    bool m_absolute = false;
    bool m_valid = false;
    bool m_streamable = false; // First() may walk depth-first without collecting
    bool m_childPath = false;  // child steps by name alone, as "/a/b/@c" or "a/text()"
    std::string m_error;
};

} // namespace XPath
