// Image-only PDF 1.3 writer: every page one JPEG image, the JPEG data streamed from their files when written. The
// receiver's face of the shared writer (imaging/ImagePdf.h), with its result codes and limits.
#pragma once

#include <cstdio>

#include "imaging/ImagePdf.h"

// Result codes.
constexpr int PDF_OK = 0;
constexpr int PDF_ERR_REFUSED = 1627;   // refused (limits, null document) or out of memory
constexpr int PDF_ERR_CREATE = 5;       // the output file cannot be created
constexpr int PDF_ERR_READ = 30;        // a JPEG file is gone, unreadable or no longer its recorded size
constexpr int PDF_ERR_WRITE = 29;       // writing the output failed

constexpr unsigned long PDF_MAX_PAGES = 1000;
constexpr unsigned long PDF_MAX_OBJECTS = 5003;   // objects 0 .. 5002
constexpr unsigned long PDF_MAX_PATH = 263;       // characters of a JPEG path
constexpr unsigned long PDF_MAX_JPEG = 0x7FFFFFFFul;  // largest JPEG byte count (/Length is written as int)

// Colour space of a page: 0 colour (DeviceRGB), any other value grey (DeviceGray).
typedef int COLORMODE;
constexpr COLORMODE PDF_COLOR = 0;
constexpr COLORMODE PDF_GRAY = 1;

// One document being built: the shared writer (imaging/ImagePdf.h) in the receiver's layout. The counters
// follow it after every call: pages, the next object number, the bytes of output so far and the next image
// resource number; width and height are the values handed to PDF_BeginDocument (not used for output).
struct _ST_PDF {
    unsigned long count = 0;
    unsigned long width = 0;
    unsigned long height = 0;
    unsigned long objNum = 0;
    unsigned long offset = 0;
    unsigned long imageIndex = 0;
    kovrel::imaging::ImagePdf document;

    _ST_PDF();
};

// A new document (header and object 0 set), or null when memory is short.
_ST_PDF* PDF_BeginDocument(unsigned long width, unsigned long height);
// Adds a page showing the JPEG file path (length bytes, width x height pixels)
// at dpi. Refused (document unchanged): null document, 1000 pages already, dpi
// 0, sizes beyond the file's number fields, a path over 263 characters.
int PDF_AddJpeg(_ST_PDF* pdf, unsigned long width, unsigned long height, unsigned long dpi, unsigned long length,
                const char* path, COLORMODE mode);
// Completes catalog, page tree, cross-reference table and trailer; *length = the file size.
int PDF_EndDocument(_ST_PDF* pdf, unsigned long* length);
// Writes the document to an open stream (buffer and length are not used).
// Each JPEG must still have its recorded size; read and write errors are reported.
int PDF_OutDocBufferAndCleanup(_ST_PDF* pdf, unsigned char* buffer, unsigned long* length, FILE* file);
// Writes the document to a new file path and releases it in every case; a
// failed write removes the partial file.
int PDF_ToFile(_ST_PDF* pdf, unsigned long length, const char* path);
// Releases a document and its pages without writing (for a document abandoned after a failure).
void PDF_Free(_ST_PDF* pdf);
