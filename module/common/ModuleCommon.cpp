// Helpers shared by every status module.
#include "ModuleCommon.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "kovrel_module/module_api.h"

namespace kvmodule {

// Supplies the primitives the block parsers are built from. A parser hands each table entry to
// add_field, which picks a reader by the entry's kind and adds one key to a cJSON object;
// store_json then prints that object, deletes it and passes a new[] copy to the host. None of the
// readers checks offsets, so every field must lie inside the block copy it is given. The one piece
// of shared state is the lock around inet_ntoa.
int is_small_endian() {
    const int one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    return first == 1 ? 1 : 0;
}

// Each byte is masked first and then moved to its mirrored place, so 0x11223344 becomes
// 0x44332211. Applying it twice gives the original value back.
unsigned int endian_swap(unsigned int v) {
    return ((v & 0x000000FFu) << 24) | ((v & 0x0000FF00u) << 8) | ((v & 0x00FF0000u) >> 8) |
           ((v & 0xFF000000u) >> 24);
}

// inet_ntoa answers in one static buffer; this lock makes each call's copy whole.
static std::mutex g_ntoaMutex;

// The address goes into s_addr unchanged because it is already in network order. A size of 0
// writes nothing and still returns 0; longer text than out can hold is cut by snprintf, which
// keeps the terminator.
int inet_ntoa_safe(unsigned int address, char* out, int size) {
    if (out == nullptr || size < 0) return 1;
    struct in_addr in;
    in.s_addr = address;
    std::lock_guard<std::mutex> lock(g_ntoaMutex);
    const char* text = inet_ntoa(in);
    if (size > 0) std::snprintf(out, static_cast<size_t>(size), "%s", text);
    return 0;
}

void skip_space(char* field, int size) {
    if (field == nullptr || size <= 0) return;
    const size_t width = static_cast<size_t>(size);
    // strnlen stops at the field's width, so a field that is completely filled and has no NUL is
    // handled too.
    const size_t len = strnlen(field, width);
    size_t start = 0;
    while (start < len && field[start] == ' ') ++start;
    // The ranges can overlap, hence memmove, and the tail may only be zeroed after the move. With
    // size 8 and two blanks before "AB", len is 4 and start is 2: two bytes move to the front and
    // the other six are cleared. A field of blanks alone ends up all zeros.
    std::memmove(field, field + start, len - start);
    std::memset(field + (len - start), 0, width - (len - start));
}

void printf_bin(const unsigned char*, int, const char*) {}
void printf_log(const char*, ...) {}
void kv_log(int, const char*, ...) {}

std::string rd_text(const uint8_t* b, size_t off, size_t width) {
    const char* p = reinterpret_cast<const char*>(b + off);
    return std::string(p, strnlen(p, width));
}

// memcpy keeps the four bytes in their block order on any host and needs no alignment, which is
// the form inet_ntoa_safe expects.
unsigned int rd_ipv4(const uint8_t* b, size_t off) {
    unsigned int v;
    std::memcpy(&v, b + off, 4);
    return v;
}

void add_field(cJSON* obj, const uint8_t* block, const Field& f) {
    switch (f.kind) {
    case FieldKind::U8:
        cJSON_AddNumberToObject(obj, f.key, rd_u8(block, f.offset));
        break;
    case FieldKind::U16:
        cJSON_AddNumberToObject(obj, f.key, rd_u16le(block, f.offset));
        break;
    case FieldKind::U32:
        cJSON_AddNumberToObject(obj, f.key, static_cast<double>(rd_u32le(block, f.offset)));
        break;
    case FieldKind::Text:
        cJSON_AddStringToObject(obj, f.key, rd_text(block, f.offset, f.width).c_str());
        break;
    case FieldKind::IPv4: {
        const unsigned int address = rd_ipv4(block, f.offset);
        // Leaves the switch without adding the key, so a reader of the JSON sees an unset address
        // as a missing field.
        if (address == 0) break;
        char text[128] = {0};
        if (inet_ntoa_safe(address, text, sizeof text) == 0) cJSON_AddStringToObject(obj, f.key, text);
        break;
    }
    }
}

void add_color_type(cJSON* obj, const void* cfg) {
    if (cfg == nullptr) return;
    const char* text = static_cast<const char*>(cfg) + MODULE_CONFIG_COLOR_TYPE_OFFSET;
    cJSON_AddStringToObject(obj, "color_type", text);
}

// Takes ownership of obj, so callers must not touch it afterwards. The printed text is a separate
// allocation and outlives the delete.
int store_json(cJSON* obj, char** json) {
    char* printed = cJSON_PrintUnformatted(obj);
    cJSON_Delete(obj);
    const size_t len = printed ? std::strlen(printed) : 0;
    char* copy = nullptr;
    if (len > 0) {
        // The host releases the text with delete[], so cJSON's own buffer cannot be handed over.
        // If this allocation fails, *json becomes null and the length 0.
        copy = new (std::nothrow) char[len + 1];
        if (copy) std::memcpy(copy, printed, len + 1);
    }
    cJSON_free(printed);
    *json = copy;
    return copy ? static_cast<int>(len) : 0;
}

}  // namespace kvmodule
