#pragma once

#include "TarnApiError.h"

#include <QCoroTask>
#include <QString>

#include <optional>
#include <type_traits>
#include <variant>

// QCoro::waitFor never returns when the awaited task throws, so tests wait
// through settle(), which turns a thrown service error into a value.
struct Failure {
    QString text;
    std::optional<TarnApiError::Kind> kind; // none: a NetworkError
    int status = 0;
};

template<typename T> struct Settled {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::optional<Value> value;
    std::optional<Failure> failure;
};

namespace detail {

template<typename T> QCoro::Task<Settled<T>> capture(QCoro::Task<T> task)
{
    Settled<T> settled;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            settled.value = std::monostate {};
        } else {
            settled.value = co_await std::move(task);
        }
    } catch (const TarnApiError &error) {
        settled.failure = Failure { error.description(), error.kind(), error.status() };
    } catch (const NetworkError &error) {
        settled.failure = Failure { error.description(), std::nullopt, 0 };
    }
    co_return settled;
}

} // namespace detail

template<typename T> Settled<T> settle(QCoro::Task<T> task)
{
    return QCoro::waitFor(detail::capture(std::move(task)));
}
