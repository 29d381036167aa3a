// A second process on the same keychain, with its own memory of it:
//   keychain-peer save <account> <value>
//   keychain-peer read <account>      prints the value; exit 1 when none is stored
//   keychain-peer remove <account>
#include "KeychainStore.h"
#include "TarnApiError.h"

#include <QCoreApplication>
#include <QCoroTask>

#include <cstdio>

namespace {

QCoro::Task<int> runCommand(QStringList arguments)
{
    const QString command = arguments.value(0);
    const QString account = arguments.value(1);
    try {
        if (command == QLatin1String("save") && arguments.size() == 3) {
            co_await KeychainStore::save(arguments.at(2), account);
            co_return 0;
        }
        if (command == QLatin1String("read") && arguments.size() == 2) {
            const auto value = co_await KeychainStore::read(account);
            if (!value)
                co_return 1;
            std::fputs(value->toUtf8().constData(), stdout);
            co_return 0;
        }
        if (command == QLatin1String("remove") && arguments.size() == 2) {
            co_await KeychainStore::remove(account);
            co_return 0;
        }
    } catch (const TarnApiError &error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.description()));
        co_return 3;
    }
    std::fputs("usage: keychain-peer save <account> <value> | read <account> | remove <account>\n", stderr);
    co_return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    return QCoro::waitFor(runCommand(QCoreApplication::arguments().mid(1)));
}
