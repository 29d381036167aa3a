// The installed applications the panel offers to start outside the tunnel:
// their .desktop entries read by the desktop entry rules, and the command a
// launch runs (never through a shell).

#include "DesktopEntries.h"
#include "ExcludedApps.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Checks the path from a .desktop file to the command that starts the program. A table of Exec
// lines goes straight to parseExecLine; the other two tests write real entry files into temporary
// data folders and read them back through installedApplications and ExcludedApps. The tests share
// no state, so they can run in any order. Registering the optional list as a meta type lets a
// QTest column carry it.
Q_DECLARE_METATYPE(std::optional<QStringList>)

namespace {

// Cuts the file name off the path, so ".../applications/kde/browser.desktop" first creates
// ".../applications/kde". A folder that could not be made shows up as a failed open. The file
// closes on return, so its text is on disk before the caller reads it.
bool writeEntry(const QString &path, const QByteArray &text)
{
    QDir().mkpath(path.section(u'/', 0, -2));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

} // namespace

// QTest finds the tests through the private slots and pairs execLine with execLine_data by name.
// As Q_OBJECT stands in a .cpp file, the moc output has to be included at the end.
class TestDesktopEntries : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void execLine_data();
    void execLine();
    void entriesShownAndHidden();
    void launchRunsTarnctlWithTheArguments();
};

void TestDesktopEntries::execLine_data()
{
    QTest::addColumn<QString>("exec");
    QTest::addColumn<std::optional<QStringList>>("expected");
    // An empty optional means the line was refused, which is different from an accepted line with
    // an empty argument list.
    const std::optional<QStringList> refused;
    QTest::newRow("plain") << "firefox" << std::optional(QStringList { "firefox" });
    QTest::newRow("file codes dropped") << "gimp %U" << std::optional(QStringList { "gimp" });
    QTest::newRow("code in the middle") << "app %f --new" << std::optional(QStringList { "app", "--new" });
    // One code becomes two arguments, the second being the icon name that execLine passes in.
    QTest::newRow("icon pair") << "app %i" << std::optional(QStringList { "app", "--icon", "app-icon" });
    QTest::newRow("name") << "app --class=%c" << std::optional(QStringList { "app", "--class=App" });
    QTest::newRow("percent") << "app 100%%" << std::optional(QStringList { "app", "100%" });
    QTest::newRow("quoted space") << R"(app "a b")" << std::optional(QStringList { "app", "a b" });
    // Inside quotes a backslash frees a quote, a dollar sign or another backslash, so the argument
    // arrives as a"b$c\d.
    QTest::newRow("quoted escapes") << R"(app "a\"b\$c\\d")" << std::optional(QStringList { "app", R"(a"b$c\d)" });
    QTest::newRow("quoted percent") << R"(app "50%%")" << std::optional(QStringList { "app", "50%" });
    QTest::newRow("several spaces") << "app   -x" << std::optional(QStringList { "app", "-x" });
    // Nothing a shell would read: each refused, the entry not offered.
    QTest::newRow("semicolon") << "app; rm -rf ~" << refused;
    QTest::newRow("pipe") << "app | sh" << refused;
    QTest::newRow("dollar") << "app $HOME" << refused;
    QTest::newRow("backtick") << "app `id`" << refused;
    QTest::newRow("single quotes") << "sh -c 'id'" << refused;
    QTest::newRow("unclosed quote") << R"(app "a)" << refused;
    QTest::newRow("unknown code") << "app %z" << refused;
    // Quotes allow the doubled percent above but not a file code.
    QTest::newRow("code in quotes") << R"(app "%f")" << refused;
    QTest::newRow("bad escape in quotes") << R"(app "\n")" << refused;
    QTest::newRow("empty") << "" << refused;
    // Dropping the code leaves no program to run, so the result is a refusal and not an empty
    // list.
    QTest::newRow("only a code") << "%U" << refused;
}

void TestDesktopEntries::execLine()
{
    QFETCH(QString, exec);
    QFETCH(std::optional<QStringList>, expected);
    // The name and icon given here are what the %c and %i rows expect to find in their results.
    QCOMPARE(parseExecLine(exec, QStringLiteral("App"), QStringLiteral("app-icon"), QStringLiteral("/x.desktop")),
             expected);
}

void TestDesktopEntries::entriesShownAndHidden()
{
    QTemporaryDir user;
    QTemporaryDir system;
    const QString mine = user.path() + QStringLiteral("/applications/");
    const QString theirs = system.path() + QStringLiteral("/applications/");
    // The second group has its own Name and Exec, which must not replace those of the main group.
    QVERIFY(writeEntry(theirs + "editor.desktop",
                       "[Desktop Entry]\nType=Application\nName=Editor\nIcon=editor\nExec=editor %F\n"
                       "[Desktop Action New]\nName=Other\nExec=other\n"));
    QVERIFY(
        writeEntry(theirs + "hidden.desktop", "[Desktop Entry]\nType=Application\nName=H\nExec=h\nNoDisplay=true\n"));
    QVERIFY(writeEntry(theirs + "term.desktop", "[Desktop Entry]\nType=Application\nName=T\nExec=t\nTerminal=true\n"));
    QVERIFY(writeEntry(theirs + "link.desktop", "[Desktop Entry]\nType=Link\nName=L\nURL=https://example.org\n"));
    QVERIFY(writeEntry(theirs + "missing.desktop",
                       "[Desktop Entry]\nType=Application\nName=M\nExec=m\nTryExec=/nonexistent/m\n"));
    // The semicolon makes the Exec line unreadable by the rules tested above, which drops the
    // whole entry.
    QVERIFY(writeEntry(theirs + "shell.desktop", "[Desktop Entry]\nType=Application\nName=S\nExec=a;b\n"));
    // The subfolder becomes part of the id, joined with a dash: kde/browser.desktop turns into
    // kde-browser.desktop.
    QVERIFY(writeEntry(theirs + "kde/browser.desktop",
                       "[Desktop Entry]\nType=Application\nName=Browser\nExec=browser --new-window %u\n"));
    // The user's own entry of the same id hides the system's.
    QVERIFY(writeEntry(theirs + "gone.desktop", "[Desktop Entry]\nType=Application\nName=Gone\nExec=gone\n"));
    // Merely skipping this entry would not do: the system's valid "Gone" would then appear in the
    // list.
    QVERIFY(
        writeEntry(mine + "gone.desktop", "[Desktop Entry]\nType=Application\nName=Gone\nExec=gone\nHidden=true\n"));

    const QList<DesktopApplication> found = installedApplications({ user.path(), system.path() });
    // The comparison covers order too: Browser comes before Editor, which follows the names and
    // not the ids. Browser has no Icon line, so its icon is empty.
    QCOMPARE(found,
             (QList<DesktopApplication> {
                 { "kde-browser.desktop", "Browser", "", { "browser", "--new-window" } },
                 { "editor.desktop", "Editor", "editor", { "editor" } },
             }));
}

void TestDesktopEntries::launchRunsTarnctlWithTheArguments()
{
    QTemporaryDir data;
    QVERIFY(writeEntry(data.path() + "/applications/game.desktop",
                       "[Desktop Entry]\nType=Application\nName=Game\nExec=\"/opt/my game/run\" --fullscreen %U\n"));
    ExcludedApps apps(ExcludedApps::Setup { QStringLiteral("/usr/bin/tarnctl"), { data.path() } });
    QCOMPARE(apps.applications().size(), 1);
    // The "--" keeps --fullscreen an argument of the game and not of tarnctl. The path with a
    // space stays one list element and needs no quoting.
    QCOMPARE(
        apps.launchCommand(DesktopApplication { "game.desktop", "Game", "", { "/opt/my game/run", "--fullscreen" } }),
        (QStringList { "/usr/bin/tarnctl", "exclude", "--", "/opt/my game/run", "--fullscreen" }));
    // Only what is offered, and only the user's own programs, are acted on.
    QVERIFY(!apps.launch(QStringLiteral("other.desktop")));
    QVERIFY(!apps.stop(1));
}

// Runs without a GUI application object, so no display is needed.
QTEST_GUILESS_MAIN(TestDesktopEntries)
#include "tst_desktop_entries.moc"
