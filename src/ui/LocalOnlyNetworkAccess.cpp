/*
 * Filters requests by URL before they reach Qt's network code: createRequest() forwards what
 * allows() accepts and swaps any other URL for one that fails. The factory gives each manager it
 * creates the same folder list.
 */
#include "LocalOnlyNetworkAccess.h"

#include <QDir>
#include <QNetworkRequest>

LocalOnlyNetworkAccessManager::LocalOnlyNetworkAccessManager(QStringList allowedFolders, QObject *parent)
    : QNetworkAccessManager(parent)
    , m_allowedFolders(std::move(allowedFolders))
{ }

bool LocalOnlyNetworkAccessManager::allows(const QUrl &url) const
{
    if (url.scheme() == QLatin1String("qrc"))
        return true;
    if (!url.isLocalFile())
        return false;
    // Resolves ".." first, so "/app/qml/../x" is compared as "/app/x" and doesn't match the folder
    // "/app/qml".
    const QString path = QDir::cleanPath(url.toLocalFile());
    for (const QString &folder : m_allowedFolders) {
        // The added slash keeps "/app/qml" from matching "/app/qml-old/a.png". Folders must be
        // listed without a trailing slash, or the doubled slash would match no cleaned path.
        if (path.startsWith(folder + QLatin1Char('/')))
            return true;
    }
    return false;
}

QNetworkReply *LocalOnlyNetworkAccessManager::createRequest(Operation operation, const QNetworkRequest &request,
                                                            QIODevice *outgoingData)
{
    if (allows(request.url()))
        return QNetworkAccessManager::createRequest(operation, request, outgoingData);
    // A scheme no backend serves: the reply fails at once, and nothing is sent.
    QNetworkRequest refused(request);
    refused.setUrl(QUrl(QStringLiteral("refused:")));
    return QNetworkAccessManager::createRequest(operation, refused, nullptr);
}

LocalOnlyNetworkAccessFactory::LocalOnlyNetworkAccessFactory(QStringList allowedFolders)
    : m_allowedFolders(std::move(allowedFolders))
{ }

// The QML engine may call this from several threads; it only reads the constant list.
QNetworkAccessManager *LocalOnlyNetworkAccessFactory::create(QObject *parent)
{
    return new LocalOnlyNetworkAccessManager(m_allowedFolders, parent);
}
