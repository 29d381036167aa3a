/*
 * Finds out once, at construction, whether the desktop wants reduced motion, choosing the source
 * by XDG_CURRENT_DESKTOP. On KDE the kdeglobals file is read at once; under any other non-empty
 * name a gsettings process is started, and its answer arrives later through set(), which signals a
 * change. Both parsers return nullopt for input they can't interpret, and the value then stays
 * false.
 */
#include "DesktopMotionPreference.h"

#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

DesktopMotionPreference::DesktopMotionPreference(QObject *parent)
    : QObject(parent)
{
    const QString desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    // The variable may hold a colon-separated list, such as "ubuntu:GNOME", so the name is
    // searched for rather than compared whole.
    if (desktop.contains(QLatin1String("KDE"), Qt::CaseInsensitive)) {
        const QString kdeglobals = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                                       .filePath(QStringLiteral("kdeglobals"));
        m_reduceMotion = fromKdeGlobals(kdeglobals).value_or(false);
    } else if (!desktop.isEmpty()) {
        askGnome();
    }
}

DesktopMotionPreference::~DesktopMotionPreference() = default;

std::optional<bool> DesktopMotionPreference::fromGnomeEnableAnimations(const QByteArray &output)
{
    const QByteArray text = output.trimmed();
    // The sense is inverted: animations disabled means motion is reduced. Trimming has already
    // removed the newline that gsettings prints.
    if (text == "false")
        return true;
    if (text == "true")
        return false;
    return std::nullopt;
}

std::optional<bool> DesktopMotionPreference::fromKdeGlobals(const QString &path)
{
    if (!QFile::exists(path))
        return std::nullopt;
    const QSettings globals(path, QSettings::IniFormat);
    const QVariant factor = globals.value(QStringLiteral("KDE/AnimationDurationFactor"));
    if (!factor.isValid())
        return std::nullopt;
    bool ok = false;
    const double value = factor.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    // Only a factor of exactly 0 counts; 0.5 shortens animations but still yields false.
    return value == 0;
}

void DesktopMotionPreference::askGnome()
{
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (gsettings.isEmpty())
        return;
    // Asked in the background so start-up never waits for the answer.
    m_gsettings = new QProcess(this);
    connect(m_gsettings, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        if (status == QProcess::NormalExit && exitCode == 0) {
            if (const auto reduce = fromGnomeEnableAnimations(m_gsettings->readAllStandardOutput()))
                set(*reduce);
        }
        // Deletion is deferred because this runs inside a signal of the process itself.
        m_gsettings->deleteLater();
        m_gsettings = nullptr;
    });
    connect(m_gsettings, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // A process that failed to start never emits finished, so it is cleaned up here. A crash
        // also reports an error but is followed by finished, which does the cleanup.
        if (error == QProcess::FailedToStart) {
            m_gsettings->deleteLater();
            m_gsettings = nullptr;
        }
    });
    m_gsettings->start(
        gsettings,
        { QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations") });
}

void DesktopMotionPreference::set(bool reduceMotion)
{
    if (m_reduceMotion == reduceMotion)
        return;
    m_reduceMotion = reduceMotion;
    Q_EMIT reduceMotionChanged();
}
