#include "TypeScale.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

TypeScale::TypeScale(QObject *parent)
    : QObject(parent)
    , m_dpi(fontDpi())
    , m_mono(QFontDatabase::systemFont(QFontDatabase::FixedFont).family())
    , m_sans(QGuiApplication::font().family())
{ }

qreal TypeScale::fontDpi()
{
    // Fonts turn points into pixels with the primary screen's rounded logical
    // DPI; use the same figure so the conversion is exact.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        return qRound(screen->logicalDotsPerInchY());
    return 96;
}
