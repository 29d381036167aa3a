/*
 * Holds the palette as function-local statics, handed out by const reference, so a colour can be
 * used during another file's static initialisation without depending on the order of the two. The
 * named list is built from the same functions and therefore cannot disagree with them on a value.
 * Tinting works on a copy and leaves the shared colour untouched.
 */
#include "TarnPalette.h"

namespace TarnPalette {

// clang-format off
const QColor &roomDeep()       { static const QColor c(24, 24, 27);    return c; }
const QColor &ground()         { static const QColor c(31, 31, 34);    return c; }
const QColor &panel()          { static const QColor c(39, 39, 42);    return c; }
const QColor &panelAlt()       { static const QColor c(51, 51, 56);    return c; }
const QColor &hairlineStrong() { static const QColor c(63, 63, 70);    return c; }
const QColor &ink()            { static const QColor c(250, 250, 250); return c; }
const QColor &inkLight()       { static const QColor c(244, 244, 245); return c; }
const QColor &inkMid()         { static const QColor c(228, 228, 231); return c; }
const QColor &inkSecondary()   { static const QColor c(212, 212, 216); return c; }
const QColor &inkMuted()       { static const QColor c(161, 161, 170); return c; }
const QColor &positive()       { static const QColor c(16, 185, 129);  return c; }
const QColor &positiveWash()   { static const QColor c(2, 44, 34);     return c; }
const QColor &negative()       { static const QColor c(248, 113, 113); return c; }
const QColor &warn()           { static const QColor c(251, 191, 36);  return c; }
const QColor &accent()         { static const QColor c(215, 91, 91);   return c; }
const QColor &accentDeep()     { static const QColor c(198, 79, 79);   return c; }
// clang-format on

QColor tint(const QColor &colour, qreal opacity)
{
    QColor tinted = colour;
    // Replaces the alpha instead of multiplying it, so tinting an already tinted colour gives the
    // last opacity: 0.5 followed by 0.2 ends at 0.2, not 0.1.
    tinted.setAlphaF(float(opacity));
    return tinted;
}

const QList<NamedColour> &all()
{
    // Built on the first call, which also constructs any colour not used before. The entries hold
    // copies of the colours. A colour added to the functions above has to be added here by hand,
    // in the order the header declares.
    static const QList<NamedColour> colours = {
        { QStringLiteral("roomDeep"), roomDeep() },
        { QStringLiteral("ground"), ground() },
        { QStringLiteral("panel"), panel() },
        { QStringLiteral("panelAlt"), panelAlt() },
        { QStringLiteral("hairlineStrong"), hairlineStrong() },
        { QStringLiteral("ink"), ink() },
        { QStringLiteral("inkLight"), inkLight() },
        { QStringLiteral("inkMid"), inkMid() },
        { QStringLiteral("inkSecondary"), inkSecondary() },
        { QStringLiteral("inkMuted"), inkMuted() },
        { QStringLiteral("positive"), positive() },
        { QStringLiteral("positiveWash"), positiveWash() },
        { QStringLiteral("negative"), negative() },
        { QStringLiteral("warn"), warn() },
        { QStringLiteral("accent"), accent() },
        { QStringLiteral("accentDeep"), accentDeep() },
    };
    return colours;
}

} // namespace TarnPalette
