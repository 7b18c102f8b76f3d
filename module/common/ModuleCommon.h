// Helpers shared by every status module: byte-order tools, address and text
// clean-up, field readers for the packed little-endian blocks, and the hand
// over of printed JSON text to the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct cJSON;

namespace kvmodule {

// 1 when the host stores the low byte of an int first, else 0.
int is_small_endian();
// Reverses the four bytes of a 32-bit value.
unsigned int endian_swap(unsigned int v);
// Formats an IPv4 address held in network order as dotted-decimal text into
// out (at most size bytes, always terminated when size > 0). Returns 1 when
// out is null or size is negative, else 0.
int inet_ntoa_safe(unsigned int address, char* out, int size);
// Removes leading blanks (0x20) of the NUL-terminated text in field: the
// field is cleared to size zero bytes and the rest of the text written back
// at its start. Trailing blanks stay.
void skip_space(char* field, int size);

// Debug-output hooks; they accept their arguments and write nothing.
void printf_bin(const unsigned char* data, int length, const char* label);
void printf_log(const char* fmt, ...);
void kv_log(int level, const char* fmt, ...);

// Field readers over a block copy; offsets are bytes from the block start.
inline uint8_t rd_u8(const uint8_t* b, size_t off) { return b[off]; }
inline uint16_t rd_u16le(const uint8_t* b, size_t off) {
    return static_cast<uint16_t>(b[off] | (b[off + 1] << 8));
}
inline uint16_t rd_u16be(const uint8_t* b, size_t off) {
    return static_cast<uint16_t>((b[off] << 8) | b[off + 1]);
}
inline uint32_t rd_u32le(const uint8_t* b, size_t off) {
    return static_cast<uint32_t>(b[off]) | (static_cast<uint32_t>(b[off + 1]) << 8) |
           (static_cast<uint32_t>(b[off + 2]) << 16) | (static_cast<uint32_t>(b[off + 3]) << 24);
}
inline int32_t rd_i32le(const uint8_t* b, size_t off) { return static_cast<int32_t>(rd_u32le(b, off)); }
// A text field of `width` bytes, cut at its first NUL byte or its width.
std::string rd_text(const uint8_t* b, size_t off, size_t width);
// The four address bytes at off, as the in-memory network-order value.
unsigned int rd_ipv4(const uint8_t* b, size_t off);

// What a field of a block becomes in the JSON object.
enum class FieldKind { U8, U16, U32, Text, IPv4 };

struct Field {
    const char* key;
    size_t offset;
    FieldKind kind;
    size_t width;  // bytes of a Text field; unused otherwise
};

// Adds one field of the block copy to obj. An IPv4 field is added only when
// it is not 0 and formats cleanly.
void add_field(cJSON* obj, const uint8_t* block, const Field& f);

// Adds the fields of a table in table order.
template <size_t N>
void add_fields(cJSON* obj, const uint8_t* block, const Field (&fields)[N]) {
    for (const Field& f : fields) add_field(obj, block, f);
}

// Adds "color_type" from the host's configuration record when it is given.
void add_color_type(cJSON* obj, const void* cfg);

// Prints obj without formatting, copies the text into a new[] array stored
// in *json (null when the text is empty or printing failed) and deletes obj.
// Returns the text length in bytes, 0 when there is none.
int store_json(cJSON* obj, char** json);

}  // namespace kvmodule
