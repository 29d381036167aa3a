// Desktop notifications against a real notification server: notification-daemon
// on a virtual X server and a private bus of the test's own, with dbus-monitor
// reading every Notify call and every answer from outside the process.
#include "BusConfig.h"
#include "DesktopNotifier.h"
#include "HealingFixture.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

// Serves as the interface name as well, since the notification specification uses the same name
// for both.
const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");
const QString serverProgram = QStringLiteral("/usr/lib/notification-daemon/notification-daemon");
constexpr int waitMs = 15000;

// One message as dbus-monitor prints it: a header line, then its arguments.
struct SeenMessage {
    // The text before " time=" in the header line, such as "method call", "method return" or
    // "error".
    QString kind;
    // The key=value words of the header line, among them sender, destination, serial, reply_serial
    // and member.
    QHash<QString, QString> header;
    // Raw, with their indentation and inner blanks, because quoted() has to return a text exactly
    // as it was sent.
    QStringList lines;
};

// A Notify call as it crossed the bus, with the server's answer.
struct NotifyCall {
    QString appName;
    quint32 replacesId = 0;
    QString icon;
    QString summary;
    QString body;
    QStringList actions;
    // Each value as "type value", e.g. "byte 1".
    QHash<QString, QString> hints;
    int expireTimeout = 0;
    // Stays unset if the call has no answer yet or was answered with an error.
    std::optional<quint32> returnedId;
};

// Cuts from the first quote to the last, so quotes inside the text survive: string "a "b" c" gives
// a "b" c. A line with fewer than two quotes gives a null string.
QString quoted(const QString &line)
{
    const qsizetype first = line.indexOf(QLatin1Char('"'));
    const qsizetype last = line.lastIndexOf(QLatin1Char('"'));
    return first >= 0 && last > first ? line.mid(first + 1, last - first - 1) : QString();
}

// Drops the first word: "uint32 5" becomes "5", and "variant byte 1" becomes "byte 1".
QString afterType(const QString &line)
{
    return line.section(QLatin1Char(' '), 1);
}

// Walks the printed arguments of Notify, which are five scalars, the array of actions, the array
// of hints and the timeout. The depth separates scalars from array contents, and the number of
// arrays opened so far separates actions from hints.
NotifyCall notifyCallFrom(const SeenMessage &message)
{
    NotifyCall call;
    QStringList scalars;
    int arrays = 0;
    int depth = 0;
    QString hintKey;
    for (const QString &raw : message.lines) {
        const QString line = raw.simplified();
        if (line == QLatin1String("array [")) {
            ++arrays;
            ++depth;
        } else if (line == QLatin1String("dict entry(")) {
            ++depth;
        } else if (line == QLatin1String("]") || line == QLatin1String(")")) {
            --depth;
        } else if (depth == 0) {
            // Strings are cut from the raw line because simplified() would merge double blanks
            // inside them, and one of the expected bodies contains two in a row.
            scalars.append(line.startsWith(QLatin1String("string ")) ? quoted(raw) : afterType(line));
        } else if (arrays == 1) {
            call.actions.append(quoted(raw));
        } else if (line.startsWith(QLatin1String("variant "))) {
            // In a dict entry the key is printed before its variant, so hintKey holds the key that
            // belongs to this value.
            call.hints.insert(hintKey, afterType(line));
        } else {
            hintKey = quoted(line);
        }
    }
    // Outside the arrays a complete Notify has six values, the timeout being the last. With any
    // other number these fields keep their defaults.
    if (scalars.size() == 6) {
        call.appName = scalars[0];
        call.replacesId = scalars[1].toUInt();
        call.icon = scalars[2];
        call.summary = scalars[3];
        call.body = scalars[4];
        call.expireTimeout = scalars[5].toInt();
    }
    return call;
}

// A desktop with a notification server of its own, watched from outside.
class NotificationDesk
{
public:
    NotificationDesk() = default;
    ~NotificationDesk()
    {
        QDBusConnection::disconnectFromBus(m_connectionName);
        // The last started goes first: the server before its display, the bus last.
        testsupport::stopInReverse(m_processes);
    }
    NotificationDesk(const NotificationDesk &) = delete;
    NotificationDesk &operator=(const NotificationDesk &) = delete;

    static QStringList missingPrograms()
    {
        QStringList missing;
        for (const char *program : { "Xvfb", "dbus-daemon", "dbus-monitor" }) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                missing.append(QString::fromLatin1(program));
        }
        // The server is looked up by its full path, since it is started from there and not through
        // PATH.
        if (!QFile::exists(serverProgram))
            missing.append(serverProgram);
        return missing;
    }

    // The bus and the monitor; empty on success, else why they did not start.
    QString start()
    {
        if (!m_scratch.isValid())
            return QStringLiteral("no scratch folder");
        // No service activation: no server shows up unless the test starts
        // one, and the monitor may watch everything on the bus.
        QFile config(m_scratch.filePath(QStringLiteral("bus.conf")));
        if (!config.open(QIODevice::WriteOnly)
            || config.write(testsupport::busConfig(testsupport::BusType::session,
                                                   QStringLiteral("unix:dir=") + m_scratch.path()))
                < 0)
            return QStringLiteral("cannot write the bus configuration");
        config.close();

        QProcess *busDaemon = launch(QStringLiteral("dbus-daemon"),
                                     { QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                                       QStringLiteral("--print-address=1") });
        // A daemon that could not be launched and one that wrote no address both end up as an
        // empty address.
        m_address = busDaemon ? firstLine(busDaemon, QStringLiteral("unix:")) : QString();
        if (m_address.isEmpty())
            return QStringLiteral("dbus-daemon did not start");
        if (!QDBusConnection::connectToBus(m_address, m_connectionName).isConnected())
            return QStringLiteral("cannot reach the private bus");

        // Answers carry no interface on D-Bus, so a rule for the interface alone would print the
        // calls without their replies. The rules for returns and errors add those.
        m_monitor = launch(QStringLiteral("dbus-monitor"),
                           { QStringLiteral("--address"), m_address,
                             QStringLiteral("interface='org.freedesktop.Notifications'"),
                             QStringLiteral("type='method_return'"), QStringLiteral("type='error'") });
        if (!m_monitor)
            return QStringLiteral("dbus-monitor did not start");
        // The monitor is watching once it sees a probe sent after it started.
        if (!testsupport::waitUntil([this] { return settle(1000); }, waitMs))
            return QStringLiteral("dbus-monitor sees nothing on the private bus");

        return {};
    }

    // The display and the notification server on it; empty on success.
    QString startServer()
    {
        // Xvfb picks a free display and writes its number.
        QProcess *xvfb = launch(
            QStringLiteral("Xvfb"),
            { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp") });
        bool isNumber = false;
        // launch() discards the error output, so Xvfb's warnings cannot come before the number and
        // the first non-blank line is enough.
        const int display = xvfb ? firstLine(xvfb, {}).toInt(&isNumber) : 0;
        if (!isNumber)
            return QStringLiteral("Xvfb did not start");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(display));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
        // With this variable left in place, the server's toolkit could open its bubbles on the
        // real desktop instead of on Xvfb.
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        if (!launch(serverProgram, {}, environment))
            return QStringLiteral("notification-daemon did not start");
        // A running process is not enough: until the name is taken, the bus turns each Notify away
        // with an error.
        const bool serving = testsupport::waitUntil(
            [this] { return bus().interface()->isServiceRegistered(service).value(); }, waitMs);
        return serving ? QString() : QStringLiteral("notification-daemon took no name on the bus");
    }

    QDBusConnection bus() const { return QDBusConnection(m_connectionName); }

    // Returns once everything sent on the test's connection so far has had its
    // answer, here and in the monitor's output: a probe goes behind it, and
    // every Notify seen before the probe has its own answer too. The server
    // answers an unknown method from its bus thread at once but a Notify from
    // its main loop, so the probe's answer can overtake a Notify's while the
    // server is still drawing an earlier bubble.
    bool settle(int timeoutMs = waitMs)
    {
        // The number makes each probe distinct, so an answer to an earlier one cannot be mistaken
        // for this one's.
        const QString marker = QStringLiteral("probe-%1").arg(++m_probes);
        // The probe uses the notification interface so that the monitor's rule prints it. No such
        // method is expected: an error is an answer too, whether from the server or, without one,
        // from the bus itself.
        QDBusMessage probe = QDBusMessage::createMethodCall(service, objectPath, service, QStringLiteral("Probe"));
        probe << marker;
        QDBusPendingCallWatcher answer(bus().asyncCall(probe, timeoutMs));
        bool answered = false;
        QObject::connect(&answer, &QDBusPendingCallWatcher::finished, [&] { answered = true; });
        return testsupport::waitUntil(
            [&] {
                // Waits for the answer to reach this process first, then looks for the same
                // exchange in the monitor's output.
                if (!answered)
                    return false;
                const QList<SeenMessage> seen = messages();
                const auto sent = std::find_if(seen.begin(), seen.end(), [&](const SeenMessage &message) {
                    return message.header.value(QStringLiteral("member")) == QLatin1String("Probe")
                        && !message.lines.isEmpty() && quoted(message.lines.first()) == marker;
                });
                if (sent == seen.end() || answerTo(seen, *sent) == nullptr)
                    return false;
                // Covers the messages ahead of the probe. If a Notify has serial 5 and the probe
                // serial 6, an answer to 6 is not enough; the wait goes on until reply_serial=5
                // has been printed as well.
                return std::all_of(seen.begin(), sent, [&](const SeenMessage &message) {
                    return !isOurNotify(message) || answerTo(seen, message) != nullptr;
                });
            },
            timeoutMs);
    }

    // The Notify calls made on the test's connection since the last forget().
    QList<NotifyCall> notifyCalls()
    {
        const QList<SeenMessage> seen = messages();
        QList<NotifyCall> calls;
        // Skips the forgotten messages, while answers are searched for in the whole list.
        for (qsizetype i = m_forgotten; i < seen.size(); ++i) {
            const SeenMessage &message = seen[i];
            if (!isOurNotify(message))
                continue;
            NotifyCall call = notifyCallFrom(message);
            const SeenMessage *answer = answerTo(seen, message);
            // An error also counts as an answer but brings no id, so returnedId stays unset for a
            // refused call. A returned "uint32 3" gives 3.
            if (answer && answer->kind == QLatin1String("method return") && !answer->lines.isEmpty())
                call.returnedId = afterType(answer->lines.first().simplified()).toUInt();
            calls.append(call);
        }
        return calls;
    }

    // Remembers a position and deletes nothing. That works because m_output only grows, so a
    // message keeps its index from one parse to the next.
    void forget() { m_forgotten = messages().size(); }

private:
    QProcess *launch(const QString &program, const QStringList &arguments,
                     const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        // Keeps warnings out of the test log. Standard output remains separate for firstLine() and
        // messages() to read.
        process->setStandardErrorFile(QProcess::nullDevice());
        process->start(program, arguments);
        if (!process->waitForStarted(5000))
            return nullptr;
        m_processes.push_back(std::move(process));
        return m_processes.back().get();
    }

    // The first whole line of output starting with a prefix.
    static QString firstLine(QProcess *process, const QString &prefix)
    {
        QString found;
        testsupport::waitUntil(
            [&] {
                // Lines without the prefix are read and dropped. The output is drained before the
                // state is checked, so a line written just before the process ended is still
                // found.
                while (found.isEmpty() && process->canReadLine()) {
                    const QString line = QString::fromUtf8(process->readLine()).trimmed();
                    if (line.startsWith(prefix))
                        found = line;
                }
                return !found.isEmpty() || process->state() == QProcess::NotRunning;
            },
            waitMs);
        return found;
    }

    // Everything the monitor printed so far. Only the newest message may still
    // be missing lines; a probe's answer always comes after the ones looked at.
    QList<SeenMessage> messages()
    {
        // Reading empties the process's buffer, so the text is collected here and parsed from the
        // start on each call.
        m_output += m_monitor->readAllStandardOutput();
        // The value stops at a blank or a semicolon, so "path=/a; member=Notify" gives /a and
        // Notify.
        static const QRegularExpression field(QStringLiteral("(\\w+)=([^ ;]+)"));
        QList<SeenMessage> seen;
        const QList<QByteArray> lines = m_output.split('\n');
        // The last piece is a line still being written.
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            const QString line = QString::fromUtf8(lines[i]);
            // dbus-monitor indents arguments and starts headers in the first column, so a leading
            // blank assigns the line to the message before it.
            if (line.startsWith(QLatin1Char(' '))) {
                if (!seen.isEmpty())
                    seen.last().lines.append(line);
                continue;
            }
            SeenMessage message;
            message.kind = line.section(QLatin1String(" time="), 0, 0);
            for (const QRegularExpressionMatch &match : field.globalMatch(line))
                message.header.insert(match.captured(1), match.captured(2));
            seen.append(message);
        }
        return seen;
    }

    // The monitor prints the sender's unique name, hence the comparison with baseService(). Notify
    // calls from other clients on the bus are left out.
    bool isOurNotify(const SeenMessage &message) const
    {
        return message.kind == QLatin1String("method call")
            && message.header.value(QStringLiteral("member")) == QLatin1String("Notify")
            && message.header.value(QStringLiteral("sender")) == bus().baseService();
    }

    static const SeenMessage *answerTo(const QList<SeenMessage> &seen, const SeenMessage &call)
    {
        for (const SeenMessage &message : seen) {
            // Serials are unique per sender only, so the destination has to match too: a call with
            // sender :1.5 and serial 7 is answered by the message to :1.5 with reply_serial 7.
            if (message.header.value(QStringLiteral("reply_serial")) == call.header.value(QStringLiteral("serial"))
                && message.header.value(QStringLiteral("destination")) == call.header.value(QStringLiteral("sender")))
                return &message;
        }
        return nullptr;
    }

    // Counts the desks so that each gets a connection name of its own. Names are shared by the
    // whole process, and noServerBreaksNothing() runs a second desk next to the first.
    inline static int s_desks = 0;
    const QString m_connectionName = QStringLiteral("notification-desk-%1").arg(++s_desks);
    QTemporaryDir m_scratch;
    QString m_address;
    std::vector<std::unique_ptr<QProcess>> m_processes;
    QProcess *m_monitor = nullptr;
    QByteArray m_output;
    // Index of the first message that notifyCalls() still looks at.
    qsizetype m_forgotten = 0;
    int m_probes = 0;
};

DesktopAlert tunnelAlert(const QString &summary, const QString &body = QStringLiteral("Reconnecting."))
{
    return { DesktopAlert::Topic::Tunnel, summary, body };
}

DesktopAlert accountAlert(const QString &summary, const QString &body = QStringLiteral("Top up to stay online."))
{
    return { DesktopAlert::Topic::Account, summary, body };
}

// Counts what the process prints while it lives.
class PrintedMessages
{
public:
    // Messages are counted and not passed on to the previous handler, so they stay out of the log
    // while this object lives. Counting starts at zero for each new object.
    PrintedMessages()
        : m_previous(qInstallMessageHandler(&PrintedMessages::count))
    {
        s_count = 0;
    }
    // Puts the earlier handler back, so the objects have to be destroyed in the reverse order of
    // their creation.
    ~PrintedMessages() { qInstallMessageHandler(m_previous); }
    PrintedMessages(const PrintedMessages &) = delete;
    PrintedMessages &operator=(const PrintedMessages &) = delete;

    int count() const { return s_count; }

private:
    // Counts messages of all types, from debug to critical.
    static void count(QtMsgType, const QMessageLogContext &, const QString &) { ++s_count; }

    // Static because Qt takes a plain function as its message handler, which has no object to
    // count in.
    inline static int s_count = 0;
    QtMessageHandler m_previous;
};

} // namespace

class DesktopNotificationsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void alertArrivesAsPlainText_data();
    void alertArrivesAsPlainText();
    void nextAlertOfTopicReplacesItsNotification();
    void alertsInQuickSuccessionKeepOneNotification();
    void quietWhilePanelShowsOrTurnedOff_data();
    void quietWhilePanelShowsOrTurnedOff();
    void repeatedAlertIsSentOnce();
    void noServerBreaksNothing();
    void noBusBreaksNothing();
    void healingModelReachesTheDesktop();

private:
    std::unique_ptr<DesktopNotifier> makeNotifier(QDBusConnection bus);

    // One desk serves all the test functions, so its server and the monitor's output carry over
    // from one to the next.
    std::unique_ptr<NotificationDesk> m_desk;
    QTemporaryDir m_settingsDir;
    std::shared_ptr<QSettings> m_settings;
    // What the notifier's callback reports. Tests can change it after the notifier has been made.
    bool m_panelShowing = false;
};

std::unique_ptr<DesktopNotifier> DesktopNotificationsTest::makeNotifier(QDBusConnection bus)
{
    return std::make_unique<DesktopNotifier>(
        m_settings, [this] { return m_panelShowing; }, std::move(bus));
}

void DesktopNotificationsTest::initTestCase()
{
    // A skip in initTestCase() skips all the tests here, so none of them runs without a desk.
    if (const QStringList missing = NotificationDesk::missingPrograms(); !missing.isEmpty())
        QSKIP(qPrintable(QStringLiteral("needs %1 (scripts/install-deps.sh installs them)")
                             .arg(missing.join(QStringLiteral(", ")))));
    m_desk = std::make_unique<NotificationDesk>();
    QString failure = m_desk->start();
    // startServer() needs the bus address that start() finds, so it runs only after start() has
    // succeeded.
    if (failure.isEmpty())
        failure = m_desk->startServer();
    if (!failure.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no notification server: %1").arg(failure)));
}

void DesktopNotificationsTest::init()
{
    QVERIFY(m_settingsDir.isValid());
    // A leftover file would carry the on/off setting of one test over into the next.
    QFile::remove(m_settingsDir.filePath(QStringLiteral("tarn.ini")));
    m_settings = std::make_shared<QSettings>(m_settingsDir.filePath(QStringLiteral("tarn.ini")), QSettings::IniFormat);
    m_panelShowing = false;
    // Messages of earlier tests stay in the monitor's output, so the counting starts after them.
    m_desk->forget();
}

void DesktopNotificationsTest::cleanup()
{
    // QSettings writes pending changes at the latest when it is destroyed. That has to happen
    // before init() removes the file for the next test.
    m_settings.reset();
}

void DesktopNotificationsTest::alertArrivesAsPlainText_data()
{
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("shownSummary");
    QTest::addColumn<QString>("shownBody");

    QTest::newRow("plain") << QStringLiteral("Tunnel dropped") << QStringLiteral("Reconnecting to Oslo.")
                           << QStringLiteral("Tunnel dropped") << QStringLiteral("Reconnecting to Oslo.");
    // Only the body may be read as markup; the summary is plain by definition.
    QTest::newRow("markup characters") << QStringLiteral("Pass <ends> soon & more")
                                       << QStringLiteral("<b>Balance</b> & <i>top up</i>")
                                       << QStringLiteral("Pass <ends> soon & more")
                                       << QStringLiteral("&lt;b&gt;Balance&lt;/b&gt; &amp; &lt;i&gt;top up&lt;/i&gt;");
    // The text already looks like an entity. Its ampersand is escaped again, so a server that
    // reads markup shows "R&amp;D" as it was written.
    QTest::newRow("an entity stays literal")
        << QStringLiteral("Reconnect gave up") << QStringLiteral("Reason: R&amp;D")
        << QStringLiteral("Reconnect gave up") << QStringLiteral("Reason: R&amp;amp;D");
    // A tab or line break becomes one blank each, and the other control characters disappear: \r\n
    // leaves two blanks after "route", while the escape character leaves nothing before "[31m".
    QTest::newRow("control characters") << QStringLiteral("Reconnect\tgave up\x07")
                                        << QStringLiteral("Reason:\nno route\r\n\x1b[31mhost\x1b[0m")
                                        << QStringLiteral("Reconnect gave up")
                                        << QStringLiteral("Reason: no route  [31mhost[0m");
}

void DesktopNotificationsTest::alertArrivesAsPlainText()
{
    QFETCH(QString, summary);
    QFETCH(QString, body);
    QFETCH(QString, shownSummary);
    QFETCH(QString, shownBody);

    auto notifier = makeNotifier(m_desk->bus());
    notifier->show(tunnelAlert(summary, body));
    // Without this the monitor might not have printed the call or its answer yet, and the count
    // below would be too low.
    QVERIFY(m_desk->settle());

    const QList<NotifyCall> calls = m_desk->notifyCalls();
    QCOMPARE(calls.size(), 1);
    const NotifyCall &call = calls.first();
    QCOMPARE(call.appName, QStringLiteral("TARN"));
    // By the notification specification 0 asks for a new notification instead of replacing one.
    QCOMPARE(call.replacesId, 0u);
    QCOMPARE(call.icon, QStringLiteral("com.fellcraft.tarn"));
    QCOMPARE(call.summary, shownSummary);
    QCOMPARE(call.body, shownBody);
    QVERIFY(call.actions.isEmpty());
    // Hints keep the type word and the quotes of the printed line, so the expected values contain
    // them too.
    QCOMPARE(call.hints.value(QStringLiteral("desktop-entry")), QStringLiteral("string \"com.fellcraft.tarn\""));
    // In the specification urgency 1 is normal, and the timeout of -1 checked below leaves the
    // duration to the server.
    QCOMPARE(call.hints.value(QStringLiteral("urgency")), QStringLiteral("byte 1"));
    QCOMPARE(call.expireTimeout, -1);
    // The server took it as a notification of its own.
    QVERIFY(call.returnedId.value_or(0) > 0);
}

void DesktopNotificationsTest::nextAlertOfTopicReplacesItsNotification()
{
    auto notifier = makeNotifier(m_desk->bus());
    for (const DesktopAlert &alert :
         { tunnelAlert(QStringLiteral("Tunnel dropped")), tunnelAlert(QStringLiteral("Reconnected")),
           accountAlert(QStringLiteral("Pass ends soon")), tunnelAlert(QStringLiteral("Reconnect gave up")) }) {
        notifier->show(alert);
        // Settling after each alert gives the notifier the server's id before the next one. The
        // test below covers alerts that come faster than the answers.
        QVERIFY(m_desk->settle());
    }

    const QList<NotifyCall> calls = m_desk->notifyCalls();
    QCOMPARE(calls.size(), 4);
    const quint32 tunnelId = calls[0].returnedId.value_or(0);
    QVERIFY(tunnelId > 0);
    QCOMPARE(calls[0].replacesId, 0u);
    QCOMPARE(calls[1].summary, QStringLiteral("Reconnected"));
    QCOMPARE(calls[1].replacesId, tunnelId);
    // Another topic is a notification of its own, and leaves the first in place.
    QCOMPARE(calls[2].summary, QStringLiteral("Pass ends soon"));
    QCOMPARE(calls[2].replacesId, 0u);
    // Falling back to tunnelId makes a missing answer fail this check too.
    QVERIFY(calls[2].returnedId.value_or(tunnelId) != tunnelId);
    QCOMPARE(calls[3].summary, QStringLiteral("Reconnect gave up"));
    QCOMPARE(calls[3].replacesId, tunnelId);
}

void DesktopNotificationsTest::alertsInQuickSuccessionKeepOneNotification()
{
    auto notifier = makeNotifier(m_desk->bus());
    // No answer can arrive between these: each next one waits for the id.
    notifier->show(tunnelAlert(QStringLiteral("Tunnel dropped")));
    notifier->show(tunnelAlert(QStringLiteral("Reconnected")));
    notifier->show(tunnelAlert(QStringLiteral("Tunnel dropped"), QStringLiteral("Reconnecting again.")));
    // The next call goes out once the notifier has the first one's answer,
    // which may reach it after the monitor has printed it.
    QVERIFY(testsupport::waitUntil([&] { return m_desk->notifyCalls().size() >= 2; }, waitMs));
    // Also gives a third call the chance to show up, so the count of 2 means that the middle alert
    // was dropped.
    QVERIFY(m_desk->settle());

    const QList<NotifyCall> calls = m_desk->notifyCalls();
    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls[0].replacesId, 0u);
    QVERIFY(calls[0].returnedId.value_or(0) > 0);
    // The newest alert wins; the one it overtook is old news.
    QCOMPARE(calls[1].body, QStringLiteral("Reconnecting again."));
    // The second call has to name the id from the first answer. The first call was checked for an
    // id above, so reading it here is valid.
    QCOMPARE(calls[1].replacesId, *calls[0].returnedId);
}

void DesktopNotificationsTest::quietWhilePanelShowsOrTurnedOff_data()
{
    QTest::addColumn<bool>("panelShowing");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("panel showing") << true << true;
    QTest::newRow("turned off") << false << false;
    QTest::newRow("both") << true << false;
}

void DesktopNotificationsTest::quietWhilePanelShowsOrTurnedOff()
{
    QFETCH(bool, panelShowing);
    QFETCH(bool, enabled);

    auto notifier = makeNotifier(m_desk->bus());
    // Set after the notifier exists, so it has to ask about the panel for each alert.
    m_panelShowing = panelShowing;
    DesktopNotifier::setEnabled(*m_settings, enabled);
    QCOMPARE(DesktopNotifier::enabled(*m_settings), enabled);
    notifier->show(tunnelAlert(QStringLiteral("Tunnel dropped")));
    notifier->show(accountAlert(QStringLiteral("Balance too low")));
    // The probe travels behind the alerts on the same connection. Once it is answered, a Notify
    // sent before it would have been seen, so an empty list is meaningful.
    QVERIFY(m_desk->settle());
    QVERIFY(m_desk->notifyCalls().isEmpty());

    // The panel closed and notifications are on: the next event shows.
    m_panelShowing = false;
    DesktopNotifier::setEnabled(*m_settings, true);
    notifier->show(tunnelAlert(QStringLiteral("Reconnected")));
    QVERIFY(m_desk->settle());
    const QList<NotifyCall> calls = m_desk->notifyCalls();
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls[0].summary, QStringLiteral("Reconnected"));
    // The suppressed alerts left no id behind that this one could replace.
    QCOMPARE(calls[0].replacesId, 0u);
}

void DesktopNotificationsTest::repeatedAlertIsSentOnce()
{
    auto notifier = makeNotifier(m_desk->bus());
    const DesktopAlert dropped = tunnelAlert(QStringLiteral("Tunnel dropped"));
    // Five alerts should give four calls: the second repeats the first directly and is dropped,
    // while the fourth follows "Reconnected" and goes out again.
    for (const DesktopAlert &alert : { dropped, dropped, tunnelAlert(QStringLiteral("Reconnected")), dropped,
                                       DesktopAlert { DesktopAlert::Topic::Account, dropped.summary, dropped.body } }) {
        notifier->show(alert);
        QVERIFY(m_desk->settle());
    }

    const QList<NotifyCall> calls = m_desk->notifyCalls();
    QStringList summaries;
    for (const NotifyCall &call : calls)
        summaries.append(call.summary);
    // A drop after a reconnect is a new event, and so is the same words on another topic.
    QCOMPARE(summaries,
             QStringList({ QStringLiteral("Tunnel dropped"), QStringLiteral("Reconnected"),
                           QStringLiteral("Tunnel dropped"), QStringLiteral("Tunnel dropped") }));
    // The account alert has the same words as the tunnel one but starts a notification of its own.
    QCOMPARE(calls[3].replacesId, 0u);
}

void DesktopNotificationsTest::noServerBreaksNothing()
{
    // A desk with a bus and a monitor but no server, so the bus itself answers each Notify with an
    // error.
    NotificationDesk bare;
    const QString failure = bare.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    auto notifier = makeNotifier(bare.bus());
    {
        // Lives in a block of its own so that the usual message handler is back before the server
        // is started.
        const PrintedMessages printed;
        notifier->show(tunnelAlert(QStringLiteral("Tunnel dropped")));
        notifier->show(tunnelAlert(QStringLiteral("Reconnected")));
        notifier->show(accountAlert(QStringLiteral("Pass ends soon")));
        // The second tunnel alert goes out once the first is turned away.
        QVERIFY(testsupport::waitUntil([&] { return bare.notifyCalls().size() >= 3; }, waitMs));
        QVERIFY(bare.settle());
        const QList<NotifyCall> calls = bare.notifyCalls();
        QCOMPARE(calls.size(), 3);
        for (const NotifyCall &call : calls)
            QVERIFY(!call.returnedId);
        QVERIFY2(printed.count() <= 1, qPrintable(QStringLiteral("%1 messages printed").arg(printed.count())));
    }

    // A server that comes later gets the next alert, as a notification of its own.
    const QString serverFailure = bare.startServer();
    if (!serverFailure.isEmpty())
        QSKIP(qPrintable(serverFailure));
    // Leaves the three refused calls out, so the count below is for the new alert alone.
    bare.forget();
    notifier->show(tunnelAlert(QStringLiteral("Tunnel dropped again")));
    QVERIFY(bare.settle());
    const QList<NotifyCall> calls = bare.notifyCalls();
    QCOMPARE(calls.size(), 1);
    // Refused calls gave no id, so there is nothing to replace.
    QCOMPARE(calls[0].replacesId, 0u);
    QVERIFY(calls[0].returnedId.value_or(0) > 0);
}

void DesktopNotificationsTest::noBusBreaksNothing()
{
    const QString name = QStringLiteral("no-bus");
    // A failing check returns early, so the guard is what removes the connection name on each way
    // out.
    const auto disconnect = qScopeGuard([&] { QDBusConnection::disconnectFromBus(name); });
    // The folder exists but has no such socket, so connecting fails and the notifier gets a
    // disconnected connection.
    QDBusConnection bus = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=") + m_settingsDir.filePath(QStringLiteral("no-such-socket")), name);
    QVERIFY(!bus.isConnected());

    auto notifier = makeNotifier(bus);
    const PrintedMessages printed;
    // Twice per topic: a topic whose call never got through still takes the next.
    for (const DesktopAlert &alert :
         { tunnelAlert(QStringLiteral("Tunnel dropped")), tunnelAlert(QStringLiteral("Reconnected")),
           accountAlert(QStringLiteral("Pass ends soon")), accountAlert(QStringLiteral("Balance too low")) }) {
        notifier->show(alert);
        // Lets failures that are reported through the event loop arrive before the next alert.
        QCoreApplication::processEvents();
    }
    QVERIFY2(printed.count() <= 1, qPrintable(QStringLiteral("%1 messages printed").arg(printed.count())));
}

void DesktopNotificationsTest::healingModelReachesTheDesktop()
{
    healing::Healing s(false);
    auto notifier = makeNotifier(m_desk->bus());
    // From here on the alerts the model raises reach the notifier through this signal, not through
    // direct calls to show().
    connect(s.model.get(), &TarnAppModel::alertRaised, notifier.get(), &DesktopNotifier::show);

    // A drop that heals, then one the service refuses to heal.
    s.silenceServer();
    // The drop and the reconnect make two alerts. Waiting for both keeps the reply queued next
    // from being used up by the first healing.
    QVERIFY(QTest::qWaitFor([&] { return s.alerts->size() == 2; }, 10000));
    // Queued before the second silence, so that the next request to add a device is refused with
    // 402 and healing gives up.
    s.harness.sim().queueReply(QStringLiteral("POST"), QStringLiteral("/api/vpn/devices"), 402,
                               R"({"error":"no_pass","detail":"No active VPN pass."})");
    s.silenceServer();
    QVERIFY(QTest::qWaitFor([&] { return s.alerts->size() == 4; }, 10000));
    QVERIFY(m_desk->settle());

    const QList<NotifyCall> calls = m_desk->notifyCalls();
    QStringList seen;
    for (const NotifyCall &call : calls)
        seen.append(call.summary + QStringLiteral(": ") + call.body);
    const QString dropped = QStringLiteral("Tunnel dropped: No reply from the server for 1 min. Reconnecting…");
    QCOMPARE(seen,
             (QStringList { dropped, QStringLiteral("Reconnected: Encrypted via Singapore."), dropped,
                            QStringLiteral("Reconnect gave up: ") + s.model->errorMessage().value_or(QString()) }));
    qInfo("%s", qPrintable(seen.join(QStringLiteral(" | "))));
    // One notification on screen, replaced at each step of the story.
    const quint32 first = calls.first().returnedId.value_or(0);
    QVERIFY(first > 0);
    // The alerts share one topic, so each call after the first has to replace the same id.
    for (qsizetype i = 1; i < calls.size(); ++i)
        QCOMPARE(calls[i].replacesId, first);

    // While the panel is up it shows the same thing: the desktop hears nothing.
    m_desk->forget();
    m_panelShowing = true;
    // The earlier refusal was used up by the second healing, so another one is queued to make this
    // connect attempt fail.
    s.harness.sim().queueReply(QStringLiteral("POST"), QStringLiteral("/api/vpn/devices"), 402,
                               R"({"error":"no_pass","detail":"No active VPN pass."})");
    QCoro::waitFor(s.model->toggleConnection());
    QCOMPARE(s.alertSummaries().last(), QStringLiteral("Connect failed"));
    // A fifth alert proves that the model did raise one, so the silence on the bus comes from the
    // notifier and not from a missing event.
    QVERIFY(QTest::qWaitFor([&] { return s.alerts->size() == 5; }, 10000));
    QVERIFY(m_desk->settle());
    QCOMPARE(m_desk->notifyCalls().size(), 0);
}

// A core application is enough because the server process draws the bubbles, so the test itself
// needs no display.
QTEST_GUILESS_MAIN(DesktopNotificationsTest)

#include "tst_desktop_notifications.moc"
