/*
 * Tests the look and behaviour of the Tarn.Ui controls, mostly by running small QML snippets in a
 * real window. Scene builds a snippet and shows it; a test then grabs pixels, sends mouse or key
 * events, or reads properties and signals from items found by object name. Corner paths, the
 * spring curve and the status pill's look are checked directly in C++, without a window. Tests
 * with a matching data slot run once per row. The codec test depends on running before other tests
 * save images, because loaded libraries are state shared by the whole process.
 */
#include "ContinuousCorners.h"
#include "MotionSettings.h"
#include "ReducedMotionDesktop.h"
#include "RenderCheck.h"
#include "StatusPillLook.h"
#include "SymbolIcon.h"
#include "TactileSpring.h"
#include "TarnPalette.h"
#include "UiModule.h"

#include <QAccessible>
#include <QFile>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

using rendercheck::describe;
using rendercheck::near;
using rendercheck::pixelAt;

namespace {

// Shows one QML snippet that imports Tarn.Ui in an offscreen window.
class Scene
{
public:
    // Failure is reported through a null root(), whether the QML didn't load, its root isn't an
    // item or the window was never exposed. Callers must therefore check root() before using
    // find() or the window.
    explicit Scene(const QByteArray &qml, bool reduceMotion = false)
    {
        // The engine is prepared before the component is compiled, since the snippet imports
        // Tarn.Ui.
        UiModule::prepare(m_engine);
        QQmlComponent component(&m_engine);
        component.setData("import QtQuick\nimport Tarn.Ui\n" + qml, QUrl(QStringLiteral("qrc:/scene.qml")));
        {
            // The motion singleton reads the desktop when the scene first uses it.
            std::optional<ReducedMotionDesktop> desktop;
            if (reduceMotion)
                desktop.emplace();
            m_root.reset(qobject_cast<QQuickItem *>(component.create()));
        }
        if (!m_root) {
            qWarning() << component.errors();
            return;
        }
        // The window takes its size from the root item, so a snippet's root needs a width and
        // height, given or implicit.
        m_window.resize(int(m_root->width()), int(m_root->height()));
        m_window.setColor(Qt::transparent);
        m_root->setParentItem(m_window.contentItem());
        m_window.show();
        if (!QTest::qWaitForWindowExposed(&m_window))
            m_root.reset();
    }

    QQuickItem *root() const { return m_root.get(); }
    QQuickWindow &window() { return m_window; }
    QImage grab() { return m_window.grabWindow(); }
    MotionSettings *motion()
    {
        return m_engine.singletonInstance<MotionSettings *>(qmlTypeId("Tarn.Ui", 1, 0, "Motion"));
    }
    // Looks the item up by objectName among the root's descendants, not the root itself, and gives
    // null if there is no match of type T.
    template<typename T = QQuickItem> T *find(const QString &name) const { return m_root->findChild<T *>(name); }

private:
    // Members are destroyed in reverse order: the root item goes first, then the window that shows
    // it, and last the engine it was created with. Keep this order when adding members.
    QQmlEngine m_engine;
    QQuickWindow m_window;
    std::unique_ptr<QQuickItem> m_root;
};

} // namespace

// Qt Test runs the private slots in the order they are declared, so moving a declaration changes
// when that test runs. A slot ending in _data fills the table for the slot of the same name.
class VisualLanguageTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // First: the other tests save renders, and saving loads the codecs.
    void symbolsDrawWithoutImageCodecs();
    void paletteIsExactSrgb_data();
    void paletteIsExactSrgb();
    void surfaceBorderStaysInsideTheEdge();
    void continuousCornersBendLaterThanArcs();
    void symbolsExistAndTakeTheirColour_data();
    void symbolsExistAndTakeTheirColour();
    void springSettlesQuicklyWithLittleOvershoot();
    void pressShrinksAndFadesOnASpring();
    void pressWithReduceMotionOnlyFadesAtOnce();
    void whatClicksAControl_data();
    void whatClicksAControl();
    void aCheckableControlFlipsBeforeItSignals();
    void aScreenReaderMeetsEveryControl_data();
    void aScreenReaderMeetsEveryControl();
    void onlyTheKeyboardShowsTheFocusRing();
    void contentSitsInsideThePadding();
    void statusPillLooks_data();
    void statusPillLooks();
    void longBannerMessageWraps();
};

namespace {

bool imageCodecLoaded()
{
    // Linux lists the files mapped into the process here. Qt keeps its image format plugins in a
    // folder named imageformats, so a loaded one shows up by its path. If the list can't be
    // opened, the answer is false.
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/imageformats/");
}

} // namespace

// A symbol is shown as an image, never recorded into a drawing, which would
// encode it as PNG at every change and decode it at every frame.
void VisualLanguageTest::symbolsDrawWithoutImageCodecs()
{
    // Without this check first, a codec loaded earlier would make the final check fail for a
    // reason that has nothing to do with symbols.
    QVERIFY2(!imageCodecLoaded(), "an image codec was loaded before any symbol was drawn");
    Scene scene("Row { SymbolIcon { name: 'power'; size: Type.hero; color: TarnPalette.warn }"
                " SymbolIcon { name: 'xmark'; size: Type.hero; color: TarnPalette.ink } }");
    QVERIFY(scene.root());
    // Grabbing forces the symbols to be rendered, so the check below covers drawing and not just
    // creating the items.
    const QImage image = scene.grab();
    QVERIFY(!image.isNull());
    QVERIFY(!imageCodecLoaded());
}

void VisualLanguageTest::paletteIsExactSrgb_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QColor>("expected");
    // The design's hex values, written independently of the palette's code.
    const QList<std::pair<const char *, const char *>> table = {
        { "roomDeep", "#18181B" },   { "ground", "#1F1F22" },         { "panel", "#27272A" },
        { "panelAlt", "#333338" },   { "hairlineStrong", "#3F3F46" }, { "ink", "#FAFAFA" },
        { "inkLight", "#F4F4F5" },   { "inkMid", "#E4E4E7" },         { "inkSecondary", "#D4D4D8" },
        { "inkMuted", "#A1A1AA" },   { "positive", "#10B981" },       { "positiveWash", "#022C22" },
        { "negative", "#F87171" },   { "warn", "#FBBF24" },           { "accent", "#D75B5B" },
        { "accentDeep", "#C64F4F" },
    };
    for (const auto &[name, hex] : table)
        QTest::newRow(name) << QString::fromLatin1(name) << QColor(QString::fromLatin1(hex));
}

void VisualLanguageTest::paletteIsExactSrgb()
{
    QFETCH(QString, name);
    QFETCH(QColor, expected);
    const auto &all = TarnPalette::all();
    const auto found = std::find_if(all.begin(), all.end(), [&](const auto &entry) { return entry.name == name; });
    QVERIFY(found != all.end());
    QCOMPARE(found->colour, expected);
    // The expected colours are opaque, as six-digit hex values carry no alpha.
    QCOMPARE(found->colour.alpha(), 255);

    // QML reads the same constants, and a rendered swatch gives the exact channels.
    Scene scene(QStringLiteral("Rectangle { width: 4; height: 4; color: TarnPalette.%1 }").arg(name).toUtf8());
    QVERIFY(scene.root());
    const QColor rendered = pixelAt(scene.grab(), QPointF(2, 2));
    // The tolerance is zero, so a colour that is off by one step in a channel fails. The sample is
    // taken in the middle of the 4 by 4 swatch, away from its edges.
    QVERIFY2(near(rendered, expected, 0), qPrintable(describe(rendered)));
}

void VisualLanguageTest::surfaceBorderStaysInsideTheEdge()
{
    // The control covers y 6 to 34. Samples at 6.5 and 33.5 hit the centres of its first and last
    // pixel rows, and 5.5 and 34.5 hit the rows just outside. x 60 is the middle of the width, far
    // from the rounded corners.
    Scene scene("Rectangle { width: 120; height: 40; color: TarnPalette.roomDeep\n"
                "  Surface { objectName: 'control'; x: 10; y: 6; width: 100; height: 28; radius: 7;"
                "            fillColor: TarnPalette.panel } }");
    QVERIFY(scene.root());
    const QImage image = scene.grab();
    rendercheck::save(image, QStringLiteral("surface-28"));
    auto *control = scene.find(QStringLiteral("control"));
    QCOMPARE(control->height(), 28.0);
    // Top and bottom rows of the control are the border; the rows outside are the background.
    QVERIFY2(near(pixelAt(image, { 60, 6.5 }), TarnPalette::hairlineStrong()),
             qPrintable(describe(pixelAt(image, { 60, 6.5 }))));
    QVERIFY(near(pixelAt(image, { 60, 33.5 }), TarnPalette::hairlineStrong()));
    QVERIFY(near(pixelAt(image, { 60, 5.5 }), TarnPalette::roomDeep()));
    QVERIFY(near(pixelAt(image, { 60, 34.5 }), TarnPalette::roomDeep()));
    QVERIFY(near(pixelAt(image, { 60, 20 }), TarnPalette::panel()));
}

void VisualLanguageTest::continuousCornersBendLaterThanArcs()
{
    const QRectF box(0, 0, 100, 60);
    const QPainterPath path = ContinuousCorners::roundedRect(box, 10);
    // The curve must still touch all four sides of the box, without shrinking or spilling over.
    QCOMPARE(path.boundingRect(), box);
    // A circular corner of radius 10 would leave (1.5, 1.5) outside; the
    // continuous corner reaches further along the edge and leaves more out.
    QVERIFY(!path.contains(QPointF(2.5, 2.5)));
    // Together with the next check this pins the curve near the top edge: half a pixel down at x
    // 12 is already inside, while a point at x 11 almost on the edge is still outside.
    QVERIFY(path.contains(QPointF(12, 0.5)));
    // Past where a circular arc would have met the edge, the curve still bends.
    QVERIFY(!path.contains(QPointF(11, 0.08)));
    // The diagonal midpoint stays where a circular arc's would be (within a hair).
    const qreal arcMid = 10 * (1 - M_SQRT1_2);
    // A radius 10 arc crosses the diagonal at 10 * (1 - 0.7071), about 2.93. The two probes at
    // about 3.33 and 2.53 lie on either side of it.
    QVERIFY(path.contains(QPointF(arcMid + 0.4, arcMid + 0.4)));
    QVERIFY(!path.contains(QPointF(arcMid - 0.4, arcMid - 0.4)));
    // A capsule gets round ends that touch the middle of each short side.
    const QPainterPath capsule = ContinuousCorners::roundedRect(QRectF(0, 0, 80, 20), 10);
    // The radius is half the height of 20, so the left end has no straight part: near x 0.3 the
    // middle at y 10 is inside, but y 3 is already cut away.
    QVERIFY(capsule.contains(QPointF(0.3, 10)));
    QVERIFY(!capsule.contains(QPointF(0.3, 3)));
}

void VisualLanguageTest::symbolsExistAndTakeTheirColour_data()
{
    QTest::addColumn<QString>("name");
    for (const char *name : { "exclamationmark.triangle.fill", "checkmark.circle.fill", "xmark", "arrow.clockwise",
                              "doc.on.doc", "qrcode", "terminal", "key.fill", "power", "lock.shield.fill",
                              "stop.circle.fill", "arrow.up.right.circle.fill", "chevron.up", "chevron.down" })
        QTest::newRow(name) << QString::fromLatin1(name);
}

void VisualLanguageTest::symbolsExistAndTakeTheirColour()
{
    QFETCH(QString, name);
    QVERIFY(SymbolIcon::exists(name));
    Scene scene(
        QStringLiteral("SymbolIcon { name: '%1'; size: Type.hero; color: TarnPalette.warn }").arg(name).toUtf8());
    QVERIFY(scene.root());
    // Type.hero stands for a size of 18, and the item's width must follow it.
    QCOMPARE(scene.root()->width(), 18.0);
    const QImage image = scene.grab().convertToFormat(QImage::Format_ARGB32);
    rendercheck::save(image, QStringLiteral("symbol-%1").arg(name));
    // Drawn over the window's black: every pixel lies between black and the
    // colour, and the shape's inside is the colour itself.
    const QColor warn = TarnPalette::warn();
    // A blank image would pass the blend check below, because black is a valid blend with a share
    // of zero. Counting pixels in the full colour proves that a shape was drawn.
    int solid = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = QColor::fromRgba(image.pixel(x, y));
            // Red gives the share of colour in an edge pixel, and green and blue must agree with
            // it. For #FBBF24 at half strength, about (126, 96, 18), the share is 126 / 251 =
            // 0.502 and the expected green 0.502 * 191, about 96. This needs a colour whose red
            // isn't zero.
            const qreal share = pixel.redF() / warn.redF();
            QVERIFY2(std::abs(pixel.greenF() - share * warn.greenF()) < 0.02
                         && std::abs(pixel.blueF() - share * warn.blueF()) < 0.02,
                     qPrintable(describe(pixel)));
            if (near(pixel, warn))
                ++solid;
        }
    }
    QVERIFY2(solid > 4, qPrintable(QString::number(solid)));
}

void VisualLanguageTest::springSettlesQuicklyWithLittleOvershoot()
{
    // Damping 0.82 overshoots by exp(-pi * 0.82 / sqrt(1 - 0.82^2)), about 1.1 %.
    qreal peak = 0;
    // The response is sampled once per millisecond, starting from a peak of zero, to find its
    // highest point within 300 ms.
    for (int ms = 0; ms <= 300; ++ms)
        peak = std::max(peak, TactileSpring::stepResponse(ms / 1000.0));
    QVERIFY2(peak > 1.005 && peak < 1.02, qPrintable(QString::number(peak)));
    // Settled to within 2 % after 150 ms, yet still below 90 % after 50 ms, so the motion is quick
    // but remains visible.
    QVERIFY(std::abs(TactileSpring::stepResponse(0.15) - 1) < 0.02);
    QVERIFY(TactileSpring::stepResponse(0.05) < 0.9);
    const QEasingCurve curve = TactileSpring::easingCurve();
    // The curve has to begin at exactly 0 and finish at exactly 1, otherwise an animation would
    // jump at its start or stop short of its target.
    QCOMPARE(curve.valueForProgress(0), 0.0);
    QCOMPARE(curve.valueForProgress(1), 1.0);
}

namespace {

// The face is 100 by 28 at (10, 6), so the point (60, 20) used by the press tests is its centre.
const QByteArray buttonScene = "Item { width: 120; height: 40\n"
                               "  TactileButton { objectName: 'button'; x: 10; y: 6\n"
                               "    Surface { objectName: 'face'; implicitWidth: 100; implicitHeight: 28;"
                               "              fillColor: TarnPalette.panel } } }";

} // namespace

void VisualLanguageTest::pressShrinksAndFadesOnASpring()
{
    Scene scene(buttonScene, false);
    QVERIFY(scene.root());
    // Guards the test's premise: with reduced motion on, the scale would never change and the
    // waits below would run out.
    QVERIFY(!scene.motion()->reduceMotion());
    auto *face = scene.find(QStringLiteral("face"));
    QTest::mousePress(&scene.window(), Qt::LeftButton, {}, QPoint(60, 20));
    // Animated: not there at once, there once the spring has settled.
    QVERIFY(face->scale() > 0.99);
    // The retrying macros keep the event loop running, which lets the animation advance, and give
    // up after two seconds. Scale and opacity are compared with a small tolerance while the button
    // is held.
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(face->scale() - 0.975) < 0.001, 2000);
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(face->opacity() - 0.88) < 0.002, 2000);
    QTest::mouseRelease(&scene.window(), Qt::LeftButton, {}, QPoint(60, 20));
    // After the release both values must come back to 1, with no leftover shrink or fade.
    QTRY_COMPARE_WITH_TIMEOUT(face->scale(), 1.0, 2000);
    QTRY_COMPARE_WITH_TIMEOUT(face->opacity(), 1.0, 2000);
}

void VisualLanguageTest::pressWithReduceMotionOnlyFadesAtOnce()
{
    Scene scene(buttonScene, true);
    QVERIFY(scene.root());
    // Confirms that the setting was picked up during creation; the simulated desktop is already
    // gone by now.
    QVERIFY(scene.motion()->reduceMotion());
    auto *face = scene.find(QStringLiteral("face"));
    QTest::mousePress(&scene.window(), Qt::LeftButton, {}, QPoint(60, 20));
    // Compared directly after the press, with no waiting, so an animated fade would fail here. The
    // scale must not move at all.
    QCOMPARE(face->scale(), 1.0);
    QCOMPARE(face->opacity(), 0.88);
    QTest::mouseRelease(&scene.window(), Qt::LeftButton, {}, QPoint(60, 20));
    QCOMPARE(face->opacity(), 1.0);
    QCOMPARE(face->scale(), 1.0);
}

namespace {

// Two buttons in a scrolling column, so a drag can be taken over by the
// scrolling and the keyboard has somewhere else to go.
const QByteArray twoButtonScene = "Item { width: 240; height: 120\n"
                                  "  Flickable { objectName: 'scroller'; width: 240; height: 120; contentHeight: 600\n"
                                  "    TactileButton { objectName: 'button'; x: 10; y: 6\n"
                                  "      Surface { implicitWidth: 100; implicitHeight: 28 } }\n"
                                  "    TactileButton { objectName: 'other'; x: 10; y: 60\n"
                                  "      Surface { implicitWidth: 100; implicitHeight: 28 } } } }";

// Sends one half of a keystroke, so a test can hold a key across other steps or mark a press as
// auto-repeat. sendEvent returns after delivery, so the effect is in place before the next step.
void sendKey(QQuickWindow &window, QEvent::Type type, Qt::Key key, bool autoRepeat = false)
{
    QKeyEvent event(type, key, Qt::NoModifier, key == Qt::Key_Space ? QStringLiteral(" ") : QString(), autoRepeat);
    QGuiApplication::sendEvent(&window, &event);
}

} // namespace

void VisualLanguageTest::whatClicksAControl_data()
{
    // Steps: press/move/release x y (window coordinates), down/repeat/up/hit
    // Space|Return|Enter, tab (the focus to the next button), disable.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("clicks");

    // The first button's face spans x 10 to 110 and y 6 to 34, so (60, 20) is on it and (200, 20)
    // is off it.
    QTest::newRow("click") << QStringList { "press 60 20", "release 60 20" } << 1;
    QTest::newRow("released off the control") << QStringList { "press 60 20", "release 200 20" } << 0;
    QTest::newRow("dragged off and back")
        << QStringList { "press 60 20", "move 200 20", "move 60 20", "release 60 20" } << 1;
    // The pointer never leaves the button, since y 33 is still above its lower edge at 34. The
    // click is lost because the drag of 23 pixels is long enough for the Flickable to take over.
    QTest::newRow("taken over by the scrolling")
        << QStringList { "press 60 10", "move 60 16", "move 60 22", "move 60 28", "move 60 33", "release 60 33" } << 0;
    QTest::newRow("Space") << QStringList { "down Space", "up Space" } << 1;
    // Auto-repeat presses must not add clicks, neither for Space here nor for Return and Enter
    // below.
    QTest::newRow("Space held down") << QStringList { "down Space", "repeat Space", "repeat Space", "up Space" } << 1;
    // Space needs its release on the same control: once the focus has moved on, the key going up
    // must not click either the old control or leave it pressed.
    QTest::newRow("Space let go after the focus left") << QStringList { "down Space", "tab", "up Space" } << 0;
    QTest::newRow("Return") << QStringList { "hit Return" } << 1;
    QTest::newRow("Enter") << QStringList { "hit Enter" } << 1;
    QTest::newRow("Return held down") << QStringList { "down Return", "repeat Return", "repeat Return", "up Return" }
                                      << 1;
    QTest::newRow("Enter held down") << QStringList { "down Enter", "repeat Enter", "repeat Enter", "up Enter" } << 1;
    QTest::newRow("disabled, clicked") << QStringList { "disable", "press 60 20", "release 60 20" } << 0;
    // Disabling the control in mid-press has to cancel the press, so the later release finds
    // nothing to complete.
    QTest::newRow("disabled while held") << QStringList { "down Space", "disable", "up Space" } << 0;
}

void VisualLanguageTest::whatClicksAControl()
{
    QFETCH(QStringList, steps);
    QFETCH(int, clicks);

    Scene scene(twoButtonScene);
    QVERIFY(scene.root());
    auto *button = scene.find(QStringLiteral("button"));
    // The button is known here only as a QQuickItem, so its QML signal is connected by name.
    QSignalSpy clicked(button, SIGNAL(clicked()));
    // Key events go to the item with active focus, so without this the keyboard rows would never
    // reach the button.
    button->forceActiveFocus(Qt::TabFocusReason);
    QQuickWindow &window = scene.window();
    const QMap<QString, Qt::Key> keys { { "Space", Qt::Key_Space },
                                        { "Return", Qt::Key_Return },
                                        { "Enter", Qt::Key_Enter } };
    for (const QString &step : steps) {
        const QStringList words = step.split(u' ');
        const QString &verb = words.first();
        // Only pointer steps have three words: "press 60 20" gives the point (60, 20). For key
        // steps, tab and disable the point stays at its default and isn't used.
        const QPoint at = words.size() == 3 ? QPoint(words[1].toInt(), words[2].toInt()) : QPoint();
        // An unknown verb ends in QFAIL, so a misspelt step fails its row instead of being
        // skipped.
        if (verb == "press")
            QTest::mousePress(&window, Qt::LeftButton, {}, at);
        else if (verb == "move")
            QTest::mouseMove(&window, at);
        else if (verb == "release")
            QTest::mouseRelease(&window, Qt::LeftButton, {}, at);
        else if (verb == "down")
            sendKey(window, QEvent::KeyPress, keys[words[1]]);
        else if (verb == "repeat")
            sendKey(window, QEvent::KeyPress, keys[words[1]], true);
        else if (verb == "up")
            sendKey(window, QEvent::KeyRelease, keys[words[1]]);
        else if (verb == "hit")
            QTest::keyClick(&window, keys[words[1]]);
        else if (verb == "tab")
            QTest::keyClick(&window, Qt::Key_Tab);
        else if (verb == "disable")
            button->setEnabled(false);
        else
            QFAIL(qPrintable("unknown step " + step));
    }
    QCOMPARE(clicked.count(), clicks);
    // Whatever happened, nothing is left held down.
    QCOMPARE(button->property("pressed").toBool(), false);
}

void VisualLanguageTest::aCheckableControlFlipsBeforeItSignals()
{
    // The root collects each signal together with the value of checked at that moment, which
    // reveals both the order and whether the flip came first. The second control starts checked
    // but isn't checkable.
    Scene scene("Item { width: 120; height: 40\n"
                "  property var heard: []\n"
                "  TactileControl { objectName: 'switch'; checkable: true\n"
                "    onCheckedChanged: parent.heard.push('checked ' + checked)\n"
                "    onToggled: parent.heard.push('toggled ' + checked)\n"
                "    onClicked: parent.heard.push('clicked ' + checked)\n"
                "    Surface { implicitWidth: 32; implicitHeight: 18 } }\n"
                "  TactileControl { objectName: 'tile'; x: 40; checked: true\n"
                "    Surface { implicitWidth: 32; implicitHeight: 18 } } }");
    QVERIFY(scene.root());
    auto *checkable = scene.find(QStringLiteral("switch"));
    // The first control is 32 by 18 at the origin, so (16, 9) is its centre.
    QTest::mouseClick(&scene.window(), Qt::LeftButton, {}, QPoint(16, 9));
    QCOMPARE(scene.root()->property("heard").toStringList(),
             (QStringList { "checked true", "toggled true", "clicked true" }));
    // A click made by calling the method must toggle just as the mouse does, taking checked from
    // true back to false.
    QMetaObject::invokeMethod(checkable, "click");
    QCOMPARE(checkable->property("checked").toBool(), false);

    // Not checkable: `checked` is what it was given, whatever is clicked.
    auto *tile = scene.find(QStringLiteral("tile"));
    QSignalSpy toggled(tile, SIGNAL(toggled()));
    // The tile starts at x 40, so its centre is at 40 + 16 = 56.
    QTest::mouseClick(&scene.window(), Qt::LeftButton, {}, QPoint(56, 9));
    QCOMPARE(tile->property("checked").toBool(), true);
    QCOMPARE(toggled.count(), 0);
}

void VisualLanguageTest::aScreenReaderMeetsEveryControl_data()
{
    // A bare control, as a new one would be written, and what QML may add.
    QTest::addColumn<QByteArray>("properties");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("checkable");
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QString>("nameAfterRetitle");

    // A plain control offers press alone. The checkable and exclusive rows expect toggle as well.
    const QStringList press { QAccessibleActionInterface::pressAction() };
    const QStringList toggleAndPress { QAccessibleActionInterface::toggleAction(),
                                       QAccessibleActionInterface::pressAction() };
    QTest::newRow("button") << QByteArray("text: 'Sign in'") << int(QAccessible::Button) << "Sign in" << false << press
                            << "Sign out";
    QTest::newRow("checkable") << QByteArray("text: 'Kill switch'; checkable: true") << int(QAccessible::CheckBox)
                               << "Kill switch" << true << toggleAndPress << "Sign out";
    // Setting exclusive is enough to make the control checkable, without saying so in the
    // properties.
    QTest::newRow("exclusive") << QByteArray("text: 'Tokyo'; exclusive: true") << int(QAccessible::RadioButton)
                               << "Tokyo" << true << toggleAndPress << "Sign out";
    QTest::newRow("role given in QML") << QByteArray("text: 'API keys'; Accessible.role: Accessible.Link")
                                       << int(QAccessible::Link) << "API keys" << false << press << "Sign out";
    // A name set in QML wins over the text, and it must still win after the text changes, so both
    // name columns are equal.
    QTest::newRow("name given in QML") << QByteArray("text: 'Revoke'; Accessible.name: 'Revoke device A'")
                                       << int(QAccessible::Button) << "Revoke device A" << false << press
                                       << "Revoke device A";
}

void VisualLanguageTest::aScreenReaderMeetsEveryControl()
{
    QFETCH(QByteArray, properties);
    QFETCH(int, role);
    QFETCH(QString, name);
    QFETCH(bool, checkable);
    QFETCH(QStringList, actions);
    QFETCH(QString, nameAfterRetitle);

    // The row's properties are pasted into the control's body. The newline after them ends the
    // last property, so the rows need no closing semicolon.
    Scene scene("Item { width: 120; height: 40\n"
                "  TactileControl { objectName: 'control'; "
                + properties
                + "\n"
                  "    Surface { implicitWidth: 32; implicitHeight: 18 } } }");
    QVERIFY(scene.root());
    auto *control = scene.find(QStringLiteral("control"));
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(control);
    QVERIFY(accessible);
    QCOMPARE(int(accessible->role()), role);
    QCOMPARE(accessible->text(QAccessible::Name), name);
    QCOMPARE(bool(accessible->state().checkable), checkable);
    QVERIFY(!accessible->state().checked);

    // Checked from outside, as the model picks a region.
    control->setProperty("checked", true);
    // The expected value is the checkable flag: a plain button whose checked property is true must
    // still not be announced as checked.
    QCOMPARE(bool(accessible->state().checked), checkable);

    // Each action clicks once, whatever the role.
    QAccessibleActionInterface *actionInterface = accessible->actionInterface();
    QVERIFY(actionInterface);
    QSignalSpy clicked(control, SIGNAL(clicked()));
    for (const QString &action : actions) {
        QVERIFY2(actionInterface->actionNames().contains(action), qPrintable(action));
        // The count is read again before each action, so a row with two actions requires one click
        // from each, not merely two in total.
        const qsizetype before = clicked.count();
        actionInterface->doAction(action);
        QCOMPARE(clicked.count(), before + 1);
    }

    // Changing the text while the interface is alive shows that the name is read anew, unless QML
    // gave a fixed one.
    control->setProperty("text", QStringLiteral("Sign out"));
    QCOMPARE(accessible->text(QAccessible::Name), nameAfterRetitle);
}

void VisualLanguageTest::onlyTheKeyboardShowsTheFocusRing()
{
    Scene scene(twoButtonScene);
    QVERIFY(scene.root());
    auto *button = scene.find(QStringLiteral("button"));
    auto *other = scene.find(QStringLiteral("other"));
    // The ring is reached through the control's feel object rather than by object name, so both
    // property names matter to this test.
    auto *ring = qvariant_cast<QObject *>(button->property("feel"))->property("focusRing").value<QQuickItem *>();
    QVERIFY(ring);

    // A pointer click presses the button but leaves the keyboard where it was.
    other->forceActiveFocus(Qt::TabFocusReason);
    QTest::mouseClick(&scene.window(), Qt::LeftButton, {}, QPoint(60, 20));
    QVERIFY(other->hasActiveFocus());
    QVERIFY(!ring->isVisible());

    // Backtab walks from the second button to the first, giving it the focus for a keyboard
    // reason.
    QTest::keyClick(&scene.window(), Qt::Key_Backtab, Qt::ShiftModifier);
    QVERIFY(button->hasActiveFocus());
    QVERIFY(button->property("visualFocus").toBool());
    QVERIFY(ring->isVisible());

    // Focus handed over by the program, not the keyboard: no ring.
    other->forceActiveFocus(Qt::TabFocusReason);
    // The same button now gets the focus with a different reason, so only the reason can account
    // for the missing ring.
    button->forceActiveFocus(Qt::OtherFocusReason);
    QVERIFY(button->hasActiveFocus());
    QVERIFY(!button->property("visualFocus").toBool());
    QVERIFY(!ring->isVisible());
}

void VisualLanguageTest::contentSitsInsideThePadding()
{
    Scene scene("Item { width: 200; height: 100\n"
                "  ContentControl { objectName: 'control'; horizontalPadding: 11; verticalPadding: 7\n"
                "    background: Surface { objectName: 'background' }\n"
                "    Item { objectName: 'content'; implicitWidth: 50; implicitHeight: 20 } } }");
    QVERIFY(scene.root());
    auto *control = scene.find(QStringLiteral("control"));
    auto *content = scene.find(QStringLiteral("content"));
    auto *background = scene.find(QStringLiteral("background"));
    // The padding counts on both sides: 50 + 2 * 11 = 72 wide and 20 + 2 * 7 = 34 high. With no
    // size set, the control takes these as its actual size.
    QCOMPARE(control->implicitWidth(), 72.0);
    QCOMPARE(control->implicitHeight(), 34.0);
    QCOMPARE(control->size(), QSizeF(72, 34));

    // The content grows: so does the control, and the content stays inset.
    content->setImplicitWidth(80);
    content->setImplicitHeight(30);
    // 80 + 22 = 102 and 30 + 14 = 44.
    QCOMPARE(control->size(), QSizeF(102, 44));
    QCOMPARE(content->position(), QPointF(11, 7));
    QCOMPARE(content->size(), QSizeF(80, 30));

    // Stretched from outside: the content takes the room inside the padding,
    // the background the whole control, behind the content.
    control->setSize({ 150, 60 });
    // What remains inside the padding is 150 - 22 = 128 by 60 - 14 = 46, larger than the content's
    // implicit 80 by 30.
    QCOMPARE(content->size(), QSizeF(128, 46));
    QCOMPARE(background->position(), QPointF(0, 0));
    QCOMPARE(background->size(), QSizeF(150, 60));
    QVERIFY(background->z() < content->z());

    control->setProperty("verticalPadding", 0);
    // The implicit height falls to the content's own 30, but the height set from outside stays 60,
    // so the content now fills all 60.
    QCOMPARE(control->implicitHeight(), 30.0);
    QCOMPARE(content->position(), QPointF(11, 0));
    QCOMPARE(content->size(), QSizeF(128, 60));
}

void VisualLanguageTest::statusPillLooks_data()
{
    using namespace TarnPalette;
    QTest::addColumn<TunnelState>("state");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QColor>("dot");
    QTest::addColumn<QColor>("labelColor");
    QTest::addColumn<QColor>("fill");
    QTest::addColumn<QColor>("border");
    // Connected is the one row where the label takes the dot's colour and the fill isn't the panel
    // colour.
    QTest::newRow("connected") << TunnelState::connected(QStringLiteral("sg"), std::nullopt) << "Encrypted"
                               << positive() << positive() << positiveWash() << tint(positive(), 0.45);
    QTest::newRow("connecting") << TunnelState::connecting() << "Connecting" << warn() << inkSecondary() << panel()
                                << tint(warn(), 0.45);
    QTest::newRow("disconnecting") << TunnelState::disconnecting() << "Closing" << warn() << inkSecondary() << panel()
                                   << tint(warn(), 0.45);
    QTest::newRow("disconnected") << TunnelState::disconnected() << "Standby" << accent() << inkSecondary() << panel()
                                  << hairlineStrong();
    // An error looks the same as being disconnected; its message has no part in the pill's look.
    QTest::newRow("error") << TunnelState::error(QStringLiteral("Tunnel dropped.")) << "Standby" << accent()
                           << inkSecondary() << panel() << hairlineStrong();
}

void VisualLanguageTest::statusPillLooks()
{
    QFETCH(TunnelState, state);
    QFETCH(QString, label);
    QFETCH(QColor, dot);
    QFETCH(QColor, labelColor);
    QFETCH(QColor, fill);
    QFETCH(QColor, border);
    // The whole look is compared at once. The extra parentheses keep the macro from splitting the
    // braced list at its commas.
    QCOMPARE(statusPillLook(state), (StatusPillLook { label, dot, labelColor, fill, border }));
}

void VisualLanguageTest::longBannerMessageWraps()
{
    // The text is pasted into a single-quoted QML string, so it must not contain a single quote, a
    // backslash or a line break.
    const QByteArray message = "wg-quick up failed (exit 1). Unable to access interface: Protocol not supported. "
                               "The tunnel could not be brought up; check that WireGuard works on this machine.";
    Scene scene("Rectangle { width: 336; height: 160; color: TarnPalette.roomDeep\n"
                "  StatusBanner { objectName: 'banner'; width: 336; message: '"
                + message
                + "';"
                  "    symbol: 'exclamationmark.triangle.fill'; symbolColor: TarnPalette.negative;"
                  "    fillColor: TarnPalette.tint(TarnPalette.negative, 0.12);"
                  "    borderColor: TarnPalette.tint(TarnPalette.negative, 0.4) } }");
    QVERIFY(scene.root());
    // The picture is saved before the layout checks, so it is there to look at when one of them
    // fails.
    rendercheck::save(scene.grab(), QStringLiteral("banner-long-message"));
    auto *banner = scene.find(QStringLiteral("banner"));
    auto *text = scene.find(QStringLiteral("bannerMessage"));
    auto *close = scene.find(QStringLiteral("bannerCloseButton"));
    // At least three lines and no truncation: the message must wrap in full rather than be cut
    // with an ellipsis.
    QVERIFY(text->property("lineCount").toInt() >= 3);
    QVERIFY(!text->property("truncated").toBool());
    QCOMPARE(text->property("text").toByteArray(), message);
    // The banner grows with its text, and the close button stays whole at the right.
    QVERIFY(banner->height() >= text->height() + 16);
    QCOMPARE(close->width(), 20.0);
    // Corners are mapped into the banner's coordinates. With a width of 336, the close button's
    // right edge must be at 326 and its left edge at 306, and the text has to end before that.
    QCOMPARE(close->mapToItem(banner, QPointF(close->width(), 0)).x(), banner->width() - 10);
    QVERIFY(text->mapToItem(banner, QPointF(text->width(), 0)).x() < close->mapToItem(banner, QPointF(0, 0)).x());
}

// These tests open windows and send input events, so they need a GUI application object, which
// this macro creates.
QTEST_MAIN(VisualLanguageTest)
#include "tst_visual_language.moc"
