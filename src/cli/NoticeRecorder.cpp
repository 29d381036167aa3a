#include "NoticeRecorder.h"

#include "TarnAppModel.h"

namespace ctl {

NoticeRecorder::NoticeRecorder(TarnAppModel *model)
{
    QObject::connect(model, &TarnAppModel::toastMessageChanged, &m_context, [this, model] {
        if (const auto notice = model->toastMessage())
            m_notice = notice;
    });
    QObject::connect(model, &TarnAppModel::errorMessageChanged, &m_context, [this, model] {
        if (const auto error = model->errorMessage())
            m_error = error;
    });
}

void NoticeRecorder::restart()
{
    m_notice.reset();
    m_error.reset();
}

} // namespace ctl
