// Page headers with values outside their enumerations (a colour space of
// 99, a duplex flag of 5...), as a damaged or hostile raster stream can
// carry them: the filter refuses what it cannot print with an ERROR line or
// prints the page, and reads none of them as an enumeration. The program is
// run as built and once more under AddressSanitizer and UBSan, which stops
// at the first undefined behaviour.
#include <cstddef>
#include <cstring>

#include "support/flow_fixture.h"

using namespace driver_test;

namespace {

// One 32-bit field of the first page header, set in the raster bytes (the
// stream's 4-byte sync word comes first, then the header as stored).
struct Field {
    size_t offset;
    uint32_t value;
};

void set_fields(std::vector<uint8_t>* raster, const std::vector<Field>& fields) {
    for (const Field& f : fields) std::memcpy(raster->data() + 4 + f.offset, &f.value, sizeof f.value);
}

struct Case {
    const char* name;
    std::vector<Field> fields;
    int exitCode;
    std::vector<const char*> messages;  // on standard error
};

class RasterHeader : public FlowTest {};

TEST_F(RasterHeader, ValuesOutsideTheEnumerationsAreCheckedBeforeUse) {
    const size_t colorSpace = offsetof(cups_page_header2_t, cupsColorSpace);
    const size_t duplex = offsetof(cups_page_header2_t, Duplex);
    const size_t tumble = offsetof(cups_page_header2_t, Tumble);
    const Case cases[] = {
        {"colour space 99",
         {{colorSpace, 99}},
         1,
         {"DEBUG: cupsColorSpace = 99\n",
          "ERROR: Unsupported raster page (8 bits per pixel, 8 bits per colour, colour space 99); 8-bit gray is "
          "needed.\n"}},
        {"colour space past every enumerator", {{colorSpace, 0xFFFFFFF0u}}, 1, {"ERROR: Unsupported raster page"}},
        // Any nonzero flag is set, as in the C structure CUPS writes.
        {"duplex 5", {{duplex, 5}}, 0, {"DEBUG: Duplex = 5\n", "DEBUG: ##Duplex = 1\n"}},
        {"duplex and tumble 9", {{duplex, 1}, {tumble, 9}}, 0, {"DEBUG: ##Duplex = 2\n"}},
        {"orientation, colour order and manual feed",
         {{offsetof(cups_page_header2_t, Orientation), 77},
          {offsetof(cups_page_header2_t, cupsColorOrder), 12},
          {offsetof(cups_page_header2_t, ManualFeed), 3}},
         0,
         {"DEBUG: Orientation = 77\n", "DEBUG: cupsColorOrder = 12\n", "DEBUG: ManualFeed = 3\n"}},
    };
    for (const char* program : {"rastertokovrel", "rastertokovrel_asan"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(program) + ": " + c.name);
            std::vector<uint8_t> raster = raster_bytes({gray_page(144, 144, 600, 3)});
            set_fields(&raster, c.fields);
            const FilterResult r = run_filter(filter_args(kovrel_testing::programPath(program), ""),
                                              env("kovrel-z.ppd"), raster);
            EXPECT_EQ(r.signal, 0) << r.err;
            EXPECT_FALSE(r.has("runtime error")) << r.err;
            EXPECT_FALSE(r.has("Sanitizer")) << r.err;
            EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
            for (const char* m : c.messages) EXPECT_TRUE(r.has(m)) << m << "\n" << r.err;
            if (c.exitCode != 0) {
                EXPECT_TRUE(r.out.empty()) << "nothing is printed for a refused first page";
            } else {
                const ParsedStream s = parse_stream(r.out, 2);
                ASSERT_TRUE(s.ok()) << s.errors[0];
                EXPECT_FALSE(s.pages.empty());
            }
        }
    }
}

}  // namespace
