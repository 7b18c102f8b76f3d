// Deskew: measures the tilt of a page's lines with a Hough transform and turns it straight.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "ImgAlgoCommon.h"

enum {
    DESKEW_ERR_NOLINE = -1,     // no Hough line, also with the smaller kernel
    DESKEW_ERR_TOOLARGE = -2,   // the measured angle stayed outside +-20 degrees
};

// Largest tilt that is corrected, in degrees.
constexpr double kDeskewMaxAngle = 20.0;

// Straightens a grey or colour page into out (same size and stride; padding
// not written). On 0 *angle holds the applied angle as (int)(angle + 0.5).
// Returns 0, -1, -2, -4, -5, -6 or -7; on failure out and angle are untouched.
int scanDeskew(unsigned char* data, IMG_INFO* info, unsigned char* out, int* angle);

int DeskewProcess(cv::Mat page, cv::Mat& rotated, double& angle, int channels);
// Dominant line angle of an edge image (binarised and eroded in place);
// -1.0 when the transform finds no line.
double HoughAngle(cv::Mat& edges, int kernelSize);
double hough_mainline(std::vector<cv::Vec2f> lines);
double p2degree(double x);
double degreeTrans(double r);
// Turns the page about its centre; corners leave the page, uncovered areas are white.
void rotateImg(cv::Mat page, cv::Mat& rotated, double angle);
