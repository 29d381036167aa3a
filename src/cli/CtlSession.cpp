/*
 * Runs one tarnctl command on the app model and turns the result into an exit code and two output
 * strings. runInvocation waits for start-up, refreshes the tunnel, rejects unknown regions and
 * lets runCommand pick the handler, which returns a Report. Handlers that change something call
 * the model and then read its state back. What the model says meanwhile is caught by a
 * NoticeRecorder that lives through the whole run, and finish merges it with the Report into text
 * or JSON.
 */
#include "CtlSession.h"

#include "CheckFormat.h"
#include "ExcludedList.h"
#include "LeakCheckModel.h"
#include "NoticeRecorder.h"
#include "PrintableText.h"
#include "TarnApiClient.h"
#include "TarnAppModel.h"
#include "TerminalQr.h"
#include "WireGuardController.h"

#include <QJsonDocument>

namespace ctl {

namespace {

    // What a command found, before the model's notice and error are added.
    struct Report {
        // finish passes this through printable, so colour sequences placed here would be lost;
        // those belong in drawing.
        QString text;
        // The command's own members. finish adds command, ok, notice and error afterwards and
        // would overwrite a value stored under one of those names.
        QJsonObject json;
        // tarnctl's own outcome texts, for what the model has no words for.
        std::optional<QString> notice;
        // A value here gives a failing exit code and hides the recorder's error; left empty, the
        // recorder's error decides.
        std::optional<QString> error;
        // A bad argument that only the started model can tell (an unknown region).
        bool usageError = false;
        // Drawn by tarnctl itself (the QR code, with its colour sequences):
        // printed after the text, as it is.
        QString drawing;
    };

    const QString notSignedIn = QStringLiteral("Not signed in. Run \"tarnctl login\" or \"tarnctl create-account\".");

    // Shared by the commands that need an account. usageError stays false, so the exit code is 1,
    // not 2.
    Report signedOutReport()
    {
        Report report;
        report.error = notSignedIn;
        return report;
    }

    // Returns a copy, so the result outlives a temporary list from model.regions(). The match is
    // exact and case-sensitive.
    std::optional<VpnRegion> findRegion(const QList<VpnRegion> &regions, const QString &id)
    {
        for (const VpnRegion &region : regions) {
            if (region.id == id)
                return region;
        }
        return std::nullopt;
    }

    // Empty when the region is not in the model's list; connect then falls back to the id.
    QString cityOf(const TarnAppModel &model, const QString &regionId)
    {
        const auto region = findRegion(model.regions(), regionId);
        return region ? region->city : QString();
    }

    Report unknownRegionReport(const TarnAppModel &model, const QString &id)
    {
        QStringList ids;
        for (const VpnRegion &region : model.regions())
            ids.append(region.id);
        Report report;
        report.usageError = true;
        // The two-argument arg() fills both places in one pass. With chained calls, an id such as
        // "x%2" would have its own %2 replaced by the region list.
        report.error = QStringLiteral("Unknown region \"%1\". Regions: %2.").arg(id, ids.join(QStringLiteral(", ")));
        return report;
    }

    QJsonObject tunnelObject(const TarnAppModel &model)
    {
        // One snapshot gives both the state and its endpoint, so they belong to the same moment.
        // Handlers call this after their last co_await, to describe the tunnel as their operation
        // left it.
        const TunnelState tunnel = model.wireGuard()->state();
        return { { QStringLiteral("tunnel"), tunnelJson(tunnel, tunnel.endpoint()) } };
    }

    Report statusReport(const TarnAppModel &model)
    {
        const StatusFacts facts = statusFacts(model);
        // The values follow the declaration order of Report: text, json, notice, error,
        // usageError, drawing. A member added in the middle would shift this list and the similar
        // ones below.
        return Report { formatStatus(facts), statusJson(facts), {}, {}, false, {} };
    }

    Report regionsReport(const TarnAppModel &model)
    {
        const QString selected = model.selectedRegion().id;
        QJsonArray regions;
        for (const VpnRegion &region : model.regions()) {
            QJsonObject object = regionJson(region);
            object.insert(QStringLiteral("selected"), region.id == selected);
            regions.append(object);
        }
        return Report { formatRegions(model.regions(), selected),
                        { { QStringLiteral("regions"), regions },
                          { QStringLiteral("selectedRegionId"), model.selectedRegionId() } },
                        {},
                        {},
                        false,
                        {} };
    }

    Report devicesReport(const TarnAppModel &model)
    {
        // Checked before the list is read, so a signed-out user gets an error and not a list that
        // looks like an account without devices.
        if (!model.isSignedIn())
            return signedOutReport();
        QJsonArray devices;
        for (const VpnDevice &device : model.devices())
            devices.append(deviceJson(device));
        return Report { formatDevices(model.devices(), model.maxDevices(), model.activeDeviceId()),
                        { { QStringLiteral("devices"), devices },
                          { QStringLiteral("maxDevices"), model.maxDevices() },
                          { QStringLiteral("activeDeviceId"), optionalText(model.activeDeviceId()) } },
                        {},
                        {},
                        false,
                        {} };
    }

    Report balanceReport(const TarnAppModel &model)
    {
        if (!model.isSignedIn())
            return signedOutReport();
        // formatBalance is not given the API perk, so that value appears in the JSON alone.
        return Report { formatBalance(model.balanceUsd(), model.balanceMicroUsdc(), model.activePass()),
                        { { QStringLiteral("balanceUsd"), model.balanceUsd() },
                          { QStringLiteral("balanceMicroUsdc"), model.balanceMicroUsdc() },
                          { QStringLiteral("pass"), passJson(model.activePass()) },
                          { QStringLiteral("apiPerk"), apiPerkJson(model.apiPerk()) } },
                        {},
                        {},
                        false,
                        {} };
    }

    Report exportsReport(const TarnAppModel &model)
    {
        // The text must end its last line, or what is printed next would join it: "A=1" becomes
        // "A=1\n", while text already ending in a newline stays as it is. The JSON takes the
        // model's string unaltered.
        QString lines = model.shellExports();
        if (!lines.endsWith(QLatin1Char('\n')))
            lines += QLatin1Char('\n');
        return Report { lines,
                        { { QStringLiteral("shellExports"), model.shellExports() },
                          { QStringLiteral("openAiCodeLine"), model.openAiCodeLine() },
                          { QStringLiteral("anthropicCodeLine"), model.anthropicCodeLine() } },
                        {},
                        {},
                        false,
                        {} };
    }

    // A second sign-in would replace the session without a word, and with it
    // the only way back into an account whose number was not written down.
    std::optional<Report> refusalWhileSignedIn(const TarnAppModel &model)
    {
        // nullopt means go ahead. login and createAccount ask this before their first co_await, so
        // a refusal leaves the session untouched.
        if (!model.isSignedIn())
            return std::nullopt;
        Report report;
        report.error = QStringLiteral("Signed in as %1. Run \"tarnctl logout\" first.")
                           .arg(model.tokenHint().value_or(QStringLiteral("this account")));
        return report;
    }

    QCoro::Task<Report> login(TarnAppModel *model, QString number)
    {
        if (auto refusal = refusalWhileSignedIn(*model))
            co_return *std::move(refusal);
        // number is a by-value parameter because the coroutine frame must own it while suspended.
        // The result is read from the model afterwards, and messages about it come through the
        // recorder.
        co_await model->signIn(number);
        co_return Report { {},
                           { { QStringLiteral("signedIn"), model->isSignedIn() },
                             { QStringLiteral("tokenHint"), optionalText(model->tokenHint()) } },
                           {},
                           {},
                           false,
                           {} };
    }

    QCoro::Task<Report> createAccount(TarnAppModel *model)
    {
        if (auto refusal = refusalWhileSignedIn(*model))
            co_return *std::move(refusal);
        co_await model->createAnonymousAccount();
        Report report;
        // Read after the creation has finished. Without a number the text stays empty and the user
        // sees what the recorder caught; the JSON has both keys either way.
        const auto number = model->newlyGeneratedToken();
        if (number)
            report.text = QStringLiteral("Account number: %1\n").arg(printableLine(*number));
        report.json = { { QStringLiteral("accountNumber"), optionalText(number) },
                        { QStringLiteral("tokenHint"), optionalText(model->tokenHint()) } };
        co_return report;
    }

    QCoro::Task<Report> logout(TarnAppModel *model)
    {
        co_await model->signOut();
        co_return Report { {}, { { QStringLiteral("signedIn"), model->isSignedIn() } }, {}, {}, false, {} };
    }

    QCoro::Task<Report> selectRegion(TarnAppModel *model, QString id)
    {
        // runInvocation has already checked the id against the region list. The text shows the
        // model's selection after the wait, so a change that did not happen shows the old region.
        co_await model->selectRegion(id);
        Report report;
        report.text = QStringLiteral("Region: %1 (%2)\n")
                          .arg(printableLine(model->selectedRegion().city), printableLine(model->selectedRegionId()));
        report.json = tunnelObject(*model);
        report.json.insert(QStringLiteral("selectedRegionId"), model->selectedRegionId());
        co_return report;
    }

    QCoro::Task<Report> connect(TarnAppModel *model, std::optional<QString> id)
    {
        Report report;
        // Taken before selectRegion, because the toggle below depends on how things stood at the
        // start. Connected and given another id: the region moves and no toggle follows. Connected
        // with the same id or none: just the notice. Not connected: the region is changed if
        // needed, then one toggle connects.
        const TunnelState before = model->wireGuard()->state();
        if (id && *id != model->selectedRegionId()) {
            // Moves a connected tunnel by itself.
            co_await model->selectRegion(*id);
        } else if (before.isConnected()) {
            const QString city = cityOf(*model, before.regionId());
            report.notice = QStringLiteral("Already encrypted via %1.").arg(city.isEmpty() ? before.regionId() : city);
        }
        // toggleConnection works in both directions, as disconnect shows, so calling it for a
        // tunnel that was already up would take it down.
        if (!before.isConnected())
            co_await model->toggleConnection();
        report.json = tunnelObject(*model);
        report.json.insert(QStringLiteral("activeDeviceId"), optionalText(model->activeDeviceId()));
        co_return report;
    }

    QCoro::Task<Report> disconnect(TarnAppModel *model)
    {
        Report report;
        WireGuardController *tunnel = model->wireGuard();
        // Tested in this order: a live tunnel is toggled off, a block left by a lost tunnel is
        // released, and otherwise remains are cleared. After the toggle no notice is set here, so
        // the recorder's is used.
        if (tunnel->state().isConnected()) {
            co_await model->toggleConnection();
        } else if (tunnel->isKillSwitchDrop()) {
            // The tunnel is gone, but its block still keeps the machine
            // offline: lifting it is what disconnecting means now.
            if (co_await model->releaseKillSwitchDrop())
                report.notice = QStringLiteral("Disconnected.");
        } else {
            // A tunnel deleted underneath leaves its DNS and routing rules
            // behind; the helper's down clears them, and changes nothing else here.
            if (tunnel->hasHelper())
                co_await tunnel->down();
            // Set whether or not down() ran, as there was no tunnel to end in either case. It
            // takes precedence over a notice the recorder caught.
            report.notice = QStringLiteral("Not connected.");
        }
        report.json = tunnelObject(*model);
        co_return report;
    }

    QCoro::Task<Report> revoke(TarnAppModel *model, QString id)
    {
        if (!model->isSignedIn())
            co_return signedOutReport();
        // The local list keeps the iterator below valid across the co_await, even if the model
        // replaces its own list while the revocation runs.
        const QList<VpnDevice> devices = model->devices();
        const auto device
            = std::find_if(devices.begin(), devices.end(), [&](const VpnDevice &d) { return d.id == id; });
        // An unknown device leaves usageError unset and ends with exit code 1, whereas an unknown
        // region ends with 2 and a usage hint.
        if (device == devices.end()) {
            Report report;
            report.error = QStringLiteral("No device with id \"%1\". Run \"tarnctl devices\" for the list.").arg(id);
            co_return report;
        }
        co_await model->revokeDevice(*device);
        Report report;
        report.json = tunnelObject(*model);
        // The id as it was asked for, present whatever the outcome; ok and error, added by finish,
        // carry the result.
        report.json.insert(QStringLiteral("revokedDeviceId"), id);
        co_return report;
    }

    QCoro::Task<Report> deposit(TarnAppModel *model, OutputStyle style)
    {
        if (!model->isSignedIn())
            co_return signedOutReport();
        // The address is read after this wait. Without one the report stays empty, and finish has
        // just the recorder's notice or error to show.
        co_await model->toggleDepositSheet();
        Report report;
        if (const auto address = model->usdcDeposit()) {
            report.text = formatDeposit(*address) + QLatin1Char('\n');
            // JSON output leaves the drawing out, so a script has to take the address from the
            // fields of depositJson.
            report.drawing = renderTerminalQr(address->address.toUtf8(), style.ansiColours);
            report.json = depositJson(*address);
        }
        co_return report;
    }

    // While a tunnel is up (or a block holds) the machine follows the switch at once.
    QCoro::Task<Report> killSwitch(TarnAppModel *model, std::optional<QString> value)
    {
        WireGuardController *wireGuard = model->wireGuard();
        // No value means show the setting. A value other than "on" switches it off, so the
        // accepted words must be settled before a command gets here.
        if (value)
            co_await model->setKillSwitch(*value == QLatin1String("on"));
        // Read after the wait, so the report states what the controller holds now and not what was
        // requested.
        const bool enabled = wireGuard->killSwitchEnabled();
        Report report;
        report.text = QStringLiteral("Kill switch: %1\n").arg(enabled ? QStringLiteral("on") : QStringLiteral("off"));
        if (wireGuard->killSwitchBlocking())
            report.text += QStringLiteral("Blocking everything outside the tunnel.\n");
        report.json = { { QStringLiteral("killSwitch"), enabled },
                        { QStringLiteral("blocking"), wireGuard->killSwitchBlocking() } };
        co_return report;
    }

    // A setting of the model's, shown, or changed first when a value is given.
    Report settingReport(const QString &label, const QString &jsonKey, bool enabled)
    {
        // The label is for people and jsonKey for scripts, so a label can be reworded without
        // breaking readers of the JSON. lockdown starts from this report and adds to both parts.
        Report report;
        report.text = QStringLiteral("%1: %2\n").arg(label, enabled ? QStringLiteral("on") : QStringLiteral("off"));
        report.json = { { jsonKey, enabled } };
        return report;
    }

    Report autoReconnect(TarnAppModel *model, std::optional<QString> value)
    {
        // Nothing is awaited here: the getter below runs right after the setter and reports the
        // value the model then holds.
        if (value)
            model->setAutoReconnect(*value == QLatin1String("on"));
        return settingReport(QStringLiteral("Auto-reconnect"), QStringLiteral("autoReconnect"), model->autoReconnect());
    }

    Report notifications(TarnAppModel *model, std::optional<QString> value)
    {
        if (value)
            model->setNotificationsEnabled(*value == QLatin1String("on"));
        return settingReport(QStringLiteral("Notifications"), QStringLiteral("notifications"),
                             model->notificationsEnabled());
    }

    QCoro::Task<Report> check(TarnAppModel *model)
    {
        const QList<leakcheck::Item> items = co_await model->leakCheck()->check();
        Report report;
        report.text = formatLeakCheck(items);
        report.json = leakCheckJson(items);
        // A failed check still prints its findings: finish writes the text to standard output and
        // this error to standard error, with exit code 1.
        report.error = leakCheckFailure(items);
        co_return report;
    }

    Report autoConnect(TarnAppModel *model, std::optional<QString> value)
    {
        if (value)
            model->setAutoConnect(*value == QLatin1String("on"));
        return settingReport(QStringLiteral("Auto-connect"), QStringLiteral("autoConnect"), model->autoConnect());
    }

    // What the helper reports afterwards, not what was asked, is shown.
    QCoro::Task<Report> lockdown(TarnAppModel *model, std::optional<QString> value)
    {
        if (value)
            co_await model->setLockdown(*value == QLatin1String("on"));
        Report report = settingReport(QStringLiteral("Lockdown"), QStringLiteral("lockdown"), model->lockdown());
        if (!model->lockdownLine().isEmpty())
            report.text += model->lockdownLine() + QLatin1Char('\n');
        // Derived from the same test that adds the line to the text, so text and JSON agree on
        // whether something is blocked.
        report.json.insert(QStringLiteral("blocking"), !model->lockdownLine().isEmpty());
        co_return report;
    }

    // The choice, and whether the block lets the local network through now.
    QCoro::Task<Report> lan(TarnAppModel *model, std::optional<QString> value)
    {
        // The word here is "allow", unlike the "on" of the other settings; other values turn the
        // permission off.
        if (value)
            co_await model->setAllowLocalNetwork(*value == QLatin1String("allow"));
        const bool allowed = model->allowLocalNetwork();
        // The choice and its present effect are separate values: allowed can be true while passing
        // is false.
        const bool passing = model->wireGuard()->lanSharingActive();
        Report report;
        report.text = QStringLiteral("Local network: %1\n")
                          .arg(allowed ? QStringLiteral("allowed") : QStringLiteral("blocked"));
        if (passing)
            report.text += QStringLiteral("The local network passes the block.\n");
        report.json = { { QStringLiteral("allowLocalNetwork"), allowed }, { QStringLiteral("lanPassing"), passing } };
        co_return report;
    }

    // Decides whether runInvocation drops what the recorder caught during start-up. Commands
    // answering false keep it, so a start-up error becomes their error and gives exit code 1.
    bool changesState(Command command)
    {
        switch (command) {
        case Command::Status:
        case Command::Regions:
        case Command::Devices:
        case Command::Balance:
        case Command::Exports:
        case Command::KillSwitch:
        case Command::AutoReconnect:
        case Command::Notifications:
        case Command::AutoConnect:
        case Command::Lockdown:
        case Command::Lan:
        case Command::Watch:
        case Command::Check:
            return false;
        // A new command that is not listed above lands here and loses the start-up messages, so
        // one that merely reads has to be added to the list.
        default:
            return true;
        }
    }

    QCoro::Task<Report> runCommand(TarnAppModel *model, Invocation invocation, OutputStyle style)
    {
        // Without a default label the compiler can warn about a Command that has no case.
        // changesState gives no such warning and must be checked by hand.
        switch (invocation.command) {
        case Command::Status:
            co_return statusReport(*model);
        case Command::Regions:
            co_return regionsReport(*model);
        case Command::Devices:
            co_return devicesReport(*model);
        case Command::Balance:
            co_return balanceReport(*model);
        case Command::Exports:
            co_return exportsReport(*model);
        case Command::KillSwitch:
            co_return co_await killSwitch(model, invocation.argument);
        case Command::AutoReconnect:
            co_return autoReconnect(model, invocation.argument);
        case Command::Notifications:
            co_return notifications(model, invocation.argument);
        case Command::AutoConnect:
            co_return autoConnect(model, invocation.argument);
        case Command::Lockdown:
            co_return co_await lockdown(model, invocation.argument);
        case Command::Lan:
            co_return co_await lan(model, invocation.argument);
        case Command::Watch:
            // Runs on its own loop; see runWatch.
            break;
        case Command::Login:
            co_return co_await login(model, invocation.argument.value_or(QString()));
        case Command::CreateAccount:
            co_return co_await createAccount(model);
        case Command::Logout:
            co_return co_await logout(model);
        case Command::Select:
            // The argument is dereferenced unchecked, here and for Revoke, so command-line parsing
            // must have supplied it. Connect passes the optional on, because there a missing
            // region means the selected one.
            co_return co_await selectRegion(model, *invocation.argument);
        case Command::Connect:
            co_return co_await connect(model, invocation.argument);
        case Command::Disconnect:
            co_return co_await disconnect(model);
        case Command::Revoke:
            co_return co_await revoke(model, *invocation.argument);
        case Command::Deposit:
            co_return co_await deposit(model, style);
        case Command::Check:
            co_return co_await check(model);
        }
        // Reached for Watch. The report is empty, so the exit code and texts depend on the
        // recorder alone.
        co_return Report {};
    }

    Outcome finish(const Invocation &invocation, Report report, const NoticeRecorder &recorder)
    {
        // Notice and error are chosen separately, and a handler's own text wins over the
        // recorder's. A notice from the report can therefore appear together with an error from
        // the recorder.
        const std::optional<QString> notice = report.notice ? report.notice : recorder.notice();
        const std::optional<QString> error = report.error ? report.error : recorder.error();
        Outcome outcome;
        // Usage comes before failure: an unknown region sets both usageError and error and gives
        // 2. An error alone gives 1, and a notice alone still gives 0.
        outcome.exitCode = report.usageError ? exitUsage : error ? exitFailed : exitSuccess;
        // With JSON, errors also go to standard output inside the one object, and err stays empty,
        // even for a usage error. The report's text and drawing are not printed.
        if (invocation.json) {
            QJsonObject object = report.json;
            object.insert(QStringLiteral("command"), commandInfo(invocation.command).name);
            object.insert(QStringLiteral("ok"), outcome.exitCode == exitSuccess);
            object.insert(QStringLiteral("notice"), optionalText(notice));
            object.insert(QStringLiteral("error"), optionalText(error));
            outcome.out = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) + QLatin1Char('\n');
            return outcome;
        }
        // Service texts reach the terminal only without control characters,
        // and a notice or an error only as the one line it is.
        if (notice)
            outcome.out = printableLine(*notice) + QLatin1Char('\n');
        outcome.out += printable(report.text) + report.drawing;
        if (error)
            outcome.err = printableLine(*error) + QLatin1Char('\n');
        if (report.usageError)
            outcome.err += usageHint() + QLatin1Char('\n');
        return outcome;
    }

} // namespace

StatusFacts statusFacts(const TarnAppModel &model)
{
    StatusFacts facts;
    // This one copy supplies the state, the city and the endpoint, so the three describe the same
    // moment.
    facts.tunnel = model.wireGuard()->state();
    facts.tunnelCity = cityOf(model, facts.tunnel.regionId());
    facts.endpoint = facts.tunnel.endpoint();
    facts.signedIn = model.isSignedIn();
    facts.tokenHint = model.tokenHint();
    facts.balanceUsd = model.balanceUsd();
    facts.balanceMicroUsdc = model.balanceMicroUsdc();
    facts.pass = model.activePass();
    facts.selectedRegion = model.selectedRegion();
    facts.killSwitch = model.wireGuard()->killSwitchEnabled();
    facts.killSwitchBlocking = model.wireGuard()->killSwitchBlocking();
    facts.killSwitchRulesMissing = model.wireGuard()->killSwitchRulesMissing();
    facts.lockdown = model.lockdown();
    facts.lockdownLine = model.lockdownLine();
    facts.lanSharing = model.allowLocalNetwork();
    facts.lanPassing = model.wireGuard()->lanSharingActive();
    facts.sinceLastReceipt = model.wireGuard()->sinceLastReceipt();
    facts.otherTunnel = model.wireGuard()->otherTunnelNote();
    // Taken from the exclusion list, not from the model like the other facts.
    facts.excludedPrograms = tarn::exclusion::excludedProgramCount();
    return facts;
}

QCoro::Task<Outcome> runInvocation(TarnAppModel *model, Invocation invocation, OutputStyle style)
{
    // Listening from the start: for the commands that only read, start-up is
    // the operation, and its errors (an expired session) are theirs.
    NoticeRecorder recorder(model);
    // Without this wait the region lookup and the sign-in checks would read a model that is still
    // starting.
    co_await model->untilBootstrapped();
    // A fresh process knows the tunnel only from the system; look before acting.
    co_await model->wireGuard()->refreshLiveStatus();

    const bool needsRegion
        = invocation.argument && (invocation.command == Command::Select || invocation.command == Command::Connect);
    // Comes after start-up, which the region list depends on, and before the operation, so a
    // mistyped region changes nothing.
    if (needsRegion && !findRegion(model->regions(), *invocation.argument))
        co_return finish(invocation, unknownRegionReport(*model, *invocation.argument), recorder);

    // Drops start-up messages, so that an expired session is not reported as the failure of a
    // login that then succeeds. A restart after runCommand would lose the operation's own
    // messages.
    if (changesState(invocation.command))
        recorder.restart();
    Report report = co_await runCommand(model, invocation, style);
    co_return finish(invocation, std::move(report), recorder);
}

} // namespace ctl
