/*
 * Runs the programs of a test desktop as child processes whose home and runtime folders lie in a
 * scratch directory. Programs that stay up go through launch(), which keeps them in m_processes
 * until the destructor stops them; short commands go through run(), which waits and reports
 * success. Only launch() passes its program through command().
 */
#include "DesktopSession.h"

#include "TestSupport.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

DesktopSession::DesktopSession(QString busName, QProcess::ProcessChannelMode channels)
    : m_busName(std::move(busName))
    , m_channels(channels)
{ }

// The processes are stopped before the bus connection is dropped.
DesktopSession::~DesktopSession()
{
    testsupport::stopInReverse(m_processes);
    QDBusConnection::disconnectFromBus(m_busName);
}

// Reading drains the buffers, so each call returns only what arrived since the last one, and an
// empty string when there is no app.
QString DesktopSession::appOutput()
{
    return m_app ? QString::fromUtf8(m_app->readAllStandardOutput() + m_app->readAllStandardError()) : QString();
}

QStringList DesktopSession::missingOf(std::initializer_list<const char *> programs)
{
    QStringList missing;
    for (const char *program : programs) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            missing.append(QString::fromLatin1(program));
    }
    return missing;
}

// The folder must already exist, as opening a file does not create it. A short write counts as
// failure.
bool DesktopSession::writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

QProcessEnvironment DesktopSession::baseEnvironment() const
{
    const QDir scratch(m_scratch.path());
    // Starts empty rather than from the caller's environment, so a child sees only what is
    // inserted here or added later.
    QProcessEnvironment environment;
    // The system's programs: a root user's own folders may be closed to the desktop's user.
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("HOME"), scratch.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratch.filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), scratch.filePath(QStringLiteral("home/.config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), scratch.filePath(QStringLiteral("home/.local/share")));
    return environment;
}

// The list must not be empty: launch() runs its first element and passes the rest as arguments.
QStringList DesktopSession::command(const QString &program, const QStringList &arguments) const
{
    return QStringList { program } + arguments;
}

// The returned process stays owned by m_processes, so callers must not delete it. Null means it
// did not start within 5 s, and nothing is kept.
QProcess *DesktopSession::launch(const QString &program, const QStringList &arguments,
                                 const QProcessEnvironment &environment)
{
    const QStringList argv = command(program, arguments);
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment);
    process->setWorkingDirectory(m_scratch.path());
    process->setProcessChannelMode(m_channels);
    process->start(argv.constFirst(), argv.mid(1));
    if (!process->waitForStarted(5000))
        return nullptr;
    m_processes.push_back(std::move(process));
    return m_processes.back().get();
}

// A program that cannot start or runs beyond 10 s gives false and leaves output untouched; one
// that exits with an error also gives false, but its output is still handed over.
bool DesktopSession::run(const QString &program, const QStringList &arguments, QByteArray *output) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(program, arguments);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QProcess *DesktopSession::startKeyring()
{
    QProcess *keyring
        = launch(QStringLiteral("gnome-keyring-daemon"),
                 { QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets") },
                 environment());
    if (!keyring)
        return nullptr;
    // A non-empty password: an empty one makes gnome-keyring ask through a prompt.
    keyring->write("tarn-test-keyring");
    // The daemon reads the password up to the end of its input, so the channel must be closed for
    // the unlock to go on.
    keyring->closeWriteChannel();
    return keyring;
}
