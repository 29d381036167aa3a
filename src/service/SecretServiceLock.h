#pragma once

#include <QCoroTask>

// Whether the session's Secret Service holds its default collection locked.
// A read from a locked collection whose unlock prompt could not be shown
// (or was cancelled) comes back as "no such item"; this tells the two apart.
// False when no Secret Service answers: the read's own error says that.
namespace SecretServiceLock {

QCoro::Task<bool> defaultCollectionLocked();

} // namespace SecretServiceLock
