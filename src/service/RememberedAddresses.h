#pragma once

#include <QHostAddress>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QSettings;

// The addresses names had when they were last looked up while lookups were
// safe, so that the service and the regions' servers stay reachable from
// behind the block, where no lookup may leave.
namespace RememberedAddresses {

// Host name (lower case) -> its addresses in canonical text, in the order looked up.
using Book = QMap<QString, QStringList>;

inline constexpr qsizetype maxAddressesPerName = 8;
inline constexpr qsizetype maxNames = 64;

// A lower-case DNS name (not an address): what the book keeps addresses for.
bool isName(const QString &text);

// An address worth connecting to: not unspecified, multicast or broadcast, no scope.
bool isConnectable(const QHostAddress &address);

// "name=address,address;name=address": names are lower-case DNS names,
// addresses canonical IPv4 or IPv6 text. Anything else is refused whole.
std::optional<Book> parse(const QString &text);
QString render(const Book &book);

} // namespace RememberedAddresses

// The remembered addresses as the app's settings keep them across restarts
// ("tarn.serviceAddresses", "tarn.endpointAddresses"); without settings they
// last for this run only. Read and parsed again at every recall.
class AddressMemory
{
public:
    enum class Kind { Service, Endpoint };

    explicit AddressMemory(std::shared_ptr<QSettings> settings);

    struct Recall {
        QStringList addresses;
        // A value was stored but did not parse: it is set aside, as if none were.
        bool unreadable = false;
    };
    Recall recall(Kind kind, const QString &host) const;
    // The service keeps one name only; endpoints keep one entry per name.
    void remember(Kind kind, const QString &host, const QList<QHostAddress> &addresses);

    static QString settingsKey(Kind kind);

private:
    std::optional<QString> storedText(Kind kind) const;
    void store(Kind kind, const QString &text);

    std::shared_ptr<QSettings> m_settings;
    QMap<Kind, QString> m_thisRunOnly;
};
