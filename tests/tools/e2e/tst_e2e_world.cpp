// scripts/e2e-world.sh, which the demo runs the app in: a connect inside it
// reaches a real WireGuard server, both as root and as an ordinary user
// (who gets root only inside a user namespace of its own).
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <unistd.h>

class E2eWorldTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void connectsInsideTheWorld_data()
    {
        QTest::addColumn<QStringList>("launcher");
        if (geteuid() == 0) {
            QTest::newRow("as root") << QStringList{};
            // The build tree must be readable by the unprivileged user for this row.
            QTest::newRow("as nobody, in a user namespace")
                << QStringList{"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
        } else {
            QTest::newRow("in a user namespace") << QStringList{};
        }
    }
    void connectsInsideTheWorld()
    {
        QFETCH(QStringList, launcher);
        for (const char *tool : {"wireguard-go", "wg", "wg-quick", "unshare", "nsenter", "dbus-daemon",
                                 "gnome-keyring-daemon", "setpriv"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool), {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
        }
        QFile userNamespaces(QStringLiteral("/proc/sys/user/max_user_namespaces"));
        if (!launcher.isEmpty() || geteuid() != 0) {
            if (!userNamespaces.open(QIODevice::ReadOnly) || userNamespaces.readAll().trimmed() == "0")
                QSKIP("user namespaces are disabled on this machine");
        }

        const QString build = testsupport::buildDirectory();
        const QString script = QStringLiteral(TARN_E2E_DIR "/../../../scripts/e2e-world.sh");
        const QString tarnctl = QDir(build).filePath(QStringLiteral("tools/ctl/tarnctl"));
        const QString number = QStringLiteral("4444333322221111");
        const QString inside = QStringLiteral("echo %1 | '%2' login && '%2' connect sg && wg show wg0 latest-handshakes "
                                              "&& '%2' disconnect")
                                   .arg(number, tarnctl);
        QStringList command = launcher;
        command << script << build << QStringLiteral("--seed-account") << number << QStringLiteral("--")
                << QStringLiteral("sh") << QStringLiteral("-c") << inside;

        QProcess world;
        world.setWorkingDirectory(QDir::tempPath());
        world.start(command.takeFirst(), command);
        world.closeWriteChannel();
        QVERIFY(world.waitForFinished(120'000));
        const QString out = QString::fromUtf8(world.readAllStandardOutput());
        const QString err = QString::fromUtf8(world.readAllStandardError());
        QVERIFY2(world.exitCode() == 0, qPrintable(out + err));
        const QStringList lines = out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines.at(0), QStringLiteral("Signed in."));
        QCOMPARE(lines.at(1), QStringLiteral("Encrypted via Singapore."));
        // "<server key>\t<seconds since the epoch>": a handshake happened.
        QVERIFY2(lines.at(2).section(u'\t', 1).toLongLong() > 0, qPrintable(lines.at(2)));
        QCOMPARE(lines.at(3), QStringLiteral("Disconnected."));
        // Nothing of it outside.
        QVERIFY(!QFile::exists(QStringLiteral("/sys/class/net/wg0")));
        QVERIFY(!QFile::exists(QStringLiteral("/sys/class/net/wgsrv")));
    }
};

QTEST_GUILESS_MAIN(E2eWorldTest)
#include "tst_e2e_world.moc"
