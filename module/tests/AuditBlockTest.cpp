// Audit information block of the 5310N and Pelgo families.
#include <gtest/gtest.h>

#include <functional>

#include "ModuleHost.h"
#include "TestBlocks.h"

using namespace modtest;

namespace {

// Builds the eighteen members in the order the module prints them, owner last in each job. The
// comparison is on whole text, so the order here matters.
Members zeroAudit() {
    Members m;
    for (int job = 1; job <= 3; ++job) {
        const std::string p = "job" + std::to_string(job) + "_";
        for (const char* k : {"id", "copy", "total_pages", "print_pages", "from"}) m.set(p + k, n(0));
        m.set(p + "owner", q(""));
    }
    return m;
}

TEST(AuditBlock, ExactTextPerCase) {
    struct Case {
        const char* name;
        std::function<void(Block&)> fill;
        std::function<void(Members&)> expect;
    };
    const Case cases[] = {
        {"all zero: eighteen members in job order", [](Block&) {}, [](Members&) {}},
        {"every field of every record",
         [](Block& b) {
             // A record is 52 bytes: five u32 values at 0 to 19, then a 32-byte owner at 20. Each
             // value is distinct, for example 21 for job 2's copy count, so a swapped offset shows
             // up.
             for (uint32_t r = 0; r < 3; ++r) {
                 for (uint32_t f = 0; f < 5; ++f) b.u32(52 * r + 4 * f, 10 * (r + 1) + f);
                 b.text(52 * r + 20, "owner" + std::to_string(r + 1));
             }
             // Replaces the 21 in job 2's copy field. The largest u32 has to print as 4294967295,
             // not as -1.
             b.u32(52 + 4, 0xFFFFFFFF);
         },
         [](Members& m) {
             const char* keys[] = {"id", "copy", "total_pages", "print_pages", "from"};
             for (int r = 0; r < 3; ++r) {
                 const std::string p = "job" + std::to_string(r + 1) + "_";
                 for (int f = 0; f < 5; ++f) m.set(p + keys[f], n(10 * (r + 1) + f));
                 m.set(p + "owner", q("owner" + std::to_string(r + 1)));
             }
             m.set("job2_copy", n(4294967295LL));
         }},
        {"owners of 32 characters, the last at the block's end",
         [](Block& b) { b.fill(20, 32, 'a').fill(72, 32, 'b').fill(124, 32, 'c'); },
         [](Members& m) {
             // None of the three owners has a NUL inside its 32 bytes. The last one covers 124 to
             // 155, the final byte of the block, so the reader has to stop at the width.
             m.set("job1_owner", q(std::string(32, 'a'))).set("job2_owner", q(std::string(32, 'b')))
                 .set("job3_owner", q(std::string(32, 'c')));
         }},
    };
    for (const Case& c : cases) {
        for (const std::string family : {"5310N", "Pelgo"}) {
            SCOPED_TRACE(std::string(c.name) + " / " + family);
            // Three records of 52 bytes.
            Block block(156);
            c.fill(block);
            Members expected = zeroAudit();
            c.expect(expected);
            const JsonResult r = host(family).parse(2, block.data());
            EXPECT_EQ(r.rc, 0);
            EXPECT_EQ(r.text, expected.text());
        }
    }
}

}  // namespace
