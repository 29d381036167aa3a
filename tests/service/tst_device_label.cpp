/*
 * Checks how a device label is picked and how a pretty host name is read from a machine-info file.
 * Each table function fills typed rows that the test of the same name fetches one by one. Absent
 * and empty text are kept apart throughout by an optional string. The two halves are tested
 * separately: the label rows pass the computer name in directly, so they do not depend on the host
 * running them.
 */
#include "DeviceLabel.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using OptionalText = std::optional<QString>;
// QTest columns hold values by meta-type, so the optional has to be registered before addColumn
// and QFETCH can use it.
Q_DECLARE_METATYPE(OptionalText)

class TestDeviceLabel : public QObject
{
    Q_OBJECT

private slots:
    void choose_data()
    {
        QTest::addColumn<OptionalText>("given");
        QTest::addColumn<OptionalText>("computerName");
        QTest::addColumn<QString>("label");

        const OptionalText none;
        const auto text = [](const QString &value) { return OptionalText(value); };
        const QString sixty = QString(60, u'x');
        // "e" with a combining acute accent: two code points, one character.
        const QString accented = QStringLiteral("e\u0301");
        // A family emoji: one character made of seven code points (eleven UTF-16 units).
        const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");

        QTest::newRow("given label wins")
            << text(QStringLiteral(" Work laptop ")) << text(QStringLiteral("host")) << QStringLiteral("Work laptop");
        QTest::newRow("computer name") << none << text(QStringLiteral("Ada's ThinkPad"))
                                       << QStringLiteral("Ada's ThinkPad");
        QTest::newRow("computer name trimmed") << none << text(QStringLiteral("\n  box \t")) << QStringLiteral("box");
        QTest::newRow("blank computer name") << none << text(QStringLiteral("   ")) << QStringLiteral("Linux");
        QTest::newRow("no computer name") << none << none << QStringLiteral("Linux");
        // An optional holding an empty string, not an absent one: it still shuts out "host", and
        // the fallback is used.
        QTest::newRow("empty given label")
            << text(QString()) << text(QStringLiteral("host")) << QStringLiteral("Linux");
        QTest::newRow("60 characters cut to 48") << none << text(sixty) << QString(48, u'x');
        QTest::newRow("exactly 48") << none << text(QString(48, u'y')) << QString(48, u'y');
        // 50 pairs are 100 UTF-16 units and 48 are 96; cutting at 48 units would leave only 24
        // characters.
        QTest::newRow("combining marks count once") << none << text(accented.repeated(50)) << accented.repeated(48);
        QTest::newRow("emoji sequences count once") << none << text(family.repeated(49)) << family.repeated(48);
        // Cutting before trimming would keep 3 spaces and 45 letters, so 48 letters prove the
        // order.
        QTest::newRow("cut after trimming") << none << text(QStringLiteral("   ") + sixty) << QString(48, u'x');
    }

    void choose()
    {
        QFETCH(OptionalText, given);
        QFETCH(OptionalText, computerName);
        QFETCH(QString, label);
        QCOMPARE(DeviceLabel::choose(given, computerName), label);
    }

    void prettyHostName_data()
    {
        QTest::addColumn<QByteArray>("machineInfo");
        QTest::addColumn<OptionalText>("name");

        QTest::newRow("quoted") << QByteArray("PRETTY_HOSTNAME=\"Ada's Laptop\"\nCHASSIS=laptop\n")
                                << OptionalText(QStringLiteral("Ada's Laptop"));
        QTest::newRow("escaped quote") << QByteArray("CHASSIS=laptop\nPRETTY_HOSTNAME=\"The \\\"big\\\" one\"\n")
                                       << OptionalText(QStringLiteral("The \"big\" one"));
        QTest::newRow("single-quoted") << QByteArray("PRETTY_HOSTNAME='Büro'\n")
                                       << OptionalText(QStringLiteral("Büro"));
        // No newline follows, so the value must also end at the end of the file.
        QTest::newRow("unquoted") << QByteArray("PRETTY_HOSTNAME=studio") << OptionalText(QStringLiteral("studio"));
        QTest::newRow("no such key") << QByteArray("CHASSIS=desktop\n") << OptionalText();
    }

    void prettyHostName()
    {
        QFETCH(QByteArray, machineInfo);
        QFETCH(OptionalText, name);
        QTemporaryDir directory;
        QFile file(directory.filePath(QStringLiteral("machine-info")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(machineInfo);
        // Closing flushes the buffered bytes; otherwise the reader, which opens the file by name,
        // could find it empty.
        file.close();
        QCOMPARE(DeviceLabel::prettyHostName(file.fileName()), name);
    }

    // An unreadable path gives the same absent value as a file without the key.
    void missingMachineInfo()
    {
        QCOMPARE(DeviceLabel::prettyHostName(QStringLiteral("/nonexistent/machine-info")), OptionalText());
    }
};

QTEST_GUILESS_MAIN(TestDeviceLabel)
#include "tst_device_label.moc"
