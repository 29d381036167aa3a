/*
 * Checks how wire::decode turns the service's JSON into records, how it words a failure, and
 * whether wire::encode gives the same JSON back. The functions at the top build one good object
 * for each larger record, and with(), without() and withElement() return changed copies, so a row
 * states only how it departs from a good one. decodeError() picks a decoder by record name, which
 * lets a single table hold rows for many record types. The later tests look at what the error text
 * cannot show: decoded values, absent optional keys and the round trip. One more table covers the
 * badge that a region derives from its id and country code.
 */
#include "WireRecords.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaProperty>
#include <QTest>

#include <functional>

namespace {

// Only the id varies. A region built with "jp" is still called Singapore and has the same port, so
// tests tell regions apart by id.
QJsonObject regionJson(const QString &id = QStringLiteral("sg"))
{
    return {
        { "id", id },
        { "name", "Singapore" },
        { "country_code", "SG" },
        { "city", "Singapore" },
        { "endpoint_host", "sg-01.tarn.example" },
        { "endpoint_port", 51820 },
        { "public_key", "Kl5oWQuTlsRYvpmEIMlJoE+lzq3Wx8EOti/mRZArpGk=" },
        { "dns_servers", "1.1.1.1" },
        { "status", "online" },
        { "latency_hint_ms", 11 },
        { "sort_order", 1 },
    };
}

// Both optional keys, revoked_at and peer_active, are filled in, so a test for a live device has
// to null or remove them. The fractions .25 and .5 are exact in binary, so the times can be
// compared for equality after a round trip.
QJsonObject deviceJson(const QString &id = QStringLiteral("dev_1"))
{
    return {
        { "id", id },
        { "org_id", "org_1" },
        { "user_id", "usr_1" },
        { "label", "laptop" },
        { "region_id", "sg" },
        { "public_key", "a2trPT09a2trPT09a2trPT09a2trPT09a2trPT09a2s=" },
        { "ipv4_cidr", "10.64.1.2/32" },
        { "ipv6_cidr", "fd00:64:1::2/128" },
        { "ip_slot", 2 },
        { "created_at", 1717171717.25 },
        { "revoked_at", 1717181717.5 },
        { "peer_active", true },
    };
}

QJsonObject passJson()
{
    return { { "plan_id", "vpn-monthly" },
             { "max_devices", 5 },
             { "active_until", 1719999999.5 },
             { "active", true },
             { "days_remaining", 20 } };
}

// The amounts are not whole numbers, so a field read as an integer would show up as an error or a
// changed value.
QJsonObject perkJson()
{
    return { { "spend_30d_usd", 12.5 },
             { "personal_threshold_usd", 50.5 },
             { "team_threshold_usd", 500.5 },
             { "unlocked_tier", "none" },
             { "pass_extended", false } };
}

// The object holds the optional keys as well, since the round-trip test compares it whole with
// what encode returns. The two balances agree: 12.75 times 1,000,000 is 12,750,000.
QJsonObject overviewJson()
{
    return {
        { "ok", true },
        { "org_id", "org_1" },
        { "balance_micro_usdc", 12750000 },
        { "balance_usd", 12.75 },
        { "token_hint", "\u20261234" },
        { "pass", passJson() },
        { "max_devices", 5 },
        { "devices", QJsonArray { deviceJson("dev_1"), deviceJson("dev_2") } },
        { "regions", QJsonArray { regionJson("sg"), regionJson("jp") } },
        { "api_perk", perkJson() },
    };
}

// The id doubles as the name, which is enough to tell chains apart. The chain id is 64 bits wide
// here, so large ones fit.
QJsonObject chainJson(const QString &id, qint64 chainId)
{
    return { { "id", id },
             { "name", id },
             { "chain_id", chainId },
             { "usdc_contract", "0x833589fCD6eDb6E08f4c7C32D4f71b54bdA02913" },
             { "confirmations", 12 } };
}

// Two chains are needed so that an error in the second one can be told from an error in the first.
// The minimum is given twice: 5.5 dollars is 5,500,000 millionths.
QJsonObject depositJson()
{
    return { { "address", "0x00112233445566778899aabbccddeeff00112233" },
             { "derivation_index", 7 },
             { "chains", QJsonArray { chainJson("base", 8453), chainJson("hyperevm", 999) } },
             { "min_deposit_usd", 5.5 },
             { "min_deposit_micro_usdc", 5500000 } };
}

QJsonObject registrationJson()
{
    return { { "ok", true }, { "device", deviceJson() }, { "region", regionJson() } };
}

// The compact form matters beyond size: the row for sort_order beyond 64 bits replaces a piece of
// this text, and indented output would have a blank after the colon and not match.
QByteArray text(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The object is taken by value, so the caller's good copy stays as it was and can serve many rows.
// An existing key is overwritten, a new one is added.
QJsonObject with(QJsonObject object, const QString &key, const QJsonValue &value)
{
    object.insert(key, value);
    return object;
}

// Removing a key that is not there does nothing, so a misspelt name would leave the record valid
// and the row would report no error.
QJsonObject without(QJsonObject object, const QString &key)
{
    object.remove(key);
    return object;
}

// Replaces one element of a list held under `key`.
QJsonObject withElement(QJsonObject object, const QString &key, int index, const QJsonValue &value)
{
    // toArray() returns a copy, so the changed list has to be inserted again under its key. The
    // index must already exist in the list, as replace() does not extend it.
    QJsonArray list = object.value(key).toArray();
    list.replace(index, value);
    object.insert(key, list);
    return object;
}

// The decoding error for the named record; empty when it decodes.
QString decodeError(const QString &record, const QByteArray &json)
{
    // The table is built once, on the first call. Each entry names its record type at compile
    // time, so a new type needs an entry here before a row can use its name.
    static const QHash<QString, std::function<QString(const QByteArray &)>> decoders = {
        { "VpnRegion", [](const QByteArray &j) { return wire::decode<VpnRegion>(j).error; } },
        { "VpnPassInfo", [](const QByteArray &j) { return wire::decode<VpnPassInfo>(j).error; } },
        { "ApiPerkStatus", [](const QByteArray &j) { return wire::decode<ApiPerkStatus>(j).error; } },
        { "VpnDevice", [](const QByteArray &j) { return wire::decode<VpnDevice>(j).error; } },
        { "VpnOverview", [](const QByteArray &j) { return wire::decode<VpnOverview>(j).error; } },
        { "VpnRegionsResponse", [](const QByteArray &j) { return wire::decode<VpnRegionsResponse>(j).error; } },
        { "AnonymousAccountResponse",
          [](const QByteArray &j) { return wire::decode<AnonymousAccountResponse>(j).error; } },
        { "TokenLoginResponse", [](const QByteArray &j) { return wire::decode<TokenLoginResponse>(j).error; } },
        { "DeviceRegistrationResponse",
          [](const QByteArray &j) { return wire::decode<DeviceRegistrationResponse>(j).error; } },
        { "DeviceDeleteResponse", [](const QByteArray &j) { return wire::decode<DeviceDeleteResponse>(j).error; } },
        { "UsdcChainInfo", [](const QByteArray &j) { return wire::decode<UsdcChainInfo>(j).error; } },
        { "UsdcAddressResponse", [](const QByteArray &j) { return wire::decode<UsdcAddressResponse>(j).error; } },
        { "ApiErrorBody", [](const QByteArray &j) { return wire::decode<ApiErrorBody>(j).error; } },
    };
    // The assertion is gone in release builds. An unknown name would then yield an empty
    // std::function, and calling it throws std::bad_function_call.
    Q_ASSERT(decoders.contains(record));
    return decoders.value(record)(json);
}

} // namespace

// No state is kept between tests. They build their own JSON, so they can run alone or in any
// order.
class TestWireRecords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // An error reads as the path to the key, a colon and the reason. Steps into objects are joined
    // by dots and list positions are counted from zero in brackets.
    void decoding_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QByteArray>("json");
        // Empty: decodes. "*": fails, wording left to the JSON parser. Else the exact description.
        QTest::addColumn<QString>("error");

        const QJsonObject region = regionJson();
        QTest::newRow("region") << "VpnRegion" << text(region) << "";
        // Unknown keys are ignored, whatever they hold, so the service can add fields without
        // breaking this client.
        QTest::newRow("region with a key the service added")
            << "VpnRegion" << text(with(region, "capacity", QJsonObject { { "load", 0.5 } })) << "";
        QTest::newRow("region missing public_key")
            << "VpnRegion" << text(without(region, "public_key")) << "public_key: required key is missing";
        // The key is present in another spelling, and that does not count: the required one is
        // still reported as missing.
        QTest::newRow("region keys are case-sensitive")
            << "VpnRegion" << text(with(without(region, "public_key"), "Public_Key", "k"))
            << "public_key: required key is missing";
        // For a required key, null is an error of its own and is worded differently from a missing
        // key.
        QTest::newRow("region endpoint_port null")
            << "VpnRegion" << text(with(region, "endpoint_port", QJsonValue::Null))
            << "endpoint_port: required key is null";
        // Text is not converted, even when it spells a valid number.
        QTest::newRow("region endpoint_port as text")
            << "VpnRegion" << text(with(region, "endpoint_port", "51820")) << "endpoint_port: expected an integer";
        // A fraction is refused and not rounded: 51820.5 becomes neither 51820 nor 51821.
        QTest::newRow("region endpoint_port with a fraction")
            << "VpnRegion" << text(with(region, "endpoint_port", 51820.5)) << "endpoint_port: expected an integer";
        // The number is 2 to the power of 63, one more than a signed 64-bit integer can hold. It
        // is put in as text because a QJsonValue could keep it only as a double.
        QTest::newRow("region sort_order beyond 64 bits")
            << "VpnRegion" << text(region).replace("\"sort_order\":1", "\"sort_order\":9223372036854775808")
            << "sort_order: integer out of range";
        // Only type and size are checked, not meaning, so a negative latency decodes.
        QTest::newRow("region latency_hint_ms negative")
            << "VpnRegion" << text(with(region, "latency_hint_ms", -1)) << "";
        QTest::newRow("region status a number")
            << "VpnRegion" << text(with(region, "status", 1)) << "status: expected a string";
        // The fault lies with the whole document, so the message has no path before it.
        QTest::newRow("region as a list") << "VpnRegion" << QByteArray("[]") << "expected an object";
        QTest::newRow("not JSON") << "VpnRegion" << QByteArray("<html>") << "*";
        QTest::newRow("empty body") << "VpnRegion" << QByteArray() << "*";
        // Cutting off one character removes the closing brace, which the JSON parser must not
        // forgive.
        QTest::newRow("truncated JSON") << "VpnRegion" << text(region).chopped(1) << "*";

        const QJsonObject overview = overviewJson();
        QTest::newRow("overview") << "VpnOverview" << text(overview) << "";
        QTest::newRow("overview without optional keys")
            << "VpnOverview" << text(without(without(without(overview, "token_hint"), "pass"), "api_perk")) << "";
        // For an optional key, null means the same as absent, unlike the required endpoint_port
        // above.
        QTest::newRow("overview with null optional keys")
            << "VpnOverview"
            << text(with(with(with(overview, "token_hint", QJsonValue::Null), "pass", QJsonValue::Null), "api_perk",
                         QJsonValue::Null))
            << "";
        QTest::newRow("overview without devices")
            << "VpnOverview" << text(without(overview, "devices")) << "devices: required key is missing";
        QTest::newRow("overview devices as an object")
            << "VpnOverview" << text(with(overview, "devices", QJsonObject())) << "devices: expected an array";
        // The list may be empty but not absent, as the row without devices shows.
        QTest::newRow("overview with no devices")
            << "VpnOverview" << text(with(overview, "devices", QJsonArray())) << "";
        // Index 1 is the second device. The first one stays valid, so the position in the message
        // is shown to be the failing element's and not a fixed zero.
        QTest::newRow("overview second device ip_slot with a fraction")
            << "VpnOverview" << text(withElement(overview, "devices", 1, with(deviceJson(), "ip_slot", 2.5)))
            << "devices[1].ip_slot: expected an integer";
        // The element itself has the wrong type, so the path ends at its position and names no key
        // inside it.
        QTest::newRow("overview device not an object")
            << "VpnOverview" << text(withElement(overview, "devices", 0, "dev_1")) << "devices[0]: expected an object";
        QTest::newRow("overview region missing a key")
            << "VpnOverview" << text(withElement(overview, "regions", 1, without(regionJson(), "latency_hint_ms")))
            << "regions[1].latency_hint_ms: required key is missing";
        // Optional means that the key may be absent or null. A value that is present must still
        // have the right type.
        QTest::newRow("overview pass of the wrong type")
            << "VpnOverview" << text(with(overview, "pass", "monthly")) << "pass: expected an object";
        QTest::newRow("overview pass active as text")
            << "VpnOverview" << text(with(overview, "pass", with(passJson(), "active", "yes")))
            << "pass.active: expected a boolean";
        QTest::newRow("overview token_hint a number")
            << "VpnOverview" << text(with(overview, "token_hint", 1234)) << "token_hint: expected a string";
        QTest::newRow("overview balance_usd as text")
            << "VpnOverview" << text(with(overview, "balance_usd", "12.75")) << "balance_usd: expected a number";
        // A whole number is fine where a fraction is allowed. The reverse, in the next row, is
        // refused.
        QTest::newRow("overview balance_usd a whole number")
            << "VpnOverview" << text(with(overview, "balance_usd", 12)) << "";
        QTest::newRow("overview balance_micro_usdc with a fraction")
            << "VpnOverview" << text(with(overview, "balance_micro_usdc", 0.5))
            << "balance_micro_usdc: expected an integer";
        // An optional object that is present has to be complete: its own required keys are checked
        // like any others.
        QTest::newRow("overview api_perk missing a key")
            << "VpnOverview" << text(with(overview, "api_perk", without(perkJson(), "unlocked_tier")))
            << "api_perk.unlocked_tier: required key is missing";
        QTest::newRow("overview ok missing")
            << "VpnOverview" << text(without(overview, "ok")) << "ok: required key is missing";

        const QJsonObject device = deviceJson();
        // This is what a live device may look like: no time of revocation and no word on the peer.
        QTest::newRow("device revoked_at null, no peer_active")
            << "VpnDevice" << text(without(with(device, "revoked_at", QJsonValue::Null), "peer_active")) << "";
        QTest::newRow("device peer_active as text")
            << "VpnDevice" << text(with(device, "peer_active", "true")) << "peer_active: expected a boolean";
        // Times are plain numbers. A date written as text is not parsed.
        QTest::newRow("device revoked_at as text")
            << "VpnDevice" << text(with(device, "revoked_at", "2024-06-01")) << "revoked_at: expected a number";
        QTest::newRow("device created_at a whole number")
            << "VpnDevice" << text(with(device, "created_at", 1717171717)) << "";

        const QJsonObject registration = registrationJson();
        QTest::newRow("registration") << "DeviceRegistrationResponse" << text(registration) << "";
        // The nested region goes through the same checks as one on its own, and the message gains
        // the "region." prefix.
        QTest::newRow("registration region endpoint_port as text")
            << "DeviceRegistrationResponse"
            << text(with(registration, "region", with(regionJson(), "endpoint_port", "51820")))
            << "region.endpoint_port: expected an integer";
        QTest::newRow("registration without device")
            << "DeviceRegistrationResponse" << text(without(registration, "device"))
            << "device: required key is missing";

        // Unlike in a device, revoked_at is required in this reply, so both a missing and a null
        // time are errors.
        const QJsonObject deletion { { "ok", true }, { "id", "dev_1" }, { "revoked_at", 1717181717.5 } };
        QTest::newRow("delete reply") << "DeviceDeleteResponse" << text(deletion) << "";
        QTest::newRow("delete reply without revoked_at")
            << "DeviceDeleteResponse" << text(without(deletion, "revoked_at")) << "revoked_at: required key is missing";
        QTest::newRow("delete reply revoked_at null")
            << "DeviceDeleteResponse" << text(with(deletion, "revoked_at", QJsonValue::Null))
            << "revoked_at: required key is null";

        const QJsonObject login { { "ok", true },
                                  { "org_id", "org_1" },
                                  { "user_id", "usr_1" },
                                  { "token_hint", "\u20261234" },
                                  { "session_token", "abc" } };
        QTest::newRow("login") << "TokenLoginResponse" << text(login) << "";
        // The token may be null or absent, so callers must be ready for a login reply without one.
        QTest::newRow("login session_token null")
            << "TokenLoginResponse" << text(with(login, "session_token", QJsonValue::Null)) << "";
        QTest::newRow("login session_token a number")
            << "TokenLoginResponse" << text(with(login, "session_token", 5)) << "session_token: expected a string";
        // Numbers do not stand in for booleans: 1 is not read as true.
        QTest::newRow("login ok as a number")
            << "TokenLoginResponse" << text(with(login, "ok", 1)) << "ok: expected a boolean";

        const QJsonObject created { { "ok", true },
                                    { "account_token", "1234-5678-9012-3456" },
                                    { "token_hint", "\u20263456" },
                                    { "user_id", "usr_1" },
                                    { "org_id", "org_1" } };
        QTest::newRow("new account") << "AnonymousAccountResponse" << text(created) << "";
        // The account number is required here, so a reply without it fails as a whole and does not
        // give a record with an empty number.
        QTest::newRow("new account without its number")
            << "AnonymousAccountResponse" << text(without(created, "account_token"))
            << "account_token: required key is missing";

        const QJsonObject deposit = depositJson();
        QTest::newRow("deposit address") << "UsdcAddressResponse" << text(deposit) << "";
        // These two keys may be left out; deviceOptionalsAbsent() checks that both then come out
        // unset.
        QTest::newRow("deposit address without optional keys")
            << "UsdcAddressResponse" << text(without(without(deposit, "derivation_index"), "min_deposit_micro_usdc"))
            << "";
        QTest::newRow("deposit address second chain_id as text")
            << "UsdcAddressResponse"
            << text(withElement(deposit, "chains", 1, with(chainJson("hyperevm", 999), "chain_id", "999")))
            << "chains[1].chain_id: expected an integer";
        // Being optional does not loosen the type: the index must still be an integer when it is
        // there.
        QTest::newRow("deposit address derivation_index with a fraction")
            << "UsdcAddressResponse" << text(with(deposit, "derivation_index", 1.5))
            << "derivation_index: expected an integer";

        // Both keys of an error body are optional, so an empty object decodes and simply says
        // nothing.
        QTest::newRow("error body empty") << "ApiErrorBody" << QByteArray("{}") << "";
        QTest::newRow("error body detail null") << "ApiErrorBody" << QByteArray(R"({"detail":null,"error":"x"})") << "";
        QTest::newRow("error body detail a number")
            << "ApiErrorBody" << QByteArray(R"({"detail":5})") << "detail: expected a string";
        QTest::newRow("error body a list") << "ApiErrorBody" << QByteArray(R"(["detail"])") << "expected an object";
    }
    void decoding()
    {
        QFETCH(QString, record);
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        const QString actual = decodeError(record, json);
        // On an unexpected failure, the first branch prints the decoder's message, since a bare
        // check would say only that the text was not empty.
        if (error.isEmpty())
            QVERIFY2(actual.isEmpty(), qPrintable(actual));
        else if (error == u"*")
            QVERIFY(!actual.isEmpty());
        else
            QCOMPARE(actual, error);
    }

    // A missing key and a null one must give the same record, so both forms run through the same
    // checks.
    void overviewOptionalsAbsent_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("missing") << text(without(without(without(overviewJson(), "token_hint"), "pass"), "api_perk"));
        QTest::newRow("null") << text(
            with(with(with(overviewJson(), "token_hint", QJsonValue::Null), "pass", QJsonValue::Null), "api_perk",
                 QJsonValue::Null));
    }
    void overviewOptionalsAbsent()
    {
        QFETCH(QByteArray, json);
        const auto overview = wire::decode<VpnOverview>(json);
        // The result tests as true when decoding worked. A failed check leaves the function at
        // once, so the lines below never reach into an empty value.
        QVERIFY2(overview, qPrintable(overview.error));
        QVERIFY(!overview.value->tokenHint);
        QVERIFY(!overview.value->pass);
        QVERIFY(!overview.value->apiPerk);
        // The rest of the record must still be filled when the optional parts are absent.
        QCOMPARE(overview.value->devices.size(), 2);
    }

    void decodedValuesKeepOrderAndNesting()
    {
        const auto overview = wire::decode<VpnOverview>(text(overviewJson()));
        QVERIFY2(overview, qPrintable(overview.error));
        QCOMPARE(overview.value->balanceMicroUsdc, 12'750'000);
        // The escape takes exactly four hex digits, so this is an ellipsis followed by "1234".
        QCOMPARE(overview.value->tokenHint, QStringLiteral("\u20261234"));
        QCOMPARE(overview.value->pass->daysRemaining, 20);
        QCOMPARE(overview.value->apiPerk->teamThresholdUsd, 500.5);
        // The builders give the two devices and the two regions different ids, so a reversed or
        // sorted list would be noticed: "sg" comes before "jp" here, which is not alphabetical.
        QCOMPARE(overview.value->devices.at(1).id, QStringLiteral("dev_2"));
        QCOMPARE(overview.value->devices.at(0).revokedAt, 1717181717.5);
        QCOMPARE(overview.value->devices.at(0).peerActive, true);
        QCOMPARE(overview.value->regions.at(0).id, QStringLiteral("sg"));
        QCOMPARE(overview.value->regions.at(1).id, QStringLiteral("jp"));
        QCOMPARE(overview.value->regions.at(1).endpointPort, 51820);
    }

    void deviceOptionalsAbsent()
    {
        const auto device
            = wire::decode<VpnDevice>(text(without(with(deviceJson(), "revoked_at", QJsonValue::Null), "peer_active")));
        QVERIFY2(device, qPrintable(device.error));
        QVERIFY(!device.value->revokedAt);
        QVERIFY(!device.value->peerActive);
        // Absence has to show as an invalid value and not as a time of zero, which would read as a
        // real date.
        QVERIFY(!device.value->revokedAtValue().isValid());

        const auto deposit = wire::decode<UsdcAddressResponse>(
            text(without(without(depositJson(), "derivation_index"), "min_deposit_micro_usdc")));
        QVERIFY2(deposit, qPrintable(deposit.error));
        QVERIFY(!deposit.value->derivationIndex);
        QVERIFY(!deposit.value->minDepositMicroUsdc);

        // Here the key is present but null, and the token must come out unset, not as empty text.
        const auto login = wire::decode<TokenLoginResponse>(
            R"({"ok":true,"org_id":"o","user_id":"u","token_hint":"h","session_token":null})");
        QVERIFY2(login, qPrintable(login.error));
        QVERIFY(!login.value->sessionToken);
    }

    void shortBadge_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("countryCode");
        QTest::addColumn<QString>("badge");

        // The country is deliberately at odds with the id, which shows that a listed id decides
        // the badge on its own.
        QTest::newRow("sg whatever its country") << "sg"
                                                 << "XX"
                                                 << "SG";
        QTest::newRow("jp") << "jp"
                            << "JP"
                            << "JP";
        QTest::newRow("de") << "de"
                            << "DE"
                            << "DE";
        QTest::newRow("nl") << "nl"
                            << "NL"
                            << "NL";
        // The badge is more than the id in capitals: only the country part is, so "us-east" gives
        // "US-East".
        QTest::newRow("us-east") << "us-east"
                                 << "US"
                                 << "US-East";
        // Listed ids are matched in any case, and the badge keeps its fixed spelling.
        QTest::newRow("US-EAST in capitals") << "US-EAST"
                                             << "US"
                                             << "US-East";
        QTest::newRow("us-west mixed case") << "uS-WeSt"
                                            << "US"
                                            << "US-West";
        // An id that is not listed falls back to the country code, put into capitals: "fr" gives
        // "FR".
        QTest::newRow("unlisted id uses country code") << "fr-par"
                                                       << "fr"
                                                       << "FR";
        // Sharing the "us-" start is not enough. The id as a whole must be listed, so this gives
        // "US" and not "US-Central".
        QTest::newRow("unlisted us region") << "us-central"
                                            << "us"
                                            << "US";
        QTest::newRow("close to a listed id") << "sg-2"
                                              << "sg"
                                              << "SG";
        // An empty id is treated like an unlisted one, so the country code still gives a badge.
        QTest::newRow("empty id") << ""
                                  << "ch"
                                  << "CH";
    }
    void shortBadge()
    {
        QFETCH(QString, id);
        QFETCH(QString, countryCode);
        QFETCH(QString, badge);
        // The other fields keep their defaults, as the badge is derived from these two alone.
        VpnRegion region;
        region.id = id;
        region.countryCode = countryCode;
        QCOMPARE(region.shortBadge(), badge);
    }

    void encodeThenDecodeGivesTheSameRecord()
    {
        // The value is copied out of the temporary result, so the record outlives it. It is read
        // without a check because decoding() already covers this JSON.
        const VpnDevice device = *wire::decode<VpnDevice>(text(deviceJson())).value;
        QCOMPARE(*wire::decode<VpnDevice>(wire::encode(device)).value, device);

        VpnDevice live = device;
        // Unset fields must be left out of the JSON, not written as null, which is why the checks
        // below look for the keys themselves.
        live.revokedAt.reset();
        live.peerActive.reset();
        const QJsonObject liveJson = QJsonDocument::fromJson(wire::encode(live)).object();
        QVERIFY(!liveJson.contains(QLatin1String("revoked_at")));
        QVERIFY(!liveJson.contains(QLatin1String("peer_active")));
        QCOMPARE(*wire::decode<VpnDevice>(wire::encode(live)).value, live);

        const UsdcAddressResponse deposit = *wire::decode<UsdcAddressResponse>(text(depositJson())).value;
        QCOMPARE(*wire::decode<UsdcAddressResponse>(wire::encode(deposit)).value, deposit);

        // Records without equality: encoding is stable through a decode, and
        // every key the service sent comes back under the same name.
        const QByteArray overviewText = wire::encode(*wire::decode<VpnOverview>(text(overviewJson())).value);
        // Comparing text is stricter than comparing records: the order of the keys and the way
        // numbers are written must be stable too.
        QCOMPARE(wire::encode(*wire::decode<VpnOverview>(overviewText).value), overviewText);
        // Comparing whole objects ignores the order of keys but catches one that is lost, added or
        // renamed, at any depth.
        QCOMPARE(QJsonDocument::fromJson(overviewText).object(), overviewJson());

        const QByteArray registrationText
            = wire::encode(*wire::decode<DeviceRegistrationResponse>(text(registrationJson())).value);
        // The same check for a record that nests a full device and a full region.
        QCOMPARE(QJsonDocument::fromJson(registrationText).object(), registrationJson());

        ApiErrorBody onlyDetail;
        onlyDetail.detail = QStringLiteral("Device not found.");
        // The unset error key is left out here too, and the exact text shows that encode writes
        // the compact form.
        QCOMPARE(wire::encode(onlyDetail), QByteArray(R"({"detail":"Device not found."})"));
    }
};

QTEST_GUILESS_MAIN(TestWireRecords)
#include "tst_wire_records.moc"
