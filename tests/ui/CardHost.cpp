/*
 * Compiles a small QML host from text, shows it in its own window and lets a test find items, read
 * drawn pixels, click and type. Both constructors end in create(), which leaves the root null and
 * fills the error text when the QML does not load, so a test checks isReady() before it uses an
 * item. Lookups walk the visual tree from the root. Clicks and pixel reads draw the window first,
 * because positions are settled only once the layout has run.
 */
#include "CardHost.h"

#include "TarnAppModel.h"
#include "TestSupport.h"
#include "UiModule.h"
#include "WireGuardController.h"

#include <QDir>
#include <QQmlComponent>
#include <QQuickItem>
#include <QTest>

#include <cmath>
#include <cstdlib>

namespace {

// The card's type name replaces %1, so the text must hold no other percent sign followed by a
// digit. The 24 added to the height are the 12 above and the 12 below the card, which itself is
// 360 - 24 = 336 wide. The aliases let a test read the kept state from the root.
constexpr auto hostSource = R"(
import QtQuick
import Tarn.Ui

Rectangle {
    id: panel
    required property TarnAppModel model
    required property WireGuardController wg
    property alias tokenInput: kept.tokenInput
    property alias showDevicesList: kept.showDevicesList

    PanelViewState {
        id: kept
    }

    width: 360
    height: card.implicitHeight + 24
    color: TarnPalette.roomDeep

    %1 {
        id: card
        objectName: "card"
        x: 12
        y: 12
        width: panel.width - 24
        model: panel.model
        wg: panel.wg
        panel: kept
    }
}
)";

// Takes model and wg straight from the initial properties, so unlike the card host it forwards
// nothing.
constexpr auto panelSource = R"(
import QtQuick
import Tarn.Ui

TrayPanelView {
    width: 360
    height: implicitHeight
}
)";

// Searches depth first and gives the first match; a child is tested before its own descendants,
// and the starting item is not tested at all. It follows visual children and not QObject children,
// so delegates made by a Repeater are found as well.
QQuickItem *findItem(QQuickItem *under, const QString &objectName)
{
    if (!under)
        return nullptr;
    for (QQuickItem *child : under->childItems()) {
        if (child->objectName() == objectName)
            return child;
        if (QQuickItem *found = findItem(child, objectName))
            return found;
    }
    return nullptr;
}

} // namespace

CardHost::CardHost(const QString &cardType, TarnAppModel *model, WireGuardController *wg)
{
    create(QString::fromLatin1(hostSource).arg(cardType), cardType, model, wg);
}

CardHost::CardHost(WholePanel, TarnAppModel *model, WireGuardController *wg)
{
    create(QString::fromLatin1(panelSource), QStringLiteral("TrayPanelView"), model, wg);
}

std::unique_ptr<CardHost> CardHost::panel(TarnAppModel *model, WireGuardController *wg)
{
    // The constructor with the tag is private, so std::make_unique could not call it.
    return std::unique_ptr<CardHost>(new CardHost(WholePanel {}, model, wg));
}

void CardHost::create(const QString &source, const QString &name, TarnAppModel *model, WireGuardController *wg)
{
    UiModule::prepare(m_engine);
    QQmlComponent component(&m_engine);
    // No file is written under this name. The URL gives the text a base to resolve against and a
    // name that shows which card an error message is about.
    component.setData(source.toUtf8(),
                      QUrl::fromLocalFile(QDir::temp().filePath(QStringLiteral("CardHost_%1.qml").arg(name))));
    if (!component.isReady()) {
        m_errors = component.errorString();
        return;
    }
    // Required properties must have their values while the object is made; set afterwards, they
    // would make the creation fail.
    QVariantMap properties;
    properties.insert(QStringLiteral("model"), QVariant::fromValue(static_cast<QObject *>(model)));
    properties.insert(QStringLiteral("wg"), QVariant::fromValue(static_cast<QObject *>(wg)));
    QObject *object = component.createWithInitialProperties(properties);
    if (!object) {
        m_errors = component.errorString();
        return;
    }
    m_root = qobject_cast<QQuickItem *>(object);
    // This sets the visual parent only. The object gets no owner from it, so the destructor
    // deletes the root.
    m_root->setParentItem(m_window.contentItem());
    m_window.setColor(Qt::black);
    m_window.resize(360, qMax(1, int(m_root->height())));
    m_window.show();
    if (!QTest::qWaitForWindowExposed(&m_window))
        m_errors = QStringLiteral("window not exposed");
}

CardHost::~CardHost()
{
    // Runs before the members are destroyed, so the items go while their window and engine still
    // exist.
    delete m_root;
}

QQuickItem *CardHost::card() const
{
    return findItem(m_root, QStringLiteral("card"));
}

QQuickItem *CardHost::item(const QString &objectName) const
{
    return findItem(m_root, objectName);
}

bool CardHost::isShown(const QString &objectName) const
{
    QQuickItem *found = item(objectName);
    // isVisible() also takes the ancestors into account. The height test rules out an item that is
    // visible but collapsed to nothing, such as a closed drawer.
    return found && found->isVisible() && found->height() > 0;
}

QImage CardHost::grab()
{
    // A first pass lays out the column; the second draws it at its size.
    m_window.grabWindow();
    // Rounded up so that the last partly covered row is kept: a height of 200.3 gives a window of
    // 201. At least 1, so the window is never empty.
    m_window.resize(360, qMax(1, int(std::ceil(m_root->height()))));
    m_lastGrab = m_window.grabWindow();
    return m_lastGrab;
}

QColor CardHost::pixel(QQuickItem *item, QPointF local)
{
    grab();
    const QPointF scene = item->mapToScene(local);
    // The picture is in device pixels and the item in logical ones: at a ratio of 2 the scene
    // point (10, 20) is read at (20, 40).
    const qreal ratio = m_lastGrab.devicePixelRatio();
    return m_lastGrab.pixelColor(QPoint(int(scene.x() * ratio), int(scene.y() * ratio)));
}

QColor CardHost::pixel(const QString &objectName, QPointF local)
{
    return pixel(item(objectName), local);
}

void CardHost::save(const QString &name)
{
    const QString folder = testsupport::buildDirectory() + QStringLiteral("/renders");
    QDir().mkpath(folder);
    grab().save(folder + QStringLiteral("/cards-%1.png").arg(name));
}

void CardHost::click(QQuickItem *item)
{
    clickAt(item, QPointF(item->width() / 2, item->height() / 2));
}

void CardHost::click(const QString &objectName)
{
    click(item(objectName));
}

// Climbs the visual parents to the item named cardScroller. With none above the item, as for a
// card hosted alone, there is nothing to scroll and it returns.
void CardHost::reveal(QQuickItem *item)
{
    QQuickItem *scroller = item->parentItem();
    while (scroller && scroller->objectName() != QLatin1String("cardScroller"))
        scroller = scroller->parentItem();
    if (!scroller)
        return;
    grab();
    QQuickItem *content = scroller->property("contentItem").value<QQuickItem *>();
    const qreal top = item->mapToItem(content, QPointF(0, 0)).y();
    const qreal bottom = top + item->height();
    const qreal contentY = scroller->property("contentY").toReal();
    if (top >= contentY && bottom <= contentY + scroller->height())
        return;
    const qreal maximum = qMax(0.0, scroller->property("contentHeight").toReal() - scroller->height());
    // Puts the item's lower edge 12 above the bottom of the view, within the scroll range. With a
    // view of 600 and content of 900, a bottom of 740 scrolls to 152; a bottom of 90 gives -498,
    // held at 0.
    scroller->setProperty("contentY", qBound(0.0, bottom - scroller->height() + 12, maximum));
}

void CardHost::clickAt(QQuickItem *item, QPointF local)
{
    reveal(item);
    // Scrolling has moved the item, so the layout is brought up to date before its scene position
    // is taken.
    grab();
    QTest::mouseClick(&m_window, Qt::LeftButton, Qt::NoModifier, item->mapToScene(local).toPoint());
}

void CardHost::typeInto(const QString &objectName, const QString &text)
{
    QQuickItem *field = item(objectName);
    click(field);
    field->forceActiveFocus();
    typeText(text);
}

void CardHost::typeText(const QString &text)
{
    // Characters outside Latin-1 turn into 0 here, so the text has to stay within what the header
    // allows.
    for (const QChar character : text)
        QTest::keyClick(&m_window, character.toLatin1());
}

bool colourNear(const QColor &actual, const QColor &expected, int tolerance)
{
    // Alpha is left out. A difference of exactly the tolerance still passes.
    return std::abs(actual.red() - expected.red()) <= tolerance
        && std::abs(actual.green() - expected.green()) <= tolerance
        && std::abs(actual.blue() - expected.blue()) <= tolerance;
}

QColor blended(const QColor &colour, qreal opacity, const QColor &background)
{
    // Worked for one channel: 20 at opacity 0.55 over 240 is 11 + 108 = 119. The result is opaque.
    auto mix = [opacity](int top, int bottom) { return int(std::lround(top * opacity + bottom * (1 - opacity))); };
    return QColor(mix(colour.red(), background.red()), mix(colour.green(), background.green()),
                  mix(colour.blue(), background.blue()));
}
