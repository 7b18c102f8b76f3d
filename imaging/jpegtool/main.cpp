// kovrel_jpegtool: converts scanned pages between JPEG, BMP and TIFF for the scan receiver.
//
//   kovrel_jpegtool <working folder> <mode> <input> <output>
//
//   BMP      a BMP from a JPEG, TIFF or other image; a TIFF of several pages
//            gives output_1.bmp, output_2.bmp ... (output itself is not written)
//   JPEG/JPG a JPEG from an image (the first page of a TIFF)
//   TIFF/TIF a TIFF from an image or from a list file (UTF-8, one image path a line)
//   JPEG_BW  the JPEG input turned black and white (input and output may be one file)
//
// Exit status 1 means success, 2 failure, 3 an input refused for going beyond
// the bounds (imaging/PageBounds.h: a page above the largest page a device
// scans or above what its data can expand to, more than 1000 pages, the page
// images of a file's pages together above 8 GiB or above what the data they
// point at can expand to once); damaged JPEG data is a failure. 4: the output
// could not be made for want of room (page images that do not fit the free
// space of the output's folder less what conversions running into it at once
// hold, a write that failed) or of memory, whatever the input is; when its page
// images did not fit, or a page's write found its file system without room for
// it, the standard output says "needed BYTES" with the bytes wanted.
// Run with KOVREL_KEEP_UPLOAD_RESERVE=1 in its environment (as the scan receiver
// runs it), it also keeps the uploads' reserve of that folder's file system free
// (common/FolderRoom.h), for the outputs of every mode. JPEG mode
// reads and checks the first page alone. Outputs are written beside their
// target and renamed into place when complete; multi-page inputs are converted
// one page at a time.
#include <cstdio>
#include <new>
#include <string>

#include "Convert.h"

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <working folder> <BMP|JPEG|JPG|TIFF|TIF|JPEG_BW> <input> <output>\n",
                     argc > 0 ? argv[0] : "kovrel_jpegtool");
        return kFailure;
    }
    Failure error;
    int status = kFailure;
    try {
        status = convert(argv[2], argv[3], argv[4], &error);
    } catch (const std::bad_alloc&) {
        error.lack("out of memory");
        status = kLacking;
    }
    if (status != kSuccess)
        std::fprintf(stderr, "kovrel_jpegtool: %s\n", error.text.empty() ? "conversion failed" : error.text.c_str());
    if (status == kLacking && error.neededBytes > 0)
        std::printf("needed %llu\n", static_cast<unsigned long long>(error.neededBytes));
    return status;
}
