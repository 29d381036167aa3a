/*
 * Converts the service's JSON to records and back from a single field list per record. decode()
 * parses the bytes and lets Reader walk the tree: describe() names each key, and readValue()
 * checks the type and recurses into nested records and lists. The first mismatch throws
 * DecodeFailure with the path to the value, which decode() turns into an error text. encode() runs
 * the same describe() with Writer, which has the same required() and optional() calls but fills a
 * JSON object.
 */
#include "WireRecords.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <type_traits>

using Json = nlohmann::json;

namespace {

// The service's texts are short and its lists hold a few dozen entries; a
// reply beyond these is refused rather than kept and shown.
constexpr std::size_t maxTextBytes = 4096;
// Applies to each array on its own: 256 elements are read, 257 fail the reply.
constexpr std::size_t maxListLength = 256;

} // namespace

QString VpnRegion::shortBadge() const
{
    // The id is matched without regard to case. An id not listed here falls back to the country
    // code, so "fr-1" with country code "fr" gives "FR".
    const QString key = id.toLower();
    if (key == u"sg")
        return QStringLiteral("SG");
    if (key == u"jp")
        return QStringLiteral("JP");
    if (key == u"de")
        return QStringLiteral("DE");
    if (key == u"nl")
        return QStringLiteral("NL");
    if (key == u"us-east")
        return QStringLiteral("US-East");
    if (key == u"us-west")
        return QStringLiteral("US-West");
    return countryCode.toUpper();
}

namespace {

// Each record lists its fields once; the same list drives decoding and encoding.
template<typename Archive, typename R>
void describe(Archive &a, R &r) requires std::is_same_v<std::remove_const_t<R>, VpnRegion>
{
    a.required("id", r.id);
    a.required("name", r.name);
    a.required("country_code", r.countryCode);
    a.required("city", r.city);
    a.required("endpoint_host", r.endpointHost);
    a.required("endpoint_port", r.endpointPort);
    a.required("public_key", r.publicKey);
    a.required("dns_servers", r.dnsServers);
    a.required("status", r.status);
    a.required("latency_hint_ms", r.latencyHintMs);
    a.required("sort_order", r.sortOrder);
}

// The requires clause picks the overload by record type. The const is removed first because Reader
// passes a record it can fill and Writer a const one; without that, encoding would find no
// overload.
template<typename Archive, typename R>
void describe(Archive &a, R &r) requires std::is_same_v<std::remove_const_t<R>, VpnPassInfo>
{
    a.required("plan_id", r.planId);
    a.required("max_devices", r.maxDevices);
    a.required("active_until", r.activeUntil);
    a.required("active", r.active);
    a.required("days_remaining", r.daysRemaining);
}

template<typename Archive, typename R>
void describe(Archive &a, R &r) requires std::is_same_v<std::remove_const_t<R>, ApiPerkStatus>
{
    a.required("spend_30d_usd", r.spend30dUsd);
    a.required("personal_threshold_usd", r.personalThresholdUsd);
    a.required("team_threshold_usd", r.teamThresholdUsd);
    a.required("unlocked_tier", r.unlockedTier);
    a.required("pass_extended", r.passExtended);
}

// The last two keys may be missing or null, and their fields must therefore be std::optional;
// required() and optional() each accept only the matching kind of field.
template<typename Archive, typename R>
void describe(Archive &a, R &r) requires std::is_same_v<std::remove_const_t<R>, VpnDevice>
{
    a.required("id", r.id);
    a.required("org_id", r.orgId);
    a.required("user_id", r.userId);
    a.required("label", r.label);
    a.required("region_id", r.regionId);
    a.required("public_key", r.publicKey);
    a.required("ipv4_cidr", r.ipv4Cidr);
    a.required("ipv6_cidr", r.ipv6Cidr);
    a.required("ip_slot", r.ipSlot);
    a.required("created_at", r.createdAt);
    a.optional("revoked_at", r.revokedAt);
    a.optional("peer_active", r.peerActive);
}

// Nested records and lists are described by their own overloads. A missing "pass" is fine, but one
// that is present must be complete: if its "plan_id" is missing, the whole overview fails.
template<typename Archive, typename R>
void describe(Archive &a, R &r) requires std::is_same_v<std::remove_const_t<R>, VpnOverview>
{
    a.required("ok", r.ok);
    a.required("org_id", r.orgId);
    a.required("balance_micro_usdc", r.balanceMicroUsdc);
    a.required("balance_usd", r.balanceUsd);
    a.optional("token_hint", r.tokenHint);
    a.optional("pass", r.pass);
    a.required("max_devices", r.maxDevices);
    a.required("devices", r.devices);
    a.required("regions", r.regions);
    a.optional("api_perk", r.apiPerk);
}

template<typename Archive, typename R>
void describe(Archive &a, R &r) requires std::is_same_v<std::remove_const_t<R>, VpnRegionsResponse>
{
    a.required("ok", r.ok);
    a.required("regions", r.regions);
}

template<typename Archive, typename R>
void describe(Archive &a, R &r) requires std::is_same_v<std::remove_const_t<R>, AnonymousAccountResponse>
{
    a.required("ok", r.ok);
    a.required("account_token", r.accountToken);
    a.required("token_hint", r.tokenHint);
    a.required("user_id", r.userId);
    a.required("org_id", r.orgId);
}

template<typename Archive, typename R>
void describe(Archive &a, R &r) requires std::is_same_v<std::remove_const_t<R>, TokenLoginResponse>
{
    a.required("ok", r.ok);
    a.required("org_id", r.orgId);
    a.required("user_id", r.userId);
    a.required("token_hint", r.tokenHint);
    a.optional("session_token", r.sessionToken);
}

template<typename Archive, typename R>
void describe(Archive &a, R &r) requires std::is_same_v<std::remove_const_t<R>, DeviceRegistrationResponse>
{
    a.required("ok", r.ok);
    a.required("device", r.device);
    a.required("region", r.region);
}

// A deletion must state when the device was revoked, so the key that is optional in VpnDevice is
// required here.
template<typename Archive, typename R>
void describe(Archive &a, R &r) requires std::is_same_v<std::remove_const_t<R>, DeviceDeleteResponse>
{
    a.required("ok", r.ok);
    a.required("id", r.id);
    a.required("revoked_at", r.revokedAt);
}

template<typename Archive, typename R>
void describe(Archive &a, R &r) requires std::is_same_v<std::remove_const_t<R>, UsdcChainInfo>
{
    a.required("id", r.id);
    a.required("name", r.name);
    a.required("chain_id", r.chainId);
    a.required("usdc_contract", r.usdcContract);
    a.required("confirmations", r.confirmations);
}

template<typename Archive, typename R>
void describe(Archive &a, R &r) requires std::is_same_v<std::remove_const_t<R>, UsdcAddressResponse>
{
    a.required("address", r.address);
    a.optional("derivation_index", r.derivationIndex);
    a.required("chains", r.chains);
    a.required("min_deposit_usd", r.minDepositUsd);
    a.optional("min_deposit_micro_usdc", r.minDepositMicroUsdc);
}

// With both keys optional, any JSON object without a mistyped "error" or "detail" decodes, even
// {}. A body that is not an object still fails.
template<typename Archive, typename R>
void describe(Archive &a, R &r) requires std::is_same_v<std::remove_const_t<R>, ApiErrorBody>
{
    a.optional("error", r.error);
    a.optional("detail", r.detail);
}

// Thrown from any depth of the walk and caught in decode(). It does not derive from
// std::exception, so a handler for that type would miss it.
struct DecodeFailure {
    QString description;
};

[[noreturn]] void fail(const QString &path, const char *what)
{
    // The path is empty only for the document itself, in which case the message stands alone,
    // without a leading colon.
    throw DecodeFailure { path.isEmpty() ? QString::fromUtf8(what)
                                         : path + QStringLiteral(": ") + QString::fromUtf8(what) };
}

// Reads one JSON object; nested objects get a Reader of their own with a longer path. It holds a
// reference to the object, so the parsed document must outlive it.
class Reader
{
public:
    Reader(const Json &object, QString path)
        : m_object(object)
        , m_path(std::move(path))
    { }

    template<typename T> void required(const char *key, T &field)
    {
        const auto it = m_object.find(key);
        if (it == m_object.end())
            fail(childPath(key), "required key is missing");
        if (it->is_null())
            fail(childPath(key), "required key is null");
        readValue(*it, field, childPath(key));
    }

    template<typename T> void optional(const char *key, std::optional<T> &field)
    {
        // Missing and null mean the same here and clear the field. A present value of the wrong
        // type still fails the reply.
        const auto it = m_object.find(key);
        if (it == m_object.end() || it->is_null()) {
            field.reset();
            return;
        }
        // Reading into a local value keeps the field unchanged if readValue() throws.
        T value {};
        readValue(*it, value, childPath(key));
        field = std::move(value);
    }

    template<typename Record> static void readObject(const Json &json, Record &record, const QString &path)
    {
        if (!json.is_object())
            fail(path, "expected an object");
        Reader reader(json, path);
        describe(reader, record);
    }

private:
    QString childPath(const char *key) const
    {
        // Joins the levels with dots, so key "ip_slot" under "devices[1]" becomes
        // "devices[1].ip_slot".
        const QString name = QString::fromUtf8(key);
        return m_path.isEmpty() ? name : m_path + u'.' + name;
    }

    static void readValue(const Json &json, QString &out, const QString &path)
    {
        if (!json.is_string())
            fail(path, "expected a string");
        // Taken by reference so that an oversized string is refused before it is copied. The limit
        // counts UTF-8 bytes: 1365 characters of three bytes each fit (4095), 1366 do not (4098).
        const auto &text = json.get_ref<const std::string &>();
        if (text.size() > maxTextBytes)
            fail(path, "string too long");
        out = QString::fromStdString(text);
    }

    static void readValue(const Json &json, qint64 &out, const QString &path)
    {
        // A number written with a fraction, such as 5.0, is stored as floating point and refused
        // here, even though its value is whole.
        if (!json.is_number_integer())
            fail(path, "expected an integer");
        // The parser stores non-negative integers as unsigned. Without this test
        // 9223372036854775808, one above the qint64 maximum, would turn negative in the
        // conversion.
        if (json.is_number_unsigned() && json.get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
            fail(path, "integer out of range");
        out = json.get<qint64>();
    }

    static void readValue(const Json &json, double &out, const QString &path)
    {
        // Integers are accepted too, since a JSON writer may send a whole amount as 5 rather than
        // 5.0.
        if (!json.is_number())
            fail(path, "expected a number");
        out = json.get<double>();
    }

    static void readValue(const Json &json, bool &out, const QString &path)
    {
        if (!json.is_boolean())
            fail(path, "expected a boolean");
        out = json.get<bool>();
    }

    // Chosen for types without an overload of their own, which is how nested records recurse. A
    // new scalar type needs its own overload, or it lands here and finds no describe().
    template<typename Record> static void readValue(const Json &json, Record &out, const QString &path)
    {
        readObject(json, out, path);
    }

    template<typename Element> static void readValue(const Json &json, QList<Element> &out, const QString &path)
    {
        if (!json.is_array())
            fail(path, "expected an array");
        if (json.size() > maxListLength)
            fail(path, "list too long");
        out.clear();
        out.reserve(qsizetype(json.size()));
        for (std::size_t i = 0; i < json.size(); ++i) {
            Element element {};
            // The index goes into the path, so a fault in the second device is reported under
            // "devices[1]".
            readValue(json[i], element, path + u'[' + QString::number(i) + u']');
            out.append(std::move(element));
        }
    }

    const Json &m_object;
    QString m_path;
};

// The encoding counterpart of Reader. Its method names and argument order must stay the same as
// Reader's, because describe() is compiled against both.
class Writer
{
public:
    explicit Writer(Json &object)
        : m_object(object)
    { }

    template<typename T> void required(const char *key, const T &field) { m_object[key] = toJson(field); }

    template<typename T> void optional(const char *key, const std::optional<T> &field)
    {
        // An absent value leaves the key out instead of writing null; decoding reads both as
        // absent, so the record survives a round trip.
        if (field)
            m_object[key] = toJson(*field);
    }

    template<typename Record> static Json writeObject(const Record &record)
    {
        // A default-constructed Json is null. Starting from an object makes a record with no
        // values set encode as {} rather than null.
        Json object = Json::object();
        Writer writer(object);
        describe(writer, record);
        return object;
    }

private:
    static Json toJson(const QString &value) { return value.toStdString(); }
    static Json toJson(qint64 value) { return value; }
    static Json toJson(double value) { return value; }
    static Json toJson(bool value) { return value; }

    template<typename Record> static Json toJson(const Record &record) { return writeObject(record); }

    template<typename Element> static Json toJson(const QList<Element> &list)
    {
        // For the same reason an empty list must start as an array: it has to come out as [],
        // since null would be refused for a required key on decoding.
        Json array = Json::array();
        for (const Element &element : list)
            array.push_back(toJson(element));
        return array;
    }

    Json &m_object;
};

} // namespace

namespace wire {

template<typename Record> Decoded<Record> decode(const QByteArray &json)
{
    Decoded<Record> result;
    try {
        const Json document = Json::parse(json.constBegin(), json.constEnd());
        Record record {};
        Reader::readObject(document, record, QString());
        // Assigned only once the whole record has been read, so a failed decode never exposes a
        // half-filled one.
        result.value = std::move(record);
    } catch (const DecodeFailure &failure) {
        result.error = failure.description;
    } catch (const Json::exception &error) {
        result.error = QString::fromUtf8(error.what());
    }
    return result;
}

template<typename Record> QByteArray encode(const Record &record)
{
    // The JSON object sorts its keys, so the output is in alphabetical order and not in the order
    // of describe().
    return QByteArray::fromStdString(Writer::writeObject(record).dump());
}

// The templates are defined in this source file, so other files can link only against the
// instantiations listed below. A new record needs a describe() overload and a line here.
#define TARN_WIRE_RECORD(Record)                                                                                       \
    template Decoded<Record> decode<Record>(const QByteArray &);                                                       \
    template QByteArray encode<Record>(const Record &);

TARN_WIRE_RECORD(VpnRegion)
TARN_WIRE_RECORD(VpnPassInfo)
TARN_WIRE_RECORD(ApiPerkStatus)
TARN_WIRE_RECORD(VpnDevice)
TARN_WIRE_RECORD(VpnOverview)
TARN_WIRE_RECORD(VpnRegionsResponse)
TARN_WIRE_RECORD(AnonymousAccountResponse)
TARN_WIRE_RECORD(TokenLoginResponse)
TARN_WIRE_RECORD(DeviceRegistrationResponse)
TARN_WIRE_RECORD(DeviceDeleteResponse)
TARN_WIRE_RECORD(UsdcChainInfo)
TARN_WIRE_RECORD(UsdcAddressResponse)
TARN_WIRE_RECORD(ApiErrorBody)

#undef TARN_WIRE_RECORD

} // namespace wire
