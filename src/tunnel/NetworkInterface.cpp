#include "NetworkInterface.h"

#include <QFile>

#include <net/if.h>

namespace NetworkInterface {

bool exists(const QString &name)
{
    return !name.isEmpty() && ::if_nametoindex(QFile::encodeName(name).constData()) != 0;
}

} // namespace NetworkInterface
