#pragma once

#include "ExcludedApps.h"
#include "LeakCheckModel.h"
#include "TarnAppModel.h"
#include "TunnelState.h"
#include "WireGuardController.h"
#include "WireRecords.h"

#include <QtQml/qqmlregistration.h>

// The model and the tunnel controller live in libraries that know nothing of
// QML; these declarations give the panel their types, so its properties are
// typed and checked instead of untyped vars. The shell creates both.
struct TarnAppModelForeign {
    Q_GADGET
    QML_FOREIGN(TarnAppModel)
    QML_NAMED_ELEMENT(TarnAppModel)
    QML_UNCREATABLE("The app creates the model.")
};

struct WireGuardControllerForeign {
    Q_GADGET
    QML_FOREIGN(WireGuardController)
    QML_NAMED_ELEMENT(WireGuardController)
    QML_UNCREATABLE("The app creates the tunnel controller.")
};

struct LeakCheckModelForeign {
    Q_GADGET
    QML_FOREIGN(LeakCheckModel)
    QML_NAMED_ELEMENT(LeakCheckModel)
    QML_UNCREATABLE("The app model creates the leak check.")
};

struct ExcludedAppsForeign {
    Q_GADGET
    QML_FOREIGN(ExcludedApps)
    QML_NAMED_ELEMENT(ExcludedApps)
    QML_UNCREATABLE("The app model creates the list of apps outside the tunnel.")
};

// Values the model publishes, typed for the cards that show them.
struct VpnRegionForeign {
    Q_GADGET
    QML_FOREIGN(VpnRegion)
    QML_VALUE_TYPE(vpnRegion)
};

struct VpnDeviceForeign {
    Q_GADGET
    QML_FOREIGN(VpnDevice)
    QML_VALUE_TYPE(vpnDevice)
};

struct TunnelStateForeign {
    Q_GADGET
    QML_FOREIGN(TunnelState)
    QML_VALUE_TYPE(tunnelState)
};
