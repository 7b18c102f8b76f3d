// Grey templates of the label block on the emblem side of an identity card.
#pragma once

// Each template is an 8-bit grey image of the label block of an upright
// card, stored row by row without gaps.
struct IdCardTemplate {
    int rows;
    int cols;
    const unsigned char* bytes;
};

extern const IdCardTemplate gray_75;   // 75 dpi, 33 x 36
extern const IdCardTemplate gray_150;  // 150 and 200 dpi, 70 x 75
extern const IdCardTemplate gray_300;  // 300 dpi, 133 x 143
extern const IdCardTemplate gray_600;  // 600 dpi, 266 x 286

// The template of a resolution; null for other resolutions.
const IdCardTemplate* idCardTemplateFor(int dpi);
