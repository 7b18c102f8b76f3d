// Lookups in the product and toner tables, enumeration texts and
// capability bits.
#include "product_table.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "fixed_path.h"

namespace {
// Installed only on products with traceability printing.
constexpr const char* kSuyuanLibraryPath = "/opt/Ardent/kovrel/suyuan/lib/libKvEmbed.so";
}  // namespace

int get_support_printers_num() { return g_support_printers_count; }
int get_support_toners_num() { return g_support_toners_count; }

// Compares the whole name, ignoring case, so a nickname that is only part of a row's name does not
// match. Rows are tried in table order and the first match wins. The result points into the static
// table, so callers must not free it; it is nullptr for a null name or when no row matches.
const kovrel_product_properties* query_kovrel_product_properties_by_shortnickname(const char* short_nick_name) {
    if (!short_nick_name) {
        fputs("DEBUG: Intput param is incorrect.\n", stderr);
        return nullptr;
    }
    for (int i = 0; i < g_support_printers_count; ++i)
        if (!strcasecmp(g_support_printers[i].short_nick_name, short_nick_name)) return &g_support_printers[i];
    fputs("DEBUG: There is no support printer.\n", stderr);
    return nullptr;
}

// Finds a row by its device id fragments instead of its nickname. The result is again a pointer
// into the static table, or nullptr for a null id or no match.
const kovrel_product_properties* query_kovrel_product_properties_by_1284(const char* device_id_1284) {
    if (!device_id_1284) {
        fputs("DEBUG: Intput param is incorrect.\n", stderr);
        return nullptr;
    }
    fprintf(stderr, "DEBUG: Query device id: %s.\n", device_id_1284);
    for (int i = 0; i < g_support_printers_count; ++i) {
        const kovrel_product_properties& row = g_support_printers[i];
        const char* fragments[] = {row.device_id_mfg, row.device_id_mdl, row.device_id_cls,
                                   row.device_id_des, row.device_id_cid, row.device_id_comment};
        bool all = true;
        // Each of the six fragments must occur somewhere in the id, in any order and with matching
        // case. An empty fragment is found in every string, so it places no condition on the id,
        // but a null one must not be in the table because strstr would read through it. As the
        // first full match is returned, a row with looser fragments hides stricter rows below it.
        for (const char* f : fragments) all = all && strstr(device_id_1284, f) != nullptr;
        if (all) return &row;
    }
    fputs("DEBUG: There is no support printer.\n", stderr);
    return nullptr;
}

// Gives the chip name, for example "KVT-W-6384" for toner_wulo_6384. Callers must handle nullptr,
// which stands for both toner_unknown and a series without a row.
const char* query_kovrel_toner_properties(kovrel_toner_series toner_series) {
    if (toner_series == toner_unknown) return nullptr;
    for (int i = 0; i < g_support_toners_count; ++i)
        if (g_support_toners[i].toner_series == toner_series) return g_support_toners[i].toner_chip_name;
    return nullptr;
}

// Returns string literals, here and in the two functions below. The default branch means the
// result is never null, so it can go straight into a %s format.
const char* model_to_string(kovrel_model_series model) {
    switch (model) {
        case model_5310: return "5310 series";
        case model_7746: return "7746 series";
        case model_6384: return "6384 series";
        case model_9357: return "9357 series";
        case model_fendal: return "Fendal series";
        case model_pelgo: return "Pelgo series";
        case model_velmar: return "Velmar series";
        case model_3751: return "3751 series";
        case model_vesk: return "VESK series";
        case model_dravo: return "DRAVO series";
        default: return "Unknown series";
    }
}

const char* project_to_string(kovrel_project project) {
    switch (project) {
        case project_cadr1_3: return "CADR1_3 project";
        case project_cadr4: return "CADR4 project";
        case project_tzor: return "tzor project";
        case project_nawulo: return "NAWULO project";
        case project_pewulo: return "PEWULO project";
        case project_rowulo: return "ROWULO project";
        case project_wulo: return "WULO project";
        case project_5938: return "LP5938 project";
        case project_4682: return "LP4682 project";
        case project_9086: return "LP9086 project";
        case project_oem_halden: return "OEM_HALDEN project";
        case project_oem_irvo: return "OEM_IRVO project";
        case project_oem_jastre: return "OEM_JASTRE project";
        case project_oem_kelmo: return "OEM_KELMO project";
        case project_oem_lunet: return "OEM_LUNET project";
        default: return "Unknown project";
    }
}

// This is descriptive text, not the chip name: toner_oem_lnt_7746 gives "OEM_LNT 7746 toner" here
// but "KVT-OL-7746" from query_kovrel_toner_properties.
const char* toner_to_string(kovrel_toner_series toner) {
    switch (toner) {
        case toner_cadr1_3_7746: return "CADR1_3 7746 toner";
        case toner_wulo_7746: return "WULO 7746 toner";
        case toner_wulo_6384: return "WULO 6384 toner";
        case toner_rowulo_7746: return "ROWULO 7746 toner";
        case toner_rowulo_7746_6915: return "ROWULO 7746 6915 toner";
        case toner_rowulo_6384_3457: return "ROWULO 6384 3457 toner";
        case toner_rowulo_6384_3427: return "ROWULO 6384 3427 toner";
        case toner_oem_lnt_7746: return "OEM_LNT 7746 toner";
        default: return "Unknown toner";
    }
}

bool is_access_authentication(uint8_t capabilities) { return capabilities & kCapAccessAuthentication; }
bool is_check_toner(uint8_t capabilities) { return capabilities & kCapCheckToner; }
bool is_check_suyuan(uint8_t capabilities) {
    // The capability bit alone is not enough: the library file must also exist. The file system is
    // consulted only when the bit is set, and again on each call, so the answer can change while
    // the process runs. F_OK tests existence, not whether the library can be loaded.
    return (capabilities & kCapCheckSuyuan) && access(kv_fixed_path(kSuyuanLibraryPath).c_str(), F_OK) == 0;
}
bool is_need_xor(uint8_t capabilities) { return capabilities & kCapNeedXor; }
// Decided by the model series, not by a capability bit as in the checks above.
bool is_platform(kovrel_model_series series) {
    return series == model_velmar || series == model_4682 || series == model_3751;
}
