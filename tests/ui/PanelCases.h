#pragma once

#include <QMetaType>
#include <QString>

#include <memory>

class CardHost;
class ModelHarness;
class TarnAppModel;

// The states a person meets the whole panel in, as rows of a data-driven
// test, each brought about on the real model against the simulator.
enum class PanelCase { SignedOut, NewAccount, SignedIn, Connected, DevicesOpen, DepositOpen, ErrorBanner };
Q_DECLARE_METATYPE(PanelCase)

namespace panelcases {

// The column "state" and a row for each case.
void addRows();
bool isSignedIn(PanelCase state);
// The model started, signed in or not as the case is.
std::unique_ptr<TarnAppModel> startModel(ModelHarness &harness, PanelCase state);
// Before the panel is made: a new account, a tunnel up. Empty once the
// model is there, else why not.
QString bringModel(TarnAppModel &model, PanelCase state);
// Once the panel is made: the devices drawer slid open, a deposit address
// shown. Each test brings its error banner about its own way.
QString bringPanel(CardHost &host, TarnAppModel &model, PanelCase state);

} // namespace panelcases
