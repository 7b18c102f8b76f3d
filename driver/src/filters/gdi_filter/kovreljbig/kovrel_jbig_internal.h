// Coder state and the T.82 coding operations of the JBIG1 encoder, open to
// the encoder's tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kovrel_jbig.h"

// One piece of coded output; a stripe is a singly linked chain of pieces.
struct BUFF {
    unsigned char buffer[4096];
    int16_t len;
    BUFF* next;
};

// The whole coder state of one call.
struct KOVREL_ENCODER {
    unsigned char ST[1024];   // probability state index (0..112) per context
    unsigned char MPS[1024];  // more probable symbol per context
    uint32_t C;               // code register
    uint32_t A;               // interval register
    int32_t SC;               // 0xFF bytes held back while a carry is possible
    int16_t CT;               // shifts left before the next byte is complete
    int16_t Byte;             // byte held back (T.82 BUFFER); -1 for none
    BUFF* last;               // piece before the current one
    BUFF* buffer;             // current (last) piece of the chain
    BUFF* first;              // head of the chain
    bool failed;              // a piece could not be allocated: bytes were lost
};

// Probability estimation table of T.82 (states 0..112).
extern const int16_t lsztab[113];
extern const unsigned char nmpstab[113];
extern const unsigned char nlpstab[113];
extern const unsigned char swtch[113];

// Context of the typical-prediction pseudo-pixel SLNTP (two-line template).
constexpr int kTpbContext = 0x195;

// Allocation of pieces; tests replace it to provoke a failure.
extern void* (*kovrel_jbig_alloc)(size_t size);

void buff_write_stuff(unsigned char byte, KOVREL_ENCODER* enc, bool isStuff);
void buff_write(unsigned char byte, KOVREL_ENCODER* enc);
void buff_output(BUFF* chain, data_out_cb cb, void* ctx);
void buff_free(BUFF* chain);
void outSC(KOVREL_ENCODER* enc, unsigned char byte);

// Starts a stripe (INITENC); false when its first piece cannot be had.
bool INITENC(KOVREL_ENCODER* enc);
void BYTEOUT(KOVREL_ENCODER* enc);
void RENORME(KOVREL_ENCODER* enc);
void CODELPS(KOVREL_ENCODER* enc, int cx);
void CODEMPS(KOVREL_ENCODER* enc, int cx);
void ENCODE(KOVREL_ENCODER* enc, int cx, int pix);
void CLEARBITS(KOVREL_ENCODER* enc);
void FINALWRITES(KOVREL_ENCODER* enc);
void buf_remove_zeros(KOVREL_ENCODER* enc);
void FLUSH(KOVREL_ENCODER* enc);

// Variants with an explicit state index in place of ST[cx].
void CODELPS_8157(KOVREL_ENCODER* enc, int cx, int state);
bool CODEMPS_8157(KOVREL_ENCODER* enc, int cx, int state);
// Codes one pixel by the 8157 rule and returns the next coding record:
// context + 1024 in bits 0-10, the LPS flag in bit 11, the state found in
// ST[cx] at the start in bits 12 and up; 0 for an MPS without renormalising.
uint32_t ENCODE_8157(KOVREL_ENCODER* enc, int cx, int pix, uint32_t previous_enc);
