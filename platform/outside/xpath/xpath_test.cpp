/*
 * Checks XPath::Expression against small documents parsed by TinyXML. Tables pair expressions with
 * the string-values expected from Evaluate, and the same cases go through First and String, so the
 * shortcuts have to agree with the full evaluation. Other tests cover refused expressions, nested
 * matches under "//", UTF-8 names and a null context. Selected nodes point into the parsed
 * document, which therefore has to outlive them.
 */
#include "platform/outside/xpath/xpath.h"

#include <tinyxml.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The second presenter's mixed content gives two text nodes around b, its q value holds double
// quotes, and one element is itself named text. TinyXML drops the blank text between elements, so
// "text()" from the root element finds nothing. The expected values below depend on these counts
// and this order.
const char kDocument[] = R"(<ovanta version="3">
  <presenter username="ann">
    <presentations>
      <presentation id="p1">One</presentation>
      <presentation id="p2">Two</presentation>
    </presentations>
  </presenter>
  <presenter username="bob" q='say "hi"'>
    <presentations>
      <presentation id="p3">Three<b>bold</b>tail</presentation>
    </presentations>
    <useVorlaneLogin>true</useVorlaneLogin>
  </presenter>
  <text>element named text</text>
  <settings><useVorlaneLogin>false</useVorlaneLogin></settings>
</ovanta>)";

class XPathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_doc.Parse(kDocument, nullptr, TIXML_ENCODING_UTF8);
        // A fatal failure in SetUp keeps the test body from running, so the accessors below can
        // follow their child pointers unchecked.
        ASSERT_FALSE(m_doc.Error()) << m_doc.ErrorDesc();
    }

    const TiXmlNode* Root() const { return m_doc.RootElement(); }
    const TiXmlNode* AnnPresentations() const
    {
        return m_doc.RootElement()->FirstChildElement("presenter")->FirstChildElement("presentations");
    }

    static std::vector<std::string> Strings(const XPath::NodeSet& set)
    {
        std::vector<std::string> out;
        for (const auto& n : set)
            out.push_back(XPath::StringValue(n));
        return out;
    }

    TiXmlDocument m_doc;
};

TEST_F(XPathTest, SelectsTheSubsetsFormsInDocumentOrder)
{
    // An absolute expression gives the same result from any context of the tree, while a relative
    // one depends on it: "ovanta" matches from the document but not from the root element, which
    // has no child of that name.
    enum Context { Document, RootElement, Presentations };
    struct Case {
        const char* expression;
        Context context;
        std::vector<std::string> values; // string-value of each selected node, in order
    };
    // Positions count per parent: "//presentation[1]/@id" gives p1 and p3, the first under each
    // presentations element. Predicates apply from left to right, so [1][@username='bob'] is
    // empty, the first presenter being ann.
    const std::vector<Case> cases = {
        {"/ovanta/presenter/@username", RootElement, {"ann", "bob"}},
        {"/ovanta/presenter[2]/@username", Presentations, {"bob"}},
        {"/ovanta/presenter[2]/presentations/presentation[1]", Document, {"Threeboldtail"}},
        {"/ovanta/presenter[1]/presentations/presentation[2]/text()", Document, {"Two"}},
        {"/ovanta/presenter[2]/presentations/presentation/text()", Document, {"Three", "tail"}},
        {"/ovanta/presenter[@username='bob']/useVorlaneLogin", Document, {"true"}},
        {"/ovanta/presenter[@username=\"bob\"]/@q", Document, {"say \"hi\""}},
        {"/ovanta/presenter/@q", Document, {"say \"hi\""}},
        // The first of several same-named elements without the rest of the path.
        {"/ovanta/presenter/useVorlaneLogin", Document, {"true"}},
        {"/ovanta/presenter/presentations/presentation/b/text()", Document, {"bold"}},
        {"/ovanta/presenter[@username='carl']", Document, {}},
        {"/ovanta/presenter[3]", Document, {}},
        {"/ovanta/presenter[0]", Document, {}},
        {"/ovanta/presenter[99999999999999999999999]", Document, {}},
        {"/ovanta/presenter[@username='ann'][1]/@username", Document, {"ann"}},
        {"/ovanta/presenter[1][@username='bob']", Document, {}},
        {"/ovanta/presenter[@username='bob'][1]/@username", Document, {"bob"}},
        {"//useVorlaneLogin", Presentations, {"true", "false"}},
        {"//presentation[1]/@id", Document, {"p1", "p3"}},
        {"/ovanta//presentation[2]/@id", Document, {"p2"}},
        {"//b/text()", Document, {"bold"}},
        {" / ovanta / presenter [ 2 ] / @ username ", Document, {"bob"}},
        {"/ovanta/presenter[ @ username = 'bob' ]/ presentations /presentation/ text ( )", Document, {"Three", "tail"}},
        {"/ovanta/text", Document, {"element named text"}},
        {"/ovanta/@version", Presentations, {"3"}},
        {"/ovanta/@missing", Document, {}},
        {"/other", Document, {}},
        // Relative paths start at the context node itself.
        {"ovanta/presenter[1]/@username", Document, {"ann"}},
        {"presenter[2]/@username", RootElement, {"bob"}},
        {"presentation[2]", Presentations, {"Two"}},
        {"ovanta", RootElement, {}},
        {"@version", RootElement, {"3"}},
        {"text()", RootElement, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        XPath::Expression expr(c.expression);
        ASSERT_TRUE(expr.Valid()) << expr.Error();
        const TiXmlNode* context = c.context == Document ? &m_doc : c.context == RootElement ? Root() : AnnPresentations();
        EXPECT_EQ(Strings(expr.Evaluate(context)), c.values);
        // First takes a different route by expression: "/ovanta/presenter/@username" uses the
        // child path, a predicate leads to the general walk, and "//b/text()" goes through
        // Evaluate.
        const XPath::Node first = expr.First(context);
        EXPECT_EQ(static_cast<bool>(first), !c.values.empty());
        EXPECT_EQ(expr.String(context), c.values.empty() ? "" : c.values.front());
        if (!c.values.empty()) {
            EXPECT_EQ(first, expr.Evaluate(context).front());
        }
    }
}

// An attribute result has to carry both pointers: the owner, here the second presenter, and the
// attribute itself.
TEST_F(XPathTest, AttributesTravelWithTheirElement)
{
    XPath::Expression expr("/ovanta/presenter[2]/@username");
    const XPath::Node n = expr.First(&m_doc);
    ASSERT_TRUE(n.IsAttribute());
    EXPECT_EQ(n.node, Root()->FirstChildElement("presenter")->NextSiblingElement("presenter"));
    EXPECT_STREQ(n.attribute->Name(), "username");
}

TEST(XPathExpression, RefusesMalformedAndUnsupportedExpressions)
{
    // The entries fail at different points: "/a/ /b" has no step between its slashes,
    // "/ovanta[@a='x]" doesn't close its literal, "a b" lacks a separator, and in "/a/@b[1]" a
    // bracket stands where only a slash or the end may.
    const char* const cases[] = {
        "", "   ", "/", "/ovanta/", "//", "/ovanta//", "/ovanta[", "/ovanta[1", "/ovanta[]",
        "/ovanta[@a='x]", "/ovanta[@a=\"x']", "/ovanta[@a=x]", "/ovanta[@a]", "/ovanta[@='x']",
        "/ovanta[1.5]", "/ovanta[-1]", "/ovanta[position()=1]", "/ovanta[text()='x']",
        "count(/ovanta)", "/a | /b", "/a/*", ".", "./a", "../a", "/a/..", "/a/@b/c", "/a/@b[1]",
        "/a/text()/b", "/a/text(", "/a/node()", "//@a", "@", "/a/@", "a b", "/a/ /b", "/a=/b",
        "/a[1]]", "/a/b)", "1", "'lit'", "/a\x01",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        XPath::Expression expr(text);
        EXPECT_FALSE(expr.Valid());
        EXPECT_FALSE(expr.Error().empty());
        // This document holds a b under a, so the steps read from "/a/b)" before the error would
        // select something if they were still evaluated.
        TiXmlDocument doc;
        doc.Parse("<a><b>x</b></a>", nullptr, TIXML_ENCODING_UTF8);
        EXPECT_TRUE(expr.Evaluate(&doc).empty());
        EXPECT_FALSE(expr.First(&doc));
        EXPECT_EQ(expr.String(&doc), "");
    }
}

TEST(XPathExpression, NestedMatchesComeInDocumentOrderWithoutDuplicates)
{
    TiXmlDocument doc;
    // The inner a comes before the outer a's own b. Taking the a elements in turn would give
    // outer, inner, last for "//a/b", and "//a//b" would meet inner twice. "/r//a[2]/b" leaves
    // only last, as the inner a is the first a under its parent.
    doc.Parse("<r><a>t1<a><b>inner</b>t2</a><b>outer</b>t3</a><a><b>last</b></a></r>", nullptr, TIXML_ENCODING_UTF8);
    ASSERT_FALSE(doc.Error());
    struct Case {
        const char* expression;
        std::vector<std::string> values;
    };
    const std::vector<Case> cases = {
        {"//a/b", {"inner", "outer", "last"}},
        {"//a//b", {"inner", "outer", "last"}},
        {"//a/text()", {"t1", "t2", "t3"}},
        {"//a/b[1]", {"inner", "outer", "last"}},
        {"/r//a[2]/b", {"last"}},
        {"//b", {"inner", "outer", "last"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        XPath::Expression expr(c.expression);
        ASSERT_TRUE(expr.Valid()) << expr.Error();
        std::vector<std::string> got;
        for (const auto& n : expr.Evaluate(doc.RootElement()))
            got.push_back(XPath::StringValue(n));
        EXPECT_EQ(got, c.values);
        // front() needs a value, so an expression that selects nothing doesn't belong in this
        // table.
        EXPECT_EQ(expr.String(doc.RootElement()), c.values.front());
    }
}

TEST(XPathExpression, NonAsciiNamesAndValuesCompareAsUtf8)
{
    TiXmlDocument doc;
    // Names and values compare byte by byte, so document and expression must hold the same bytes.
    // A C++ hex escape runs on through any hex digits after it; here each ends at a backslash, a
    // quote or a letter beyond f.
    doc.Parse("<r><\xC3\xA9l\xC3\xA8ve nom=\"Ren\xC3\xA9\">oui</\xC3\xA9l\xC3\xA8ve></r>", nullptr, TIXML_ENCODING_UTF8);
    ASSERT_FALSE(doc.Error());
    XPath::Expression expr("/r/\xC3\xA9l\xC3\xA8ve[@nom='Ren\xC3\xA9']");
    ASSERT_TRUE(expr.Valid()) << expr.Error();
    EXPECT_EQ(expr.String(&doc), "oui");
}

TEST(XPathExpression, NullContextSelectsNothing)
{
    // An absolute path looks for the top of the tree from its context, so null has to be caught
    // before that.
    XPath::Expression expr("/a");
    EXPECT_TRUE(expr.Evaluate(nullptr).empty());
    EXPECT_FALSE(expr.First(nullptr));
    EXPECT_FALSE(XPath::Expression().Valid());
}

} // namespace
