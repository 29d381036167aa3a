// The boot unit that loads a lockdown's block: its file as systemd reads it,
// and its ExecStart run as the unit runs it (argv from the unit, a bare
// environment) with the helper from the build tree at its installed path.
// Everything happens in private mount and network namespaces, with a tmpfs
// over /var/lib/tarn and /run, so the machine's firewall and files are never
// touched.

#include "BuildConfig.h"
#include "CommandRun.h"
#include "RootSandbox.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <cerrno>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::CommandRun;
using testsupport::runCommand;
using testsupport::systemError;

namespace {

const QString unitPath = QStringLiteral(TARN_LOCKDOWN_UNIT);
const QString stateDirectory = QStringLiteral("/var/lib/tarn");
const QString marker = stateDirectory + QStringLiteral("/lockdown");
QString g_skipReason;

// The built helper where the package installs it: a layer over the deepest
// directory on that path that exists.
QString layHelperAtInstalledPath()
{
    const QString installed = QString::fromLatin1(tarn::build::installedHelperPath);
    QString base = QFileInfo(installed).path();
    while (!QFileInfo(base).isDir())
        base = QFileInfo(base).path();
    const QString layer = QStringLiteral("/run/tarn-helper-layer");
    const QString copy = layer + installed.mid(base.size());
    QDir().mkpath(QFileInfo(copy).path());
    if (!QFile::copy(QString::fromLatin1(tarn::build::builtHelperPath), copy))
        return QStringLiteral("cannot copy the helper");
    QFile::setPermissions(copy,
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                              | QFile::ReadOther | QFile::ExeOther);
    const QByteArray options = "ro,lowerdir=" + QFile::encodeName(layer) + ':' + QFile::encodeName(base);
    if (::mount("tarn-helper", QFile::encodeName(base).constData(), "overlay", MS_RDONLY, options.constData()) != 0)
        return systemError("laying the helper over its installed path");
    return QString();
}

// Before QCoreApplication, while the process has one thread.
QString prepareProcess()
{
    if (::geteuid() != 0)
        return QStringLiteral("needs root for private namespaces and nftables");
    if (QStandardPaths::findExecutable(QStringLiteral("nft"), { "/usr/sbin", "/usr/bin", "/sbin" }).isEmpty())
        return QStringLiteral("nft is not installed (package nftables)");
    if (!QFileInfo(QString::fromLatin1(tarn::build::builtHelperPath)).isExecutable())
        return QStringLiteral("tarn-helper is not built");
    if (QString problem = rootsandbox::enter(rootsandbox::Network::privateNamespace); !problem.isEmpty())
        return problem;
    // The mount point is the machine's own: made as the package's helper makes it.
    if (::mkdir("/var/lib/tarn", 0700) != 0 && errno != EEXIST)
        return systemError("making /var/lib/tarn");
    if (::mount("tarn-state", "/var/lib/tarn", "tmpfs", 0, "mode=700") != 0)
        return systemError("mounting a private /var/lib/tarn");
    return layHelperAtInstalledPath();
}

QString unitText()
{
    QFile file(unitPath);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The unit's value for a key (the last one, as systemd reads it).
QString unitValue(const QString &key)
{
    QString value;
    for (const QString &line : unitText().split(u'\n')) {
        if (line.startsWith(key + u'='))
            value = line.mid(key.size() + 1);
    }
    return value;
}

QString table()
{
    const CommandRun listed = runCommand({ "nft", "list", "table", "inet", "tarn_killswitch" });
    return listed.exitCode == 0 ? listed.out : QString();
}

bool writeMarker(const QByteArray &bytes, QFile::Permissions permissions)
{
    QFile file(marker);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return file.setPermissions(permissions);
}

} // namespace

class TestLockdownBoot : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void unitRunsBeforeTheNetwork();
    void unitPassesSystemdVerify();
    void execStartLoadsTheBlockOnlyWithAMarker_data();
    void execStartLoadsTheBlockOnlyWithAMarker();
    void cleanup();
};

void TestLockdownBoot::unitRunsBeforeTheNetwork()
{
    QVERIFY2(!unitText().isEmpty(), qPrintable(unitPath));
    QCOMPARE(unitValue("DefaultDependencies"), QStringLiteral("no"));
    const QStringList before = unitValue("Before").split(u' ');
    QVERIFY(before.contains(QStringLiteral("network-pre.target")));
    QCOMPARE(unitValue("Wants"), QStringLiteral("network-pre.target"));
    // Loaded after the ruleset that begins with "flush ruleset", never wiped by it.
    QVERIFY(unitValue("After").split(u' ').contains(QStringLiteral("nftables.service")));
    QVERIFY(!before.contains(QStringLiteral("nftables.service")));
    // Each network manager requires the unit and starts after it: a failed
    // boot keeps it down. The target alone is only ordered, never required.
    const QStringList requiredBy = unitValue("RequiredBy").split(u' ');
    for (const QString &manager :
         { QStringLiteral("NetworkManager.service"), QStringLiteral("systemd-networkd.service"),
           QStringLiteral("networking.service") }) {
        QVERIFY2(requiredBy.contains(manager), qPrintable(manager));
        QVERIFY2(before.contains(manager), qPrintable(manager));
    }
    QVERIFY(unitValue("Requires").isEmpty());
    QCOMPARE(unitValue("Type"), QStringLiteral("oneshot"));
    QCOMPARE(unitValue("RemainAfterExit"), QStringLiteral("yes"));
    QCOMPARE(unitValue("ExecStart"), QString::fromLatin1(tarn::build::installedHelperPath) + QStringLiteral(" boot"));
    QCOMPARE(unitValue("WantedBy"), QStringLiteral("sysinit.target"));
}

void TestLockdownBoot::unitPassesSystemdVerify()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    if (QStandardPaths::findExecutable(QStringLiteral("systemd-analyze")).isEmpty())
        QSKIP("systemd-analyze is not installed (package systemd)");
    // The targets it names come with systemd; the helper is at its installed path.
    // Its manual page comes with the package and is checked there.
    const CommandRun verified = runCommand({ "systemd-analyze", "verify", "--man=no", unitPath });
    QVERIFY2(verified.exitCode == 0, qPrintable(verified.err));
    QVERIFY2(!verified.err.contains(QStringLiteral("tarn-lockdown")), qPrintable(verified.err));
}

void TestLockdownBoot::execStartLoadsTheBlockOnlyWithAMarker_data()
{
    QTest::addColumn<QByteArray>("markerBytes");
    QTest::addColumn<bool>("blocks");
    QTest::addColumn<QString>("serviceRule");
    QTest::newRow("no marker") << QByteArray() << false << QString();
    QTest::newRow("marker") << QByteArray("tarn lockdown 2\nservice 192.0.2.10:443\nuser 1000\n") << true
                            << QStringLiteral("meta skuid { 0, 1000 } ip daddr 192.0.2.10 tcp dport 443 accept");
    // The first format's addresses came from a caller: locked down, with no way through.
    QTest::newRow("marker of the first format")
        << QByteArray("tarn lockdown 1\nservice 192.0.2.10:443\nuser 1000\n") << true << QString();
    // Fail closed: a marker that does not parse still loads the block, with no way through.
    QTest::newRow("marker that does not parse")
        << QByteArray("tarn lockdown 1\nservice 192.0.2.10 accept\n") << true << QString();
    QTest::newRow("empty marker") << QByteArray("") << true << QString();
}

void TestLockdownBoot::execStartLoadsTheBlockOnlyWithAMarker()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    QFETCH(QByteArray, markerBytes);
    QFETCH(bool, blocks);
    QFETCH(QString, serviceRule);
    const bool markerPresent = blocks;
    if (markerPresent)
        QVERIFY(writeMarker(markerBytes, QFile::ReadOwner | QFile::WriteOwner));

    // As systemd runs it: the unit's own argv and a bare environment.
    const QStringList argv = unitValue("ExecStart").split(u' ');
    QProcessEnvironment bare;
    bare.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin"));
    const CommandRun booted = runCommand(argv, { .input = {}, .environment = bare });
    QVERIFY2(booted.exitCode == 0, qPrintable(booted.err));

    const QString loaded = table();
    QCOMPARE(!loaded.isEmpty(), blocks);
    const QString letThrough = serviceRule.isEmpty() ? QString() : QStringLiteral("service 192.0.2.10\n");
    QCOMPARE(booted.out,
             blocks ? QStringLiteral("tunnel down\nblock held\nlockdown on\n") + letThrough
                    : QStringLiteral("tunnel down\nblock off\n"));
    if (!blocks)
        return;
    QVERIFY2(loaded.contains(QStringLiteral("policy drop")), qPrintable(loaded));
    if (serviceRule.isEmpty())
        QVERIFY2(!loaded.contains(QStringLiteral("tcp dport 443 accept")), qPrintable(loaded));
    else
        QVERIFY2(loaded.contains(serviceRule), qPrintable(loaded));
}

void TestLockdownBoot::cleanup()
{
    if (!g_skipReason.isEmpty())
        return;
    QFile::remove(marker);
    QFile::remove(QStringLiteral("/run/tarn/block"));
    if (!table().isEmpty())
        runCommand({ "nft", "delete", "table", "inet", "tarn_killswitch" });
}

int main(int argc, char *argv[])
{
    g_skipReason = prepareProcess();
    QCoreApplication app(argc, argv);
    TestLockdownBoot test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_lockdown_boot.moc"
