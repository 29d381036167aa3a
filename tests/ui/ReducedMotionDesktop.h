#pragma once

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

// A KDE desktop whose animation speed is set to 0, for as long as this
// lives: the panel reads reduce motion from it when its QML engine starts.
class ReducedMotionDesktop
{
public:
    ReducedMotionDesktop()
        : m_previousDesktop(qgetenv("XDG_CURRENT_DESKTOP"))
        , m_previousConfigHome(qgetenv("XDG_CONFIG_HOME"))
    {
        QFile globals(m_config.filePath(QStringLiteral("kdeglobals")));
        if (globals.open(QIODevice::WriteOnly))
            globals.write("[KDE]\nAnimationDurationFactor=0\n");
        qputenv("XDG_CURRENT_DESKTOP", "KDE");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    }
    ~ReducedMotionDesktop()
    {
        restore("XDG_CURRENT_DESKTOP", m_previousDesktop);
        restore("XDG_CONFIG_HOME", m_previousConfigHome);
    }
    ReducedMotionDesktop(const ReducedMotionDesktop &) = delete;
    ReducedMotionDesktop &operator=(const ReducedMotionDesktop &) = delete;

private:
    static void restore(const char *name, const QByteArray &value)
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }

    QByteArray m_previousDesktop;
    QByteArray m_previousConfigHome;
    QTemporaryDir m_config;
};
