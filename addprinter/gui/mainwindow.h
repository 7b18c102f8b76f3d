// The installer's frameless window with the add page and the completion page.
#pragma once

#include <memory>

#include "widgets/FramelessMainWindow.h"

class AddComplete;
class AddPrinters;
class QLabel;
class QPushButton;
class QStackedWidget;
class usb_search;

// Registers the window's embedded pictures and both catalogues (they live in a static library), and the
// widget library's pictures.
void initInstallerResources();

// The frame (dragging, title buttons, closing only while no page is busy) is the shared
// widgets/FramelessMainWindow.h.
class MainWindow : public kovrel::widgets::FramelessMainWindow {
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
    // Logs "getIsCloseWindow():" with the add page's answer.
    bool mayClose() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    AddPrinters* m_add = nullptr;
    AddComplete* m_complete = nullptr;
    std::shared_ptr<usb_search> m_usb;
    QStackedWidget* m_stack = nullptr;
    QPushButton* m_close = nullptr;
    QPushButton* m_minimise = nullptr;
    QLabel* m_title = nullptr;
};
