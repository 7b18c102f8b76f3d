// Per-printer keys for encrypted print data: the keystore of index keys,
// the derivation of a printer key from its serial number, and SM4-ECB
// encryption and decryption of print data under that key.
#include "keymanage.h"

#include <cstring>
#include <vector>

#include "sm4.h"

namespace {

// Field offsets inside one keystore record.
constexpr int kOffType = 0;
constexpr int kOffAgio = 1;
constexpr int kOffIdex = 2;
// The key bytes follow the three one-byte fields, so a record is 3 + 16 = 19 bytes, which has to
// stay equal to kKeystoreRecordSize.
constexpr int kOffData = 3;
constexpr int kSerialKeyBytes = 16;

bool index_in_range(int idex) { return idex >= 1 && idex <= 16; }

// The printer key of (key type, SM4, index 1) for the data functions.
bool data_key(const char* serial, int key_type, unsigned char key[16]) {
    // SM4 is fixed here because KeyManage_Get_key can return 0 without writing a key for an
    // algorithm value other than SM4 or SM7.
    return KeyManage_Get_key(serial, key_type, KEYMANAGE_SM4, 1, key) == 0;
}

}  // namespace

keymanage_info keymanage_record(int i) {
    keymanage_info info{};
    // An index outside 0..127 gives an all-zero record instead of a read outside the table. Index
    // 2 reads from byte 2 * 19 = 38.
    if (i < 0 || i >= kKeystoreRecords) return info;
    const unsigned char* r = keymanage_keystore + i * kKeystoreRecordSize;
    info.key_type = r[kOffType];
    info.key_agio = r[kOffAgio];
    info.key_idex = r[kOffIdex];
    memcpy(info.key_data, r + kOffData, sizeof info.key_data);
    return info;
}

int get_keyidex_data(int keytype, int agiotype, int idex, unsigned char key_date[16]) {
    // A linear scan in table order: if two records share type, algorithm and index, the later one
    // is never reached. A null key_date turns the call into a test for whether the record exists.
    for (int i = 0; i < kKeystoreRecords; ++i) {
        const keymanage_info r = keymanage_record(i);
        if (r.key_type == keytype && r.key_idex == idex && r.key_agio == agiotype) {
            if (key_date) memcpy(key_date, r.key_data, 16);
            return 0;
        }
    }
    return -1;
}

int Encrypt_Printserial_To_Key(int type, const char* serial, const unsigned char idex_key[16], unsigned char key[16]) {
    if (type == KEYMANAGE_SM7) return -1;
    if (type != KEYMANAGE_SM4) return 0;
    // strnlen looks at no more than 16 bytes, so the serial needs no terminator within them.
    // Characters after the 16th do not affect the key.
    if (!serial || !idex_key || !key || strnlen(serial, kSerialKeyBytes) < kSerialKeyBytes) return -1;
    return CPMSm4Encrypt_Ecb(kSerialKeyBytes, reinterpret_cast<const unsigned char*>(serial), idex_key, key);
}

int KeyManage_Get_key(const char* printer_serial, int key_type, int agio_type, int idex, unsigned char key[16]) {
    if (!index_in_range(idex)) return -1;
    unsigned char idex_key[16] = {0};
    // Without its record there is no key: a zero key would be guessable.
    if (get_keyidex_data(key_type, agio_type, idex, idex_key) != 0) return -1;
    const int r = Encrypt_Printserial_To_Key(agio_type, printer_serial, idex_key, key);
    memset(idex_key, 0, sizeof idex_key);
    return r == -1 ? -1 : 0;
}

int KeyManage_Get_idexkey(int key_type, int agio_type, int idex, unsigned char key[16]) {
    // Same range check as KeyManage_Get_key, but the stored key comes back as it is, with no
    // serial involved.
    if (!index_in_range(idex)) return -1;
    return get_keyidex_data(key_type, agio_type, idex, key);
}

int get_sm4_encrypt_data(const char* printer_serial, int key_type, const unsigned char* input_data,
                         int input_data_len, unsigned char* output_data, int* output_data_len) {
    if (!input_data || input_data_len <= 0 || !output_data || !output_data_len) return -1;
    unsigned char key[16];
    if (!data_key(printer_serial, key_type, key)) return -1;
    // Rounds up to whole cipher blocks: 16 stays 16, while 17 gives 32 / 16 * 16 = 32.
    const int rounded = (input_data_len + 15) / 16 * 16;
    std::vector<unsigned char> padded;
    try {
        // The cipher reads whole blocks, so a short last block needs its own zero-filled buffer. A
        // failed allocation becomes -1, so no exception reaches the caller.
        padded.assign(static_cast<size_t>(rounded), 0);
    } catch (...) {
        memset(key, 0, sizeof key);
        return -1;
    }
    // From here on the cipher reads only this copy, so output_data may be the same buffer as
    // input_data.
    memcpy(padded.data(), input_data, static_cast<size_t>(input_data_len));
    const int r = CPMSm4Encrypt_Ecb(rounded, padded.data(), key, output_data);
    memset(key, 0, sizeof key);
    if (r != 0) return -1;
    *output_data_len = rounded;
    return 0;
}

int get_sm4_decrypt_data(const char* printer_serial, int key_type, const unsigned char* input_data,
                         int input_data_len, unsigned char* output_data, int* output_data_len) {
    if (!output_data_len) return -1;
    unsigned char key[16];
    if (!data_key(printer_serial, key_type, key)) return -1;
    // The cipher call itself rejects null buffers and lengths that are not a positive multiple of
    // 16. Padding is not removed: 17 bytes encrypted earlier come back as 32, so the caller must
    // know the real length.
    const int r = CPMSm4Decrypt_Ecb(input_data_len, input_data, key, output_data);
    memset(key, 0, sizeof key);
    if (r != 0) return -1;
    *output_data_len = input_data_len;
    return 0;
}
