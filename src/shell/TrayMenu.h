#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class TarnAppModel;

struct TrayMenuEntry {
    int id = 0;
    QString label;
    bool enabled = true;
    bool separator = false;
};

// The tray icon's menu: Open TARN, Connect or Disconnect as the tunnel's
// state says, and Quit TARN, as entries any tray can draw (over the bus, or
// as a menu of the app's own). Hosts that open the menu on a single click
// (GNOME's AppIndicator) show nothing useful without it.
class TrayMenu : public QObject
{
    Q_OBJECT

public:
    enum Id : int { Open = 1, Connection, Separator, Quit };

    explicit TrayMenu(TarnAppModel &model, QObject *parent = nullptr);

    QList<TrayMenuEntry> entries() const;
    std::optional<TrayMenuEntry> entry(int id) const;
    // What choosing the entry does; a disabled entry or a separator does nothing.
    void trigger(int id);

Q_SIGNALS:
    void openRequested();
    // The entry's label or enabled state changed.
    void entryChanged(int id);

private:
    void refresh();

    TarnAppModel &m_model;
    TrayMenuEntry m_connection { Connection, QStringLiteral("Connect") };
};
