// The uninstaller's frameless window: title bar, the three pages, dragging, and no closing during a run.
#pragma once

#include <QMainWindow>
#include <QPoint>

class UninstallMsgView;
class UninstallProgressView;
class UninstallSuccessView;

namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    UninstallMsgView* msgView() const { return m_msgView; }
    UninstallProgressView* progressView() const { return m_progressView; }
    UninstallSuccessView* successView() const { return m_successView; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Ui::MainWindow* ui;
    UninstallMsgView* m_msgView = nullptr;
    UninstallProgressView* m_progressView = nullptr;
    UninstallSuccessView* m_successView = nullptr;
    bool m_pressed = false;
    QPoint m_lastPos;
};
