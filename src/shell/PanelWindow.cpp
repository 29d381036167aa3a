#include "PanelWindow.h"

#include "PanelPlacement.h"
#include "TarnAppModel.h"
#include "TarnPalette.h"
#include "UiModule.h"
#include "WireGuardController.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>
#include <QTimer>
#include <QVariantMap>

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

} // namespace

PanelWindow::PanelWindow(TarnAppModel &model, Style style)
    : m_style(style)
{
    UiModule::prepare(*engine());
    QObject::connect(engine(), &QQmlEngine::quit, qApp, &QCoreApplication::quit);
    setColor(TarnPalette::roomDeep());
    setTitle(QStringLiteral("TARN"));
    if (style == Style::Popup)
        setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setResizeMode(QQuickView::SizeRootObjectToView);
    setInitialProperties({
        { QStringLiteral("model"), QVariant::fromValue<QObject *>(&model) },
        { QStringLiteral("wg"), QVariant::fromValue<QObject *>(model.wireGuard()) },
    });
    setSource(QUrl(QStringLiteral("qrc:/qt/qml/Tarn/Ui/MenuBarView.qml")));
    if (QQuickItem *root = rootObject()) {
        connect(root, &QQuickItem::implicitHeightChanged, this, &PanelWindow::fitToContent);
        connect(root, &QQuickItem::implicitWidthChanged, this, &PanelWindow::fitToContent);
        // Escape with nothing open inside the panel closes the popup; the
        // fallback window stays, as it is the app's only surface.
        if (style == Style::Popup)
            connect(root, SIGNAL(closeRequested()), this, SLOT(hide()));
    }
    fitToContent();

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

PanelWindow::~PanelWindow() = default;

void PanelWindow::fitToContent()
{
    const QQuickItem *root = rootObject();
    if (!root)
        return;
    const QSize size(qCeil(root->implicitWidth()), qCeil(root->implicitHeight()));
    setMinimumSize(size);
    setMaximumSize(size);
    resize(size);
    if (isVisible() && m_style == Style::Popup)
        place();
}

void PanelWindow::place()
{
    QScreen *target = nullptr;
    if (m_iconGeometry.isValid())
        target = QGuiApplication::screenAt(m_iconGeometry.center());
    if (!target)
        target = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!target)
        return;
    setPosition(PanelPlacement::place(m_iconGeometry, size(), target->availableGeometry()));
}

void PanelWindow::showNextTo(const QRect &iconGeometry)
{
    m_iconGeometry = iconGeometry;
    if (m_style == Style::Popup)
        place();
    show();
    raise();
    requestActivate();
    if (QQuickItem *root = rootObject())
        QMetaObject::invokeMethod(root, "focusFirstControl");
}

void PanelWindow::toggleNextTo(const QRect &iconGeometry)
{
    if (isVisible()) {
        hide();
        return;
    }
    if (QDateTime::currentMSecsSinceEpoch() - m_lastAutoHide < sameClickMs)
        return;
    showNextTo(iconGeometry);
}

void PanelWindow::present()
{
    showNextTo(m_iconGeometry);
}
