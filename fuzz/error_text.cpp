// Cleaning a tool's error output down to the one line shown to the user.
// Input: the tool's output as UTF-8.
#include "CommandRunner.h"
#include "FuzzCheck.h"

#include <QRegularExpression>

#include <cstddef>
#include <cstdint>

namespace {

// The pattern is built once and shared by later inputs. It matches one character at a time, so
// "\r\n" yields an extra empty line, which isBlank then filters out.
const QRegularExpression &lineBreak()
{
    static const QRegularExpression pattern(QStringLiteral("[\\n\\r\\x{000B}\\x{000C}\\x{0085}\\x{2028}\\x{2029}]"));
    return pattern;
}

bool isBlank(const QString &line)
{
    return QString(line).remove(u' ').remove(u'\t').isEmpty();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString output = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString cleaned = CommandRunner::cleanErrorOutput(output);

    fuzzCheck(!cleaned.contains(lineBreak()), "the cleaned text is one line", cleaned);

    // Trimming comes before splitting, so only the outer ends lose whitespace: for "b \n[#] x" the
    // expected result is "b ", with its space.
    const QStringList lines = output.trimmed().split(lineBreak());
    QStringList meaningful;
    for (const QString &line : lines) {
        // The bare "[#]" needs its own test because the trim can strip the space from a final "[#]
        // ". A line such as "[#]x" counts as meaningful.
        if (!isBlank(line) && !line.startsWith(QStringLiteral("[#] ")) && line != QStringLiteral("[#]"))
            meaningful.append(line);
    }
    if (meaningful.isEmpty())
        fuzzCheck(cleaned.isEmpty(), "blank or echoed-only output cleans to nothing", cleaned);
    else
        fuzzCheck(cleaned == meaningful.last(), "the last meaningful line is kept", cleaned);
    return 0;
}
