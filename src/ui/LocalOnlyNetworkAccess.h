#pragma once

#include <QNetworkAccessManager>
#include <QQmlNetworkAccessManagerFactory>
#include <QStringList>
#include <QUrl>

// The panel's QML engine loads nothing from the network: only the app's own
// resources (qrc:) and files under its QML module folders. Anything else -
// an image URL slipped into a service reply, say - is refused before a
// connection is made.
class LocalOnlyNetworkAccessManager : public QNetworkAccessManager
{
    Q_OBJECT

public:
    LocalOnlyNetworkAccessManager(QStringList allowedFolders, QObject *parent = nullptr);

    bool allows(const QUrl &url) const;

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request, QIODevice *outgoingData) override;

private:
    QStringList m_allowedFolders;
};

class LocalOnlyNetworkAccessFactory : public QQmlNetworkAccessManagerFactory
{
public:
    explicit LocalOnlyNetworkAccessFactory(QStringList allowedFolders);

    QNetworkAccessManager *create(QObject *parent) override;

private:
    const QStringList m_allowedFolders;
};
