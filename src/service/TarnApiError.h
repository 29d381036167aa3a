#pragma once

#include <QString>

#include <exception>

// A failure of a service operation, carrying the text the user sees.
// Network failures (no route, time-out, TLS) are NetworkError; everything the
// client itself decides is TarnApiError.
class ServiceError : public std::exception
{
public:
    virtual QString description() const = 0;
    const char *what() const noexcept override;

protected:
    mutable QByteArray m_what;
};

class TarnApiError final : public ServiceError
{
public:
    // Refused: the client itself would not send the request (an origin without
    // a safe transport) or take in its reply (too large); the message says why.
    enum class Kind { HttpError, DecodingFailed, KeychainError, ConfigWriteFailed, InvalidUrl, Unauthorized, Refused };

    static TarnApiError httpError(int status, const QString &message);
    static TarnApiError decodingFailed(const QString &description);
    static TarnApiError keychainError(const QString &message);
    static TarnApiError configWriteFailed(const QString &message);
    static TarnApiError invalidUrl();
    static TarnApiError unauthorized();
    static TarnApiError refused(const QString &message);

    Kind kind() const { return m_kind; }
    int status() const { return m_status; }
    // The payload as given: the HTTP message, the decoding description, ...
    QString message() const { return m_message; }
    QString description() const override;

private:
    TarnApiError(Kind kind, int status, QString message);

    Kind m_kind;
    int m_status = 0;
    QString m_message;
};

// A failure of the network itself, passed through with Qt's own description.
class NetworkError final : public ServiceError
{
public:
    explicit NetworkError(QString qtDescription)
        : m_description(std::move(qtDescription))
    { }
    QString description() const override { return m_description; }

private:
    QString m_description;
};
