// scripts/e2e-world.sh, which the demo runs the app in: a connect inside it
// reaches a real WireGuard server, both as root and as an ordinary user
// (who gets root only inside a user namespace of its own).
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

constexpr QFileDevice::Permissions readableByAll = QFileDevice::ReadOwner | QFileDevice::WriteOwner
    | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
    | QFileDevice::ExeOther;

// The world script, its namespace holder and the build-tree files it runs,
// copied under `target` with the same layout and opened to every user.
bool copyForAnyone(const QString &build, const QString &script, const QString &target)
{
    const QString holder = QFileInfo(script).dir().filePath(QStringLiteral("../tests/tools/e2e/namespace-holder.sh"));
    const QStringList files { QStringLiteral("libexec/tarn/tarn-helper"), QStringLiteral("generated/BuildConfig.h"),
                              QStringLiteral("tools/sim/tarn-sim"), QStringLiteral("src/bin/tarnctl/tarnctl") };
    QList<QPair<QString, QString>> copies {
        { script, QDir(target).filePath(QStringLiteral("scripts/e2e-world.sh")) },
        { holder, QDir(target).filePath(QStringLiteral("tests/tools/e2e/namespace-holder.sh")) },
        { QFileInfo(script).dir().filePath(QStringLiteral("private-run.sh")),
          QDir(target).filePath(QStringLiteral("scripts/private-run.sh")) }
    };
    for (const QString &file : files)
        copies.append({ QDir(build).filePath(file), QDir(target).filePath(QStringLiteral("build/") + file) });
    for (const auto &[from, to] : copies) {
        if (!QDir().mkpath(QFileInfo(to).path()) || !QFile::copy(from, to) || !QFile::setPermissions(to, readableByAll))
            return false;
    }
    // Every folder on the way down must be enterable too.
    QDirIterator folders(target, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    bool opened = QFile::setPermissions(target, readableByAll);
    while (folders.hasNext())
        opened = QFile::setPermissions(folders.next(), readableByAll) && opened;
    return opened;
}

} // namespace

class E2eWorldTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void connectsInsideTheWorld_data()
    {
        QTest::addColumn<QStringList>("launcher");
        if (geteuid() == 0) {
            QTest::newRow("as root") << QStringList {};
            // The clone may sit in a directory nobody cannot enter: this row
            // runs copies of what the world executes, from a readable place.
            QTest::newRow("as nobody, in a user namespace")
                << QStringList { "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--" };
        } else {
            QTest::newRow("in a user namespace") << QStringList {};
        }
    }
    void connectsInsideTheWorld()
    {
        QFETCH(QStringList, launcher);
        for (const char *tool : { "wireguard-go", "wg", "wg-quick", "unshare", "nsenter", "dbus-daemon",
                                  "gnome-keyring-daemon", "setpriv" }) {
            if (QStandardPaths::findExecutable(QLatin1String(tool), { "/usr/sbin", "/usr/bin", "/sbin", "/bin" })
                    .isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
        }
        QFile userNamespaces(QStringLiteral("/proc/sys/user/max_user_namespaces"));
        if (!launcher.isEmpty() || geteuid() != 0) {
            if (!userNamespaces.open(QIODevice::ReadOnly) || userNamespaces.readAll().trimmed() == "0")
                QSKIP("user namespaces are disabled on this machine");
        }

        if (!launcher.isEmpty() || geteuid() != 0) {
            // wireguard-go inside the world opens the TUN device with the
            // user's own rights; some machines keep it for root alone.
            QStringList probe = launcher;
            probe << QStringLiteral("test") << QStringLiteral("-r") << QStringLiteral("/dev/net/tun")
                  << QStringLiteral("-a") << QStringLiteral("-w") << QStringLiteral("/dev/net/tun");
            if (QProcess::execute(probe.takeFirst(), probe) != 0)
                QSKIP("/dev/net/tun is not open to unprivileged users on this machine");
        }

        QString build = testsupport::buildDirectory();
        QString script = QStringLiteral(TARN_E2E_DIR "/../../../scripts/e2e-world.sh");
        QTemporaryDir readableCopy(QDir(QStringLiteral("/tmp")).filePath(QStringLiteral("tarn-world-XXXXXX")));
        if (!launcher.isEmpty()) {
            QVERIFY(readableCopy.isValid());
            QVERIFY(copyForAnyone(build, script, readableCopy.path()));
            build = readableCopy.filePath(QStringLiteral("build"));
            script = readableCopy.filePath(QStringLiteral("scripts/e2e-world.sh"));
        }
        const QString tarnctl = QDir(build).filePath(QStringLiteral("src/bin/tarnctl/tarnctl"));
        const QString number = QStringLiteral("4444333322221111");
        const QString inside
            = QStringLiteral("echo %1 | '%2' login && '%2' connect sg && wg show tarn0 latest-handshakes "
                             "&& '%2' disconnect")
                  .arg(number, tarnctl);
        QStringList command = launcher;
        command << script << build << QStringLiteral("--seed-account") << number << QStringLiteral("--")
                << QStringLiteral("sh") << QStringLiteral("-c") << inside;

        QProcess world;
        world.setWorkingDirectory(QDir::tempPath());
        if (!launcher.isEmpty())
            world.setProcessEnvironment(
                testsupport::sanitizersReachableFrom(QProcessEnvironment::systemEnvironment(), readableCopy.path()));
        world.start(command.takeFirst(), command);
        world.closeWriteChannel();
        const bool finished = world.waitForFinished(120'000);
        if (!launcher.isEmpty())
            testsupport::returnSanitizerReports(readableCopy.path());
        QVERIFY(finished);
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
        QVERIFY(!QFile::exists(QStringLiteral("/sys/class/net/tarn0")));
        QVERIFY(!QFile::exists(QStringLiteral("/sys/class/net/wgsrv")));
    }
};

QTEST_GUILESS_MAIN(E2eWorldTest)
#include "tst_e2e_world.moc"
