// Fuzz target: every reader of device replies, and the shape walk against the tree reader it guards.
#include <boost/property_tree/xml_parser.hpp>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "DavXmlParse.h"
#include "DevXmlParse.h"
#include "JobXmlParse.h"
#include "Limits.h"
#include "MailBoxXmlParse.h"
#include "XmlShape.h"
#include "XmlTree.h"

namespace {

// How deep the elements of a tree nest (attributes are not elements).
unsigned elementDepth(const bxxml::Tree& tree)
{
    unsigned depth = 0;
    for (const auto& child : tree)
        if (bxxml::isElement(child.first))
            depth = std::max(depth, 1 + elementDepth(child.second));
    return depth;
}

template <class F>
void tolerant(F&& read)
{
    try {
        read();
    } catch (const std::exception&) {
        // Unreadable replies are refused with an exception; the callers log it.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    // Whatever the walk lets through, the reader reads to the depth the walk found;
    // whatever the walk stops at (a fault or a limit), the reader refuses. (A blank
    // text, white space as the C library counts it, is an empty reply, not walked.)
    const std::string_view cut = std::string_view(text).substr(0, text.find('\0'));
    const bool blank =
        std::all_of(cut.begin(), cut.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
    const bxxml::Shape shape = bxxml::measureShape(text, bxdrv::kMaxXmlDepth, bxdrv::kMaxXmlNodes);
    bool read = false;
    bxxml::Tree tree;
    try {
        tree = bxxml::readReply(text);
        read = true;
    } catch (const boost::property_tree::xml_parser_error&) {
    }
    if (read && !blank && (!shape.complete || elementDepth(tree) != shape.depth))
        std::abort();

    tolerant([&] { DevXmlParse::parseDevInfo(text); });
    tolerant([&] { MailBoxXmlParse::parseMailBoxList(text); });
    tolerant([&] { JobXmlParse::parseJobStatus(text); });
    tolerant([&] {
        JobStateEx state{};
        JobXmlParse::parseJobStatusEx(text, state);
    });
    tolerant([&] { DavXmlParse::parseFileList(text); });
    tolerant([&] {
        JobXmlParse::getNodeVal<std::string>(text, "env:Envelope.env:Body.OperateJobResponse.Identifier", "");
    });
    return 0;
}
