/*
 * Checks the rules by which CardLogic turns state into card texts, flags and opacities, without a
 * window or any QML. Most tests come as a pair: a data function fills a table of inputs and
 * expected results, and the function of the same name runs once per row, fetching the columns by
 * name and comparing. The column names and types in a pair must therefore match exactly. The
 * helpers at the top build the regions and the variant-wrapped records that the rows use.
 */
#include "CardLogic.h"
#include "RegionFixture.h"

#include <QTest>

namespace {

using testsupport::region;

const VpnRegion singapore
    = region(QStringLiteral("sg"), QStringLiteral("Singapore"), QStringLiteral("sg-01.tarn.example"));
const VpnRegion frankfurt
    = region(QStringLiteral("de"), QStringLiteral("Frankfurt"), QStringLiteral("de-01.tarn.example"));
// Kept out of the region list that heroLook() passes in, so seeing it in a result shows that the
// lookup by id found nothing.
const VpnRegion fallback = region(QStringLiteral("jp"), QStringLiteral("Tokyo"), QStringLiteral("jp-01.tarn.example"));

// Builds the expected subtitle from the region's own fields, so the hero rows need only name the
// region they expect to see.
QString subtitleOf(const VpnRegion &shown)
{
    return shown.shortBadge() + QStringLiteral(" \u00B7 ") + shown.city + QStringLiteral(" \u00B7 ")
        + shown.endpointHost;
}

// Wrapped in a variant because passIsActive() and passLine() take one, where an empty variant
// stands for having no pass at all.
QVariant passRecord(bool active, qint64 days)
{
    VpnPassInfo pass;
    pass.active = active;
    pass.daysRemaining = days;
    return QVariant::fromValue(pass);
}

// Sets the tier alone; the other fields of the record keep their defaults.
QVariant perkRecord(const QString &tier)
{
    ApiPerkStatus perk;
    perk.unlockedTier = tier;
    return QVariant::fromValue(perk);
}

} // namespace

namespace {

// Makes a locale the default for a scope and puts the previous one back, also
// when a failed comparison leaves the test function early.
class DefaultLocale
{
public:
    explicit DefaultLocale(const QLocale &locale) { QLocale::setDefault(locale); }
    ~DefaultLocale() { QLocale::setDefault(m_previous); }
    DefaultLocale(const DefaultLocale &) = delete;
    DefaultLocale &operator=(const DefaultLocale &) = delete;

private:
    // Default-constructed, which copies the default locale in force. Members are initialised
    // before the constructor's body runs, so this holds the old locale and not the new one.
    QLocale m_previous;
};

} // namespace

// Qt Test runs the private slots as tests and pairs each with the slot of the same name ending in
// _data, if there is one. A renamed test needs its data slot renamed along with it. devicesTexts()
// has no table and runs once.
class CardLogicTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void balanceText_data();
    void balanceText();
    void passLine_data();
    void passLine();
    void perkTag_data();
    void perkTag();
    void depositState_data();
    void depositState();
    void signIn_data();
    void signIn();
    void heroLook_data();
    void heroLook();
    void tileKind_data();
    void tileKind();
    void regionOnline_data();
    void regionOnline();
    void healthLine_data();
    void healthLine();
    void devicesTexts();
    void devicesDrawerPresence_data();
    void devicesDrawerPresence();
};

void CardLogicTest::balanceText_data()
{
    QTest::addColumn<double>("usd");
    QTest::addColumn<QString>("text");
    // The amounts cover padding to two decimals (12.5 becomes 12.50), rounding (3.14159 becomes
    // 3.14) and a value above a million, which must stay free of thousands separators.
    QTest::newRow("zero") << 0.0 << QStringLiteral("$0.00 USDC");
    QTest::newRow("half cents padded") << 999.5 << QStringLiteral("$999.50 USDC");
    QTest::newRow("twelve and a half") << 12.5 << QStringLiteral("$12.50 USDC");
    QTest::newRow("rounded to cents") << 3.14159 << QStringLiteral("$3.14 USDC");
    QTest::newRow("no grouping") << 1234567.891 << QStringLiteral("$1234567.89 USDC");
}

void CardLogicTest::balanceText()
{
    QFETCH(double, usd);
    QFETCH(QString, text);
    // A locale with comma decimals and grouping must not leak in.
    const DefaultLocale german(QLocale(QLocale::German, QLocale::Germany));
    // German formatting would write 12.5 as 12,50, so a result that followed the default locale
    // would fail here.
    QCOMPARE(CardLogic::balanceText(usd), text);
}

void CardLogicTest::passLine_data()
{
    QTest::addColumn<QVariant>("activePass");
    QTest::addColumn<bool>("active");
    QTest::addColumn<QString>("text");
    // The line for everybody without an active pass, whether the record is absent or present but
    // inactive.
    const QString base = QStringLiteral("Base \u00B7 HyperEVM shared balance");
    QTest::newRow("no pass") << QVariant() << false << base;
    QTest::newRow("inactive pass") << passRecord(false, 30) << false << base;
    QTest::newRow("active pass") << passRecord(true, 30) << true << QStringLiteral("Pass \u00B7 30d left");
    // The active flag decides, not the number of days: a pass with 0 days left still shows its own
    // line.
    QTest::newRow("active, last day") << passRecord(true, 0) << true << QStringLiteral("Pass \u00B7 0d left");
}

void CardLogicTest::passLine()
{
    QFETCH(QVariant, activePass);
    QFETCH(bool, active);
    QFETCH(QString, text);
    // Flag and text are checked on the same input, so the two cannot drift apart unnoticed.
    QCOMPARE(CardLogic::passIsActive(activePass), active);
    QCOMPARE(CardLogic::passLine(activePass), text);
}

void CardLogicTest::perkTag_data()
{
    QTest::addColumn<QVariant>("apiPerk");
    QTest::addColumn<bool>("shown");
    // The tag is hidden in two cases: there is no record, or the tier is exactly "none". The
    // comparison is case-sensitive, and an empty tier is not treated as a missing one.
    QTest::newRow("no perk record") << QVariant() << false;
    QTest::newRow("tier none") << perkRecord(QStringLiteral("none")) << false;
    QTest::newRow("tier personal") << perkRecord(QStringLiteral("personal")) << true;
    QTest::newRow("empty tier counts as unlocked") << perkRecord(QString()) << true;
    QTest::newRow("only exactly none hides") << perkRecord(QStringLiteral("None")) << true;
}

void CardLogicTest::perkTag()
{
    QFETCH(QVariant, apiPerk);
    QFETCH(bool, shown);
    QCOMPARE(CardLogic::showsPerkTag(apiPerk), shown);
}

void CardLogicTest::depositState_data()
{
    QTest::addColumn<bool>("isLoading");
    QTest::addColumn<QVariant>("deposit");
    QTest::addColumn<CardLogic::DepositState>("state");
    UsdcAddressResponse address;
    address.address = QStringLiteral("0xabc");
    const QVariant held = QVariant::fromValue(address);
    // The four rows cover every combination of loading and a held address. Loading is decided
    // first; the address matters only when nothing is loading.
    QTest::newRow("loading, nothing held") << true << QVariant() << CardLogic::DepositState::Loading;
    QTest::newRow("loading wins over an older address") << true << held << CardLogic::DepositState::Loading;
    QTest::newRow("address") << false << held << CardLogic::DepositState::Address;
    QTest::newRow("unavailable") << false << QVariant() << CardLogic::DepositState::Unavailable;
}

void CardLogicTest::depositState()
{
    QFETCH(bool, isLoading);
    QFETCH(QVariant, deposit);
    QFETCH(CardLogic::DepositState, state);
    QCOMPARE(CardLogic::depositState(isLoading, deposit), state);
}

void CardLogicTest::signIn_data()
{
    QTest::addColumn<QString>("tokenInput");
    QTest::addColumn<bool>("submitting");
    QTest::addColumn<int>("digits");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<double>("opacity");
    // Opacity follows the digit count alone, while enabled also depends on submitting. That is why
    // 16 digits during a submit give a disabled button at full opacity, and 15 digits give 0.55
    // either way.
    QTest::newRow("empty") << QString() << false << 0 << false << 0.55;
    // Hyphens are not counted: 4 + 4 + 4 + 3 = 15, one short of the 16 that signing in needs.
    QTest::newRow("15 digits") << QStringLiteral("1234-5678-9012-345") << false << 15 << false << 0.55;
    QTest::newRow("16 digits") << QStringLiteral("1234-5678-9012-3456") << false << 16 << true << 1.0;
    QTest::newRow("16 digits while submitting") << QStringLiteral("1234-5678-9012-3456") << true << 16 << false << 1.0;
    QTest::newRow("15 digits while submitting") << QStringLiteral("1234-5678-9012-345") << true << 15 << false << 0.55;
    // Four groups of four digits outside ASCII, so counting has to go by the Unicode digit
    // property and not by the range 0 to 9.
    QTest::newRow("arabic-indic digits count") << QStringLiteral(
        "\u0661\u0662\u0663\u0664-\u0661\u0662\u0663\u0664-\u0661\u0662\u0663\u0664-\u0661\u0662\u0663\u0664")
                                               << false << 16 << true << 1.0;
    // This digit takes two UTF-16 units in a QString. Counted by code point it adds one, 15 + 1 =
    // 16; looking at single QChars would see two surrogate halves instead of a digit.
    QTest::newRow("digit beyond the BMP counts once")
        << QStringLiteral("1234-5678-9012-345") + QString::fromUcs4(U"\U0001D7D9") << false << 16 << true << 1.0;
}

void CardLogicTest::signIn()
{
    QFETCH(QString, tokenInput);
    QFETCH(bool, submitting);
    QFETCH(int, digits);
    QFETCH(bool, enabled);
    QFETCH(double, opacity);
    QCOMPARE(CardLogic::digitCount(tokenInput), digits);
    QCOMPARE(CardLogic::signInEnabled(tokenInput, submitting), enabled);
    // QCOMPARE compares doubles with a small relative tolerance, so 0.55 need not match bit for
    // bit.
    QCOMPARE(CardLogic::signInOpacity(tokenInput), opacity);
}

void CardLogicTest::heroLook_data()
{
    QTest::addColumn<TunnelState>("state");
    QTest::addColumn<bool>("isLoading");
    QTest::addColumn<bool>("isSignedIn");
    QTest::addColumn<QString>("selectedRegionId");
    // connected, busy and enabled are separate columns because they do not follow from one
    // another: a row can be both connected and busy, and an idle button can still be disabled.
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<double>("opacity");
    QTest::addColumn<QString>("title");
    QTest::addColumn<VpnRegion>("shown");

    const QString connect = QStringLiteral("Connect");
    const QString connecting = QStringLiteral("Connecting\u2026");
    const QString disconnect = QStringLiteral("Disconnect");
    const TunnelState idle = TunnelState::disconnected();

    // Being signed out is what dims the button to 0.52. The busy rows below are disabled too, but
    // keep full opacity.
    QTest::newRow("signed out") << idle << false << false << "de" << false << false << false << 0.52 << connect
                                << frankfurt;
    QTest::newRow("signed in, idle") << idle << false << true << "de" << false << false << true << 1.0 << connect
                                     << frankfurt;
    // Loading by itself makes the button busy, even though the tunnel state is still disconnected.
    QTest::newRow("model loading") << idle << true << true << "de" << false << true << false << 1.0 << connecting
                                   << frankfurt;
    QTest::newRow("connecting") << TunnelState::connecting() << false << true << "de" << false << true << false << 1.0
                                << connecting << frankfurt;
    // There is no title of its own for going down: it shares the busy text with connecting.
    QTest::newRow("disconnecting reads connecting") << TunnelState::disconnecting() << false << true << "de" << false
                                                    << true << false << 1.0 << connecting << frankfurt;
    // The selection is "de" but the tunnel runs to "sg", so the subtitle must come from the region
    // id carried by the state.
    QTest::newRow("connected shows the live region, not the selection")
        << TunnelState::connected(QStringLiteral("sg"), QStringLiteral("1.2.3.4:51820")) << false << true << "de"
        << true << false << true << 1.0 << disconnect << singapore;
    // Connected decides the title and loading decides busy and enabled, so this row has both flags
    // set under the title Disconnect.
    QTest::newRow("connected and loading stays Disconnect")
        << TunnelState::connected(QStringLiteral("sg"), std::nullopt) << true << true << "sg" << true << true << false
        << 1.0 << disconnect << singapore;
    // "zz" matches no entry. The result is the fallback and not the selected "de", which is in the
    // list and would be misleading for a live tunnel.
    QTest::newRow("connected to a region not in the list")
        << TunnelState::connected(QStringLiteral("zz"), std::nullopt) << false << true << "de" << true << false << true
        << 1.0 << disconnect << fallback;
    QTest::newRow("selection not in the list")
        << idle << false << true << "zz" << false << false << true << 1.0 << connect << fallback;
    // The message in the error state does not reach the look: title, flags and subtitle are those
    // of an idle, signed-in button.
    QTest::newRow("error state looks disconnected")
        << TunnelState::error(QStringLiteral("Tunnel dropped while kill switch armed.")) << false << true << "sg"
        << false << false << true << 1.0 << connect << singapore;
}

void CardLogicTest::heroLook()
{
    QFETCH(TunnelState, state);
    QFETCH(bool, isLoading);
    QFETCH(bool, isSignedIn);
    QFETCH(QString, selectedRegionId);
    QFETCH(bool, connected);
    QFETCH(bool, busy);
    QFETCH(bool, enabled);
    QFETCH(double, opacity);
    QFETCH(QString, title);
    QFETCH(VpnRegion, shown);

    // Holds neither "zz" nor the fallback's "jp", which the rows for unknown regions rely on.
    const QList<VpnRegion> regions { singapore, frankfurt };
    const HeroButtonLook look = CardLogic::heroLook(state, isLoading, isSignedIn, regions, selectedRegionId, fallback);
    QCOMPARE(look.connected, connected);
    QCOMPARE(look.busy, busy);
    QCOMPARE(look.enabled, enabled);
    QCOMPARE(look.opacity, opacity);
    QCOMPARE(look.title, title);
    QCOMPARE(look.subtitle, subtitleOf(shown));

    // The QML entry point takes the model's list as variants: same answer.
    QVariantList variants;
    for (const VpnRegion &each : regions)
        variants.append(QVariant::fromValue(each));
    // Compares the whole look at once, against the result already checked field by field above.
    QCOMPARE(CardLogic::heroLook(state, isLoading, isSignedIn, variants, selectedRegionId, fallback), look);
}

void CardLogicTest::tileKind_data()
{
    QTest::addColumn<QString>("regionId");
    QTest::addColumn<QString>("selectedRegionId");
    QTest::addColumn<TunnelState>("state");
    QTest::addColumn<CardLogic::TileKind>("kind");
    // Carries only the region id, without an endpoint, since the kind of a tile is decided by ids.
    const TunnelState onSg = TunnelState::connected(QStringLiteral("sg"), std::nullopt);
    QTest::newRow("selected") << "sg"
                              << "sg" << TunnelState::disconnected() << CardLogic::TileKind::Selected;
    QTest::newRow("neither") << "de"
                             << "sg" << TunnelState::disconnected() << CardLogic::TileKind::Neither;
    // Live wins when a tile is both live and selected.
    QTest::newRow("live and selected") << "sg"
                                       << "sg" << onSg << CardLogic::TileKind::Live;
    QTest::newRow("live while another is selected") << "sg"
                                                    << "de" << onSg << CardLogic::TileKind::Live;
    // The other side of the same state: a tunnel to "sg" does not take the selection mark away
    // from "de".
    QTest::newRow("selected while another is live") << "de"
                                                    << "de" << onSg << CardLogic::TileKind::Selected;
    // connecting() carries no region id, so the tile can be marked by the selection alone.
    QTest::newRow("connecting is not live") << "sg"
                                            << "sg" << TunnelState::connecting() << CardLogic::TileKind::Selected;
}

void CardLogicTest::tileKind()
{
    QFETCH(QString, regionId);
    QFETCH(QString, selectedRegionId);
    QFETCH(TunnelState, state);
    QFETCH(CardLogic::TileKind, kind);
    QCOMPARE(CardLogic::tileKind(regionId, selectedRegionId, state), kind);
}

void CardLogicTest::regionOnline_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("online");
    QTest::newRow("online") << "online" << true;
    // Case is ignored but spaces are not trimmed, as the padded row below shows.
    QTest::newRow("any case") << "ONLine" << true;
    QTest::newRow("degraded") << "degraded" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("padded is not online") << " online" << false;
}

void CardLogicTest::regionOnline()
{
    QFETCH(QString, status);
    QFETCH(bool, online);
    QCOMPARE(CardLogic::regionOnline(status), online);
}

void CardLogicTest::devicesTexts()
{
    // Above the limit the count shows as it is, not capped.
    QCOMPARE(CardLogic::devicesHeader(7, 5), QStringLiteral("Devices (7/5)"));
    // The region id is put in upper case, while the address keeps its form, including the /32
    // suffix.
    QCOMPARE(CardLogic::deviceDetailLine(QStringLiteral("us-east"), QStringLiteral("10.64.0.7/32")),
             QStringLiteral("US-EAST \u00B7 10.64.0.7/32"));
}

void CardLogicTest::devicesDrawerPresence_data()
{
    QTest::addColumn<bool>("isSignedIn");
    QTest::addColumn<int>("deviceCount");
    QTest::addColumn<bool>("shown");
    // The drawer needs both conditions. A count of 2 left over while signed out must not bring it
    // back.
    QTest::newRow("signed in with devices") << true << 1 << true;
    QTest::newRow("signed in, no devices") << true << 0 << false;
    QTest::newRow("signed out with stale devices") << false << 2 << false;
}

void CardLogicTest::devicesDrawerPresence()
{
    QFETCH(bool, isSignedIn);
    QFETCH(int, deviceCount);
    QFETCH(bool, shown);
    QCOMPARE(CardLogic::showsDevicesDrawer(isSignedIn, deviceCount), shown);
}

void CardLogicTest::healthLine_data()
{
    QTest::addColumn<TunnelState>("state");
    QTest::addColumn<bool>("reconnecting");
    QTest::addColumn<QString>("line");
    const TunnelState answering = TunnelState::connected(QStringLiteral("sg"), std::nullopt);
    // Derived from the answering state, which stays unchanged, so the two differ only in the 4
    // minutes of silence that the expected text repeats.
    const TunnelState silent = answering.withoutReplyFor(4);
    QTest::newRow("answering") << answering << false << QString();
    QTest::newRow("silent") << silent << false << QStringLiteral("No reply from the server for 4 min.");
    // Once healing has started, that is the news.
    QTest::newRow("silent and reconnecting") << silent << true << QStringLiteral("Reconnecting…");
    // Reconnecting is reported whatever the tunnel state is, so the line also appears when the
    // tunnel is already down.
    QTest::newRow("dropped, reconnecting") << TunnelState::disconnected() << true << QStringLiteral("Reconnecting…");
    // Silence belongs to a tunnel that is up: no other state carries it.
    QTest::newRow("no tunnel to be silent") << TunnelState::disconnected().withoutReplyFor(4) << false << QString();
}

void CardLogicTest::healthLine()
{
    QFETCH(TunnelState, state);
    QFETCH(bool, reconnecting);
    QFETCH(QString, line);
    QCOMPARE(CardLogic::healthLine(state, reconnecting), line);
}

// Runs on a QCoreApplication, so these tests need no display. The moc file is included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(CardLogicTest)
#include "tst_card_logic.moc"
