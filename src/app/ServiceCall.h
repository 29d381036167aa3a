#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

// The outcome of one service call, with its failure reduced to what the
// model acts on: whether the session was refused, and the user-facing text.
struct ServiceFailure {
    bool unauthorized = false;
    QString description;
    // The service answered with a reason of its own (no pass, no balance,
    // device limit): asking again unchanged gets the same answer.
    bool serviceRefused = false;
};

// Call only inside a catch block: describes the exception being handled.
ServiceFailure describeCurrentException();

template<typename T> struct ServiceOutcome {
    std::optional<T> value;
    ServiceFailure failure;

    bool succeeded() const { return value.has_value(); }
};

// Awaits a service call and turns whatever it throws into a ServiceFailure,
// so the model's flows never throw. (A co_await may not sit in a catch block,
// hence the outcome instead of a rethrow.)
template<typename T> QCoro::Task<ServiceOutcome<T>> attempt(QCoro::Task<T> call)
{
    ServiceOutcome<T> outcome;
    try {
        outcome.value = co_await std::move(call);
    } catch (...) {
        outcome.failure = describeCurrentException();
    }
    co_return outcome;
}
