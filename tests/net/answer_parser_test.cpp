#include "net/answer_parser.h"
#include "net/http_limits.h"

#include <gtest/gtest.h>

namespace {

struct Outcome {
    AnswerParser::Status status;
    AnswerHead head;
    NetFailure failure;
    bool endedByClose;
    QByteArray leftOver; // bytes behind the answer, not consumed
};

// Feeds bytes the way the client does: in pieces of pieceSize, keeping what was not consumed
// in front of the next piece, reading on past the head; closed: the peer closes at the end.
Outcome parseInPieces(const QByteArray &bytes, qsizetype pieceSize, bool closed)
{
    AnswerParser parser;
    QByteArray pending;
    qsizetype offset = 0;
    AnswerParser::Status status = AnswerParser::Status::NeedMore;
    for (;;) {
        const AnswerParser::Result result = parser.feed(pending);
        EXPECT_LE(result.consumed, pending.size());
        pending.remove(0, result.consumed);
        status = result.status;
        if (status == AnswerParser::Status::HeadComplete)
            continue;
        if (status != AnswerParser::Status::NeedMore)
            break;
        if (offset >= bytes.size()) {
            if (closed)
                status = parser.finish().status;
            break;
        }
        pending.append(bytes.mid(offset, pieceSize));
        offset += pieceSize;
    }
    pending.append(bytes.mid(offset));
    return {status, parser.head(), parser.failure(), parser.bodyEndedByClose(), pending};
}

struct AnswerCase {
    const char *name;
    QByteArray bytes;
    bool closed;
    AnswerParser::Status status;
    int httpStatus;
    QByteArray leftOver;
};

class AnswerFraming : public ::testing::TestWithParam<AnswerCase> { };

// Every answer must parse the same whether it arrives at once, byte by byte, or in odd pieces.
TEST_P(AnswerFraming, EndsWhereTheBodyEnds)
{
    const AnswerCase &c = GetParam();
    for (const qsizetype piece : {qsizetype(1 << 20), qsizetype(1), qsizetype(7)}) {
        SCOPED_TRACE(piece);
        const Outcome outcome = parseInPieces(c.bytes, piece, c.closed);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.head.status, c.httpStatus);
        EXPECT_EQ(outcome.leftOver, c.leftOver);
    }
}

const AnswerCase kAnswerCases[] = {
    {"ContentLengthStopsAtItsEnd", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloHTTP/1.1", false,
        AnswerParser::Status::Complete, 200, "HTTP/1.1"},
    {"ZeroContentLength", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nX", false, AnswerParser::Status::Complete, 200,
        "X"},
    {"ChunkedWithExtensionAndTrailer",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\nA\r\n0123456789\r\n0\r\nX-T: "
        "1\r\n\r\nZ",
        false, AnswerParser::Status::Complete, 200, "Z"},
    {"ChunkedWinsOverContentLength",
        "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", false,
        AnswerParser::Status::Complete, 200, ""},
    {"OtherTransferCodingRunsToTheClose", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nabc", true,
        AnswerParser::Status::Complete, 200, ""},
    {"NoLengthRunsToTheClose", "HTTP/1.1 200 OK\r\n\r\nsome body", true, AnswerParser::Status::Complete, 200, ""},
    {"NoLengthWaitsForTheClose", "HTTP/1.1 200 OK\r\n\r\nsome body", false, AnswerParser::Status::NeedMore, 200, ""},
    {"BadContentLengthRunsToTheClose", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\nbody", true,
        AnswerParser::Status::Complete, 200, ""},
    {"NoContentHasNoBody", "HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\nnext", false,
        AnswerParser::Status::Complete, 204, "next"},
    {"NotModifiedHasNoBody", "HTTP/1.1 304 Not Modified\r\n\r\nnext", false, AnswerParser::Status::Complete, 304,
        "next"},
    {"InterimContinueIsSkipped",
        "HTTP/1.1 100 Continue\r\nX-A: 1\r\n\r\nHTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: "
        "2\r\n\r\nok",
        false, AnswerParser::Status::Complete, 201, ""},
    {"OtherInterimEndsWithItsHead", "HTTP/1.1 101 Switching Protocols\r\n\r\nrest", false,
        AnswerParser::Status::Complete, 101, "rest"},
    {"BareLineFeeds", "HTTP/1.1 404 Not Found\nContent-Length: 3\n\nabc", false, AnswerParser::Status::Complete, 404,
        ""},
    {"StatusWithoutNumber", "HTTP/1.1 abc Odd\r\nContent-Length: 1\r\n\r\nx", false, AnswerParser::Status::Complete, -1,
        ""},
    {"ClosedBeforeAnything", "", true, AnswerParser::Status::Failed, -1, ""},
    {"ClosedInsideStatusLine", "HTTP/1.1 200 O", true, AnswerParser::Status::Failed, -1, "HTTP/1.1 200 O"},
    {"ClosedInsideHead", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", true, AnswerParser::Status::Failed, 200, ""},
    {"ClosedInsideCountedBody", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel", true, AnswerParser::Status::Failed,
        200, ""},
    {"ClosedInsideChunkedBody", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", true,
        AnswerParser::Status::Failed, 200, ""},
    {"MalformedChunkSize", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
        AnswerParser::Status::Failed, 200, ""},
    {"ChunkWithoutLineEndBehindIt", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabcd\r\n", false,
        AnswerParser::Status::Failed, 200, ""},
    // Repeated Transfer-Encoding lines make one list; the last coding decides.
    {"TransferCodingsOverTwoLines",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\nZ", false,
        AnswerParser::Status::Complete, 200, "Z"},
    {"ChunkedNotLastOverTwoLinesRunsToTheClose",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\nnot chunks", true,
        AnswerParser::Status::Complete, 200, ""},
    {"EmptyTransferCodingElementsIgnored",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked, \r\n\r\n2\r\nab\r\n0\r\n\r\nZ", false,
        AnswerParser::Status::Complete, 200, "Z"},
    // Leading zeros carry no value and do not count against the digit limits.
    {"ChunkSizeWithLeadingZeros",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0000000000000005\r\nhello\r\n00000000000000000\r\n\r\nZ",
        false, AnswerParser::Status::Complete, 200, "Z"},
    {"ChunkSizeOfSixteenDigitsIsMalformed", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1000000000000000\r\n",
        false, AnswerParser::Status::Failed, 200, ""},
    {"ContentLengthWithLeadingZeros", "HTTP/1.1 200 OK\r\nContent-Length: 0000000000000000000005\r\n\r\nhelloZ", false,
        AnswerParser::Status::Complete, 200, "Z"},
    {"ContentLengthOfNineteenDigitsRunsToTheClose",
        "HTTP/1.1 200 OK\r\nContent-Length: 1000000000000000000\r\n\r\nbody", true, AnswerParser::Status::Complete, 200,
        ""},
    // Differing lengths frame nothing: the answer fails as soon as its head is complete,
    // without waiting for a close, and no byte behind the head is taken.
    {"ConflictingContentLengthsFailAtOnce",
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 10\r\n\r\nabHTTP/1.1 200 OK\r\n\r\n", false,
        AnswerParser::Status::Failed, 200, "abHTTP/1.1 200 OK\r\n\r\n"},
    {"ConflictingContentLengthsInOneLine", "HTTP/1.1 200 OK\r\nContent-Length: 2, 10\r\n\r\nabcd", false,
        AnswerParser::Status::Failed, 200, "abcd"},
    {"ContentLengthAndANonNumberConflict",
        "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\nContent-Length: 4x\r\n\r\nabcd", false,
        AnswerParser::Status::Failed, 404, "abcd"},
    {"ConflictingContentLengthBehindManyHeadLines",
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n"
            + QByteArray("Set-Cookie: c=1\r\n").repeated(HttpLimits::kMaxStoredHeadLines)
            + "Content-Length: 10\r\n\r\nabHTTP/1.1 200 OK\r\n\r\n",
        false, AnswerParser::Status::Failed, 200, "abHTTP/1.1 200 OK\r\n\r\n"},
    {"ConflictingContentLengthsEvenWhenTheLastAgreesWithTheFirst",
        "HTTP/1.1 200 OK\r\nContent-Length: 2, 3, 2\r\n\r\nab", false, AnswerParser::Status::Failed, 200, "ab"},
    // An answer without a body has nothing to frame.
    {"ConflictingContentLengthsOnNoContent", "HTTP/1.1 204 No Content\r\nContent-Length: 1, 2\r\n\r\nZ", false,
        AnswerParser::Status::Complete, 204, "Z"},
    {"TransferCodingBehindManyHeadLines",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n"
            + QByteArray("Set-Cookie: c=1\r\n").repeated(HttpLimits::kMaxStoredHeadLines)
            + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\nZ",
        false, AnswerParser::Status::Complete, 200, "Z"},
    {"RepeatedEqualContentLengthsCount", "HTTP/1.1 200 OK\r\nContent-Length: 3, 3\r\nContent-Length: 003\r\n\r\nabcZ",
        false, AnswerParser::Status::Complete, 200, "Z"},
};

INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerFraming, ::testing::ValuesIn(kAnswerCases), [](const auto &p) { return std::string(p.param.name); });

TEST(AnswerParser, FailureTellsWhy)
{
    EXPECT_EQ(parseInPieces("", 64, true).failure, NetFailure::ConnectionClosedGracefully);
    EXPECT_EQ(parseInPieces("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nab", 64, true).failure,
        NetFailure::ConnectionClosedGracefully);
    EXPECT_EQ(parseInPieces("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-1\r\n", 64, false).failure,
        NetFailure::MalformedChunkedBody);
    EXPECT_TRUE(parseInPieces("HTTP/1.1 200 OK\r\n\r\nx", 64, true).endedByClose);
    EXPECT_FALSE(parseInPieces("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", 64, true).endedByClose);
    // Conflicting lengths fail with their own reason, the head kept for the run records.
    const Outcome conflicting
        = parseInPieces("HTTP/1.1 302 Found\r\nContent-Length: 0\r\nContent-Length: 4\r\n\r\nabcd", 64, false);
    EXPECT_EQ(conflicting.failure, NetFailure::ConflictingContentLength);
    EXPECT_EQ(conflicting.head.statusLine, "HTTP/1.1 302 Found");
}

// Where a close cut an answer short, for the texts that say so over TLS.
TEST(AnswerParser, CutTellsWhereTheCloseCame)
{
    const struct {
        const char *name;
        QByteArray bytes;
        AnswerParser::Cut cut;
        qint64 missing; // of a counted body
    } cases[] = {
        {"nothing", "", AnswerParser::Cut::BeforeStatusLine, 0},
        {"part of the status line", "HTTP/1.1 20", AnswerParser::Cut::BeforeStatusLine, 0},
        {"inside the head", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n", AnswerParser::Cut::InHead, 0},
        {"inside a counted body", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nab", AnswerParser::Cut::InCountedBody,
            7},
        {"inside a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab",
            AnswerParser::Cut::InChunkedBody, 0},
        {"inside the trailer", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-T: 1\r\n",
            AnswerParser::Cut::InChunkedBody, 0},
    };
    for (const auto &c : cases) {
        AnswerParser parser;
        QByteArrayView rest(c.bytes);
        AnswerParser::Result fed {};
        do {
            fed = parser.feed(rest);
            rest = rest.sliced(fed.consumed);
        } while (fed.status == AnswerParser::Status::HeadComplete);
        EXPECT_EQ(fed.status, AnswerParser::Status::NeedMore) << c.name;
        EXPECT_EQ(parser.finish().status, AnswerParser::Status::Failed) << c.name;
        EXPECT_EQ(parser.failure(), NetFailure::ConnectionClosedGracefully) << c.name;
        EXPECT_EQ(parser.cut(), c.cut) << c.name;
        if (c.cut == AnswerParser::Cut::InCountedBody) {
            EXPECT_EQ(parser.contentLength(), 9) << c.name;
            EXPECT_EQ(parser.bodyMissing(), c.missing) << c.name;
        }
    }
}

// An HTTP/2 server's first frame is SETTINGS on stream 0; nothing an HTTP/1 server sends looks so.
TEST(AnswerParser, Http2OpeningFrameIsRecognised)
{
    const struct {
        const char *name;
        QByteArray bytes;
        bool http2;
    } cases[] = {
        {"SETTINGS with one setting", QByteArray("\x00\x00\x06\x04\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x64", 15),
            true},
        {"empty SETTINGS", QByteArray("\x00\x00\x00\x04\x00\x00\x00\x00\x00", 9), true},
        {"status line", "HTTP/1.1 200 OK\r\n", false},
        {"too short to tell", QByteArray("\x00\x00\x00\x04\x00\x00\x00\x00", 8), false},
        {"SETTINGS on a stream", QByteArray("\x00\x00\x00\x04\x00\x00\x00\x00\x01", 9), false},
        {"a length that is no multiple of a setting", QByteArray("\x00\x00\x05\x04\x00\x00\x00\x00\x00", 9), false},
        {"another frame type first", QByteArray("\x00\x00\x08\x07\x00\x00\x00\x00\x00", 9), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(startsLikeHttp2(c.bytes), c.http2) << c.name;
}

TEST(AnswerParser, StatusCodeIsTheSecondWord)
{
    const struct {
        const char *line;
        int code;
    } cases[] = {
        {"HTTP/1.1 404 Not Found", 404},
        {"HTTP/1.0 200", 200},
        {"HTTP/1.1   302   Found", 302},
        {" HTTP/1.1 500 x", 500},
        {"HTTP/1.1 20x OK", -1},
        {"HTTP/1.1 -200 OK", -1},
        {"HTTP/1.1", -1},
        {"", -1},
        {"HTTP/1.1 9999999999 Big", -1},
        {"HTTP/1.1 999 Odd", 999},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AnswerParser::statusCode(c.line), c.code) << c.line;
}

TEST(AnswerParser, KeepsTheStatusLineAndFieldsAsReceived)
{
    const Outcome outcome = parseInPieces(
        "HTTP/1.1 302 Moved \xe4\xb8\xad\r\r\nLocation:  /next \t\r\nSet-Cookie: a=1\r\nset-cookie: b=2\r\n"
        "Connection: close\r\nNot a field\r\nContent-Length: 0\r\n\r\n",
        5, false);
    ASSERT_EQ(outcome.status, AnswerParser::Status::Complete);
    // Only the one CR in front of the LF belongs to the line end.
    EXPECT_EQ(outcome.head.statusLine, QByteArray("HTTP/1.1 302 Moved \xe4\xb8\xad\r"));
    EXPECT_EQ(outcome.head.value("location"), QByteArray("/next"));
    EXPECT_EQ(outcome.head.values("Set-Cookie"), (QList<QByteArray> {"a=1", "b=2"}));
    EXPECT_TRUE(outcome.head.value("X-Missing").isNull());
}

TEST(AnswerParser, LineLengthLimit)
{
    const QByteArray longest(HttpLimits::kMaxLineLength, 'a');
    const auto withHeader
        = [](const QByteArray &value) { return "HTTP/1.1 200 OK\r\nX: " + value + "\r\nContent-Length: 0\r\n\r\n"; };
    // "X: " is part of the line.
    const QByteArray fits = longest.left(HttpLimits::kMaxLineLength - 3);
    EXPECT_EQ(parseInPieces(withHeader(fits), 1000, false).status, AnswerParser::Status::Complete);
    const Outcome tooLong = parseInPieces(withHeader(fits + 'a'), 1000, false);
    EXPECT_EQ(tooLong.status, AnswerParser::Status::Failed);
    EXPECT_EQ(tooLong.failure, NetFailure::MaxLineLengthExceeded);

    // A status line of the full length passes, with CR LF or with LF alone.
    EXPECT_EQ(parseInPieces(longest + "\r\n\r\n", 4096, true).status, AnswerParser::Status::Complete);
    EXPECT_EQ(parseInPieces(longest + "\n\n", 4096, true).status, AnswerParser::Status::Complete);
    EXPECT_EQ(parseInPieces(longest + "a\r\n\r\n", 4096, true).failure, NetFailure::MaxLineLengthExceeded);

    // An endless line fails as soon as it is certain, not at its end (there is none).
    AnswerParser parser;
    const QByteArray endless(HttpLimits::kMaxLineLength + 1, 'b');
    EXPECT_EQ(parser.feed(endless).status, AnswerParser::Status::NeedMore);
    const AnswerParser::Result result = parser.feed(endless + 'b');
    EXPECT_EQ(result.status, AnswerParser::Status::Failed);
    EXPECT_EQ(parser.failure(), NetFailure::MaxLineLengthExceeded);

    // Chunk-size lines are lines too.
    EXPECT_EQ(parseInPieces("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;" + longest + "\r\n", 4096, false)
                  .failure,
        NetFailure::MaxLineLengthExceeded);
}

// An endless head grows no memory, and the lines that frame the answer count wherever they come.
TEST(AnswerParser, StoresABoundedHead)
{
    QByteArray answer = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 5000; ++i)
        answer += "X-Filler: " + QByteArray::number(i) + "\r\nSet-Cookie: c" + QByteArray::number(i) + "=1\r\n";
    answer += "Location: /x\r\nContent-Length: 2\r\n\r\nok";
    const Outcome outcome = parseInPieces(answer, 1000, false);
    EXPECT_EQ(outcome.status, AnswerParser::Status::Complete);
    EXPECT_EQ(outcome.head.fields.size(), HttpLimits::kMaxStoredHeadLines + 2);
    EXPECT_EQ(outcome.head.values("Set-Cookie").size(), HttpLimits::kMaxStoredHeadLines);
    EXPECT_EQ(outcome.head.values("X-Filler").size(), 0);
    EXPECT_EQ(outcome.head.value("Location"), QByteArray("/x"));
}

TEST(AnswerParser, ProgressIsACompletedLineOrBodyBytes)
{
    AnswerParser parser;
    AnswerParser::Result result = parser.feed("HTTP/1.1 200 O");
    EXPECT_EQ(result.status, AnswerParser::Status::NeedMore);
    EXPECT_EQ(result.consumed, 0);
    EXPECT_FALSE(result.progressed);
    result = parser.feed("HTTP/1.1 200 OK\r\nContent-Le");
    EXPECT_EQ(result.consumed, 17);
    EXPECT_TRUE(result.progressed);
    result = parser.feed("Content-Length: 4\r\n\r\n");
    EXPECT_EQ(result.status, AnswerParser::Status::HeadComplete);
    result = parser.feed("");
    EXPECT_EQ(result.status, AnswerParser::Status::NeedMore);
    EXPECT_FALSE(result.progressed);
    result = parser.feed("ab");
    EXPECT_EQ(result.consumed, 2);
    EXPECT_TRUE(result.progressed);
    result = parser.feed("cdef");
    EXPECT_EQ(result.status, AnswerParser::Status::Complete);
    EXPECT_EQ(result.consumed, 2);
}

// The body is counted, not kept: a body far larger than any buffer streams through.
TEST(AnswerParser, StreamsALargeBody)
{
    AnswerParser parser;
    const qint64 size = qint64(3) << 30;
    ASSERT_EQ(parser.feed("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(size) + "\r\n\r\n").status,
        AnswerParser::Status::HeadComplete);
    const QByteArray piece(1 << 20, 'z');
    qint64 fed = 0;
    AnswerParser::Result result {AnswerParser::Status::NeedMore, 0, false};
    while (result.status == AnswerParser::Status::NeedMore) {
        result = parser.feed(piece);
        fed += result.consumed;
    }
    EXPECT_EQ(result.status, AnswerParser::Status::Complete);
    EXPECT_EQ(fed, size);
}

} // namespace
