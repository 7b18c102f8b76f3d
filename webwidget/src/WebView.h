// The viewer's web view: owns its page and offers back, forward, reload and stop in its context menu.
#pragma once

#include <QWebEngineView>

class QMenu;
class WebPage;

class WebView : public QWebEngineView {
    Q_OBJECT
public:
    explicit WebView(QWidget* parent = nullptr);

    WebPage* webPage() const { return m_page; }
    QMenu* contextMenu() const { return m_menu; }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    WebPage* m_page;
    QMenu* m_menu;
};
