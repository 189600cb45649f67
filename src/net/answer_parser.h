#pragma once

#include "net/net_errors.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <utility>

// The head of one answer as received.
struct AnswerHead {
    QByteArray statusLine; // without its line end
    int status = -1; // the second blank-separated word; -1 when that is not a number
    // The header lines the client reads (Content-Length, Transfer-Encoding, Connection,
    // Location, Set-Cookie) as name and value, the blanks around both removed, in the order
    // received; all others are dropped as they arrive. The first line of each of these names is
    // always kept, further ones only while fewer than HttpLimits::kMaxStoredHeadLines are
    // stored, so an endless head cannot grow memory. (The parser frames the body from every
    // Transfer-Encoding and Content-Length line, stored or not.)
    QList<std::pair<QByteArray, QByteArray>> fields;

    // The value of the first field with that name (any letter case); null when there is none.
    QByteArray value(QByteArrayView name) const;
    QList<QByteArray> values(QByteArrayView name) const;
};

// HTTP/2 (RFC 9113, section 4.1): the size of a frame's header.
inline constexpr qsizetype kHttp2FrameHeaderSize = 9;
// Whether bytes, the first of an answer, are a server's opening HTTP/2 frame (a SETTINGS frame on
// stream 0, section 3.4) rather than an HTTP/1 status line. Needs kHttp2FrameHeaderSize bytes.
bool startsLikeHttp2(QByteArrayView bytes);

// Reads one answer from the bytes a peer sends, without a socket. Feed it whatever arrived;
// it says how much it used, whether that made progress and whether the answer is complete.
// Interim 100 answers are skipped. The body is counted and dropped, never stored, so memory
// stays flat whatever its size (RFC 9112, sections 6 and 7).
//
// Framing: Transfer-Encoding lines make one list; "chunked" as its last coding means a chunked
// body, any other a body to the close. Without them, Content-Length counts when every value
// given (in one line or several) is the same number; with none, or with one value that is not a
// number, the body runs to the close, which also ends the connection's use; values that differ
// fail the answer as soon as its head is complete (head() still holds it). Leading zeros are
// allowed in lengths and chunk sizes and do not count against their digit limits.
class AnswerParser {
public:
    enum class Status {
        NeedMore, // all usable bytes consumed; the rest (part of a line) is to be fed again with more
        HeadComplete, // head() holds the final answer's head; feed on to read its body
        Complete, // the body is over; bytes behind it are not consumed
        Failed, // failure() says why
    };
    struct Result {
        Status status;
        qsizetype consumed;
        bool progressed; // a head line completed or body bytes consumed: the read time-out restarts
    };

    Result feed(QByteArrayView bytes);
    // The peer has closed the connection: ends a body read to the close, fails anything else.
    Result finish();

    const AnswerHead &head() const { return m_head; }
    NetFailure failure() const { return m_failure; }

    // Where the answer stood when the peer's close failed it in finish().
    enum class Cut { BeforeStatusLine, InHead, InCountedBody, InChunkedBody };
    Cut cut() const { return m_cut; }
    // Of a body counted by Content-Length: its length, and how many of its bytes have not come.
    qint64 contentLength() const { return m_framing.contentLength; }
    qint64 bodyMissing() const { return m_remaining; }
    // The body ran to the close of the connection, which therefore cannot carry another request.
    bool bodyEndedByClose() const { return m_endedByClose; }
    // The body's bytes consumed so far: its content, without the chunked framing.
    qint64 bodyBytes() const { return m_bodyBytes; }

    // RFC 9112, section 4: the status code of a status line, or -1.
    static int statusCode(QByteArrayView statusLine);

private:
    enum class Phase {
        StatusLine,
        HeaderLine,
        Body,
        BodyToClose,
        ChunkSize,
        ChunkData,
        ChunkEnd,
        Trailer,
        Done,
        Failed
    };

    // What the head says about the body so far.
    struct Framing {
        bool transferCoded = false; // a Transfer-Encoding line came
        bool chunkedLast = false; // and the last coding of all of them is "chunked"
        enum class Length { None, Valid, Invalid, Conflicting } length = Length::None;
        qint64 contentLength = 0; // when Valid
        QByteArray firstLength; // the first value, without leading zeros: the others must equal it
    };

    bool takeLine(QByteArrayView line); // false once failed
    void noteTransferCoding(QByteArrayView value);
    void noteContentLength(QByteArrayView value);
    void startBody();
    Result fail(NetFailure failure, qsizetype consumed, bool progressed);

    Phase m_phase = Phase::StatusLine;
    AnswerHead m_head;
    Framing m_framing;
    qint64 m_remaining = 0;
    NetFailure m_failure = NetFailure::ConnectionClosedGracefully;
    bool m_endedByClose = false;
    Cut m_cut = Cut::BeforeStatusLine;
    qint64 m_bodyBytes = 0;
};
