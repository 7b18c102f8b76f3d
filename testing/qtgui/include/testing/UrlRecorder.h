// What a program asks the desktop to open, as a stand-in xdg-open at its place under $KOVREL_ROOT records it.
#pragma once

#include <QList>
#include <QUrl>

#include <string>

namespace kovrel_testing {

// While it lives, xdg-open of the program table (under $KOVREL_ROOT, which must be set) is a stand-in
// that records the URL it is given. `urls` lists those URLs in order; each look first waits (at most
// 10 s, scaled) until no xdg-open that this process started is still running, so that none is on its way.
class UrlRecorder {
public:
    // The recorded URLs, looked at as a list.
    class Urls {
    public:
        QList<QUrl> list() const;
        int size() const { return list().size(); }
        bool isEmpty() const { return list().isEmpty(); }
        QUrl at(int i) const { return list().at(i); }
        QUrl operator[](int i) const { return at(i); }

    private:
        friend class UrlRecorder;
        std::string m_record;
    };

    // Plants the stand-in (removed again at the end, with its record).
    UrlRecorder();
    ~UrlRecorder();

    Urls urls;

private:
    UrlRecorder(const UrlRecorder&) = delete;
    UrlRecorder& operator=(const UrlRecorder&) = delete;

    std::string m_program;
};

}  // namespace kovrel_testing
