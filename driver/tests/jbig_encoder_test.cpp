// The JBIG1 encoder against jbigkit: decoding, byte identity and edge cases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "kovreljbig/kovrel_jbig.h"
#include "kovreljbig/kovrel_jbig_internal.h"
#include "support/jbig_reference.h"
#include "support/reference_halftone.h"
#include "support/test_images.h"

using driver_test::Pattern;

namespace {

// Everything the encoder hands out: the bytes and the piece lengths.
struct Output {
    std::vector<uint8_t> bytes;
    std::vector<size_t> pieces;
};

void collect(unsigned char* data, size_t length, void* ctx) {
    auto* out = static_cast<Output*>(ctx);
    out->bytes.insert(out->bytes.end(), data, data + length);
    out->pieces.push_back(length);
}

// A zeroed, set-up coder whose pieces are freed at the end of the scope.
struct FreshEncoder {
    KOVREL_ENCODER enc;
    bool ready;
    FreshEncoder() {
        std::memset(&enc, 0, sizeof enc);
        ready = INITENC(&enc);
    }
    ~FreshEncoder() { buff_free(enc.first); }
    FreshEncoder(const FreshEncoder&) = delete;
    FreshEncoder& operator=(const FreshEncoder&) = delete;

    // Flushes the coder and hands out what it wrote.
    Output flushed() {
        FLUSH(&enc);
        Output out;
        buff_output(enc.first, collect, &out);
        return out;
    }
};

Output compress(const std::vector<uint8_t>& bits, uint32_t w, uint32_t h, uint32_t l0, bool* ok = nullptr) {
    Output out;
    const bool r = kovrel_compress(w, h, l0, bits.data(), &out, collect);
    if (ok) *ok = r;
    return out;
}

// Splits coded data at the stripe markers FF 02; checks stuffing on the way.
std::vector<std::vector<uint8_t>> stripes_of(const std::vector<uint8_t>& data, bool* stuffingOk) {
    std::vector<std::vector<uint8_t>> stripes(1);
    *stuffingOk = true;
    for (size_t i = 0; i < data.size(); ++i) {
        if (data[i] == 0xFF) {
            if (i + 1 < data.size() && data[i + 1] == 0x02) {
                stripes.back().push_back(0xFF);
                stripes.back().push_back(0x02);
                stripes.emplace_back();
                ++i;
                continue;
            }
            if (i + 1 >= data.size() || data[i + 1] != 0x00) *stuffingOk = false;
            stripes.back().push_back(data[i]);
            stripes.back().push_back(0x00);
            ++i;
            continue;
        }
        stripes.back().push_back(data[i]);
    }
    if (stripes.back().empty()) stripes.pop_back();
    return stripes;
}

struct Case {
    uint32_t width;
    uint32_t height;
    uint32_t l0;
    Pattern pattern;
};

std::string case_name(const Case& c) {
    return std::to_string(c.width) + "x" + std::to_string(c.height) + " L0 " + std::to_string(c.l0) + " " +
           driver_test::pattern_name(c.pattern);
}

class EncoderRoundTrip : public ::testing::TestWithParam<Case> {};

// Every case decodes with jbigkit to the same pixels, and the coded bytes
// equal jbigkit's own coding with the same options.
TEST_P(EncoderRoundTrip, DecodesPixelIdenticalAndMatchesJbigkit) {
    const Case c = GetParam();
    SCOPED_TRACE(case_name(c));
    const std::vector<uint8_t> bits = driver_test::make_bitmap(c.pattern, c.width, c.height, c.width + c.height);
    bool ok = false;
    const Output out = compress(bits, c.width, c.height, c.l0, &ok);
    ASSERT_TRUE(ok);

    driver_test::JbigImage image;
    image.width = c.width;
    image.height = c.height;
    image.l0 = c.l0;
    std::vector<uint8_t> decoded;
    std::string error;
    ASSERT_TRUE(driver_test::decode_jbig(image, out.bytes, &decoded, &error)) << error;
    EXPECT_TRUE(decoded == bits) << "decoded pixels differ";

    EXPECT_TRUE(out.bytes == driver_test::encode_with_jbigkit(bits, c.width, c.height, c.l0))
        << "coded bytes differ from jbigkit's";

    bool stuffingOk = false;
    const auto stripes = stripes_of(out.bytes, &stuffingOk);
    EXPECT_TRUE(stuffingOk) << "an 0xFF inside the data is not followed by 0x00";
    EXPECT_EQ(stripes.size(), (c.height + c.l0 - 1) / c.l0);
    for (const auto& s : stripes) {
        ASSERT_GE(s.size(), 2u);
        EXPECT_EQ(s[s.size() - 2], 0xFF);
        EXPECT_EQ(s[s.size() - 1], 0x02);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, EncoderRoundTrip,
    ::testing::Values(Case{8, 1, 1, Pattern::Black}, Case{8, 8, 3, Pattern::Noise}, Case{16, 3, 128, Pattern::Noise},
                      Case{64, 64, 64, Pattern::Gradient}, Case{64, 100, 40, Pattern::Blocks},
                      Case{128, 50, 20, Pattern::Noise}, Case{200, 37, 5, Pattern::SparseNoise},
                      Case{256, 256, 256, Pattern::Stripes}, Case{256, 640, 256, Pattern::Blocks},
                      Case{512, 300, 128, Pattern::White}, Case{512, 300, 7, Pattern::EdgeColumns},
                      Case{1024, 120, 1, Pattern::Gradient}, Case{1728, 200, 200, Pattern::Noise},
                      Case{4736, 256, 256, Pattern::Gradient}, Case{4800, 130, 768, Pattern::Blocks},
                      Case{9472, 64, 32, Pattern::SparseNoise}, Case{4736, 300, 256, Pattern::Dots},
                      Case{1024, 400, 100, Pattern::Dots}));

// A halftoned page with white margins, white gaps between dark squares,
// screens and noise: long white runs in white contexts next to every other
// context, coded as jbigkit codes them.
TEST(Encoder, HalftonedPageMatchesJbigkit) {
    const uint32_t w = 4736, h = 700;
    const std::vector<uint8_t> bits = driver_test::dither_1bit(driver_test::make_gray_page(w, h, 9), w, h);
    for (uint32_t l0 : {256u, 700u, 33u}) {
        SCOPED_TRACE(l0);
        bool ok = false;
        const Output out = compress(bits, w, h, l0, &ok);
        ASSERT_TRUE(ok);
        EXPECT_TRUE(out.bytes == driver_test::encode_with_jbigkit(bits, w, h, l0)) << "coded bytes differ from jbigkit's";
    }
}

// A band of 2.5 x L0 lines gives three stripes, the last of half the size.
TEST(Encoder, TwoAndAHalfStripes) {
    const uint32_t w = 256, l0 = 40, h = 100;
    const std::vector<uint8_t> bits = driver_test::make_bitmap(Pattern::Noise, w, h, 7);
    const Output out = compress(bits, w, h, l0);
    bool stuffingOk = false;
    const auto stripes = stripes_of(out.bytes, &stuffingOk);
    EXPECT_TRUE(stuffingOk);
    ASSERT_EQ(stripes.size(), 3u);
    // Noise codes to roughly one byte per eight pixels: the last stripe of
    // 20 lines is about half the size of the others.
    EXPECT_LT(stripes[2].size(), stripes[0].size() * 3 / 4);
    EXPECT_GT(stripes[2].size(), stripes[0].size() / 4);
}

TEST(Encoder, HeightZero) {
    Output striped;
    EXPECT_TRUE(kovrel_compress(64, 0, 16, nullptr, &striped, collect));
    EXPECT_TRUE(striped.pieces.empty());

    Output single;
    EXPECT_TRUE(kovrel_compress_8157(64, 0, nullptr, &single, collect));
    EXPECT_EQ(single.bytes, (std::vector<uint8_t>{0xFF, 0x02}));
}

TEST(Encoder, RejectsWidthNotMultipleOf8AndZeroL0) {
    const std::vector<uint8_t> bits(16, 0xAA);
    Output out;
    EXPECT_FALSE(kovrel_compress(12, 8, 8, bits.data(), &out, collect));
    EXPECT_FALSE(kovrel_compress(16, 8, 0, bits.data(), &out, collect));
    EXPECT_TRUE(out.pieces.empty());
}

// Lines equal to the line above (also across stripes) code only the
// pseudo-pixel: a page of one repeated line costs no more than its first.
TEST(Encoder, TypicalLinesCodeOnlyThePseudoPixel) {
    const uint32_t w = 512;
    std::vector<uint8_t> one = driver_test::make_bitmap(Pattern::Noise, w, 1, 3);
    std::vector<uint8_t> many;
    for (int i = 0; i < 200; ++i) many.insert(many.end(), one.begin(), one.end());
    const Output single = compress(one, w, 1, 1);
    const Output repeated = compress(many, w, 200, 200);
    EXPECT_LE(repeated.bytes.size(), single.bytes.size() + 4);

    // The same across stripe boundaries: 200 stripes of one line each.
    const Output striped = compress(many, w, 200, 1);
    driver_test::JbigImage image{w, 200, 1};
    std::vector<uint8_t> decoded;
    std::string error;
    ASSERT_TRUE(driver_test::decode_jbig(image, striped.bytes, &decoded, &error)) << error;
    EXPECT_TRUE(decoded == many);

    // An all-white page codes to almost nothing.
    const std::vector<uint8_t> white(w / 8 * 300, 0);
    const Output blank = compress(white, w, 300, 300);
    EXPECT_LE(blank.bytes.size(), 6u);
}

// More than 4096 coded bytes in a stripe: one callback per piece, in order,
// and the pieces put together decode.
TEST(Encoder, LargeStripeComesInPieces) {
    const uint32_t w = 1024, h = 400;
    const std::vector<uint8_t> bits = driver_test::make_bitmap(Pattern::Noise, w, h, 11);
    const Output out = compress(bits, w, h, h);
    ASSERT_GT(out.bytes.size(), 3u * 4096);
    ASSERT_GE(out.pieces.size(), 4u);
    for (size_t i = 0; i + 1 < out.pieces.size(); ++i) EXPECT_LE(out.pieces[i], 4096u);
    driver_test::JbigImage image{w, h, h};
    std::vector<uint8_t> decoded;
    std::string error;
    ASSERT_TRUE(driver_test::decode_jbig(image, out.bytes, &decoded, &error)) << error;
    EXPECT_TRUE(decoded == bits);
}

// Trailing zero bytes go before the marker; an uncovered 0xFF keeps exactly
// one stuffing byte. Pieces emptied by the removal stay with length 0.
TEST(Encoder, TrailingZeroRemoval) {
    struct ZeroCase {
        std::vector<uint8_t> written;   // bytes written with stuffing
        std::vector<uint8_t> expected;  // the stripe as handed out
    };
    const std::vector<ZeroCase> cases = {
        {{0x12, 0x00, 0x00}, {0x12, 0xFF, 0x02}},
        {{0x12, 0xFF, 0x00, 0x00}, {0x12, 0xFF, 0x00, 0xFF, 0x02}},
        {{0x00, 0x00}, {0xFF, 0x02}},
        {{0x00, 0x34, 0x56}, {0x00, 0x34, 0x56, 0xFF, 0x02}},
    };
    for (const auto& c : cases) {
        FreshEncoder coder;
        ASSERT_TRUE(coder.ready);
        for (uint8_t b : c.written) buff_write(b, &coder.enc);
        EXPECT_EQ(coder.flushed().bytes, c.expected);
    }

    // Zeros spanning a piece boundary: the last piece empties, the one
    // before it ends in 0xFF 0x00.
    FreshEncoder coder;
    ASSERT_TRUE(coder.ready);
    for (int i = 0; i < 4094; ++i) buff_write(0x11, &coder.enc);
    buff_write(0xFF, &coder.enc);  // fills the piece with its stuffing byte
    for (int i = 0; i < 10; ++i) buff_write(0x00, &coder.enc);
    const Output out = coder.flushed();
    ASSERT_EQ(out.pieces.size(), 2u);
    EXPECT_EQ(out.pieces[0], 4096u);
    EXPECT_EQ(out.pieces[1], 2u);
    EXPECT_EQ(out.bytes[4094], 0xFF);
    EXPECT_EQ(out.bytes[4095], 0x00);
    EXPECT_EQ(out.bytes[4096], 0xFF);
    EXPECT_EQ(out.bytes[4097], 0x02);
}

// A piece that cannot be allocated is an error, not a lost byte.
TEST(Encoder, AllocationFailureIsAnError) {
    static int allowed;
    allowed = 1;  // the first piece of the stripe only
    kovrel_jbig_alloc = [](size_t size) -> void* { return allowed-- > 0 ? std::malloc(size) : nullptr; };
    const uint32_t w = 1024, h = 400;
    const std::vector<uint8_t> bits = driver_test::make_bitmap(Pattern::Noise, w, h, 5);
    Output out;
    const bool ok = kovrel_compress(w, h, h, bits.data(), &out, collect);
    kovrel_jbig_alloc = std::malloc;
    EXPECT_FALSE(ok);
    EXPECT_TRUE(out.pieces.empty());

    allowed = 0;  // not even the first piece
    kovrel_jbig_alloc = [](size_t size) -> void* { return allowed-- > 0 ? std::malloc(size) : nullptr; };
    const bool first = kovrel_compress(w, h, h, bits.data(), &out, collect);
    kovrel_jbig_alloc = std::malloc;
    EXPECT_FALSE(first);
}

TEST(Encoder, ProbabilityTableEnds) {
    EXPECT_EQ(lsztab[0], 0x5a1d);
    EXPECT_EQ(lsztab[112], 0x59eb);
    EXPECT_EQ(nlpstab[13], 12);
    EXPECT_EQ(nmpstab[13], 13);
    int switches = 0;
    for (int i = 0; i < 113; ++i) {
        EXPECT_LT(nmpstab[i], 113);
        EXPECT_LT(nlpstab[i], 113);
        switches += swtch[i];
    }
    EXPECT_EQ(switches, 10);
}

// The 8157 rule: after an LPS in state 13, the next coding of the same
// context uses state 14's LSZ; otherwise the state comes from the record.
TEST(Encoder8157, LpsInState13ThenSameContextUsesState14) {
    FreshEncoder coder;
    ASSERT_TRUE(coder.ready);
    KOVREL_ENCODER& enc = coder.enc;
    const int cx = 0x123;
    enc.ST[cx] = 13;
    enc.MPS[cx] = 0;
    const uint32_t rec = ENCODE_8157(&enc, cx, 1, 0);  // LPS in state 13
    EXPECT_EQ(rec, static_cast<uint32_t>(cx) + 0xDC00u);
    EXPECT_EQ(enc.ST[cx], nlpstab[13]);  // stored: 12
    // With state 14 (LSZ 0x5A7F) this MPS leaves A at 0x7FFF and
    // renormalises to 0xFFFE; the stored state 12 (LSZ 3) would not.
    enc.A = 0x8000 + static_cast<uint32_t>(lsztab[14]) - 1;
    ENCODE_8157(&enc, cx, enc.MPS[cx], rec);
    EXPECT_EQ(enc.A, 0xFFFEu);
    EXPECT_EQ(enc.ST[cx], nmpstab[14]);
}

TEST(Encoder8157, RecordsOfMpsAndLps) {
    FreshEncoder coder;
    ASSERT_TRUE(coder.ready);
    KOVREL_ENCODER& enc = coder.enc;
    const int cx = 5;
    enc.ST[cx] = 20;
    enc.MPS[cx] = 1;
    enc.A = 0x10000;
    // An MPS that does not renormalise gives 0.
    EXPECT_EQ(ENCODE_8157(&enc, cx, 1, 0), 0u);
    // An LPS records its state (20), the LPS bit and the context.
    EXPECT_EQ(ENCODE_8157(&enc, cx, 0, 0), ((2u * 20 + 1) << 11) + 1024 + cx);
    // The next coding of the same context starts from NLPS[20], not ST.
    enc.ST[cx] = 0;
    const uint32_t rec = ((2u * 20 + 1) << 11) + 1024 + cx;
    ENCODE_8157(&enc, cx, 0, rec);
    EXPECT_EQ(enc.ST[cx], nlpstab[nlpstab[20]]);
}

// The one-stripe variant ends in the marker and keeps the stuffing rule.
TEST(Encoder8157, WholeImageOneStripe) {
    const uint32_t w = 256, h = 90;
    const std::vector<uint8_t> bits = driver_test::make_bitmap(Pattern::Blocks, w, h, 2);
    Output out;
    ASSERT_TRUE(kovrel_compress_8157(w, h, bits.data(), &out, collect));
    bool stuffingOk = false;
    const auto stripes = stripes_of(out.bytes, &stuffingOk);
    EXPECT_TRUE(stuffingOk);
    EXPECT_EQ(stripes.size(), 1u);
}

}  // namespace
