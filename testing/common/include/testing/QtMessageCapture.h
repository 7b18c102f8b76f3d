// Capturing every Qt message (qDebug, qInfo, qWarning ...) of the process during a test.
//
// Takes: nothing; while at least one capture lives, Qt's message handler is replaced (captures
// may overlap; the first installs the handler, the last gives the previous one back).
// Gives: the messages as lines (see testing/LogCapture.h for the questions), each message with its
// runs of blanks folded into one and its ends trimmed, characters beyond ASCII as '?', so tests
// can match log texts with plain strings. Thread-safe: messages from any thread are kept in order.
#pragma once

#include "testing/LogCapture.h"

namespace kovrel_testing {

class QtMessageCapture : public CapturedLines {
public:
    QtMessageCapture();
    ~QtMessageCapture() override;
    QtMessageCapture(const QtMessageCapture&) = delete;
    QtMessageCapture& operator=(const QtMessageCapture&) = delete;

    std::string text() const override;
    std::vector<std::string> lines() const override;
    // Forgets the messages so far (of every live capture: they share one list).
    void clear();
};

}  // namespace kovrel_testing
