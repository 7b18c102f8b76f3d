// ID card scan: finds an identity card on a page, straightens it, cuts it out and turns it upright.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

struct IMG_INFO_IDCARDSCAN {
    uint32_t inputDataHeight;    // in
    uint32_t inputDataWidth;     // in
    uint8_t inputDataChannels;   // in: 1 grey, 3 colour
    uint32_t inputDataLineByte;  // in
    uint32_t inputDataByteSize;  // in
    uint32_t inputDataDPI;       // in: 75, 150, 200, 300 or 600
    uint32_t outputImgHeight;    // out: rows of the result
    uint32_t outputImgWidth;     // out: columns of the result
    uint8_t IDCard;              // out: 1 card found and oriented, 0 default area copied
    uint8_t thre;                // in: darkness threshold of the card search
};

enum {
    IDCARD_ERR_DPI = -3,         // resolution not supported
    IDCARD_ERR_PAGE_SMALL = -8,  // the page is smaller than the default output area
};

// Bytes that the output buffer of IDCardscanDeskew must hold: 80 mm by
// 110 mm of pixels at dpi. Every result (a card of plausible size or the
// default area) fits in it.
uint64_t idCardOutputCapacity(uint32_t dpi, uint32_t channels);

// Finds the card on the page and writes it, packed and 4-column aligned, to
// out (idCardOutputCapacity bytes); sets the output size and IDCard. When no
// card of plausible size is found the page's top-left default area (85.6 x
// 54 mm) is copied instead and IDCard is 0. Returns 0, -3, -4, -5, -6, -7
// or -8 (page smaller than the default area).
int IDCardscanDeskew(unsigned char* data, unsigned char* out, IMG_INFO_IDCARDSCAN* info);

void copyDataToMat(unsigned char* data, cv::Mat& image, IMG_INFO_IDCARDSCAN* info);
int Getcorner(cv::Mat image, cv::RotatedRect& rotated, cv::Rect& upright, int thre);
int getIDArea(cv::Mat page, cv::Mat cut, cv::Mat& area, int dpi, int thre);
int cropIDImg(cv::Mat area, cv::Mat& card, int dpi, int thre);
void rotateArbitrarilyAngle(cv::Mat& image, cv::Mat& rotated, float angle);
bool idCardJudge(cv::Mat& card, int dpi);
int getTemplateImg(int dpi, cv::Mat& templ);
int arrayToMat(int rows, int cols, int channels, const unsigned char* bytes, cv::Mat& image);
int judgePositiveOrNegative(cv::Mat card, int& found, cv::Point& location, int dpi);
void nationalEmblemProcess(cv::Mat& card, cv::Point location);
int personalInformationProcess(cv::Mat& card);
void alignmentOfWidth(cv::Mat& card);
void defaultOutput(int dpi, IMG_INFO_IDCARDSCAN*& info);
void copyDataToDst(unsigned char* out, cv::Mat card, IMG_INFO_IDCARDSCAN*& info);
