// Answer bytes as a peer might send them: the first bytes choose how the stream is cut into
// reads, the rest is the stream. The parser is fed the way the client feeds it, and its
// promises are checked: it never consumes more than it was given, never keeps more than the
// limits allow, ends in one state, and gives the same result however the stream is cut.
#include "net/answer_parser.h"
#include "net/http_limits.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

struct Outcome {
    AnswerParser::Status status;
    QByteArray statusLine;
    int httpStatus;
    qsizetype fields;
    qsizetype leftOver;
};

Outcome run(QByteArrayView stream, const uint8_t *cuts, size_t cutCount, bool closed)
{
    AnswerParser parser;
    QByteArray pending;
    qsizetype offset = 0;
    size_t cut = 0;
    AnswerParser::Status status = AnswerParser::Status::NeedMore;
    for (;;) {
        const AnswerParser::Result result = parser.feed(pending);
        check(result.consumed >= 0 && result.consumed <= pending.size());
        pending.remove(0, result.consumed);
        status = result.status;
        if (status == AnswerParser::Status::HeadComplete)
            continue;
        if (status != AnswerParser::Status::NeedMore)
            break;
        // What the client keeps between reads is part of one line at most.
        check(pending.size() <= HttpLimits::kMaxLineLength + 1);
        if (offset >= stream.size()) {
            if (closed)
                status = parser.finish().status;
            break;
        }
        const qsizetype piece = cutCount == 0 ? stream.size() : 1 + cuts[cut++ % cutCount] * 16;
        pending.append(stream.sliced(offset, std::min(piece, stream.size() - offset)));
        offset += piece;
    }
    check(parser.head().statusLine.size() <= HttpLimits::kMaxLineLength);
    check(parser.head().fields.size() <= HttpLimits::kMaxStoredHeadLines + 5);
    if (status == AnswerParser::Status::Complete || status == AnswerParser::Status::Failed) {
        // A finished parser stays finished and takes nothing more.
        const AnswerParser::Result again = parser.feed("HTTP/1.1 200 OK\r\n\r\n");
        check(again.status == status && again.consumed == 0);
    }
    const qsizetype leftOver = pending.size() + std::max<qsizetype>(0, stream.size() - offset);
    return {status, parser.head().statusLine, parser.head().status, parser.head().fields.size(), leftOver};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t cutCount = data[0] % 8;
    const bool closed = (data[1] & 1) != 0;
    if (size < 2 + cutCount)
        return 0;
    const QByteArrayView stream(
        reinterpret_cast<const char *>(data + 2 + cutCount), static_cast<qsizetype>(size - 2 - cutCount));
    const Outcome cutUp = run(stream, data + 2, cutCount, closed);
    const Outcome whole = run(stream, nullptr, 0, closed);
    check(cutUp.status == whole.status);
    check(cutUp.statusLine == whole.statusLine);
    check(cutUp.httpStatus == whole.httpStatus);
    check(cutUp.fields == whole.fields);
    if (whole.status == AnswerParser::Status::Complete)
        check(cutUp.leftOver == whole.leftOver);
    return 0;
}
