#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace sim {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One request as received. `path` keeps the percent-encoding it was sent
// with, so what a client encoded can be checked.
struct Request {
    QByteArray method;
    QString path;
    QString query;
    HeaderList headers;
    QByteArray body;

    // The first header of that name (compared without letter case), or a null array.
    QByteArray header(const QByteArray &name) const;
};

// One reply exactly as it goes on the wire; repeated header names (several
// Set-Cookie lines) stay separate.
struct Reply {
    int status = 200;
    HeaderList headers;
    QByteArray body;
    // Without a Content-Length the body ends where the connection is closed.
    bool sendsLength = true;
    // Read and never answered: the connection stays open until the client gives up.
    bool unanswered = false;

    // A JSON body, already encoded.
    static Reply json(int status, QByteArray body);
    // The service's error body: "error" is a short code, "detail" the text a
    // person reads; an empty one is left out.
    static Reply error(int status, const QString &error, const QString &detail);
};

} // namespace sim
