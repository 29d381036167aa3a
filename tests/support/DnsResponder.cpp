/*
 * Answers DNS queries over UDP from a callback. Each datagram is counted, its question parsed and
 * its name recorded, then the callback's answer is packed behind the echoed question and sent back
 * to the asker. Parsing and packing share one bounds check, so both reject the same malformed
 * queries.
 */
#include "DnsResponder.h"

namespace testsupport {

namespace {

    // Where the question ends: the header, the name, its type and class.
    qsizetype questionEnd(const QByteArray &query)
    {
        // 17 bytes is the least that can hold a question: 12 of header, 1 for an empty name, 4 for
        // type and class.
        if (query.size() < 17)
            return -1;
        // The name ends at its first zero byte. For "a.b" the labels fill bytes 12 to 15, the zero
        // is byte 16 and the question ends at 21.
        const qsizetype nameEnd = query.indexOf('\0', 12);
        return nameEnd < 0 || nameEnd + 5 > query.size() ? -1 : nameEnd + 5;
    }

} // namespace

std::optional<DnsQuestion> parseDnsQuestion(const QByteArray &query)
{
    const qsizetype end = questionEnd(query);
    if (end < 0)
        return std::nullopt;
    const qsizetype nameEnd = end - 5;
    DnsQuestion question;
    for (qsizetype at = 12; at < nameEnd;) {
        const int length = quint8(query.at(at));
        question.name += (question.name.isEmpty() ? "" : ".") + query.mid(at + 1, length);
        at += length + 1;
    }
    // Without the casts to quint8, a byte above 0x7f could turn negative and spoil the type.
    question.type = (quint8(query.at(nameEnd + 1)) << 8) | quint8(query.at(nameEnd + 2));
    return question;
}

QByteArray dnsReply(const QByteArray &query, const DnsAnswer &answer)
{
    const qsizetype end = questionEnd(query);
    if (end < 0)
        return {};
    // Copying the query's start keeps its ID, by which the asker matches the reply.
    QByteArray out = query.left(end);
    out[2] = char(0x81); // an answer, recursion desired
    out[3] = char(answer.nameExists ? 0x80 : 0x83); // recursion available; no error, or no such name
    out[6] = 0;
    out[7] = char(answer.record.isEmpty() ? 0 : 1);
    out[8] = out[9] = out[10] = out[11] = 0; // no authority, no additional (EDNS) records
    if (!answer.record.isEmpty()) {
        // The question's name by a pointer to it, its type and class, the TTL, the data.
        out += QByteArray::fromHex("c00c") + query.mid(end - 4, 4);
        // Highest byte first: a TTL of 300 goes out as 00 00 01 2c.
        for (const int shift : { 24, 16, 8, 0 })
            out += char((answer.ttl >> shift) & 0xff);
        // The high byte of the length is fixed at zero, so a record may hold at most 255 bytes.
        out += char(0) + QByteArray(1, char(answer.record.size())) + answer.record;
    }
    return out;
}

DnsResponder::DnsResponder(Answerer answerer)
    : m_answerer(std::move(answerer))
{ }

bool DnsResponder::listen(const QHostAddress &address, quint16 port)
{
    if (!m_socket.bind(address, port))
        return false;
    connect(&m_socket, &QUdpSocket::readyRead, this, [this] {
        while (m_socket.hasPendingDatagrams()) {
            QHostAddress sender;
            quint16 senderPort = 0;
            QByteArray query(int(m_socket.pendingDatagramSize()), '\0');
            m_socket.readDatagram(query.data(), query.size(), &sender, &senderPort);
            ++queries;
            QByteArray reply;
            if (const std::optional<DnsQuestion> question = parseDnsQuestion(query)) {
                names.append(QString::fromLatin1(question->name).toLower());
                reply = dnsReply(query, m_answerer(*question));
            }
            // Checked last, so a silent server still counts the query and calls the answerer.
            if (!silent)
                m_socket.writeDatagram(reply, sender, senderPort);
        }
    });
    return true;
}

} // namespace testsupport
