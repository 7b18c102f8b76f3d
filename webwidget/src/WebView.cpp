// The viewer's web view: owns its page and offers back, forward, reload and stop in its context menu.
#include "WebView.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QMenu>
#include <QWebEngineHistory>
#include <QWebEngineProfile>

#include "WebPage.h"

// Gives the view a page of its own and one context menu built from that page's actions, with
// Chinese labels. MainWindow puts the same action objects on its tool bar, so labels and enabled
// states set here show there too.
WebView::WebView(QWidget* parent)
    : QWebEngineView(parent)
    , m_page(new WebPage(QWebEngineProfile::defaultProfile(), this))
    , m_menu(new QMenu(this))
{
    setPage(m_page);
    m_page->action(QWebEnginePage::Back)->setText("后退");
    m_page->action(QWebEnginePage::Forward)->setText("前进");
    m_page->action(QWebEnginePage::Reload)->setText("刷新");
    m_page->action(QWebEnginePage::Stop)->setText("停止");
    m_menu->addAction(m_page->action(QWebEnginePage::Back));
    m_menu->addAction(m_page->action(QWebEnginePage::Forward));
    m_menu->addAction(m_page->action(QWebEnginePage::Reload));
    m_menu->addAction(m_page->action(QWebEnginePage::Stop));
}

void WebView::contextMenuEvent(QContextMenuEvent* event)
{
    // Brought up to date on each opening, because the menu is built once and the history changes
    // with every page visited.
    m_page->action(QWebEnginePage::Back)->setEnabled(history()->canGoBack());
    m_page->action(QWebEnginePage::Forward)->setEnabled(history()->canGoForward());
    // popup returns at once, so page loading goes on while the menu is open.
    m_menu->popup(QCursor::pos());
    event->accept();
}
