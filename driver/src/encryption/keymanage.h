// Per-printer keys for encrypted print data: the keystore of index keys,
// the derivation of a printer key from its serial number, and SM4-ECB
// encryption and decryption of print data under that key.
#pragma once

#include <cstdint>

enum KEY_TYPE { KEYMANAGE_BOTHWAY = 1, KEYMANAGE_DATESTPRAGE = 2, KEYMANAGE_PRINTJOB = 3, KEYMANAGE_DATETRANS = 4 };
enum AGIO_TYPE { KEYMANAGE_SM4 = 1, KEYMANAGE_SM7 = 2 };

// One keystore record; in the keystore it is 19 bytes in this order.
struct keymanage_info {
    uint8_t key_type;
    uint8_t key_agio;
    uint8_t key_idex;
    uint8_t key_data[16];
};

constexpr int kKeystoreRecordSize = 19;
constexpr int kKeystoreRecords = 128;
// The keystore (example data in keystore_data.cpp), the printers' copy.
extern const unsigned char keymanage_keystore[kKeystoreRecords * kKeystoreRecordSize];

// The record at index i (0 .. 127), decoded field by field.
keymanage_info keymanage_record(int i);

// Copies the index key of the first matching record; 0, or -1 when none.
int get_keyidex_data(int keytype, int agiotype, int idex, unsigned char key_date[16]);
// The printer key: SM4-ECB of the serial's first 16 bytes under the index
// key. -1 for SM7, a missing argument or a serial shorter than 16 bytes;
// 0 without a key for any other algorithm.
int Encrypt_Printserial_To_Key(int type, const char* serial, const unsigned char idex_key[16], unsigned char key[16]);
// The printer key of (key type, algorithm, index 1..16); -1 when the index
// is out of range, no record matches or the derivation fails.
int KeyManage_Get_key(const char* printer_serial, int key_type, int agio_type, int idex, unsigned char key[16]);
// The index key itself; -1 when the index is out of range or no record
// matches.
int KeyManage_Get_idexkey(int key_type, int agio_type, int idex, unsigned char key[16]);
// Encrypts with SM4-ECB under the printer key of (key type, SM4, index 1),
// the input zero-padded to a multiple of 16 bytes; output_data holds that
// rounded length, which goes to *output_data_len. 0, or -1 when it cannot
// encrypt.
int get_sm4_encrypt_data(const char* printer_serial, int key_type, const unsigned char* input_data,
                         int input_data_len, unsigned char* output_data, int* output_data_len);
// Decrypts the same way; 0 with *output_data_len = input length, or -1.
int get_sm4_decrypt_data(const char* printer_serial, int key_type, const unsigned char* input_data,
                         int input_data_len, unsigned char* output_data, int* output_data_len);
