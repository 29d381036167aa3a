#include "PanelWindow.h"

#include "PanelPlacement.h"
#include "TarnAppModel.h"
#include "TarnPalette.h"
#include "UiModule.h"
#include "WireGuardController.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>
#include <QTimer>
#include <QVariantMap>
#include <QtGui/qguiapplication_platform.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <xcb/xcb.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// Loading the panel's QML leaves freed heap behind that glibc keeps mapped;
// hand it back before the app settles into the tray for hours.
void releaseStartupMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

// A click on the tray icon first takes the focus from the open popup; the
// activation that follows within this time belongs to the same click.
constexpr qint64 sameClickMs = 300;

xcb_atom_t internAtom(xcb_connection_t *connection, std::string_view name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.data()), nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

xcb_connection_t *x11Connection()
{
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// Sends an X window manager a request about the window, as a pager does.
void askWindowManager(xcb_connection_t *connection, WId window, xcb_atom_t message, const std::array<uint32_t, 5> &data)
{
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen)
        return;
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window);
    event.type = message;
    std::copy(data.begin(), data.end(), std::begin(event.data.data32));
    xcb_send_event(connection, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&event));
    xcb_flush(connection);
}

// Layouts work out their size when they are polished, and nothing in a
// hidden window is: polished first, the panel opens at its final size
// instead of growing in front of the user once it is on screen.
void settleLayouts(QQuickItem *item)
{
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children)
        settleLayouts(child);
    item->ensurePolished();
}

constexpr uint32_t fromPager = 2;

// Focuses the window. Qt's own request carries the time of the last X event
// it saw; an open that came over D-Bus has none newer than the user's last
// click elsewhere, and a window manager that guards against focus stealing
// then leaves the focus where it was, so typing and Escape go nowhere.
void activateOnX11(WId window)
{
    if (xcb_connection_t *connection = x11Connection())
        askWindowManager(connection, window, internAtom(connection, "_NET_ACTIVE_WINDOW"),
                         { fromPager, XCB_CURRENT_TIME, 0, 0, 0 });
}

// The panel belongs to the tray icon: without this, taskbars and Alt+Tab
// list it as a window of its own, with a generic icon.
void keepOutOfTaskbarOnX11(WId window)
{
    xcb_connection_t *connection = x11Connection();
    if (!connection)
        return;
    constexpr uint32_t add = 1;
    askWindowManager(connection, window, internAtom(connection, "_NET_WM_STATE"),
                     { add, internAtom(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
                       internAtom(connection, "_NET_WM_STATE_SKIP_PAGER"), fromPager, 0 });
}

} // namespace

PanelWindow::PanelWindow(TarnAppModel &model, Style style)
    : m_style(style)
{
    UiModule::prepare(*engine());
    QObject::connect(engine(), &QQmlEngine::quit, qApp, &QCoreApplication::quit);
    setColor(TarnPalette::roomDeep());
    setTitle(QStringLiteral("TARN"));
    setIcon(QIcon::fromTheme(QGuiApplication::desktopFileName()));
    // The fallback window wears the panel's own surface, not a title bar.
    if (style == Style::Popup)
        setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    else
        setFlags(Qt::Window | Qt::FramelessWindowHint);
    setResizeMode(QQuickView::SizeRootObjectToView);
    setInitialProperties({
        { QStringLiteral("model"), QVariant::fromValue<QObject *>(&model) },
        { QStringLiteral("wg"), QVariant::fromValue<QObject *>(model.wireGuard()) },
    });
    setSource(QUrl(QStringLiteral("qrc:/qt/qml/Tarn/Ui/TrayPanelView.qml")));
    if (QQuickItem *root = rootObject()) {
        connect(root, &QQuickItem::implicitHeightChanged, this, &PanelWindow::fitToContent);
        connect(root, &QQuickItem::implicitWidthChanged, this, &PanelWindow::fitToContent);
        // Escape with nothing open inside the panel closes the popup; the
        // fallback window stays, as it is the app's only surface.
        if (style == Style::Popup)
            connect(root, SIGNAL(closeRequested()), this, SLOT(hide()));
    }
    fitToContent();
    connect(this, &QWindow::visibleChanged, this, [this](bool visible) {
        if (visible)
            repaintWhole();
        else if (m_style == Style::Popup)
            QMetaObject::invokeMethod(this, &PanelWindow::releaseNativeWindow, Qt::QueuedConnection);
    });

    if (style == Style::Popup) {
        // Built, not drawn: a drawing made while hidden kept about 2 MB
        // alive for the whole stay in the tray and did not open it sooner.
        QTimer::singleShot(0, this, [] { releaseStartupMemory(); });
        connect(this, &QWindow::activeChanged, this, [this] {
            if (!isActive() && isVisible()) {
                m_lastAutoHide = QDateTime::currentMSecsSinceEpoch();
                hide();
            }
        });
    }
}

PanelWindow::~PanelWindow()
{
    // QWindow hides the window as it tears down, after this class is gone:
    // none of the handlers above may run then.
    disconnect(this, nullptr, this, nullptr);
}

void PanelWindow::fitToContent()
{
    const QQuickItem *root = rootObject();
    if (!root)
        return;
    const QSize size(qCeil(root->implicitWidth()), qCeil(root->implicitHeight()));
    setMinimumSize(size);
    setMaximumSize(size);
    resize(size);
    if (isVisible())
        place();
}

void PanelWindow::place()
{
    const bool iconKnown = m_iconGeometry.isValid() && !m_iconGeometry.isEmpty();
    if (!iconKnown && m_click) {
        if (QScreen *clicked = QGuiApplication::screenAt(*m_click)) {
            if (const auto click = PanelPlacement::trayClick(*m_click, clicked->geometry())) {
                setPosition(
                    PanelPlacement::placeAtClick(*click, size(), clicked->geometry(), clicked->availableGeometry()));
                return;
            }
        }
    }
    QScreen *target = nullptr;
    if (iconKnown)
        target = QGuiApplication::screenAt(m_iconGeometry.center());
    if (!target)
        target = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!target)
        return;
    setPosition(PanelPlacement::place(iconKnown ? m_iconGeometry : QRect(), size(), target->availableGeometry()));
}

void PanelWindow::repaintWhole()
{
    // The software renderer redraws only what changed since its last frame,
    // into a window the desktop may have emptied while it was hidden: the
    // panel came back with parts of an older layout (cards over the footer)
    // and black holes. A change of the root's opacity, too small to see,
    // marks every item changed for one frame.
    QQuickItem *content = contentItem();
    content->setOpacity(0.999);
    connect(
        this, &QQuickWindow::frameSwapped, content, [content] { content->setOpacity(1.0); }, Qt::SingleShotConnection);
}

void PanelWindow::releaseNativeWindow()
{
    // X tells of the focus leaving a closed popup only a moment later, and
    // until then Qt still counts the hidden window as the active one. When
    // the next open came first, that late news read as the user leaving the
    // popup just opened: it closed again at once, while the desktop, which
    // had not yet seen it opened, kept it on screen and never drawn. A
    // window without its native window is active no longer; its drawing
    // is freed as well.
    if (!isVisible())
        destroy();
}

void PanelWindow::takeFocus()
{
    raise();
    requestActivate();
    if (m_style == Style::Popup)
        keepOutOfTaskbarOnX11(winId());
    activateOnX11(winId());
    if (QQuickItem *root = rootObject())
        QMetaObject::invokeMethod(root, "focusFirstControl");
}

void PanelWindow::showNextTo(const QRect &iconGeometry, std::optional<QPoint> click)
{
    m_iconGeometry = iconGeometry;
    m_click = click;
    if (!isVisible())
        settleLayouts(contentItem());
    place();
    show();
    takeFocus();
}

void PanelWindow::toggleNextTo(const QRect &iconGeometry, std::optional<QPoint> click)
{
    if (isVisible()) {
        hide();
        return;
    }
    if (QDateTime::currentMSecsSinceEpoch() - m_lastAutoHide < sameClickMs)
        return;
    showNextTo(iconGeometry, click);
}

void PanelWindow::present()
{
    showNextTo(m_iconGeometry, m_click);
}
