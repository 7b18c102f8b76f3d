// SM4 and SM3 of the PDF filter against the examples of their standards and
// against openssl on random data; the per-printer keys and the data
// functions built on them.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "keymanage.h"
#include "sm3.h"
#include "sm4.h"
#include "support/pdf_docs.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"

using namespace driver_test;

namespace {

using Bytes = std::vector<uint8_t>;

// Checks the SM4 and SM3 code against fixed examples and against the openssl program, then the key
// functions built on SM4. A key comes about in two steps: type, algorithm and index select an
// index key from the keystore, and that key encrypts the start of the printer's serial number. The
// data functions take the serial and a key type and encrypt or decrypt with the result. Random
// tests draw a new seed on each run and put it in the failure trace.
Bytes from_hex(const std::string& hex) {
    Bytes b;
    // Two digits make one byte, so "0123" gives 0x01 and 0x23; an odd last digit would be dropped.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return b;
}

std::string to_hex(const uint8_t* p, size_t n) {
    std::string s;
    // Two digits and the terminating zero.
    char buf[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(buf, sizeof buf, "%02x", p[i]);
        s += buf;
    }
    return s;
}
std::string to_hex(const Bytes& b) { return to_hex(b.data(), b.size()); }

// Random bytes and lengths from a seed that is new on each run. Building m_gen from the seed
// printed in a failure trace repeats that run's data.
class Random {
public:
    Random() : m_seed(std::random_device{}()), m_gen(m_seed) {}
    Bytes bytes(size_t n) {
        Bytes b(n);
        for (auto& x : b) x = static_cast<uint8_t>(m_gen());
        return b;
    }
    // Gives 0 to n - 1; n must not be 0, since it is the divisor.
    size_t below(size_t n) { return m_gen() % n; }
    unsigned seed() const { return m_seed; }

private:
    // Has to stay declared before m_gen: members are initialised in this order and m_gen is built
    // from it.
    unsigned m_seed;
    std::mt19937 m_gen;
};

// openssl run on a file; the output file's bytes.
Bytes openssl(const kovrel_testing::TempDir& dir, std::vector<std::string> args, const Bytes& input) {
    const std::string in = dir.file("in.bin"), out = dir.file("out.bin");
    write_bytes(in, input);
    // The program name goes first, which makes the subcommand args[1] for the test below.
    args.insert(args.begin(), "openssl");
    // dgst reads its input as a file argument, enc with -in.
    if (args[1] == "dgst")
        args.insert(args.end(), {"-out", out, in});
    else
        args.insert(args.end(), {"-in", in, "-out", out});
    std::string log;
    // EXPECT and not ASSERT, because ASSERT can be used just in functions that return void. After
    // a failure the caller still gets whatever the output file holds.
    EXPECT_EQ(kovrel_testing::runProgram(args, &log), 0) << log;
    return read_bytes(out);
}

TEST(Sm4, StandardExample) {
    const Bytes key = from_hex("0123456789abcdeffedcba9876543210");
    Bytes out(16), back(16);
    // In this example the key and the plain block are the same 16 bytes.
    ASSERT_EQ(CPMSm4Encrypt_Ecb(16, key.data(), key.data(), out.data()), 0);
    EXPECT_EQ(to_hex(out), "681edf34d206965e86b3e94f536e4246");
    ASSERT_EQ(CPMSm4Decrypt_Ecb(16, out.data(), key.data(), back.data()), 0);
    EXPECT_EQ(back, key);
    // The standard's second example: the block encrypted 1,000,000 times.
    sm4_context ctx;
    sm4_setkey_enc(&ctx, key.data());
    Bytes block = key;
    // Input and output are one buffer, so sm4_one_round must read the block before overwriting it.
    // Despite its name it does the complete encryption of a block, with the key schedule made once
    // above.
    for (int i = 0; i < 1000000; ++i) sm4_one_round(ctx.sk, block.data(), block.data());
    EXPECT_EQ(to_hex(block), "595298c7c6fd271f0402f804c33d3f66");
}

TEST(Sm4, BlockLengthChecks) {
    const Bytes key(16, 1), data(32, 2);
    Bytes out(32);
    // The length must be a positive multiple of 16: 0, 20 and 15 are refused, and so is a null
    // input.
    EXPECT_EQ(CPMSm4Encrypt_Ecb(0, data.data(), key.data(), out.data()), -1);
    EXPECT_EQ(CPMSm4Encrypt_Ecb(20, data.data(), key.data(), out.data()), -1);
    EXPECT_EQ(CPMSm4Decrypt_Ecb(15, data.data(), key.data(), out.data()), -1);
    EXPECT_EQ(CPMSm4Encrypt_Ecb(16, nullptr, key.data(), out.data()), -1);
    // A short tail is never read or written past its buffers.
    sm4_context ctx;
    sm4_setkey_enc(&ctx, key.data());
    // Length 20 is one block and 4 bytes. The first 16 bytes may change, while bytes 16 to 19 must
    // keep the filler 0xAB.
    Bytes tail(20, 0xAB);
    sm4_crypt_ecb(&ctx, 1, 20, data.data(), tail.data());
    EXPECT_EQ(Bytes(tail.begin() + 16, tail.end()), Bytes(4, 0xAB));
}

// ECB and CBC against openssl on random keys and data of random length.
TEST(Sm4, MatchesOpensslOnRandomData) {
    kovrel_testing::TempDir dir("driver-sm4");
    Random rnd;
    SCOPED_TRACE("seed " + std::to_string(rnd.seed()));
    for (int round = 0; round < 8; ++round) {
        const Bytes key = rnd.bytes(16), iv = rnd.bytes(16);
        // 1 to 64 whole blocks, so 16 to 1024 bytes; with -nopad openssl needs full blocks too.
        const Bytes data = rnd.bytes(16 * (1 + rnd.below(64)));
        Bytes ours(data.size());
        ASSERT_EQ(CPMSm4Encrypt_Ecb(static_cast<int>(data.size()), data.data(), key.data(), ours.data()), 0);
        EXPECT_EQ(ours, openssl(dir, {"enc", "-sm4-ecb", "-nopad", "-K", to_hex(key)}, data));

        sm4_context ctx;
        sm4_setkey_enc(&ctx, key.data());
        // The call overwrites the IV it is given, so it works on a copy; iv itself is needed again
        // for openssl and for decryption.
        Bytes chain = iv;
        sm4_crypt_cbc(&ctx, SM4_ENCRYPT, static_cast<int>(data.size()), chain.data(), data.data(), ours.data());
        EXPECT_EQ(ours, openssl(dir, {"enc", "-sm4-cbc", "-nopad", "-K", to_hex(key), "-iv", to_hex(iv)}, data));
        EXPECT_EQ(chain, Bytes(ours.end() - 16, ours.end())) << "the IV follows the last cipher block";

        // CBC decryption needs the decryption key schedule, so the context is set up again.
        sm4_setkey_dec(&ctx, key.data());
        // Without this reset the chain would still hold the last cipher block and the first
        // decrypted block would come out wrong.
        chain = iv;
        Bytes back(data.size());
        sm4_crypt_cbc(&ctx, SM4_DECRYPT, static_cast<int>(ours.size()), chain.data(), ours.data(), back.data());
        EXPECT_EQ(back, data);
    }
}

TEST(Sm3, StandardExamples) {
    struct Case {
        std::string input;
        const char* digest;
    };
    std::string abcd;
    // 64 bytes fill one SM3 block exactly, so the padding takes up a second block.
    for (int i = 0; i < 16; ++i) abcd += "abcd";
    const Case cases[] = {
        {"abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
        {abcd, "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
    };
    for (const Case& c : cases) {
        uint8_t out[32];
        ASSERT_EQ(CPMCalSm3(reinterpret_cast<const uint8_t*>(c.input.data()), static_cast<unsigned>(c.input.size()), out), 0);
        EXPECT_EQ(to_hex(out, 32), c.digest);
    }
    uint8_t out[32];
    // Null data and a length of 0 both return -1, so this function gives no digest for an empty
    // message.
    EXPECT_EQ(CPMCalSm3(nullptr, 3, out), -1);
    EXPECT_EQ(CPMCalSm3(reinterpret_cast<const uint8_t*>("abc"), 0, out), -1);
    EXPECT_EQ(sm3_update(nullptr, out, 1), -1);
    EXPECT_EQ(sm3_finish(nullptr, out), -1);
}

// Whole and piecewise digests against openssl, lengths around the block
// and padding boundaries included.
TEST(Sm3, MatchesOpensslOnRandomData) {
    kovrel_testing::TempDir dir("driver-sm3");
    Random rnd;
    SCOPED_TRACE("seed " + std::to_string(rnd.seed()));
    // Padding adds at least 9 bytes: one marker byte and the 8-byte length. So 55 + 9 = 64 still
    // fits one block and 56 needs a second; 119 and 120 are the same step one block later.
    for (size_t len : {size_t(1), size_t(55), size_t(56), size_t(63), size_t(64), size_t(65), size_t(119),
                       size_t(120), size_t(1000), 5000 + rnd.below(5000)}) {
        SCOPED_TRACE(len);
        const Bytes data = rnd.bytes(len);
        uint8_t whole[32], pieces[32];
        ASSERT_EQ(sm3(data.data(), static_cast<unsigned>(len), whole), 0);
        sm3_context ctx;
        sm3_init(&ctx);
        for (size_t done = 0; done < len;) {
            // Pieces of 1 to 100 bytes, cut to what is left, never empty, so the loop ends. They
            // start and stop inside blocks, which makes the context carry partial ones over.
            const size_t n = std::min(len - done, 1 + rnd.below(100));
            sm3_update(&ctx, data.data() + done, static_cast<unsigned>(n));
            done += n;
        }
        ASSERT_EQ(sm3_finish(&ctx, pieces), 0);
        EXPECT_EQ(to_hex(pieces, 32), to_hex(whole, 32));
        EXPECT_EQ(to_hex(whole, 32), to_hex(openssl(dir, {"dgst", "-sm3", "-binary"}, data)));
    }
}

// 18 characters, of which the key is made from the first 16.
const char kSerial[] = "KV0123456789ABCDEF";

TEST(KeyManage, PrinterKeyIsTheSerialUnderTheIndexKey) {
    kovrel_testing::TempDir dir("driver-keys");
    uint8_t idexKey[16], key[16];
    ASSERT_EQ(KeyManage_Get_idexkey(KEYMANAGE_PRINTJOB, KEYMANAGE_SM4, 1, idexKey), 0);
    ASSERT_EQ(KeyManage_Get_key(kSerial, KEYMANAGE_PRINTJOB, KEYMANAGE_SM4, 1, key), 0);
    const Bytes serial16(kSerial, kSerial + 16);
    // The printer key is recomputed outside the library: the 16 serial bytes are the plain block
    // and the index key is the SM4 key.
    EXPECT_EQ(to_hex(key, 16),
              to_hex(openssl(dir, {"enc", "-sm4-ecb", "-nopad", "-K", to_hex(idexKey, 16)}, serial16)));
    // The first record of that type, algorithm and index.
    for (int i = 0; i < kKeystoreRecords; ++i) {
        const keymanage_info r = keymanage_record(i);
        if (r.key_type == KEYMANAGE_PRINTJOB && r.key_agio == KEYMANAGE_SM4 && r.key_idex == 1) {
            EXPECT_EQ(memcmp(r.key_data, idexKey, 16), 0);
            break;
        }
    }
}

TEST(KeyManage, RefusesWhatGivesNoKey) {
    uint8_t key[16];
    struct Case {
        const char* name;
        const char* serial;
        int type, agio, idex;
    };
    // Each row differs from the working call above in one argument. The short serial has 15
    // characters, one fewer than the block it has to fill.
    const Case cases[] = {
        {"index 0", kSerial, KEYMANAGE_PRINTJOB, KEYMANAGE_SM4, 0},
        {"index 17", kSerial, KEYMANAGE_PRINTJOB, KEYMANAGE_SM4, 17},
        {"SM7", kSerial, KEYMANAGE_PRINTJOB, KEYMANAGE_SM7, 1},
        {"no keystore record", kSerial, 9, KEYMANAGE_SM4, 1},
        {"serial under 16 bytes", "KV0123456789ABC", KEYMANAGE_PRINTJOB, KEYMANAGE_SM4, 1},
        {"no serial", nullptr, KEYMANAGE_PRINTJOB, KEYMANAGE_SM4, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(KeyManage_Get_key(c.serial, c.type, c.agio, c.idex, key), -1) << c.name;
    EXPECT_EQ(KeyManage_Get_idexkey(KEYMANAGE_PRINTJOB, KEYMANAGE_SM4, 0, key), -1);
    EXPECT_EQ(KeyManage_Get_idexkey(KEYMANAGE_PRINTJOB, KEYMANAGE_SM4, 17, key), -1);
    EXPECT_EQ(KeyManage_Get_idexkey(9, KEYMANAGE_SM4, 1, key), -1);
    const uint8_t idex[16] = {0};
    EXPECT_EQ(Encrypt_Printserial_To_Key(KEYMANAGE_SM7, kSerial, idex, key), -1);
    EXPECT_EQ(Encrypt_Printserial_To_Key(5, kSerial, idex, key), 0);
}

// 20 bytes become 32, the rest of the last block zero; decryption gives
// them back; no key, no encryption.
TEST(KeyManage, EncryptAndDecryptData) {
    Random rnd;
    const Bytes data = rnd.bytes(20);
    // Room for the padded length, not for the 20 bytes put in: 20 rounded up to a multiple of 16
    // is 32.
    Bytes cipher(32), plain(32);
    int outLen = 0;
    ASSERT_EQ(get_sm4_encrypt_data(kSerial, KEYMANAGE_PRINTJOB, data.data(), 20, cipher.data(), &outLen), 0);
    EXPECT_EQ(outLen, 32);
    int plainLen = 0;
    ASSERT_EQ(get_sm4_decrypt_data(kSerial, KEYMANAGE_PRINTJOB, cipher.data(), 32, plain.data(), &plainLen), 0);
    // Decryption reports 32 as well. The original length is not kept, so a caller that needs it
    // has to remember the 20.
    EXPECT_EQ(plainLen, 32);
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 20), data);
    EXPECT_EQ(Bytes(plain.begin() + 20, plain.end()), Bytes(12, 0));
    // The key under another key type differs.
    Bytes other(32);
    // Serial and data are unchanged, so the different result comes from the key type alone.
    ASSERT_EQ(get_sm4_encrypt_data(kSerial, KEYMANAGE_DATETRANS, data.data(), 20, other.data(), &outLen), 0);
    EXPECT_NE(other, cipher);

    // A value that no successful call here would report, to show that the two failing calls leave
    // the length alone.
    outLen = 7;
    EXPECT_EQ(get_sm4_encrypt_data("short", KEYMANAGE_PRINTJOB, data.data(), 20, cipher.data(), &outLen), -1);
    EXPECT_EQ(get_sm4_encrypt_data(kSerial, 9, data.data(), 20, cipher.data(), &outLen), -1);
    EXPECT_EQ(outLen, 7) << "no length reported without encryption";
    // Encryption fills up a short last block, but decryption refuses 20 bytes because they are not
    // whole blocks.
    EXPECT_EQ(get_sm4_decrypt_data(kSerial, KEYMANAGE_PRINTJOB, cipher.data(), 20, plain.data(), &plainLen), -1);
}

}  // namespace
