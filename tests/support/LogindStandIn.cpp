#include "LogindStandIn.h"

namespace {

// Reads one line from a child, waiting at most ten seconds for it.
QByteArray readLine(QProcess &process)
{
    // Output can arrive in pieces, so it waits until a whole line is buffered.
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(10000))
            return QByteArray();
    }
    return process.readLine().trimmed();
}

} // namespace

LogindStandIn::~LogindStandIn()
{
    for (QProcess *process : { &m_logind, &m_bus }) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(5000))
            process->kill();
        process->waitForFinished();
    }
}

QString LogindStandIn::start(const QString &standInPath, const QString &listenAddress)
{
    QStringList arguments { QStringLiteral("--session"), QStringLiteral("--nofork"),
                            QStringLiteral("--print-address=1") };
    if (!listenAddress.isEmpty())
        arguments.append(QStringLiteral("--address=") + listenAddress);
    m_bus.start(QStringLiteral("dbus-daemon"), arguments);
    m_address = QString::fromUtf8(readLine(m_bus));
    // An empty line from a timeout or an early exit fails this check too.
    if (!m_address.startsWith(QLatin1String("unix:")))
        return QStringLiteral("dbus-daemon wrote no address");

    m_logind.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_logind.start(standInPath, { m_address });
    if (readLine(m_logind) != "ready")
        return QStringLiteral("the logind stand-in did not start");
    return {};
}

bool LogindStandIn::tell(const QByteArray &command)
{
    m_logind.write(command + '\n');
    // Waiting for each answer keeps commands and replies paired.
    return readLine(m_logind) == "done";
}
