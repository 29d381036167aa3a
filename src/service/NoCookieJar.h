#pragma once

#include <QNetworkCookie>
#include <QNetworkCookieJar>

// The session cookie is handled by hand (kept in the keychain, sent as a
// header), so the network layer must neither keep nor add any cookie.
class NoCookieJar final : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;

    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
    bool insertCookie(const QNetworkCookie &) override { return false; }
    bool updateCookie(const QNetworkCookie &) override { return false; }
};
