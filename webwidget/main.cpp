// webwidget: opens a device's web page (scheme, host and cookie value from the command line) in a window.
#include <QApplication>
#include <QDebug>
#include <QSslSocket>
#include <QTextCodec>

#include "MainWindow.h"

int main(int argc, char* argv[])
{
    // The web engine shares its GL contexts with the widgets.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    if (!QSslSocket::supportsSsl())
        qDebug() << "This system does not support OpenSSL. SSL websites will not be available.";
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));

    // Missing arguments are empty texts.
    auto argument = [argc, argv](int i) { return i < argc ? QString::fromUtf8(argv[i]) : QString(); };
    MainWindow window;
    window.setUrlAndCookie(argument(1), argument(2), argument(3));
    window.show();
    return app.exec();
}
