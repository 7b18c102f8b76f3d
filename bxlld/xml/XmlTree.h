// Reading device replies and writing request documents with a property tree.
#pragma once

#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace bxxml {

using Tree = boost::property_tree::ptree;

// The empty tree that stands for a missing part of a reply.
const Tree& emptyTree();

// Reads a reply body (up to its first zero byte) with texts exactly as
// written and entities decoded. An empty or blank body is an empty document.
// Throws boost::property_tree::xml_parser_error for a body that is not
// well-formed XML, or that nests too deep or holds too many nodes (XmlShape.h).
Tree readReply(std::string_view text);

// Reads a stored template; the blanks between its tags are dropped.
Tree readTemplate(const std::string& text);

// Writes a document: XML declaration ("1.0", "utf-8"), a line feed, then the
// elements without indentation; empty elements in the short form.
std::string writeDocument(const Tree& tree);

// The text at path, or dflt when the path is absent.
std::string textAt(const Tree& tree, const std::string& path, const std::string& dflt = std::string());

// The decimal number at path (blanks around it allowed); 0 when the path is
// absent or its text is not a number within [min, max].
long long numberAt(const Tree& tree, const std::string& path, long long min, long long max);

// numberAt over the range of the field type T.
template <class T>
T numberAt(const Tree& tree, const std::string& path)
{
    return static_cast<T>(numberAt(tree, path, static_cast<long long>(std::numeric_limits<T>::min()),
                                   static_cast<long long>(std::numeric_limits<T>::max())));
}

// The child at path, or the empty tree.
const Tree& childAt(const Tree& tree, const std::string& path);

// Whether a child key names an element (not the attribute or comment entries of the tree).
bool isElement(const std::string& key);

// The five XML character escapes, for text put into a stored document.
std::string escape(std::string_view text);

}  // namespace bxxml
