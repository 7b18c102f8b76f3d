// Product data of the PDF filter (example data): the product rows with
// their PPD short nicknames and device-id fragments (made at build time from
// the printer model data, driver/models/printer_models.ini), the toner rows
// and the scrambling byte. The layouts and lookup rules live in
// product_table.cpp.
#include "product_table.h"

// Rows are searched in this order; the first match wins.
const kovrel_product_properties g_support_printers[] = {
    // short nickname, MFG, MDL, CLS, DES, CID, COMMENT fragments, project, series, toner, capability bits
#include "product_rows.inc"
};
const int g_support_printers_count = sizeof g_support_printers / sizeof g_support_printers[0];

const kovrel_toner_properties g_support_toners[] = {
    {toner_cadr1_3_7746, "KVT-C13-7746"},
    {toner_wulo_7746, "KVT-W-7746"},
    {toner_wulo_6384, "KVT-W-6384"},
    {toner_rowulo_7746, "KVT-RW-7746"},
    {toner_rowulo_7746_6915, "KVT-RW-7746-6915"},
    {toner_rowulo_6384_3457, "KVT-RW-6384-3457"},
    {toner_rowulo_6384_3427, "KVT-RW-6384-3427"},
    {toner_oem_lnt_7746, "KVT-OL-7746"},
};
const int g_support_toners_count = sizeof g_support_toners / sizeof g_support_toners[0];

const uint8_t g_kovrel_xor_value = 0x5A;
