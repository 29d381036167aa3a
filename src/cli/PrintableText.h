#pragma once

#include <QString>

namespace ctl {

// Text from outside made safe for a terminal: every C0 control but line feed
// and tab, DEL, every C1 control, the Unicode line and paragraph separators
// and every bidirectional control becomes U+FFFD, so no reply can move the
// cursor, erase lines, set the clipboard or reorder what is printed.
QString printable(const QString &text);

// One field of a line (a region's city, a device's label, an error): as
// printable(), and every line break or tab becomes a space, so a field can
// neither start a line of its own nor shift the columns after it.
QString printableLine(const QString &text);

} // namespace ctl
