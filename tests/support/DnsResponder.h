#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUdpSocket>

#include <functional>
#include <optional>

// A DNS server over UDP for the worlds the tests build: it reads the
// question of each query and answers it as the test says.
namespace testsupport {

struct DnsQuestion {
    // The labels joined by dots, as asked.
    QByteArray name;
    int type = 0;
};

struct DnsAnswer {
    // No: the name does not exist (NXDOMAIN).
    bool nameExists = true;
    // The one record's data for the question's type, or none.
    QByteArray record;
    quint32 ttl = 0;
};

// The question of a query, if it has one that reads.
std::optional<DnsQuestion> parseDnsQuestion(const QByteArray &query);
// The question echoed with the answer's flags and its one record, if any;
// empty for a query that does not read.
QByteArray dnsReply(const QByteArray &query, const DnsAnswer &answer);

class DnsResponder : public QObject
{
public:
    using Answerer = std::function<DnsAnswer(const DnsQuestion &)>;

    explicit DnsResponder(Answerer answerer);

    // Binds in the calling thread's network namespace.
    bool listen(const QHostAddress &address, quint16 port = 53);

    // Every datagram that came.
    int queries = 0;
    // Every name asked, in lower case.
    QStringList names;
    // Records and never answers, as a server that is down or slow.
    bool silent = false;

private:
    Answerer m_answerer;
    QUdpSocket m_socket;
};

} // namespace testsupport
