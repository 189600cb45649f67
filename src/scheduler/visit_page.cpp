#include "scheduler/visit_page.h"

#include "core/peer_text.h"
#include "log/run_log.h"
#include "net/cancel_signal.h"
#include "net/http_address.h"
#include "net/http_client.h"
#include "records/run_texts.h"

using namespace Qt::StringLiterals;

namespace {

RunRecord::Outcome outcomeOf(const FetchResult &result)
{
    switch (result.outcome) {
    case FetchResult::Outcome::Success:
        return RunRecord::Outcome::Success;
    case FetchResult::Outcome::Cancelled:
        return RunRecord::Outcome::Cancelled;
    case FetchResult::Outcome::Failure:
        break;
    }
    return result.failedOnStatus ? RunRecord::Outcome::HttpFailure : RunRecord::Outcome::NetworkFailure;
}

} // namespace

VisitResult VisitPage(const QString &address, const HttpClientSettings &settings)
{
    if (settings.cancel != nullptr && settings.cancel->isCancelled()) {
        VisitResult cancelled;
        cancelled.outcome = RunRecord::Outcome::Cancelled;
        cancelled.finalAddress = maskedAddress(address);
        return cancelled;
    }
    // A client of its own for every visit: no connection or cookie outlives it.
    HttpClient client(settings);
    // The operator's lines never show a password written into the address.
    const QString shown = maskedAddress(address);

    WriteTrace(u"开始访问网页:"_s + shown);
    const FetchResult result = client.get(address);
    VisitResult visit {
        .outcome = outcomeOf(result),
        .statusCode = result.statusCode,
        .statusLine = result.statusLine,
        .bodyBytes = result.bodyBytes,
        .redirects = result.redirects,
        // After a redirect, the address of the last request is the peer's Location.
        .finalAddress = shownPeerText(maskedAddress(result.finalAddress)),
        .failureLine = {},
    };
    switch (result.outcome) {
    case FetchResult::Outcome::Cancelled:
        return visit;
    case FetchResult::Outcome::Success:
        WriteTrace(u"访问网页结束:"_s + shown);
        break;
    case FetchResult::Outcome::Failure:
        // The message is either our own (a socket error keeps its CR LF and shows on two lines)
        // or the peer's status line, which the client hands over with control characters as "?".
        visit.failureLine = kVisitFailureHead + shown + u';' + result.message;
        AppendLogLine(visit.failureLine);
        break;
    }
    WriteTrace(u"访问网页结束2:"_s + shown);
    return visit;
}
