#include "TunnelWakeUps.h"

#include "TarnAppModel.h"

#include <QSettings>

namespace {

// Set once the user has been told the resume watch cannot listen; cleared
// when it can again, so a machine that loses its bus later is told again.
const QString noResumeWatchNotedKey = QStringLiteral("tarn.noResumeWatchNoted");

} // namespace

TunnelWakeUps::TunnelWakeUps(TarnAppModel &model)
{
    QObject::connect(&m_resume, &ResumeWatch::resumed, &model, &TarnAppModel::startCheckTunnelNow);
    QObject::connect(&m_routes, &DefaultRouteWatch::defaultRouteChanged, &model, &TarnAppModel::startCheckTunnelNow);

    // The app's and tarnctl's shared preferences: one note for both.
    QSettings settings(QStringLiteral("tarn"), QStringLiteral("tarn"));
    if (m_resume.isListening()) {
        settings.remove(noResumeWatchNotedKey);
    } else if (!settings.value(noResumeWatchNotedKey, false).toBool()) {
        qInfo("%s", qPrintable(ResumeWatch::unavailableNote()));
        settings.setValue(noResumeWatchNotedKey, true);
    }
}
