/*
 * Turns leak check results into a text table, a JSON object and a one-line failure message. The
 * table and the JSON keep the items' order, and nothing is stored between calls.
 */
#include "CheckFormat.h"

#include "CtlFormat.h"

#include <QJsonArray>

#include <algorithm>

namespace ctl {

QString formatLeakCheck(const QList<leakcheck::Item> &items)
{
    // The header is the first row, so an empty list still hands formatTable the column names.
    QList<QStringList> rows = { { QStringLiteral("RESULT"), QStringLiteral("CHECK"), QStringLiteral("DETAIL") } };
    for (const leakcheck::Item &item : items)
        rows.append({ leakcheck::verdictName(item.verdict).toUpper(), item.title, item.detail });
    return formatTable(rows);
}

QJsonObject leakCheckJson(const QList<leakcheck::Item> &items)
{
    QJsonArray checks;
    for (const leakcheck::Item &item : items) {
        checks.append(QJsonObject { { QStringLiteral("key"), item.key },
                                    { QStringLiteral("title"), item.title },
                                    { QStringLiteral("result"), leakcheck::verdictName(item.verdict) },
                                    { QStringLiteral("detail"), item.detail } });
    }
    return { { QStringLiteral("checks"), checks }, { QStringLiteral("allPassed"), leakcheck::allPassed(items) } };
}

// Only a fail verdict counts, so an empty list gives nullopt; 2 fails among 7 items give "2 of 7
// leak checks failed."
std::optional<QString> leakCheckFailure(const QList<leakcheck::Item> &items)
{
    const auto failed = std::count_if(items.begin(), items.end(), [](const leakcheck::Item &item) {
        return item.verdict == leakcheck::Verdict::fail;
    });
    if (failed == 0)
        return std::nullopt;
    return QStringLiteral("%1 of %2 leak checks failed.").arg(failed).arg(items.size());
}

} // namespace ctl
