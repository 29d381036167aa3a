#include "ControlApi.h"

#include "AccountNumber.h"
#include "RecordedTraffic.h"
#include "ServiceState.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <cmath>

namespace sim {

namespace {

    const QString prefix = QStringLiteral("/_control/");

    Reply jsonReply(const QJsonObject &object)
    {
        return Reply::json(200, QJsonDocument(object).toJson(QJsonDocument::Compact));
    }

    Reply badRequest(const QString &detail)
    {
        return Reply::error(400, QStringLiteral("invalid_request"), detail);
    }

    // Text that does not parse gives a null document, which is not an object, so malformed JSON
    // and a valid array or number are turned away alike.
    std::optional<QJsonObject> bodyObject(const QByteArray &body)
    {
        const QJsonDocument document = QJsonDocument::fromJson(body);
        return document.isObject() ? std::optional(document.object()) : std::nullopt;
    }

    // {"name": "value"} or {"name": ["value", "value"]}, in the order given.
    std::optional<HeaderList> headerList(const QJsonValue &value)
    {
        // No headers at all is a valid answer, an empty list. Nothing is returned only for a value
        // of the wrong shape, which queueReply reports as an error.
        HeaderList headers;
        if (value.isUndefined() || value.isNull())
            return headers;
        if (!value.isObject())
            return std::nullopt;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QByteArray name = it.key().toUtf8();
            // A single value is treated as a list of one. A list becomes several entries under the
            // same name, so a reply can carry a repeated field such as two Set-Cookie headers.
            const QJsonArray values = it->isArray() ? it->toArray() : QJsonArray { *it };
            for (const auto &headerValue : values) {
                if (!headerValue.isString())
                    return std::nullopt;
                headers.append({ name, headerValue.toString().toUtf8() });
            }
        }
        return headers;
    }

} // namespace

ControlApi::ControlApi(ServiceState &state, RequestLog &log, ReplyQueue &replies)
    : m_state(state)
    , m_log(log)
    , m_replies(replies)
{ }

bool ControlApi::isControlPath(const QString &path)
{
    return path.startsWith(prefix);
}

Reply ControlApi::handle(const Request &request)
{
    // Cuts the prefix off without looking at it, so the path must already have passed
    // isControlPath.
    const QString name = request.path.mid(prefix.size());
    const QByteArray &method = request.method;
    if (name == u"replies" && method == "POST")
        return queueReply(request);
    if (name == u"requests" && method == "GET")
        return jsonReply({ { QStringLiteral("requests"), m_log.toJson() } });
    if (name == u"requests" && method == "DELETE") {
        m_log.clear();
        return jsonReply({ { QStringLiteral("ok"), true } });
    }
    if (name == u"accounts" && method == "POST")
        return createAccount();
    if (name == u"credit" && method == "POST")
        return credit(request);
    if (name == u"pass" && method == "POST")
        return setPass(request);
    if (name == u"devices" && method == "GET")
        return devices(request);
    if (name == u"expire-sessions" && method == "POST")
        return expireSessions(request);
    // A known name with the wrong method ends here too, as a 404 rather than a 405.
    return Reply::error(404, QStringLiteral("not_found"), {});
}

Reply ControlApi::queueReply(const Request &request)
{
    const auto body = bodyObject(request.body);
    if (!body)
        return badRequest(QStringLiteral("Body must be a JSON object."));
    const QJsonValue method = body->value(QLatin1String("method"));
    const QJsonValue path = body->value(QLatin1String("path"));
    const QJsonValue status = body->value(QLatin1String("status"));
    const QJsonValue replyBody = body->value(QLatin1String("body"));
    const auto headers = headerList(body->value(QLatin1String("headers")));
    if (!method.isString() || !path.isString() || !path.toString().startsWith(u'/'))
        return badRequest(QStringLiteral("method and path (beginning with /) are required."));
    if (!status.isDouble() || status.toInt() < 100 || status.toInt() > 599)
        return badRequest(QStringLiteral("status must be an HTTP status code."));
    if (!headers)
        return badRequest(QStringLiteral("headers must map names to a text or a list of texts."));
    if (!replyBody.isUndefined() && !replyBody.isString())
        return badRequest(QStringLiteral("body must be a text."));
    // Hostile replies: bytes that are not UTF-8, bodies of many megabytes
    // (a short piece repeated), bodies that end only when the connection does.
    const QJsonValue base64 = body->value(QLatin1String("body_base64"));
    const QJsonValue repeat = body->value(QLatin1String("repeat"));
    const QJsonValue sendsLength = body->value(QLatin1String("content_length"));
    if (!base64.isUndefined() && !base64.isString())
        return badRequest(QStringLiteral("body_base64 must be a text."));
    if (!repeat.isUndefined() && (!repeat.isDouble() || repeat.toInt() < 1 || repeat.toInt() > 1'000'000'000))
        return badRequest(QStringLiteral("repeat must be a positive count."));
    if (!sendsLength.isUndefined() && !sendsLength.isBool())
        return badRequest(QStringLiteral("content_length must be a boolean."));
    // A service that takes the request and never answers it.
    const QJsonValue unanswered = body->value(QLatin1String("unanswered"));
    if (!unanswered.isUndefined() && !unanswered.isBool())
        return badRequest(QStringLiteral("unanswered must be a boolean."));

    QByteArray bytes
        = base64.isString() ? QByteArray::fromBase64(base64.toString().toLatin1()) : replyBody.toString().toUtf8();
    const qint64 copies = repeat.isDouble() ? repeat.toInt() : 1;
    if (copies > 1) {
        if (bytes.size() * copies > qint64(256) * 1024 * 1024)
            return badRequest(QStringLiteral("A repeated body may hold at most 256 MiB."));
        bytes = bytes.repeated(copies);
    }
    m_replies.enqueue(
        method.toString().toLatin1(), path.toString(),
        Reply { status.toInt(), *headers, std::move(bytes), sendsLength.toBool(true), unanswered.toBool(false) });
    return jsonReply({ { QStringLiteral("ok"), true } });
}

// Starts a session along with the account, so the caller can act as a signed-in client without a
// login request first.
Reply ControlApi::createAccount()
{
    const Account &account = m_state.createAccount();
    return jsonReply({
        { QStringLiteral("account_number"), account_number::grouped(account.number) },
        { QStringLiteral("token_hint"), account_number::hint(account.number) },
        { QStringLiteral("session_token"), m_state.startSession(account) },
        { QStringLiteral("user_id"), account.userId },
        { QStringLiteral("org_id"), account.orgId },
    });
}

Reply ControlApi::credit(const Request &request)
{
    const auto body = bodyObject(request.body);
    // A missing or non-text account_number reads as an empty string, which is no valid number. A
    // bad body, a bad number and an unknown account therefore all get the same 404.
    Account *account = body ? accountNamed(body->value(QLatin1String("account_number")).toString()) : nullptr;
    if (!account)
        return Reply::error(404, QStringLiteral("account_not_found"), QStringLiteral("No such account."));
    const QJsonValue usd = body->value(QLatin1String("usd"));
    if (!usd.isDouble())
        return badRequest(QStringLiteral("usd must be a number."));
    // Dollars become millionths: 1.25 is credited as 1250000. Rounding keeps a product that falls
    // just below a whole number from losing a unit.
    m_state.credit(*account, std::llround(usd.toDouble() * 1e6));
    return jsonReply({
        { QStringLiteral("balance_micro_usdc"), account->balanceMicroUsdc },
        { QStringLiteral("balance_usd"), account->balanceUsd() },
    });
}

Reply ControlApi::setPass(const Request &request)
{
    const auto body = bodyObject(request.body);
    Account *account = body ? accountNamed(body->value(QLatin1String("account_number")).toString()) : nullptr;
    if (!account)
        return Reply::error(404, QStringLiteral("account_not_found"), QStringLiteral("No such account."));
    const QJsonValue active = body->value(QLatin1String("active"));
    const QJsonValue days = body->value(QLatin1String("days_remaining"));
    if (!active.isBool() || !days.isDouble())
        return badRequest(QStringLiteral("active (boolean) and days_remaining (number) are required."));
    // The conversion drops any fraction, so 2.9 days count as 2. The next line reads the account's
    // pass without a check, so setPass must leave one there even when `active` is false.
    m_state.setPass(*account, active.toBool(), qint64(days.toDouble()));
    return Reply::json(200, wire::encode(*account->pass));
}

Reply ControlApi::devices(const Request &request)
{
    // A GET carries the number in its query. Full decoding turns percent-encoded blanks back into
    // characters that accountNamed can drop.
    Account *account
        = accountNamed(QUrlQuery(request.query).queryItemValue(QStringLiteral("account_number"), QUrl::FullyDecoded));
    if (!account)
        return Reply::error(404, QStringLiteral("account_not_found"), QStringLiteral("No such account."));
    // Each device is encoded as on the wire and parsed again, so this list has the same fields as
    // the service's own replies without a second description of them.
    QJsonArray devices;
    for (const VpnDevice &device : account->liveDevices())
        devices.append(QJsonDocument::fromJson(wire::encode(device)).object());
    return jsonReply({ { QStringLiteral("devices"), devices } });
}

Reply ControlApi::expireSessions(const Request &request)
{
    const auto body = bodyObject(request.body);
    Account *account = body ? accountNamed(body->value(QLatin1String("account_number")).toString()) : nullptr;
    if (!account)
        return Reply::error(404, QStringLiteral("account_not_found"), QStringLiteral("No such account."));
    return jsonReply({ { QStringLiteral("ended"), m_state.endSessions(*account) } });
}

// Accepts the grouped form that createAccount returns. Null stands for a malformed number as well
// as an unknown one, and callers must check it before use.
Account *ControlApi::accountNamed(const QString &typedNumber)
{
    const auto digits = account_number::normalised(typedNumber);
    return digits ? m_state.findAccount(*digits) : nullptr;
}

} // namespace sim
