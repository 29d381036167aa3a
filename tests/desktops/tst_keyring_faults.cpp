// The keyring refusing, as a person meets it: none running yet, then a
// locked one. gnome-keyring's real Secret Service on a private bus that
// activates nothing, so no password prompt can start behind the test.
#include "BusConfig.h"
#include "CommandRun.h"
#include "KeychainStore.h"
#include "ModelHarness.h"
#include "TarnAppModel.h"
#include "TestSupport.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Compared word for word with the model's errorMessage() and searched for in what tarnctl prints,
// so a change to the app's wording has to be made here too.
const QString lockedLine = u"Could not open your keyring. Unlock it, then choose Refresh."_s;
const QString absentLine
    = u"Could not reach your keyring. Start it or sign in to your desktop again, then choose Refresh."_s;
// Used twice: startKeyring writes it to the daemon's standard input, and unlockKeyring sends it as
// the master secret. Both must carry the same bytes, or the collection stays locked.
constexpr auto password = "tarn-test-keyring";
const QString secretsService = u"org.freedesktop.secrets"_s;
const QString secretsPath = u"/org/freedesktop/secrets"_s;
const QString loginCollection = u"/org/freedesktop/secrets/collection/login"_s;

// A Secret Service secret: (session, parameters, value, content type).
struct Secret {
    // The order of the fields is the order on the wire, D-Bus signature (oayays); both operators
    // below must keep to it.
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

// beginStructure and endStructure make the four values one D-Bus struct; without them they would
// go out as four separate arguments.
QDBusArgument &operator<<(QDBusArgument &argument, const Secret &secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

// The test only sends a Secret, but qDBusRegisterMetaType needs both directions to compile.
const QDBusArgument &operator>>(const QDBusArgument &argument, Secret &secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

// Only the lines a person reads; nothing from D-Bus or the keyring's own words.
bool isShortLine(const QString &text)
{
    return text == lockedLine || text == absentLine;
}

QString tarnctlBinary()
{
    return QDir(testsupport::buildDirectory()).filePath(u"src/bin/tarnctl/tarnctl"_s);
}

} // namespace

// Stands outside the anonymous namespace because the macro specialises a Qt template. It lets
// unlockKeyring put a Secret into a QVariant.
Q_DECLARE_METATYPE(Secret)

class KeyringFaultsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    // Qt Test runs the slots in the order declared, and this one must come first: it needs a bus
    // without a keyring, and it leaves the daemon running for the next.
    void noKeyringYetThenRefreshFindsTheAccount();
    void lockedKeyringThenRefreshAfterUnlocking();

private:
    bool startKeyring();
    void stopKeyring();
    QDBusMessage callSecrets(const QString &interface, const QString &method, const QList<QVariant> &arguments);
    bool lockKeyring();
    bool unlockKeyring();
    static void forgetEverything();
    testsupport::CommandRun tarnctlStatus(const QString &apiBase);

    // Declared before the processes, so it is destroyed after them: the folder outlives the
    // daemons that keep their socket and files in it.
    QTemporaryDir m_scratch;
    std::unique_ptr<QProcess> m_bus;
    // Null until startKeyring runs and again after stopKeyring; the locked test reads null as "no
    // daemon yet".
    std::unique_ptr<QProcess> m_keyring;
    QString m_busAddress;
};

// Starts the bus but not the keyring, since the first test is about its absence. A program that
// isn't there skips the whole test; a bus that does not come up fails it.
void KeyringFaultsTest::initTestCase()
{
    for (const char *program : { "dbus-daemon", "gnome-keyring-daemon" }) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            QSKIP(qPrintable(u"%1 is not installed"_s.arg(QString::fromLatin1(program))));
    }
    if (!QFileInfo(tarnctlBinary()).isExecutable())
        QSKIP("tarnctl is not built");
    QVERIFY(m_scratch.isValid());
    const QDir scratch(m_scratch.path());
    for (const char *folder : { "runtime", "data", "home" })
        QVERIFY(scratch.mkpath(QString::fromLatin1(folder)));
    // The XDG rules want a runtime folder that only its owner can enter.
    QFile::setPermissions(scratch.filePath(u"runtime"_s), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // A session bus with no service folders: nothing is started on demand.
    QFile config(scratch.filePath(u"bus.conf"_s));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(
        testsupport::busConfig(testsupport::BusType::session, u"unix:dir="_s + scratch.filePath(u"runtime"_s)));
    // Closing flushes the configuration to disk before dbus-daemon reads it.
    config.close();
    m_bus = std::make_unique<QProcess>();
    // With --nofork the daemon stays this QProcess's own child, so terminate() in cleanupTestCase
    // reaches it. The address printed to descriptor 1 is read back below.
    m_bus->start(u"dbus-daemon"_s,
                 { u"--config-file=%1"_s.arg(config.fileName()), u"--nofork"_s, u"--print-address=1"_s });
    QVERIFY(m_bus->waitForStarted());
    // Waits for a whole line, so that a half-written address is not taken for the full one.
    QTRY_VERIFY_WITH_TIMEOUT(m_bus->canReadLine(), 10000);
    m_busAddress = QString::fromUtf8(m_bus->readLine().trimmed());
    QVERIFY(m_busAddress.startsWith(u"unix:"_s));
    // Before any keychain call: the bus address is read once per process.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_busAddress.toUtf8());
    // Set in this process, both variables also reach tarnctl, because tarnctlStatus starts from a
    // copy of the current environment.
    qputenv("XDG_RUNTIME_DIR", scratch.filePath(u"runtime"_s).toUtf8());
    qDBusRegisterMetaType<Secret>();
}

// The keyring goes before the bus it is connected to. Both pointers may still be null here, if
// initTestCase skipped early.
void KeyringFaultsTest::cleanupTestCase()
{
    stopKeyring();
    if (m_bus) {
        m_bus->terminate();
        m_bus->waitForFinished(5000);
    }
}

// Launches the daemon, hands it the password and returns true only once the Secret Service name is
// owned on the private bus. False means that it did not start or did not claim the name within 15
// seconds.
bool KeyringFaultsTest::startKeyring()
{
    const QDir scratch(m_scratch.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, m_busAddress);
    environment.insert(u"XDG_RUNTIME_DIR"_s, scratch.filePath(u"runtime"_s));
    // gnome-keyring keeps its keyring files under the data folder, so this one leaves the keyring
    // of whoever runs the test alone.
    environment.insert(u"XDG_DATA_HOME"_s, scratch.filePath(u"data"_s));
    environment.insert(u"HOME"_s, scratch.filePath(u"home"_s));
    // A prompt would need a display: there is none to show one on.
    environment.remove(u"DISPLAY"_s);
    environment.remove(u"WAYLAND_DISPLAY"_s);
    m_keyring = std::make_unique<QProcess>();
    m_keyring->setProcessEnvironment(environment);
    m_keyring->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_keyring->start(u"gnome-keyring-daemon"_s, { u"--foreground"_s, u"--unlock"_s, u"--components=secrets"_s });
    if (!m_keyring->waitForStarted())
        return false;
    // With --unlock the daemon reads the password from standard input up to its end, so the
    // channel must be closed after the write. No newline is sent, as it would count as part of the
    // password.
    m_keyring->write(password);
    m_keyring->closeWriteChannel();
    const QDBusConnection bus = QDBusConnection::sessionBus();
    // A started process is not yet a ready service: calls made before the name is registered would
    // fail, as this bus starts nothing on demand.
    return QTest::qWaitFor([&] { return bus.interface()->isServiceRegistered(secretsService).value(); }, 15000);
}

// Asks first and kills after five seconds. Does nothing without a daemon, so it can be called at
// any time.
void KeyringFaultsTest::stopKeyring()
{
    if (!m_keyring)
        return;
    m_keyring->terminate();
    if (!m_keyring->waitForFinished(5000))
        m_keyring->kill();
    m_keyring.reset();
}

// Blocks for up to 10 seconds. A failure or timeout comes back as a message of error type, so
// callers have to check type() before they use the arguments.
QDBusMessage KeyringFaultsTest::callSecrets(const QString &interface, const QString &method,
                                            const QList<QVariant> &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(secretsService, secretsPath, interface, method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
}

bool KeyringFaultsTest::lockKeyring()
{
    // Lock takes an array of object paths, hence a list with a single entry.
    const QDBusMessage reply
        = callSecrets(u"org.freedesktop.Secret.Service"_s, u"Lock"_s,
                      { QVariant::fromValue(QList<QDBusObjectPath> { QDBusObjectPath(loginCollection) }) });
    return reply.type() == QDBusMessage::ReplyMessage;
}

// As the desktop's login does: the master password through gnome-keyring's
// own interface, over a plain (unencrypted) session on this private bus.
bool KeyringFaultsTest::unlockKeyring()
{
    // OpenSession takes an algorithm name and a variant; for "plain" the variant holds an empty
    // string, and QDBusVariant keeps it a variant on the wire. The reply has two values, the
    // algorithm's output and then the session's path, which is why index 1 is read below.
    const QDBusMessage session = callSecrets(u"org.freedesktop.Secret.Service"_s, u"OpenSession"_s,
                                             { u"plain"_s, QVariant::fromValue(QDBusVariant(QString())) });
    if (session.type() != QDBusMessage::ReplyMessage || session.arguments().size() != 2)
        return false;
    // The parameters stay empty because a plain session has no cipher to set up; the value is the
    // password as it is.
    const Secret master {
        session.arguments().at(1).value<QDBusObjectPath>(), {}, QByteArray(password), u"text/plain"_s
    };
    const QDBusMessage reply
        = callSecrets(u"org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"_s, u"UnlockWithMasterPassword"_s,
                      { QVariant::fromValue(QDBusObjectPath(loginCollection)), QVariant::fromValue(master) });
    // Callers see only false, so the D-Bus error is logged here.
    if (reply.type() != QDBusMessage::ReplyMessage)
        qWarning() << reply.errorName() << reply.errorMessage();
    return reply.type() == QDBusMessage::ReplyMessage;
}

// What this process keeps of the store: the next read asks the keyring.
void KeyringFaultsTest::forgetEverything()
{
    // Both tests call this after storing an account. A name left out of the list could still be
    // answered from this process's memory, and the locked keyring would then go unnoticed.
    for (const char *account : { KeychainStore::Account::sessionCookie, KeychainStore::Account::sessionOrigin,
                                 KeychainStore::Account::accountTokenHint, KeychainStore::Account::wgPrivateKey,
                                 KeychainStore::Account::wgDeviceId, KeychainStore::Account::wgRegionId })
        KeychainStore::forget(QString::fromLatin1(account));
}

// Runs the command line tool as a process of its own, with nothing remembered from this one. Home
// and configuration point into the scratch folder, so a person's own settings play no part.
testsupport::CommandRun KeyringFaultsTest::tarnctlStatus(const QString &apiBase)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, QDir(m_scratch.path()).filePath(u"home"_s));
    environment.insert(u"XDG_CONFIG_HOME"_s, QDir(m_scratch.path()).filePath(u"home/.config"_s));
    environment.insert(u"TARN_API_BASE"_s, apiBase);
    return testsupport::runCommand({ tarnctlBinary(), u"status"_s }, { .input = {}, .environment = environment });
}

void KeyringFaultsTest::noKeyringYetThenRefreshFindsTheAccount()
{
    ModelHarness harness;
    if (!harness.sim().isRunning())
        QSKIP("tarn-sim did not start (TARN_SIM_BINARY).");
    // The store's own words reach the log, once per account read.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^reading \"session_cookie\" failed"_s));
    auto model = harness.startModel();
    const QString shown = model->errorMessage().value_or(QString());
    // Either line will do here, but tarnctl must then print the very same one.
    QVERIFY2(isShortLine(shown), qPrintable(shown));
    QVERIFY(model->keychainUnreadable());
    QVERIFY(!model->isSignedIn());

    // Output and errors are joined, so the check does not depend on which stream carries the line.
    const testsupport::CommandRun status = tarnctlStatus(harness.sim().baseUrl());
    QCOMPARE(status.exitCode, 1);
    const QString statusText = status.out + status.err;
    QVERIFY2(statusText.contains(shown) && !statusText.contains(u"org.freedesktop"_s), qPrintable(statusText));

    // The keyring starts (a late login), the account is in it: Refresh,
    // without a restart, signs the panel in.
    QVERIFY(startKeyring());
    // The account is stored only after the model has started and failed, so the same model object
    // has to find it on Refresh.
    const QJsonObject account = harness.storeSignedInAccount();
    forgetEverything();
    QCoro::waitFor(model->refreshOverview());
    QVERIFY(model->isSignedIn());
    QVERIFY(!model->keychainUnreadable());
    // The message must be gone altogether: an empty string would not equal nullopt.
    QCOMPARE(model->errorMessage(), std::nullopt);
    QCOMPARE(model->tokenHint(), std::optional(account.value(u"token_hint"_s).toString()));
}

void KeyringFaultsTest::lockedKeyringThenRefreshAfterUnlocking()
{
    // The daemon is normally left over from the first test; this covers running the test by
    // itself.
    if (!m_keyring)
        QVERIFY(startKeyring());
    ModelHarness harness;
    if (!harness.sim().isRunning())
        QSKIP("tarn-sim did not start (TARN_SIM_BINARY).");
    // Order matters: store while the keyring is open, forget the copies in memory, then lock. A
    // locked collection would not take the account.
    const QJsonObject account = harness.storeSignedInAccount();
    forgetEverything();
    QVERIFY(lockKeyring());

    // Has to come before the model starts, as it applies to messages logged later. It is also a
    // check: Qt Test fails the test if the message never comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^reading \"session_cookie\" failed"_s));
    auto model = harness.startModel();
    QCOMPARE(model->errorMessage().value_or(u"(none)"_s), lockedLine);
    QVERIFY(model->keychainUnreadable());
    QVERIFY(!model->isSignedIn());

    const testsupport::CommandRun locked = tarnctlStatus(harness.sim().baseUrl());
    QCOMPARE(locked.exitCode, 1);
    const QString lockedText = locked.out + locked.err;
    QVERIFY2(lockedText.contains(lockedLine) && !lockedText.contains(u"org.freedesktop"_s), qPrintable(lockedText));

    // Nothing but the lock changes between the failure and the Refresh, so signing in now shows
    // that the model asks the keyring again.
    QVERIFY(unlockKeyring());
    QCoro::waitFor(model->refreshOverview());
    QVERIFY(model->isSignedIn());
    QCOMPARE(model->errorMessage(), std::nullopt);
    QCOMPARE(model->tokenHint(), std::optional(account.value(u"token_hint"_s).toString()));

    // A second, fresh tarnctl run: the same command that ended with 1 while locked must now end
    // with 0.
    const testsupport::CommandRun unlocked = tarnctlStatus(harness.sim().baseUrl());
    QCOMPARE(unlocked.exitCode, 0);
    const QString unlockedText = unlocked.out + unlocked.err;
    QVERIFY2(unlockedText.contains(u"Signed in"_s), qPrintable(unlockedText));
}

// Without a GUI application the test needs no display.
QTEST_GUILESS_MAIN(KeyringFaultsTest)
#include "tst_keyring_faults.moc"
