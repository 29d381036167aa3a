/*
 * Records what dbus-monitor prints about calls below the Secret Service's path and turns it into a
 * list of method names. The constructor starts the monitor and sends numbered marker calls until
 * one shows up in the output, which proves that it is listening. take() sends another marker
 * first, so earlier calls have arrived before it reads. Output gathers in one buffer, and an
 * offset marks how far it has been handed out.
 */
#include "SecretServiceCalls.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

const QString servicePath = QStringLiteral("/org/freedesktop/secrets");

QString markerPath(int number)
{
    return servicePath + QStringLiteral("/tarn_marker_") + QString::number(number);
}

} // namespace

SecretServiceCalls::SecretServiceCalls()
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("dbus-monitor"));
    if (tool.isEmpty()) {
        m_problem = QStringLiteral("dbus-monitor (dbus-bin) is not installed");
        return;
    }
    m_monitor.setProgram(tool);
    m_monitor.setArguments(
        { QStringLiteral("--session"), QStringLiteral("type='method_call',path_namespace='%1'").arg(servicePath) });
    m_monitor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_monitor.start();
    if (!m_monitor.waitForStarted()) {
        m_problem = QStringLiteral("dbus-monitor did not start: ") + m_monitor.errorString();
        return;
    }
    // The monitor attaches some time after it starts; until a marker comes
    // through, calls could pass unseen.
    for (int attempt = 0; attempt < 50; ++attempt) {
        // Each try waits up to 200 ms, so fifty tries give the monitor about ten seconds.
        if (passMarker()) {
            // Drops what was seen during start-up, so the first real take() begins empty.
            take();
            return;
        }
    }
    m_problem = QStringLiteral("dbus-monitor saw no calls on the session bus");
}

SecretServiceCalls::~SecretServiceCalls()
{
    if (m_monitor.state() != QProcess::NotRunning) {
        m_monitor.terminate();
        m_monitor.waitForFinished();
    }
}

bool SecretServiceCalls::passMarker()
{
    const QString path = markerPath(++m_markers);
    // Any object answers Ping; only its passing matters.
    QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"), path,
                                                                      QStringLiteral("org.freedesktop.DBus.Peer"),
                                                                      QStringLiteral("Ping")));
    // The closing semicolon keeps marker 1 from matching marker 10.
    const QByteArray needle = "path=" + path.toUtf8() + ';';
    const QDeadlineTimer deadline(200);
    while (!m_output.contains(needle)) {
        if (deadline.hasExpired() || !m_monitor.waitForReadyRead(int(deadline.remainingTime())))
            return m_output.contains(needle);
        m_output += m_monitor.readAllStandardOutput();
    }
    return true;
}

QStringList SecretServiceCalls::take()
{
    QStringList methods;
    // No marker was ever sent, so the monitor never ran and there is nothing to wait for.
    if (!m_problem.isEmpty() && m_markers == 0)
        return methods;
    passMarker();
    static const QRegularExpression call(
        QStringLiteral("^method call .* path=([^;]*); interface=[^;]*; member=(\\S+)"));
    // Stops after the last line break; a half-received line stays for the next take().
    const qsizetype end = m_output.lastIndexOf('\n') + 1;
    const QList<QByteArray> lines = m_output.mid(m_consumed, end - m_consumed).split('\n');
    m_consumed = end;
    for (const QByteArray &line : lines) {
        const auto match = call.match(QString::fromUtf8(line));
        if (match.hasMatch() && !match.captured(1).contains(QStringLiteral("/tarn_marker_")))
            methods.append(match.captured(2));
    }
    return methods;
}
