/*
 * Checks the rules that shape a request and word its failures: choosing the API origin, taking the
 * session cookie from reply headers, building a device path and forming error texts. Nothing is
 * sent; a client is built only to ask for its base URL. The tests are tables in which a _data
 * function names columns and adds rows, and Qt Test runs the function of the matching name once
 * per row, fetching the columns by name. The exception is optionsFromTheEnvironment(), which
 * changes variables shared by the whole process and unsets them before it ends.
 */
#include "ApiOrigin.h"
#include "ClientEnvironment.h"
#include "DevicePath.h"
#include "HttpFailure.h"
#include "KeychainStore.h"
#include "TarnApiClient.h"
#include "TarnApiError.h"

#include <QDir>
#include <QTest>

using Headers = QList<QNetworkReply::RawHeaderPair>;
using OptionalText = std::optional<QString>;

// Qt Test carries column values as QVariant, so these types are declared to the meta-type system
// before the tables use them.
Q_DECLARE_METATYPE(OptionalText)
Q_DECLARE_METATYPE(Headers)

class TestRequestRules : public QObject
{
    Q_OBJECT

private slots:
    void origin_data()
    {
        QTest::addColumn<OptionalText>("passed");
        QTest::addColumn<OptionalText>("environment");
        QTest::addColumn<QString>("origin");

        const OptionalText none;
        const QString production = QStringLiteral("https://api.tarn.example");
        QTest::newRow("nothing given") << none << none << production;
        QTest::newRow("environment with slash and line break")
            << none << OptionalText(QStringLiteral("http://127.0.0.1:9000/\n"))
            << QStringLiteral("http://127.0.0.1:9000");
        // Text that is empty once trimmed counts as not given, so the production origin applies.
        QTest::newRow("environment blanks only") << none << OptionalText(QStringLiteral(" \t\n")) << production;
        QTest::newRow("environment empty") << none << OptionalText(QString()) << production;
        // Only slashes at the ends are dropped. The path stays, so "/v1//" becomes "/v1".
        QTest::newRow("environment with a path") << none << OptionalText(QStringLiteral("  https://x.example/v1//  "))
                                                 << QStringLiteral("https://x.example/v1");
        QTest::newRow("passed wins over environment")
            << OptionalText(QStringLiteral("http://a.example/")) << OptionalText(QStringLiteral("http://b.example"))
            << QStringLiteral("http://a.example");
        // A passed origin keeps its blanks, and the last blank also shields the slash, which is no
        // longer at the end. The text comes back unchanged.
        QTest::newRow("passed is not trimmed")
            << OptionalText(QStringLiteral(" http://a.example/ ")) << none << QStringLiteral(" http://a.example/ ");
        // Slashes are stripped from both ends, so "//a.example//" loses four of them.
        QTest::newRow("leading slashes go too")
            << OptionalText(QStringLiteral("//a.example//")) << none << QStringLiteral("a.example");
    }

    void origin()
    {
        QFETCH(OptionalText, passed);
        QFETCH(OptionalText, environment);
        QFETCH(QString, origin);
        QCOMPARE(ApiOrigin::choose(passed, environment), origin);
    }

    // The composition roots' options: origin, allowance and home from the environment.
    void optionsFromTheEnvironment()
    {
        qputenv("TARN_API_BASE", "http://127.0.0.1:1234/\n");
        qputenv("TARN_API_ALLOW_HTTP", "http://10.99.0.1:8080");
        TarnApiClient::Options options = clientOptionsFromEnvironment();
        // The options may still hold the text as it was set; it is the client's base URL that must
        // be free of the slash and the line break.
        QCOMPARE(TarnApiClient(options).baseUrl(), QStringLiteral("http://127.0.0.1:1234"));
        QCOMPARE(options.allowedPlainHttpOrigin, OptionalText(QStringLiteral("http://10.99.0.1:8080")));
        QCOMPARE(options.homePath, QDir::homePath());
        QCOMPARE(options.idleTimeout, std::chrono::milliseconds(20'000));
        QCOMPARE(options.totalTimeout, std::chrono::milliseconds(30'000));
        qunsetenv("TARN_API_BASE");
        qunsetenv("TARN_API_ALLOW_HTTP");
        // The second call must see the variables gone, which shows that the environment is read at
        // each call and not remembered from the first.
        options = clientOptionsFromEnvironment();
        QCOMPARE(TarnApiClient(options).baseUrl(), QStringLiteral("https://api.tarn.example"));
        QCOMPARE(options.allowedPlainHttpOrigin, OptionalText());
    }

    void sessionCookie_data()
    {
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<OptionalText>("value");

        const auto line = [](const char *name, const char *value) { return QNetworkReply::RawHeaderPair(name, value); };
        const OptionalText none;
        QTest::newRow("usual attributes")
            << Headers { line("Set-Cookie", "__Host-tarn_session=abc123; Path=/; Secure; HttpOnly") }
            << OptionalText(QStringLiteral("abc123"));
        // Header names match in any case, but the cookie name must match exactly, as the row "name
        // case matters" shows.
        QTest::newRow("lower-case name") << Headers { line("set-cookie", "__Host-tarn_session=v1; path=/") }
                                         << OptionalText(QStringLiteral("v1"));
        QTest::newRow("mixed-case name") << Headers { line("SeT-CoOkIe", "__Host-tarn_session=v2") }
                                         << OptionalText(QStringLiteral("v2"));
        // The value runs up to the first semicolon. Quotes, inner blanks and the equals sign
        // belong to it and are not stripped.
        QTest::newRow("value kept as sent") << Headers { line("Set-Cookie", "__Host-tarn_session=\" a b=\"; Secure") }
                                            << OptionalText(QStringLiteral("\" a b=\""));
        // An empty value clears the cookie and is no session, so the search goes on to the next
        // line instead of ending with nothing.
        QTest::newRow("clearing line, then a real one")
            << Headers { line("Set-Cookie", "__Host-tarn_session=; Max-Age=0"),
                         line("Set-Cookie", "__Host-tarn_session=fresh; Path=/") }
            << OptionalText(QStringLiteral("fresh"));
        QTest::newRow("clearing line only")
            << Headers { line("Set-Cookie", "__Host-tarn_session=; Max-Age=0; Path=/") } << none;
        // Qt joins repeated Set-Cookie headers into one value with line breaks. Here the first
        // line is another cookie, the second is a clearing one, and the third gives "s3".
        QTest::newRow("lines folded by Qt") << Headers {
            line("Set-Cookie", "theme=dark; Path=/\n__Host-tarn_session=; Max-Age=0\n__Host-tarn_session=s3; Secure")
        } << OptionalText(QStringLiteral("s3"));
        QTest::newRow("other cookies only")
            << Headers { line("Set-Cookie", "theme=dark"), line("Set-Cookie", "id=7") } << none;
        // The header name has to match as a whole; ending in "Set-Cookie" is not enough.
        QTest::newRow("cookie name in another header")
            << Headers { line("X-Set-Cookie", "__Host-tarn_session=x") } << none;
        QTest::newRow("name case matters") << Headers { line("Set-Cookie", "__host-tarn_session=x") } << none;
        QTest::newRow("no headers") << Headers {} << none;
        // A value that cannot be decoded is passed over like an empty one and does not end the
        // search.
        QTest::newRow("not UTF-8, then a good line") << Headers { line("Set-Cookie", "__Host-tarn_session=\xff\xfe"),
                                                                  line("Set-Cookie", "__Host-tarn_session=ok") }
                                                     << OptionalText(QStringLiteral("ok"));
        // The cookie name may also stand inside a line. The search takes its first occurrence and
        // stops at the semicolon, giving "first" and not "second".
        QTest::newRow("first occurrence in a comma-folded value")
            << Headers { line("Set-Cookie", "a=1, __Host-tarn_session=first; Path=/, __Host-tarn_session=second") }
            << OptionalText(QStringLiteral("first"));
    }

    void sessionCookie()
    {
        QFETCH(Headers, headers);
        QFETCH(OptionalText, value);
        QCOMPARE(TarnApiClient::extractSessionCookie(headers), value);
    }

    void httpFailure_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");

        QTest::newRow("detail wins over error")
            << 404 << QByteArray(R"({"error":"not_found","detail":"No such device."})")
            << QStringLiteral("No such device.");
        QTest::newRow("error only") << 400 << QByteArray(R"({"error":"bad request"})") << QStringLiteral("bad request");
        // Being present is what counts: an empty detail still beats the error text, and the
        // message is then empty.
        QTest::newRow("empty detail still wins")
            << 409 << QByteArray(R"({"error":"conflict","detail":""})") << QString();
        // A null detail is treated as absent, so the error text is used.
        QTest::newRow("null detail") << 422 << QByteArray(R"({"error":"e","detail":null})") << QStringLiteral("e");
        QTest::newRow("HTML page") << 404 << QByteArray("<html><body>Not Found</body></html>")
                                   << QStringLiteral("Request failed (HTTP 404).");
        QTest::newRow("empty body") << 503 << QByteArray() << QStringLiteral("Request failed (HTTP 503).");
        QTest::newRow("neither key") << 500 << QByteArray(R"({"message":"x"})")
                                     << QStringLiteral("Request failed (HTTP 500).");
        // One key of the wrong type spoils the whole body. The error text is valid here, yet the
        // general message with the status is used.
        QTest::newRow("detail of the wrong type")
            << 500 << QByteArray(R"({"detail":5,"error":"e"})") << QStringLiteral("Request failed (HTTP 500).");
        QTest::newRow("JSON array") << 502 << QByteArray("[]") << QStringLiteral("Request failed (HTTP 502).");
    }

    void httpFailure()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QCOMPARE(httpFailureMessage(status, body), message);
    }

    void devicePath_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<OptionalText>("path");

        const auto path = [](const char *text) { return OptionalText(QString::fromLatin1(text)); };
        QTest::newRow("plain") << "dev_01-a.b~c" << path("/api/vpn/devices/dev_01-a.b~c");
        QTest::newRow("blank") << "my device" << path("/api/vpn/devices/my%20device");
        // Left as it is, the slash would split the id into two segments and ".." would climb out
        // of the devices path.
        QTest::newRow("slash stays inside the segment") << "../overview" << path("/api/vpn/devices/..%2Foverview");
        QTest::newRow("query and fragment") << "a?b#c" << path("/api/vpn/devices/a%3Fb%23c");
        // The percent sign is escaped too, so an id that looks already encoded is still taken
        // literally.
        QTest::newRow("percent") << "50%" << path("/api/vpn/devices/50%25");
        // Escaping works on the UTF-8 bytes: "ä" is C3 A4 and becomes %C3%A4.
        QTest::newRow("non-ASCII") << "gerät" << path("/api/vpn/devices/ger%C3%A4t");
        // These marks are allowed in a path segment and stay readable. The semicolon in the next
        // row is escaped all the same.
        QTest::newRow("path punctuation") << "a:b@c!$&'()*+,=" << path("/api/vpn/devices/a:b@c!$&'()*+,=");
        QTest::newRow("semicolon") << "a;b" << path("/api/vpn/devices/a%3Bb");
        QTest::newRow("empty") << "" << OptionalText();
        // Dots need no escaping, so "." and ".." would go through unchanged and be resolved as
        // path steps. No path is given for them, nor for an empty id, which would address the list
        // itself.
        QTest::newRow("dot") << "." << OptionalText();
        QTest::newRow("dot dot") << ".." << OptionalText();
    }

    void devicePath()
    {
        QFETCH(QString, id);
        QFETCH(OptionalText, path);
        QCOMPARE(deviceDeletePath(id), path);
    }

    void errorTexts_data()
    {
        // An index into the array in errorTexts(). The row numbers and the order of that array
        // must be changed together.
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("text");

        QTest::newRow("httpError") << 0 << QStringLiteral("Request failed (HTTP 503).");
        // This kind puts its own words before the detail it was given, while the texts in rows 0,
        // 2 and 3 come back just as they were passed in.
        QTest::newRow("decodingFailed") << 1 << QStringLiteral("Response parse error: devices: missing");
        QTest::newRow("keychainError") << 2 << QStringLiteral("Keychain write failed (5).");
        QTest::newRow("configWriteFailed") << 3 << QStringLiteral("Unable to create ~/.config/tarn directory.");
        QTest::newRow("invalidURL") << 4 << QStringLiteral("Invalid endpoint URL.");
        QTest::newRow("unauthorized") << 5 << QStringLiteral("Session expired. Sign in again.");
    }

    void errorTexts()
    {
        QFETCH(int, which);
        QFETCH(QString, text);
        const TarnApiError errors[] = {
            TarnApiError::httpError(503, QStringLiteral("Request failed (HTTP 503).")),
            TarnApiError::decodingFailed(QStringLiteral("devices: missing")),
            TarnApiError::keychainError(QStringLiteral("Keychain write failed (5).")),
            TarnApiError::configWriteFailed(QStringLiteral("Unable to create ~/.config/tarn directory.")),
            TarnApiError::invalidUrl(),
            TarnApiError::unauthorized(),
        };
        QCOMPARE(errors[which].description(), text);
        // Code that catches a standard exception sees only what(), so it has to carry the same
        // text, as UTF-8.
        QCOMPARE(QString::fromUtf8(errors[which].what()), text);
    }

    void keychainFailureTexts_data()
    {
        QTest::addColumn<bool>("existed");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        // The flag picks the verb: "write" for a new entry, "update" for one that was already
        // there. The code is printed with its sign.
        QTest::newRow("add") << false << 5 << QStringLiteral("Keychain write failed (5).");
        QTest::newRow("update") << true << 7 << QStringLiteral("Keychain update failed (7).");
        QTest::newRow("negative code") << false << -25308 << QStringLiteral("Keychain write failed (-25308).");
    }

    void keychainFailureTexts()
    {
        QFETCH(bool, existed);
        QFETCH(int, code);
        QFETCH(QString, text);
        QCOMPARE(KeychainStore::saveFailureMessage(existed, code), text);
    }
};

QTEST_GUILESS_MAIN(TestRequestRules)
#include "tst_request_rules.moc"
