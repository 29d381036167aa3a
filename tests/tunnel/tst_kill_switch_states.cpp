// The kill switch's states on their own: what the block as the helper
// reported it makes of the tunnel's state, without a helper to run.
#include "KillSwitchStates.h"
#include "WireGuardController.h"

#include <QTest>

using Block = KillSwitchStates::Block;
using Reason = TunnelState::Reason;
using OptionalText = std::optional<QString>;

// Both types are columns below, and the test table keeps its cells as QVariant.
Q_DECLARE_METATYPE(OptionalText)
Q_DECLARE_METATYPE(Block)

class TestKillSwitchStates : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row sets the block, the lockdown flag and an optional failure text, then names the
    // reason and message that must come out. An empty failure means the tunnel is simply down.
    void withoutTunnel_data()
    {
        QTest::addColumn<Block>("block");
        QTest::addColumn<bool>("lockdown");
        QTest::addColumn<OptionalText>("failure");
        QTest::addColumn<Reason>("reason");
        QTest::addColumn<QString>("message");

        const OptionalText none;
        const QString cause = QStringLiteral("RTNETLINK answers: Permission denied");
        // A start that failed behind a held block must tell both things: that traffic is blocked,
        // then a space and the cause.
        const QString blocked = WireGuardController::blockingMessage() + u' ' + cause;
        QTest::newRow("no block, down") << Block::off << false << none << Reason::None << QString();
        QTest::newRow("no block, failed") << Block::off << false << OptionalText(cause) << Reason::Failure << cause;
        QTest::newRow("held, down") << Block::held << false << none << Reason::KillSwitchDrop
                                    << WireGuardController::killSwitchDropMessage();
        QTest::newRow("held, failed") << Block::held << false << OptionalText(cause) << Reason::BlockedStart << blocked;
        // Missing rules come before everything else: this row and the next expect the same reason
        // and message, so a failure's own text is not shown while the rules are gone.
        QTest::newRow("rules gone, down") << Block::missing << false << none << Reason::KillSwitchRulesMissing
                                          << WireGuardController::killSwitchMissingMessage();
        QTest::newRow("rules gone, failed")
            << Block::missing << false << OptionalText(cause) << Reason::KillSwitchRulesMissing
            << WireGuardController::killSwitchMissingMessage();
        // Locked down, a block with no tunnel is how things should be.
        QTest::newRow("locked down, down") << Block::held << true << none << Reason::None << QString();
        // Compare "held, failed" above: with lockdown on, the same block and cause give a plain
        // Failure with the bare cause, without the blocking message.
        QTest::newRow("locked down, failed") << Block::held << true << OptionalText(cause) << Reason::Failure << cause;
    }

    void withoutTunnel()
    {
        QFETCH(Block, block);
        QFETCH(bool, lockdown);
        QFETCH(OptionalText, failure);
        QFETCH(Reason, reason);
        QFETCH(QString, message);

        // The fields are set directly, in place of a helper's report.
        KillSwitchStates states;
        states.block = block;
        states.lockdown = lockdown;
        const TunnelState state = states.withoutTunnel(failure);
        QCOMPARE(state.reason(), reason);
        QCOMPARE(state.message(), message);
        // The kind follows from the reason, so the table needs no column for it: only Reason::None
        // may be Disconnected, and every other reason must be an Error.
        QCOMPARE(state.kind(), reason == Reason::None ? TunnelState::Kind::Disconnected : TunnelState::Kind::Error);
    }

    // The replaced column says whether a look that finds no tunnel must overwrite the state shown
    // until then, or leave it standing.
    void aLookWithoutTunnel_data()
    {
        QTest::addColumn<Block>("block");
        QTest::addColumn<TunnelState>("state");
        QTest::addColumn<bool>("replaced");

        const TunnelState connected = TunnelState::connected(QStringLiteral("de"), std::nullopt);
        const TunnelState failed = TunnelState::error(QStringLiteral("resolvconf failed"));
        // Has the same text as the plain failure above and differs only in its reason, so the held
        // rows that use the two show that the reason decides.
        const TunnelState blockedStart = TunnelState::error(Reason::BlockedStart, QStringLiteral("resolvconf failed"));
        const TunnelState drop = TunnelState::error(Reason::KillSwitchDrop);
        const TunnelState rulesGone = TunnelState::error(Reason::KillSwitchRulesMissing);
        QTest::newRow("no block, connected") << Block::off << connected << true;
        // A drop and missing rules are statements about the block, so they are out of date once
        // the block is off. A plain failure is not, and stays.
        QTest::newRow("no block, a drop no longer held") << Block::off << drop << true;
        QTest::newRow("no block, rules gone no longer asked for") << Block::off << rulesGone << true;
        QTest::newRow("no block, a failure stays") << Block::off << failed << false;
        QTest::newRow("no block, disconnected") << Block::off << TunnelState::disconnected() << false;
        // A failure in the drop's words is still a failure.
        QTest::newRow("no block, a failure worded like a drop")
            << Block::off << TunnelState::error(WireGuardController::killSwitchDropMessage()) << false;
        QTest::newRow("held, connected") << Block::held << connected << true;
        QTest::newRow("held, a failed start keeps saying why") << Block::held << blockedStart << false;
        // Replaced because this state does not say that traffic is blocked, while the BlockedStart
        // of the row above already does.
        QTest::newRow("held, a plain failure") << Block::held << failed << true;
        // The same state that stays under a held block is replaced here: it claims a block whose
        // rules are gone.
        QTest::newRow("rules gone, a failed start") << Block::missing << blockedStart << true;
    }

    void aLookWithoutTunnel()
    {
        QFETCH(Block, block);
        QFETCH(TunnelState, state);
        QFETCH(bool, replaced);

        // Only the block is set; lockdown keeps its default in all these rows.
        KillSwitchStates states;
        states.block = block;
        QCOMPARE(states.lookWithoutTunnelReplaces(state), replaced);
    }
};

QTEST_GUILESS_MAIN(TestKillSwitchStates)
#include "tst_kill_switch_states.moc"
