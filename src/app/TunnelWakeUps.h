#pragma once

#include "DefaultRouteWatch.h"
#include "ResumeWatch.h"

class TarnAppModel;

// A resume or a new default route is the moment a dead tunnel shows: each
// makes the model look at the tunnel at once.
class TunnelWakeUps
{
public:
    explicit TunnelWakeUps(TarnAppModel &model);

private:
    ResumeWatch m_resume;
    DefaultRouteWatch m_routes;
};
