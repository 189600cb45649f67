#pragma once

#include "records/run_record.h"

#include <QString>
#include <QtGlobal>

#include <concepts>
#include <functional>
#include <type_traits>
#include <utility>

class CancelSignal;

// What one page visit did, as the run records keep it.
struct VisitResult {
    RunRecord::Outcome outcome = RunRecord::Outcome::Success; // never Missed
    int statusCode = 0; // of the last answer whose head arrived; 0 when none did
    QString statusLine;
    qint64 bodyBytes = 0; // of the last answer (FetchResult::bodyBytes)
    int redirects = 0;
    QString finalAddress; // password masked (maskedAddress), the peer's Location cleaned (shownPeerText)
    QString failureLine; // the line the log view got for the failure; empty when none
};

// Fetches one task address and reports a failed request itself. A cancelled visit returns
// promptly and reports nothing. An error that leaves it is the worker's to report.
//
// It takes a visit that returns its VisitResult, or one that returns nothing (a stand-in of a
// test, or a caller that keeps no records): that one counts as a success with no details.
class VisitFunction {
public:
    using Function = std::function<VisitResult(const QString &address, const CancelSignal *cancel)>;

    VisitFunction() = default;
    template<typename F>
    requires(!std::same_as<std::remove_cvref_t<F>, VisitFunction>)
        && std::invocable<F &, const QString &, const CancelSignal *> VisitFunction(
            F function) // implicit: a lambda stands for it
    {
        using Returned = std::invoke_result_t<F &, const QString &, const CancelSignal *>;
        if constexpr (std::is_void_v<Returned>) {
            m_function = [f = std::move(function)](const QString &address, const CancelSignal *cancel) mutable {
                f(address, cancel);
                return VisitResult();
            };
        } else {
            static_assert(std::same_as<Returned, VisitResult>, "a visit returns a VisitResult or nothing");
            m_function = std::move(function);
        }
    }

    VisitResult operator()(const QString &address, const CancelSignal *cancel) const
    {
        return m_function(address, cancel);
    }
    explicit operator bool() const { return static_cast<bool>(m_function); }

private:
    Function m_function;
};
