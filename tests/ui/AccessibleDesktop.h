#pragma once

#include <QProcess>
#include <QString>

#include <memory>

// A desktop a screen reader can read: a private X server (Xvfb) and the
// accessibility bus (at-spi-bus-launcher) on the session bus the test runs
// in. Made before the application object, so Qt picks the xcb platform and
// its AT-SPI bridge. `missing` says what could not be started.
class AccessibleDesktop
{
public:
    AccessibleDesktop();
    ~AccessibleDesktop();
    AccessibleDesktop(const AccessibleDesktop &) = delete;
    AccessibleDesktop &operator=(const AccessibleDesktop &) = delete;

    QString missing() const { return m_missing; }

private:
    std::unique_ptr<QProcess> m_xvfb;
    std::unique_ptr<QProcess> m_busLauncher;
    QString m_missing;
};
