// The shape of a reply checked before it is read into a tree: how deep its elements nest, how many nodes it has.
//
// The tree reader descends one level of recursion per element level, and
// every element, attribute and text run costs it a few hundred bytes; a reply
// of a few hundred kilobytes could otherwise overflow the caller's stack or
// take hundreds of megabytes. The walk below takes the text apart by the
// reader's own rules, so that the depth and count it finds are the tree's.
#include "XmlShape.h"

#include "Limits.h"

#include <boost/property_tree/detail/xml_parser_error.hpp>

#include <algorithm>
#include <string>

namespace bxxml {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// Characters of an element name, and of an attribute name, as the reader takes them.
bool isNameChar(char c)
{
    return !isSpace(c) && c != '/' && c != '>' && c != '?' && c != '\0';
}

bool isAttributeNameChar(char c)
{
    return !isSpace(c) && c != '/' && c != '<' && c != '>' && c != '=' && c != '?' && c != '!' && c != '\0';
}

class Walker {
public:
    Walker(std::string_view text, unsigned maxDepth, std::size_t maxNodes)
        : t(text.substr(0, text.find('\0'))), maxDepth(maxDepth), maxNodes(maxNodes)
    {
    }

    Shape run()
    {
        if (at(0) == '\xEF' && at(1) == '\xBB' && at(2) == '\xBF')
            p = 3;
        for (;;) {
            if (open == 0) {
                skipSpace();
                if (at(p) == '\0') {
                    shape.complete = true;
                    return shape;
                }
                if (at(p) != '<')
                    return shape;
                ++p;
            } else if (at(p) == '\0') {
                return shape;  // an element left open
            } else if (at(p) != '<') {
                while (at(p) != '<' && at(p) != '\0')
                    ++p;
                if (!count(1))
                    return shape;
                continue;
            } else if (at(p + 1) == '/') {
                p += 2;
                while (isNameChar(at(p)))
                    ++p;
                skipSpace();
                if (at(p) != '>')
                    return shape;
                ++p;
                --open;
                continue;
            } else {
                ++p;
            }
            if (!node())
                return shape;
        }
    }

private:
    char at(std::size_t i) const { return i < t.size() ? t[i] : '\0'; }

    void skipSpace()
    {
        while (isSpace(at(p)))
            ++p;
    }

    // Moves past the next occurrence of end; false when there is none.
    bool skipPast(std::string_view end)
    {
        const std::size_t found = t.find(end, p);
        if (found == std::string_view::npos)
            return false;
        p = found + end.size();
        return true;
    }

    bool count(std::size_t n)
    {
        shape.nodes += n;
        return shape.nodes <= maxNodes;
    }

    bool startsWith(std::size_t at, std::string_view word) const { return t.substr(at, word.size()) == word; }

    // One node after its "<"; false at a fault of the text or a limit.
    bool node()
    {
        if (at(p) == '?') {
            ++p;
            if ((at(p) == 'x' || at(p) == 'X') && (at(p + 1) == 'm' || at(p + 1) == 'M') &&
                (at(p + 2) == 'l' || at(p + 2) == 'L') && isSpace(at(p + 3)))
                p += 4;
            return skipPast("?>");
        }
        if (at(p) == '!') {
            if (startsWith(p + 1, "--")) {
                p += 3;
                return skipPast("-->");
            }
            if (startsWith(p + 1, "[CDATA[")) {
                p += 8;
                return skipPast("]]>") && count(1);
            }
            if (startsWith(p + 1, "DOCTYPE") && isSpace(at(p + 8))) {
                p += 9;
                return doctype();
            }
            ++p;
            return skipPast(">");
        }
        return element();
    }

    // The rest of a DOCTYPE up to its ">", with bracketed parts skipped as a whole.
    bool doctype()
    {
        while (at(p) != '>') {
            if (at(p) == '\0')
                return false;
            if (at(p++) != '[')
                continue;
            for (int brackets = 1; brackets > 0; ++p) {
                if (at(p) == '[')
                    ++brackets;
                else if (at(p) == ']')
                    --brackets;
                else if (at(p) == '\0')
                    return false;
            }
        }
        ++p;
        return true;
    }

    bool element()
    {
        const std::size_t name = p;
        while (isNameChar(at(p)))
            ++p;
        if (p == name)
            return false;
        skipSpace();
        while (isAttributeNameChar(at(p))) {
            while (isAttributeNameChar(at(p)))
                ++p;
            skipSpace();
            if (at(p) != '=')
                return false;
            ++p;
            skipSpace();
            const char quote = at(p);
            if (quote != '\'' && quote != '"')
                return false;
            ++p;
            while (at(p) != quote && at(p) != '\0')
                ++p;
            if (at(p) != quote)
                return false;
            ++p;
            skipSpace();
            if (!count(1))
                return false;
        }
        shape.depth = std::max(shape.depth, open + 1);
        if (!count(1) || open + 1 > maxDepth)
            return false;
        if (at(p) == '>') {
            ++p;
            ++open;
            return true;
        }
        if (at(p) != '/' || at(p + 1) != '>')
            return false;
        p += 2;
        return true;
    }

    std::string_view t;
    unsigned maxDepth;
    std::size_t maxNodes;
    std::size_t p = 0;
    unsigned open = 0;  // elements opened and not yet closed
    Shape shape;
};

}  // namespace

Shape measureShape(std::string_view text, unsigned maxDepth, std::size_t maxNodes)
{
    return Walker(text, maxDepth, maxNodes).run();
}

void checkShape(std::string_view text)
{
    const Shape shape = measureShape(text, bxdrv::kMaxXmlDepth, bxdrv::kMaxXmlNodes);
    if (shape.depth > bxdrv::kMaxXmlDepth)
        throw boost::property_tree::xml_parser::xml_parser_error(
            "elements nested deeper than " + std::to_string(bxdrv::kMaxXmlDepth) + " levels", std::string(), 0);
    if (shape.nodes > bxdrv::kMaxXmlNodes)
        throw boost::property_tree::xml_parser::xml_parser_error(
            "more than " + std::to_string(bxdrv::kMaxXmlNodes) + " elements, attributes and texts", std::string(), 0);
}

}  // namespace bxxml
