// The uninstaller's frameless window: title bar, the three pages, dragging, and no closing during a run.
#pragma once

#include "widgets/FramelessMainWindow.h"

class UninstallMsgView;
class UninstallProgressView;
class UninstallSuccessView;

namespace Ui {
class MainWindow;
}

// The frame (dragging, title buttons, closing only while no run is going on) is the shared
// widgets/FramelessMainWindow.h.
class MainWindow : public kovrel::widgets::FramelessMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    UninstallMsgView* msgView() const { return m_msgView; }
    UninstallProgressView* progressView() const { return m_progressView; }
    UninstallSuccessView* successView() const { return m_successView; }

protected:
    // The run page's answer: the window cannot close while the package goes.
    bool mayClose() override;

private:
    Ui::MainWindow* ui;
    UninstallMsgView* m_msgView = nullptr;
    UninstallProgressView* m_progressView = nullptr;
    UninstallSuccessView* m_successView = nullptr;
};
