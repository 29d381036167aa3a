#pragma once

#include "WorldCommands.h"

#include <QHostAddress>
#include <QObject>
#include <QStringList>
#include <QUdpSocket>

namespace leaksworld {

// A DNS server on the server side that records every name it is asked and
// answers each A question with one address (other types with no records).
class RecordingDns : public QObject
{
public:
    explicit RecordingDns(QString answer)
        : m_answer(QHostAddress(answer).toIPv4Address())
    { }

    QStringList names;
    // Records and never answers, as a server that is down or slow.
    bool silent = false;

    bool listen(const QHostAddress &address)
    {
        bool bound = false;
        const bool entered = inNamespace(serverNamespace(), [&] { bound = m_socket.bind(address, 53); });
        if (!entered || !bound)
            return false;
        connect(&m_socket, &QUdpSocket::readyRead, this, [this] {
            while (m_socket.hasPendingDatagrams()) {
                QHostAddress sender;
                quint16 port = 0;
                QByteArray query(int(m_socket.pendingDatagramSize()), '\0');
                m_socket.readDatagram(query.data(), query.size(), &sender, &port);
                const QByteArray answer = reply(query);
                if (!silent)
                    m_socket.writeDatagram(answer, sender, port);
            }
        });
        return true;
    }

private:
    QByteArray reply(const QByteArray &query)
    {
        if (query.size() < 17)
            return {};
        const qsizetype end = query.indexOf('\0', 12);
        if (end < 0 || end + 5 > query.size())
            return {};
        QByteArray name;
        for (qsizetype at = 12; at < end;) {
            const int length = quint8(query.at(at));
            name += (name.isEmpty() ? "" : ".") + query.mid(at + 1, length);
            at += length + 1;
        }
        names.append(QString::fromLatin1(name).toLower());
        const int type = (quint8(query.at(end + 1)) << 8) | quint8(query.at(end + 2));
        QByteArray out = query.left(end + 5);
        out[2] = char(0x81); // an answer, recursion desired
        out[3] = char(0x80); // recursion available, no error
        out[6] = 0;
        out[7] = char(type == 1 ? 1 : 0);
        out[8] = out[9] = out[10] = out[11] = 0; // no authority, no additional (EDNS) records
        if (type == 1) {
            out += QByteArray::fromHex("c00c00010001000000000004");
            for (const int shift : { 24, 16, 8, 0 })
                out += char((m_answer >> shift) & 0xff);
        }
        return out;
    }

    quint32 m_answer;
    QUdpSocket m_socket;
};

} // namespace leaksworld
