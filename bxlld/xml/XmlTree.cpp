// Reading device replies and writing request documents with a property tree.
#include "XmlTree.h"

#include "XmlShape.h"

#include <boost/property_tree/xml_parser.hpp>

#include <cctype>
#include <cstring>
#include <sstream>

namespace bxxml {

namespace pt = boost::property_tree;

// Reads XML text into property trees, looks values up in them by dotted path and writes trees back
// as text. Replies pass the shape check before the parser sees them and keep their blanks, while
// templates skip the check and are trimmed. Lookups do not throw for an absent path: they fall
// back to a default text, 0 or one shared empty tree, so callers can chain them without testing
// each step.
const Tree& emptyTree()
{
    static const Tree dflt;
    return dflt;
}

Tree readReply(std::string_view text)
{
    const std::size_t end = text.find('\0');
    if (end != std::string_view::npos)
        text = text.substr(0, end);
    Tree tree;
    bool blank = true;
    for (char c : text) {
        if (!std::isspace(static_cast<unsigned char>(c))) {
            blank = false;
            break;
        }
    }
    if (blank)
        return tree;
    // Must come before read_xml, which recurses once per element level and could exhaust the stack
    // on deep nesting.
    checkShape(text);
    std::istringstream in{std::string(text)};
    pt::read_xml(in, tree, pt::xml_parser::no_comments);
    return tree;
}

Tree readTemplate(const std::string& text)
{
    Tree tree;
    std::istringstream in(text);
    pt::read_xml(in, tree, pt::xml_parser::no_comments | pt::xml_parser::trim_whitespace);
    return tree;
}

std::string writeDocument(const Tree& tree)
{
    std::ostringstream out;
    pt::write_xml(out, tree, pt::xml_writer_settings<std::string>(' ', 0, "utf-8"));
    return out.str();
}

std::string textAt(const Tree& tree, const std::string& path, const std::string& dflt)
{
    auto node = tree.get_child_optional(path);
    // An element that is present but empty gives its empty text, not dflt.
    return node ? node->data() : dflt;
}

long long numberAt(const Tree& tree, const std::string& path, long long min, long long max)
{
    auto node = tree.get_child_optional(path);
    if (!node)
        return 0;
    const std::string& text = node->data();
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // Magnitudes are gathered as unsigned and checked at every digit, so no text overflows.
    const unsigned long long limit = negative ? 0ULL - static_cast<unsigned long long>(min)
                                              : static_cast<unsigned long long>(max);
    // With min at 0 or above, negating it gives no usable limit, so a signed text ends here; "-5"
    // for an unsigned field reads as 0.
    if (negative && min >= 0)
        return 0;
    unsigned long long magnitude = 0;
    std::size_t digits = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
        const unsigned digit = static_cast<unsigned>(text[i] - '0');
        // Tests before multiplying. For max 2147483647 and magnitude 214748364, digit 7 passes
        // since (limit - 7) / 10 is 214748364, but digit 8 gives 214748363 and is refused. The
        // first test keeps limit - digit from wrapping.
        if (digit > limit || magnitude > (limit - digit) / 10)
            return 0;
        magnitude = magnitude * 10 + digit;
    }
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    // Refuses a lone sign, blank text and trailing characters such as "12a".
    if (digits == 0 || i != text.size())
        return 0;
    return negative ? static_cast<long long>(0ULL - magnitude) : static_cast<long long>(magnitude);
}

const Tree& childAt(const Tree& tree, const std::string& path)
{
    auto node = tree.get_child_optional(path);
    return node ? *node : emptyTree();
}

bool isElement(const std::string& key)
{
    return key != "<xmlattr>" && key != "<xmlcomment>";
}

std::string escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c; break;
        }
    }
    return out;
}

}  // namespace bxxml
