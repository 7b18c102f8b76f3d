// The independent JBIG1 coder of the tests (jbigkit's libjbig).
#include "jbig_reference.h"

extern "C" {
#include <jbig.h>
}

#include <cstring>

namespace driver_test {

namespace {

// Builds the 20-byte BIH that libjbig needs in front of coded stripes, decodes such data and codes
// bitmaps into stripes without that header. Decoding and encoding are thus counterparts: what
// encode_with_jbigkit returns can go to decode_jbig with a matching JbigImage. Numbers in the
// header are big-endian, so a width of 4960 is stored as 00 00 13 60.
void put_be32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    v[at] = static_cast<uint8_t>(x >> 24);
    v[at + 1] = static_cast<uint8_t>(x >> 16);
    v[at + 2] = static_cast<uint8_t>(x >> 8);
    v[at + 3] = static_cast<uint8_t>(x);
}

// libjbig calls this repeatedly with pieces of the output; `file` is the vector passed to
// jbg_enc_init.
void collect(unsigned char* start, size_t len, void* file) {
    auto* out = static_cast<std::vector<uint8_t>*>(file);
    out->insert(out->end(), start, start + len);
}

}  // namespace

std::vector<uint8_t> make_bih(const JbigImage& image) {
    std::vector<uint8_t> bih(20, 0);
    bih[0] = 0;  // DL
    bih[1] = 0;  // D
    bih[2] = 1;  // P
    put_be32(bih, 4, image.width);
    put_be32(bih, 8, image.height);
    put_be32(bih, 12, image.l0);
    bih[16] = image.mx;
    bih[17] = image.my;
    bih[18] = image.order;
    bih[19] = image.options;
    return bih;
}

bool decode_jbig(const JbigImage& image, const std::vector<uint8_t>& coded, std::vector<uint8_t>* bitmap,
                 std::string* error) {
    std::vector<uint8_t> bie = make_bih(image);
    bie.insert(bie.end(), coded.begin(), coded.end());
    jbg_dec_state state;
    jbg_dec_init(&state);
    jbg_dec_maxsize(&state, 0xFFFFFFFFul, 0xFFFFFFFFul);
    size_t used = 0;
    // The whole image goes in at once, so a request for more data (JBG_EAGAIN) also counts as a
    // failure.
    const int result = jbg_dec_in(&state, bie.data(), bie.size(), &used);
    bool ok = false;
    if (result != JBG_EOK) {
        if (error) *error = std::string("jbigkit: ") + jbg_strerror(result) + " after " + std::to_string(used) +
                            " of " + std::to_string(bie.size()) + " bytes";
    } else if (jbg_dec_getwidth(&state) != image.width || jbg_dec_getheight(&state) != image.height) {
        if (error) *error = "jbigkit decoded another size";
    } else {
        const unsigned char* plane = jbg_dec_getimage(&state, 0);
        bitmap->assign(plane, plane + jbg_dec_getsize(&state));
        ok = true;
        if (used != bie.size() && error) *error = "trailing bytes after the image";
        // The bitmap is already filled when trailing bytes turn the result to false.
        ok = used == bie.size();
    }
    jbg_dec_free(&state);
    return ok;
}

std::vector<uint8_t> encode_with_jbigkit(const std::vector<uint8_t>& bitmap, uint32_t width, uint32_t height,
                                         uint32_t l0) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> copy = bitmap;
    unsigned char* planes[1] = {copy.data()};
    jbg_enc_state state;
    jbg_enc_init(&state, width, height, 1, planes, collect, &out);
    jbg_enc_layers(&state, 0);
    // Order, options, mx and my equal the defaults of JbigImage, so width, height and l0 are
    // enough to decode the result.
    jbg_enc_options(&state, 0, JBG_LRLTWO | JBG_TPBON, l0, 0, 0);
    jbg_enc_out(&state);
    jbg_enc_free(&state);
    if (out.size() >= 20) out.erase(out.begin(), out.begin() + 20);
    return out;
}

}  // namespace driver_test
