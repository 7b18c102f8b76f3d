// Product lines of the printers the PDF filter serves: the product and
// toner tables, their lookups, the enumeration texts and capability bits.
#pragma once

#include <cstdint>

enum kovrel_project {
    project_cadr1_3 = 0,
    project_cadr4,
    project_tzor,
    project_nawulo,
    project_pewulo,
    project_rowulo,
    project_wulo,
    project_5938,
    project_4682,
    project_9086,
    project_4796,
    project_8365,
    project_oem_halden,
    project_oem_irvo,
    project_oem_jastre,
    project_oem_kelmo,
    project_oem_lunet,
    project_unknown
};

enum kovrel_model_series {
    model_5310 = 0,
    model_7746,
    model_6384,
    model_9357,
    model_fendal,
    model_pelgo,
    model_velmar,
    model_4682,
    model_3751,
    model_9086,
    model_4796,
    model_8365,
    model_vesk,
    model_dravo,
    model_unknown
};

enum kovrel_toner_series {
    toner_cadr1_3_7746 = 0,
    toner_wulo_7746,
    toner_wulo_6384,
    toner_rowulo_7746,
    toner_rowulo_7746_6915,
    toner_rowulo_6384_3457,
    toner_rowulo_6384_3427,
    toner_oem_lnt_7746,
    toner_unknown
};

// Capability bits of a product row.
constexpr uint8_t kCapNeedXor = 0x01;
constexpr uint8_t kCapAccessAuthentication = 0x02;
constexpr uint8_t kCapCheckToner = 0x04;
constexpr uint8_t kCapCheckSuyuan = 0x08;

struct kovrel_product_properties {
    char short_nick_name[512];
    char device_id_mfg[64];
    char device_id_mdl[64];
    char device_id_cls[64];
    char device_id_des[64];
    char device_id_cid[64];
    char device_id_comment[128];
    kovrel_project project;
    kovrel_model_series model_series;
    kovrel_toner_series toner_series;
    uint8_t internal_capabilities_enable;
};

struct kovrel_toner_properties {
    kovrel_toner_series toner_series;
    char toner_chip_name[32];
};

// The tables (product data in product_data.cpp).
extern const kovrel_product_properties g_support_printers[];
extern const kovrel_toner_properties g_support_toners[];
extern const int g_support_printers_count;
extern const int g_support_toners_count;
// The one-byte value with which scrambled products receive their data.
extern const uint8_t g_kovrel_xor_value;

int get_support_printers_num();
int get_support_toners_num();

// First row whose short nickname equals the text (any case), or nullptr.
const kovrel_product_properties* query_kovrel_product_properties_by_shortnickname(const char* short_nick_name);
// First row whose six device-id fragments all occur in the id, or nullptr.
const kovrel_product_properties* query_kovrel_product_properties_by_1284(const char* device_id_1284);
// Chip name of the first toner row of the series, or nullptr.
const char* query_kovrel_toner_properties(kovrel_toner_series toner_series);

const char* model_to_string(kovrel_model_series model);
const char* project_to_string(kovrel_project project);
const char* toner_to_string(kovrel_toner_series toner);

bool is_access_authentication(uint8_t capabilities);
bool is_check_toner(uint8_t capabilities);
// True only when also the traceability library is installed.
bool is_check_suyuan(uint8_t capabilities);
bool is_need_xor(uint8_t capabilities);
bool is_platform(kovrel_model_series series);
