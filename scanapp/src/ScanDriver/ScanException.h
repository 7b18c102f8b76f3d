// ScanException: a failure that carries a scan status, thrown by page post-processing and page edits.
#pragma once

#include <stdexcept>

#include "Common/ScanTypes.h"

// Its text is the status's message from the UI text tables (empty for a
// status without one); the page consumer aborts the running scan with status.
class ScanException : public std::runtime_error {
public:
    explicit ScanException(kovrel::ScanStatus status);

    kovrel::ScanStatus status;
};
