/*
 * Turns remembered host addresses into one line of settings text and back, and keeps that text in
 * QSettings or, without settings, in a map that lasts as long as the object. Recalling reads the
 * stored text, parses it strictly and picks out one host. Remembering filters the addresses,
 * changes the parsed book, renders it and stores the result only if it parses again. Reader and
 * writer therefore share one set of rules: loosening a check on one side alone can make the whole
 * stored value unreadable.
 */
#include "RememberedAddresses.h"

#include <QSettings>

namespace RememberedAddresses {

namespace {

    // Upper case is refused, so callers lower the name first. Empty labels fail too, which rules
    // out "a..b" and a trailing dot.
    bool isLabel(QStringView label)
    {
        if (label.isEmpty() || label.size() > 63 || label.front() == u'-' || label.back() == u'-')
            return false;
        for (const QChar c : label) {
            if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-'))
                return false;
        }
        return true;
    }

} // namespace

bool isName(const QString &text)
{
    if (text.isEmpty() || text.size() > 253
        || QHostAddress(text).protocol() != QAbstractSocket::UnknownNetworkLayerProtocol)
        return false;
    const auto labels = QStringView(text).split(u'.');
    return std::all_of(labels.begin(), labels.end(), isLabel);
}

namespace {

    std::optional<QString> canonicalAddress(QStringView text)
    {
        const QHostAddress address(text.toString());
        // Only text that Qt prints back unchanged is accepted: "::0001" parses but prints as
        // "::1", so it is refused. With one spelling per address, comparing strings is enough to
        // find repeats.
        if (address.isNull() || !isConnectable(address) || address.toString() != text)
            return std::nullopt;
        return address.toString();
    }

} // namespace

bool isConnectable(const QHostAddress &address)
{
    const auto protocol = address.protocol();
    if (protocol != QAbstractSocket::IPv4Protocol && protocol != QAbstractSocket::IPv6Protocol)
        return false;
    return !address.isNull() && !address.isMulticast() && !address.isBroadcast() && address.scopeId().isEmpty()
        && address != QHostAddress(QHostAddress::AnyIPv4) && address != QHostAddress(QHostAddress::AnyIPv6);
}

std::optional<Book> parse(const QString &text)
{
    Book book;
    // Splitting keeps empty parts, so empty text gives one entry without "=" and is refused, as is
    // a trailing ";".
    const auto entries = QStringView(text).split(u';');
    if (entries.size() > maxNames)
        return std::nullopt;
    for (const QStringView entry : entries) {
        const qsizetype equals = entry.indexOf(u'=');
        if (equals < 0)
            return std::nullopt;
        const QString name = entry.left(equals).toString();
        if (!isName(name) || book.contains(name))
            return std::nullopt;
        const auto addressTexts = entry.mid(equals + 1).split(u',');
        if (addressTexts.size() > maxAddressesPerName)
            return std::nullopt;
        QStringList addresses;
        for (const QStringView addressText : addressTexts) {
            const auto address = canonicalAddress(addressText);
            if (!address || addresses.contains(*address))
                return std::nullopt;
            addresses.append(*address);
        }
        book.insert(name, addresses);
    }
    return book;
}

QString render(const Book &book)
{
    // QMap iterates in key order, so equal books render to equal text.
    QStringList entries;
    for (auto it = book.cbegin(); it != book.cend(); ++it)
        entries.append(it.key() + u'=' + it.value().join(u','));
    return entries.join(u';');
}

} // namespace RememberedAddresses

AddressMemory::AddressMemory(std::shared_ptr<QSettings> settings)
    : m_settings(std::move(settings))
{ }

QString AddressMemory::settingsKey(Kind kind)
{
    return kind == Kind::Service ? QStringLiteral("tarn.serviceAddresses") : QStringLiteral("tarn.endpointAddresses");
}

std::optional<QString> AddressMemory::storedText(Kind kind) const
{
    if (!m_settings)
        return m_thisRunOnly.contains(kind) ? std::optional(m_thisRunOnly.value(kind)) : std::nullopt;
    // Another instance of the app may have learnt something since.
    m_settings->sync();
    const QVariant value = m_settings->value(settingsKey(kind));
    if (!value.isValid())
        return std::nullopt;
    // Anything but one text (a list, a number) cannot be ours; it reads as
    // text that no parse accepts.
    if (value.typeId() != QMetaType::QString)
        return QString();
    return value.toString();
}

void AddressMemory::store(Kind kind, const QString &text)
{
    if (!m_settings) {
        m_thisRunOnly.insert(kind, text);
        return;
    }
    m_settings->setValue(settingsKey(kind), text);
    m_settings->sync();
}

AddressMemory::Recall AddressMemory::recall(Kind kind, const QString &host) const
{
    // Nothing stored, and a readable book without this host, both give an empty list with the flag
    // unset; only text that fails to parse sets it.
    const auto text = storedText(kind);
    if (!text)
        return {};
    const auto book = RememberedAddresses::parse(*text);
    if (!book)
        return { {}, true };
    return { book->value(host.toLower()), false };
}

void AddressMemory::remember(Kind kind, const QString &host, const QList<QHostAddress> &addresses)
{
    QStringList texts;
    // These are the limits parse enforces; a single repeat or a ninth address would make it refuse
    // the whole book, not just this entry.
    for (const QHostAddress &address : addresses) {
        const QString text = address.toString();
        if (RememberedAddresses::isConnectable(address) && !texts.contains(text)
            && texts.size() < RememberedAddresses::maxAddressesPerName)
            texts.append(text);
    }
    const QString name = host.toLower();
    // A name the book cannot hold is not kept, and costs the others nothing.
    if (!RememberedAddresses::isName(name))
        return;
    // For Service the book stays empty here, so the new host replaces whichever one was stored.
    RememberedAddresses::Book book;
    // A damaged value is replaced by what was just learnt.
    if (const auto text = storedText(kind); kind == Kind::Endpoint && text)
        book = RememberedAddresses::parse(*text).value_or(RememberedAddresses::Book());
    // An empty result forgets the name. For Service that leaves an empty book, so the stored value
    // is removed below.
    if (texts.isEmpty()) {
        book.remove(name);
    } else {
        // With 64 names held, a new one is dropped without writing, while a known one can still be
        // updated.
        if (!book.contains(name) && book.size() >= RememberedAddresses::maxNames)
            return;
        book.insert(name, texts);
    }
    // Something that would not read back is never written.
    const QString rendered = RememberedAddresses::render(book);
    if (book.isEmpty() || !RememberedAddresses::parse(rendered)) {
        if (m_settings) {
            m_settings->remove(settingsKey(kind));
            m_settings->sync();
        } else {
            m_thisRunOnly.remove(kind);
        }
        return;
    }
    store(kind, rendered);
}
