#pragma once

#include <QString>

namespace ctl {

// Text from outside made safe for a terminal: every C0 control but line feed
// and tab, DEL, every C1 control and every bidirectional control becomes
// U+FFFD, so no reply can move the cursor, erase lines, set the clipboard or
// reorder what is printed.
QString printable(const QString &text);

} // namespace ctl
