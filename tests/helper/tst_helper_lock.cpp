// The helper's lock against a caller that stops reading: the real helper, as
// root, in private mount and network namespaces (so its /run/tarn and its
// firewall table are the test's own). A "status" whose standard output
// cannot take a byte (a terminal whose output is suspended, a full pipe)
// must leave the lock free for the next verb, and wait alone.

#include "BuildConfig.h"
#include "CommandRun.h"
#include "RootSandbox.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char **environ;

namespace {

const QString helper = QString::fromLatin1(tarn::build::builtHelperPath);
QString g_skipReason;

// Before QCoreApplication, while the process has one thread.
QString prepareProcess()
{
    if (::geteuid() != 0)
        return QStringLiteral("needs root for private namespaces and nftables");
    if (QStandardPaths::findExecutable(QStringLiteral("nft"), { "/usr/sbin", "/usr/bin", "/sbin" }).isEmpty())
        return QStringLiteral("nft is not installed (package nftables)");
    if (!QFileInfo(helper).isExecutable())
        return QStringLiteral("tarn-helper is not built");
    return rootsandbox::enter(rootsandbox::Network::privateNamespace);
}

// A standard output that takes no byte until resume() is called.
class StalledOutput
{
public:
    virtual ~StalledOutput() = default;
    // The descriptor the reader's helper writes to.
    virtual int writeEnd() const = 0;
    // Lets everything through and returns what had been held back.
    virtual QByteArray resume() = 0;
};

// A pseudo-terminal with its output suspended, as a terminal's Ctrl-S does.
class SuspendedTerminal : public StalledOutput
{
public:
    SuspendedTerminal()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return;
        m_terminal = ::open(::ptsname(m_master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios raw {};
        if (m_terminal >= 0 && ::tcgetattr(m_terminal, &raw) == 0) {
            ::cfmakeraw(&raw);
            ::tcsetattr(m_terminal, TCSANOW, &raw);
        }
        if (m_terminal >= 0 && ::tcflow(m_terminal, TCOOFF) != 0)
            m_terminal = -1;
    }
    ~SuspendedTerminal() override
    {
        for (const int fd : { m_terminal, m_master }) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    int writeEnd() const override { return m_terminal; }
    QByteArray resume() override
    {
        ::tcflow(m_terminal, TCOON);
        return readAvailable(m_master);
    }

    static QByteArray readAvailable(int fd)
    {
        QByteArray said;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        const QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired() && !said.contains("block ")) {
            char buffer[4096];
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got > 0)
                said.append(buffer, got);
            else
                QThread::msleep(20);
        }
        return said;
    }

private:
    int m_master = -1;
    int m_terminal = -1;
};

// A pipe filled to the brim that nobody reads.
class FullPipe : public StalledOutput
{
public:
    FullPipe()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return;
        m_read = ends[0];
        m_write = ends[1];
        ::fcntl(m_write, F_SETFL, ::fcntl(m_write, F_GETFL) | O_NONBLOCK);
        const QByteArray filler(4096, 'x');
        while (::write(m_write, filler.constData(), filler.size()) > 0)
            m_filled += filler.size();
        // A single byte may still fit; then nothing does.
        while (::write(m_write, "x", 1) == 1)
            ++m_filled;
        ::fcntl(m_write, F_SETFL, ::fcntl(m_write, F_GETFL) & ~O_NONBLOCK);
    }
    ~FullPipe() override
    {
        for (const int fd : { m_read, m_write }) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    int writeEnd() const override { return m_filled > 0 ? m_write : -1; }
    QByteArray resume() override
    {
        QByteArray said;
        ::fcntl(m_read, F_SETFL, ::fcntl(m_read, F_GETFL) | O_NONBLOCK);
        const QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired() && !said.contains("block ")) {
            char buffer[65536];
            const ssize_t got = ::read(m_read, buffer, sizeof buffer);
            if (got > 0)
                said.append(buffer, got);
            else
                QThread::msleep(20);
        }
        return said.mid(said.indexOf("tunnel "));
    }

private:
    int m_read = -1;
    int m_write = -1;
    qsizetype m_filled = 0;
};

// The helper with its standard output on the given descriptor.
pid_t spawnHelper(const char *verb, int standardOutput)
{
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, standardOutput, STDOUT_FILENO);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const QByteArray program = QFile::encodeName(helper);
    char *const argv[] = { const_cast<char *>(program.constData()), const_cast<char *>(verb), nullptr };
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.constData(), &actions, nullptr, argv, environ) != 0)
        pid = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Whether the process sits in write(2), as the kernel reports it.
bool waitsInWrite(pid_t pid)
{
    QFile syscall(QStringLiteral("/proc/%1/syscall").arg(pid));
    if (!syscall.open(QIODevice::ReadOnly))
        return false;
    return syscall.readAll().split(' ').value(0).trimmed() == QByteArray::number(SYS_write);
}

testsupport::CommandRun runHelper(const QString &verb)
{
    // Far longer than any verb takes; a run held up by the reader never ends.
    return testsupport::runCommand({ helper, verb }, { .input = {}, .timeoutMs = 30000 });
}

} // namespace

class TestHelperLock : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stalledReaderHoldsUpNobody_data();
    void stalledReaderHoldsUpNobody();
    void cleanup();
};

void TestHelperLock::stalledReaderHoldsUpNobody_data()
{
    QTest::addColumn<bool>("terminal");
    QTest::newRow("status on a suspended terminal") << true;
    QTest::newRow("status into a full pipe nobody reads") << false;
}

void TestHelperLock::stalledReaderHoldsUpNobody()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    QFETCH(bool, terminal);
    // The helper has run here before, so the reader has a lock to take.
    QCOMPARE(runHelper(QStringLiteral("release")).exitCode, 0);

    std::unique_ptr<StalledOutput> output;
    if (terminal)
        output = std::make_unique<SuspendedTerminal>();
    else
        output = std::make_unique<FullPipe>();
    QVERIFY(output->writeEnd() >= 0);
    const pid_t reader = spawnHelper("status", output->writeEnd());
    QVERIFY(reader > 0);
    bool reaped = false;
    const auto reap = qScopeGuard([&] {
        if (reaped)
            return;
        ::kill(reader, SIGKILL);
        ::waitpid(reader, nullptr, 0);
    });
    // The reader has its report and is stuck handing it over.
    const QDeadlineTimer deadline(10000);
    while (!waitsInWrite(reader) && !deadline.hasExpired())
        QThread::msleep(20);
    QVERIFY2(waitsInWrite(reader), "the status run never reached its output");

    // What Connect and the kill switch run: the block loads while the reader waits.
    const testsupport::CommandRun armed = runHelper(QStringLiteral("arm"));
    QVERIFY2(armed.exitCode == 0, "arm was held up by a reader that does not read");
    QCOMPARE(armed.out, QStringLiteral("tunnel down\nblock held\n"));
    QVERIFY(waitsInWrite(reader));

    // Once its output flows, the reader ends with the report it took.
    const QByteArray said = output->resume();
    int status = -1;
    QCOMPARE(::waitpid(reader, &status, 0), reader);
    reaped = true;
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    QCOMPARE(QString::fromUtf8(said), QStringLiteral("tunnel down\nblock off\n"));
}

void TestHelperLock::cleanup()
{
    if (g_skipReason.isEmpty())
        runHelper(QStringLiteral("release"));
}

int main(int argc, char *argv[])
{
    g_skipReason = prepareProcess();
    QCoreApplication app(argc, argv);
    TestHelperLock test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_helper_lock.moc"
