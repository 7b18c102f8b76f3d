// Random calls to a status module and the checks of their results.
#include "RandomBlocks.h"

#include <cjson/cJSON.h>

#include <cstring>
#include <memory>
#include <random>

namespace modtest {

namespace {

// Byte values the parsers branch on, so random blocks reach every path.
const uint8_t kInteresting[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x09, 0x0C, 0x10, 0x11, 0x1F,
                                0x20, 0x21, 0x25, 0x2F, 0x30, 0x40, 0x41, 0x7F, 0x80, 0x8D, 0xFE, 0xFF};

// Status codes of the 3751 and 4796 lists worth placing in their pairs.
const uint32_t kCodes[] = {0x30103009, 0x3010300A, 0x3010300B, 0x3010300C, 0x3010300D, 0x3010300E,
                           0x30103010, 0x30103011, 0x30102029, 0x3010202B, 0x30102031, 0x80000000};

// Picks one style for the whole buffer: uniform bytes, listed values only, mostly zeros, or about
// half zeros.
void randomFill(std::mt19937& rng, unsigned char* p, size_t n) {
    std::uniform_int_distribution<int> mode(0, 3);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<size_t> pick(0, sizeof kInteresting - 1);
    const int style = mode(rng);
    for (size_t i = 0; i < n; ++i) {
        switch (style) {
        case 0: p[i] = static_cast<unsigned char>(byte(rng)); break;
        case 1: p[i] = kInteresting[pick(rng)]; break;
        // At least 200 of 256 draws give 0, about 78 percent, which leaves a sparse block.
        case 2: p[i] = (byte(rng) < 200) ? 0 : kInteresting[pick(rng)]; break;
        default: p[i] = (byte(rng) < 128) ? static_cast<unsigned char>(byte(rng)) : 0; break;
        }
    }
}

// Overwrites six randomly chosen pairs of a filled block; a pair drawn twice keeps the later code.
// The last pair starts at 74 + 8 * 19 = 226, so the block needs at least 230 bytes.
void putCodes(std::mt19937& rng, unsigned char* block) {
    std::uniform_int_distribution<size_t> code(0, sizeof kCodes / sizeof kCodes[0] - 1);
    std::uniform_int_distribution<int> pairIndex(0, 19);
    for (int k = 0; k < 6; ++k) {
        const uint32_t c = kCodes[code(rng)];
        const size_t off = 74 + 8 * static_cast<size_t>(pairIndex(rng));
        // Low byte first: 0x30103009 is stored as 09 30 10 30.
        for (int i = 0; i < 4; ++i) block[off + i] = static_cast<unsigned char>(c >> (8 * i));
    }
}

// Bytes a reply body of `type` may be read for in this family.
size_t replySize(const std::string& family, unsigned int type, size_t protocolLength) {
    switch (type) {
    case 0: return 3;
    case 2: return 71;
    case 4: return 24;
    // One byte more than the text, for the terminating zero that oneRound writes.
    case 9: return protocolLength + 1;
    case 11: return (family == "5310N" || family == "Pelgo") ? 8 : 6;
    default: return 1;
    }
}

// Counts every failure in the caller's outcome but keeps only the first message, so a long run
// stays readable.
struct Checker {
    FuzzOutcome& out;
    void fail(const std::string& what) {
        ++out.failures;
        if (out.firstFailure.empty()) out.firstFailure = what;
    }
    void checkObject(const JsonResult& r, const std::string& what) {
        if (!r.touched || r.isNull) return fail(what + ": no text");
        cJSON* parsed = cJSON_Parse(r.text.c_str());
        if (parsed == nullptr || !cJSON_IsObject(parsed)) fail(what + ": not a JSON object: " + r.text);
        // Also reached when parsing failed; cJSON_Delete accepts null.
        cJSON_Delete(parsed);
    }
};

// Joins result code, text state and length, so two lines match only if all three do: code 0 with
// text {} and no length gives "0|{}|-1".
std::string describe(const JsonResult& r) {
    return std::to_string(r.rc) + "|" + (r.touched ? (r.isNull ? "null" : r.text) : "untouched") + "|" +
           std::to_string(r.len);
}

// One round: every information type and a spread of reply types. Each
// result goes to `sink`, and to the checker when one is given.
template <typename Sink>
void oneRound(const ModuleHost& h, const std::string& family, std::mt19937& rng, Checker* check, Sink sink) {
    // No random draw depends on the checker, so a seed gives the same calls with or without one.
    std::uniform_int_distribution<int> coin(0, 1);
    std::uniform_int_distribution<int> textLen(0, 200);

    for (int type = -1; type <= 4; ++type) {
        const int size = h.infoSize(type);
        // A type without a size still gets a valid one-byte buffer.
        const size_t n = size > 0 ? static_cast<size_t>(size) : 1;
        std::unique_ptr<unsigned char[]> block(new unsigned char[n]);
        randomFill(rng, block.get(), n);
        // The coin is tossed only for type 1 of these two families, so one seed gives different
        // sequences across families.
        if (type == 1 && (family == "3751" || family == "4796") && coin(rng)) putCodes(rng, block.get());

        std::vector<unsigned char> cfg(96 + 40, 0);
        const bool withCfg = coin(rng);
        // Fills bytes 0 to 127 of 136; the last eight stay zero and end a text that starts at byte
        // 96.
        if (withCfg) randomFill(rng, cfg.data(), 96 + 32);  // the text ends within the record

        const JsonResult r = h.parse(type, block.get(), withCfg ? cfg.data() : nullptr);
        sink(r);
        if (check == nullptr) continue;
        const std::string what = family + " type " + std::to_string(type);
        // Type 2 counts as parsed only where the module reports a size for it. Unparsed types must
        // leave the text pointer alone and return 1 for types 2 and 3, 0 for -1 and 4.
        const bool parsed = type == 0 || type == 1 || (type == 2 && size > 0);
        if (parsed) {
            if (r.rc != 0) check->fail(what + ": result " + std::to_string(r.rc));
            check->checkObject(r, what);
        } else if (r.touched || r.rc != (type == 2 || type == 3 ? 1 : 0)) {
            check->fail(what + ": unparsed type answered " + describe(r));
        }
    }

    std::uniform_int_distribution<unsigned int> anyType(0, 13);
    // Seven replies per round; the random type may repeat a listed one, which then gets a second
    // body.
    for (unsigned int type : {0u, 2u, 4u, 9u, 11u, anyType(rng), 0xFFFFFFFFu}) {
        const size_t protocolLength = static_cast<size_t>(textLen(rng));
        const size_t n = replySize(family, type, protocolLength);
        std::unique_ptr<unsigned char[]> reply(new unsigned char[n]);
        randomFill(rng, reply.get(), n);
        if (type == 9) {
            // Zeros inside the text are replaced, so it runs for exactly protocolLength characters
            // before its terminator.
            for (size_t i = 0; i < protocolLength; ++i)
                if (reply[i] == 0) reply[i] = 'p';
            reply[protocolLength] = 0;
        }
        const JsonResult r = h.parseAcl(type, reply.get());
        sink(r);
        if (check == nullptr) continue;
        const std::string what = family + " reply type " + std::to_string(type);
        // Unlike the blocks above, every reply type, even 0xFFFFFFFF, must return 0 and a JSON
        // object whose reported length excludes the terminator.
        if (r.rc != 0) check->fail(what + ": result " + std::to_string(r.rc));
        check->checkObject(r, what);
        if (r.len != static_cast<int>(r.text.size())) check->fail(what + ": length " + std::to_string(r.len));
    }
}

}  // namespace

// The checker and the counting sink share one outcome; calls grows by 13 per round, six blocks and
// seven replies.
FuzzOutcome fuzzModule(const ModuleHost& h, const std::string& family, uint32_t seed, long rounds) {
    FuzzOutcome out;
    Checker check{out};
    std::mt19937 rng(seed);
    for (long i = 0; i < rounds; ++i) oneRound(h, family, rng, &check, [&](const JsonResult&) { ++out.calls; });
    return out;
}

// Runs without a checker, so failures show only as differing lines; 60 rounds give 780 lines.
std::vector<std::string> recordCalls(const ModuleHost& h, const std::string& family, uint32_t seed, int rounds) {
    std::vector<std::string> lines;
    std::mt19937 rng(seed);
    for (int i = 0; i < rounds; ++i)
        oneRound(h, family, rng, nullptr, [&](const JsonResult& r) { lines.push_back(describe(r)); });
    return lines;
}

}  // namespace modtest
