#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QString>

#include <memory>

class QQuickItem;
class TarnAppModel;
class WireGuardController;

// One card of the panel on its own, 360 wide on the panel's background,
// drawn offscreen with the software renderer. The root stands in for the
// panel: it holds tokenInput and showDevicesList like TrayPanelView does.
class CardHost
{
public:
    CardHost(const QString &cardType, TarnAppModel *model, WireGuardController *wg);
    // The whole panel (TrayPanelView) instead of one card.
    static std::unique_ptr<CardHost> panel(TarnAppModel *model, WireGuardController *wg);
    ~CardHost();

    bool isReady() const { return m_root != nullptr; }
    QString errors() const { return m_errors; }

    QQuickItem *root() const { return m_root; }
    QQuickItem *card() const;
    // The first item below the card with this objectName, or null.
    QQuickItem *item(const QString &objectName) const;
    bool isShown(const QString &objectName) const;

    // Lays out and draws the current state; returns the picture.
    QImage grab();
    // The drawn colour at a point of an item, in the item's coordinates.
    QColor pixel(QQuickItem *item, QPointF local);
    QColor pixel(const QString &objectName, QPointF local);
    // Saves the current picture as <build>/renders/cards-<name>.png.
    void save(const QString &name);

    // A left click at the centre of the item, or at a point of it.
    void click(QQuickItem *item);
    void click(const QString &objectName);
    void clickAt(QQuickItem *item, QPointF local);
    void typeInto(const QString &objectName, const QString &text);
    // Key presses into whatever has the focus (ASCII text).
    void typeText(const QString &text);

    QQuickWindow &window() { return m_window; }

private:
    struct WholePanel {
    };
    CardHost(WholePanel, TarnAppModel *model, WireGuardController *wg);
    void create(const QString &source, const QString &name, TarnAppModel *model, WireGuardController *wg);
    // Scrolls the panel's card column so that the item is in view.
    void reveal(QQuickItem *item);

    QQmlEngine m_engine;
    QQuickWindow m_window;
    QQuickItem *m_root = nullptr;
    QString m_errors;
    QImage m_lastGrab;
};

// Whether two colours agree channel by channel within a tolerance (the
// software renderer blends edges and rounds translucent fills).
bool colourNear(const QColor &actual, const QColor &expected, int tolerance = 3);
// What a colour at `opacity` over an opaque background draws as.
QColor blended(const QColor &colour, qreal opacity, const QColor &background);
