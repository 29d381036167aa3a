#pragma once

#include <QPoint>
#include <QQuickView>
#include <QRect>

#include <optional>

class TarnAppModel;

// The window that holds TrayPanelView: 360 wide, as tall as its content, drawn
// dark and frameless. As a popup it stays off the taskbar and closes when it
// loses focus; as an ordinary window it is the no-tray fallback.
class PanelWindow : public QQuickView
{
    Q_OBJECT

public:
    enum class Style { Popup, Window };

    PanelWindow(TarnAppModel &model, Style style);
    ~PanelWindow() override;

    Style style() const { return m_style; }
    // Shows the panel next to the tray icon (geometry may be empty: unknown),
    // else next to the click that opened it, if the host said where.
    void showNextTo(const QRect &iconGeometry, std::optional<QPoint> click = std::nullopt);
    // Hides a popup that is open; opens it otherwise. A click on the icon
    // that took the focus away from the open popup closes it and nothing more.
    void toggleNextTo(const QRect &iconGeometry, std::optional<QPoint> click = std::nullopt);
    // Brings the panel up wherever it belongs, e.g. for a second start.
    void present();

private:
    void fitToContent();
    void place();
    void takeFocus();
    void repaintWhole();
    void releaseNativeWindow();

    Style m_style;
    QRect m_iconGeometry;
    std::optional<QPoint> m_click;
    qint64 m_lastAutoHide = 0;
};
