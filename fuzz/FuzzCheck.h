#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>

// A failed property ends the run the way a sanitizer does: libFuzzer keeps
// the input as a crash, and the replay test fails.
inline void fuzzCheck(bool holds, const char *property, const QString &detail = QString())
{
    if (holds)
        return;
    std::fprintf(stderr, "property failed: %s\n", property);
    if (!detail.isEmpty())
        std::fprintf(stderr, "  %s\n", detail.toUtf8().toPercentEncoding(" =:,.-_/[]#").constData());
    std::abort();
}
