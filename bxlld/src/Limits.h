// Every bound the driver puts on what a device sends, in one place; the bounds on pages are those of every program
// that decodes received pages (imaging/PageBounds.h). Times are in the driver's seconds (Clock.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace bxdrv {

// How long an exchange may stay silent: connecting, sending and each read of the reply.
inline constexpr unsigned kSilenceLimitSeconds = 15;
// How long one exchange whose reply is held in memory (SOAP, WebDAV listing) may take in all.
inline constexpr unsigned kTextExchangeSeconds = 120;
// How long one download into a file may take in all.
inline constexpr unsigned kDownloadExchangeSeconds = 1800;

// The largest reply body held in memory; downloads go to their file and have no limit.
inline constexpr std::uint64_t kMaxTextReplyBytes = 4u << 20;
// The most bytes received and not yet taken by the reply parser.
inline constexpr std::size_t kMaxReadBufferBytes = 1u << 20;

// How deep the elements of a reply may nest.
inline constexpr unsigned kMaxXmlDepth = 128;
// How many elements, attributes and text runs a reply may hold.
inline constexpr std::size_t kMaxXmlNodes = 100000;

// The memory that the pages decoded at once for one file may hold together. A page needing more
// decodes alone.
inline constexpr std::uint64_t kPageBudgetBytes = 512u << 20;

}  // namespace bxdrv
