// The grey copy of an image file, on OpenCV. Kept apart from the other page file
// functions so that programs that only write documents do not load OpenCV.
#include <QFile>

#include <opencv2/imgcodecs.hpp>

#include <string>

#include "Util/ImageFiles.h"
#include "Util/ImageProcessLog.h"

namespace {

std::string nativePath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

}  // namespace

bool ColorBmpToGray(QString srcPath, QString dstPath)
{
    if (!QFile::exists(srcPath))
        return false;
    const cv::Mat grey = cv::imread(nativePath(srcPath), cv::IMREAD_GRAYSCALE);
    if (grey.empty()) {
        IPU_LOG_INFO("cannot read image %s", nativePath(srcPath).c_str());
        return false;
    }
    try {
        return cv::imwrite(nativePath(dstPath), grey);
    } catch (const cv::Exception& e) {
        IPU_LOG_INFO("cannot write image %s: %s", nativePath(dstPath).c_str(), e.what());
        return false;
    }
}
