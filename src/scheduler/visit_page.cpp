#include "scheduler/visit_page.h"

#include "log/run_log.h"
#include "net/cancel_signal.h"
#include "net/http_address.h"
#include "net/http_client.h"

using namespace Qt::StringLiterals;

void VisitPage(const QString &address, const HttpClientSettings &settings)
{
    if (settings.cancel != nullptr && settings.cancel->isCancelled())
        return;
    // A client of its own for every visit: no connection or cookie outlives it.
    HttpClient client(settings);
    // The operator's lines never show a password written into the address.
    const QString shown = maskPassword(address);

    WriteTrace(u"开始访问网页:"_s + shown);
    const FetchResult result = client.get(address);
    switch (result.outcome) {
    case FetchResult::Outcome::Cancelled:
        return;
    case FetchResult::Outcome::Success:
        WriteTrace(u"访问网页结束:"_s + shown);
        break;
    case FetchResult::Outcome::Failure:
        // The message is either our own (a socket error keeps its CR LF and shows on two lines)
        // or the peer's status line, which the client hands over with control characters as "?".
        AppendLogLine(u"网页访问错误："_s + shown + u';' + result.message);
        break;
    }
    WriteTrace(u"访问网页结束2:"_s + shown);
}
