// The installer's frameless window with the add page and the completion page.
#pragma once

#include <QMainWindow>
#include <QPoint>

#include <memory>

class AddComplete;
class AddPrinters;
class QLabel;
class QPushButton;
class QStackedWidget;
class usb_search;

// Registers the window's embedded pictures and both catalogues (they live in a static library), and the
// widget library's pictures.
void initInstallerResources();

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    void startMonitorDevice();
    AddPrinters* addPage() const { return m_add; }
    AddComplete* completePage() const { return m_complete; }
    QStackedWidget* stack() const { return m_stack; }
    QPushButton* closeButton() const { return m_close; }
    QPushButton* minimiseButton() const { return m_minimise; }
    QLabel* titleLabel() const { return m_title; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    AddPrinters* m_add = nullptr;
    AddComplete* m_complete = nullptr;
    std::shared_ptr<usb_search> m_usb;
    QPoint m_last;
    bool m_pressed = false;
    QStackedWidget* m_stack = nullptr;
    QPushButton* m_close = nullptr;
    QPushButton* m_minimise = nullptr;
    QLabel* m_title = nullptr;
};
