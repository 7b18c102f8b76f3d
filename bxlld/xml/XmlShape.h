// The shape of a reply checked before it is read into a tree: how deep its elements nest, how many nodes it has.
#pragma once

#include <cstddef>
#include <string_view>

namespace bxxml {

struct Shape {
    unsigned depth = 0;      // deepest nesting of elements
    std::size_t nodes = 0;   // elements, attributes and text runs
    bool complete = false;   // false: the scan stopped at a fault of the text or at a limit
};

// Walks text without recursion, taking it apart as the tree reader does (tags,
// attributes, text, comments, CDATA, processing instructions, DOCTYPE), and
// stops as soon as the nesting passes maxDepth or the nodes pass maxNodes.
Shape measureShape(std::string_view text, unsigned maxDepth, std::size_t maxNodes);

// Throws boost::property_tree::xml_parser_error when text nests deeper than
// kMaxXmlDepth or holds more than kMaxXmlNodes nodes (Limits.h). A text that
// is not well-formed passes: the reader reports it.
void checkShape(std::string_view text);

}  // namespace bxxml
