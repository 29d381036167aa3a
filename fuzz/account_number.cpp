// Account-number formatting of whatever the user types or pastes. Input: the
// typed text as UTF-8. The result keeps the first sixteen number characters,
// in order, in dash-joined groups of four, and formatting it again changes
// nothing.
#include "FuzzCheck.h"
#include "TarnAppModel.h"

#include <QList>
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace {

QList<char32_t> numbersIn(const QString &text)
{
    QList<char32_t> numbers;
    for (const char32_t c : text.toUcs4()) {
        if (QChar::isNumber(c))
            numbers.append(c);
    }
    return numbers;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString typed = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString formatted = TarnAppModel::format16DigitToken(typed);

    const QList<char32_t> typedNumbers = numbersIn(typed);
    const QList<char32_t> kept = numbersIn(formatted);
    fuzzCheck(kept == typedNumbers.first(std::min<qsizetype>(typedNumbers.size(), 16)),
              "the first sixteen number characters are kept in order", formatted);

    const QStringList groups = formatted.split(u'-');
    qsizetype inGroups = 0;
    for (qsizetype i = 0; i < groups.size(); ++i) {
        const qsizetype length = numbersIn(groups[i]).size();
        fuzzCheck(length == QStringView(groups[i]).toUcs4().size(), "groups hold only number characters", formatted);
        const bool last = i == groups.size() - 1;
        fuzzCheck(last ? (length <= 4 && (length > 0 || formatted.isEmpty())) : length == 4,
                  "groups of four, the last one shorter", formatted);
        inGroups += length;
    }
    fuzzCheck(inGroups == kept.size(), "nothing but groups and dashes", formatted);
    fuzzCheck(TarnAppModel::format16DigitToken(formatted) == formatted, "formatting is idempotent", formatted);
    return 0;
}
