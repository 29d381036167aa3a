/*
 * Builds the exceptions for failures the client itself decides and turns each into user-facing
 * text. The factories fix the kind and pass status 0 for everything but an HTTP error, so a status
 * has meaning only with that kind. description() picks the text by kind, and what() serves the
 * same text to code that knows only std::exception.
 */
#include "TarnApiError.h"

const char *ServiceError::what() const noexcept
{
    // The UTF-8 copy is kept in m_what so that the returned pointer outlives this call; the next
    // what() on the same object replaces it.
    m_what = description().toUtf8();
    return m_what.constData();
}

TarnApiError::TarnApiError(Kind kind, int status, QString message)
    : m_kind(kind)
    , m_status(status)
    , m_message(std::move(message))
{ }

TarnApiError TarnApiError::httpError(int status, const QString &message)
{
    return { Kind::HttpError, status, message };
}

TarnApiError TarnApiError::decodingFailed(const QString &description)
{
    return { Kind::DecodingFailed, 0, description };
}

TarnApiError TarnApiError::keychainError(const QString &message)
{
    return { Kind::KeychainError, 0, message };
}

TarnApiError TarnApiError::configWriteFailed(const QString &message)
{
    return { Kind::ConfigWriteFailed, 0, message };
}

TarnApiError TarnApiError::invalidUrl()
{
    return { Kind::InvalidUrl, 0, {} };
}

TarnApiError TarnApiError::unauthorized()
{
    return { Kind::Unauthorized, 0, {} };
}

TarnApiError TarnApiError::refused(const QString &message)
{
    return { Kind::Refused, 0, message };
}

QString TarnApiError::description() const
{
    switch (m_kind) {
    case Kind::Refused:
    case Kind::HttpError:
    case Kind::KeychainError:
    case Kind::ConfigWriteFailed:
        return m_message;
    case Kind::DecodingFailed:
        return QStringLiteral("Response parse error: ") + m_message;
    case Kind::InvalidUrl:
        return QStringLiteral("Invalid endpoint URL.");
    case Kind::Unauthorized:
        return QStringLiteral("Session expired. Sign in again.");
    }
    return m_message;
}
