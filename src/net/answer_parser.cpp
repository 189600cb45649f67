#include "net/answer_parser.h"

#include "net/http_limits.h"

#include <algorithm>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

bool equalsIgnoringCase(QByteArrayView a, QByteArrayView b)
{
    return a.size() == b.size() && qstrnicmp(a.data(), a.size(), b.data(), b.size()) == 0;
}

struct LineScan {
    enum { Incomplete, Complete, TooLong } state;
    QByteArrayView line; // without LF and one CR before it
    qsizetype consumed;
};

// A line ends with LF; a CR before it is dropped. Longer than the limit fails as soon as it
// is certain, without waiting for its end.
LineScan scanLine(QByteArrayView bytes)
{
    const qsizetype window = std::min(bytes.size(), HttpLimits::kMaxLineLength + 2);
    const qsizetype lf = bytes.first(window).indexOf('\n');
    if (lf < 0) {
        if (bytes.size() >= HttpLimits::kMaxLineLength + 2)
            return {LineScan::TooLong, {}, 0};
        return {LineScan::Incomplete, {}, 0};
    }
    QByteArrayView line = bytes.first(lf);
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.size() > HttpLimits::kMaxLineLength)
        return {LineScan::TooLong, {}, 0};
    return {LineScan::Complete, line, lf + 1};
}

// Digits below these counts always fit the type (10^18 < 2^63, 16^15 = 2^60).
constexpr qsizetype kMaxLengthDigits = 18;
constexpr qsizetype kMaxChunkSizeDigits = 15;

// Leading zeros carry no value: the digit limits count the digits behind them.
QByteArrayView withoutLeadingZeros(QByteArrayView digits)
{
    while (digits.size() > 1 && digits.front() == '0')
        digits = digits.sliced(1);
    return digits;
}

// Calls take with each element of a comma-separated list, the blanks around it removed; empty
// elements do not count (RFC 9110, section 5.6.1).
template<typename Take> void forEachElement(QByteArrayView list, Take take)
{
    for (;;) {
        const qsizetype comma = list.indexOf(',');
        const QByteArrayView element = trimmed(comma < 0 ? list : list.first(comma));
        if (!element.isEmpty())
            take(element);
        if (comma < 0)
            return;
        list = list.sliced(comma + 1);
    }
}

// Decimal digits only, small enough for the type; -1 otherwise.
qint64 parseDecimal(QByteArrayView text, qsizetype maxDigits)
{
    if (text.isEmpty() || text.size() > maxDigits)
        return -1;
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// RFC 9112, section 7.1: chunk-size [ chunk-ext ]; -1 when malformed.
qint64 parseChunkSize(QByteArrayView line)
{
    const qsizetype extension = line.indexOf(';');
    const QByteArrayView digits = withoutLeadingZeros(trimmed(extension >= 0 ? line.first(extension) : line));
    if (digits.isEmpty() || digits.size() > kMaxChunkSizeDigits)
        return -1;
    qint64 value = 0;
    for (const char c : digits) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

// The header fields the client looks at.
constexpr QByteArrayView kStoredFields[]
    = {"Content-Length", "Transfer-Encoding", "Connection", "Location", "Set-Cookie"};

} // namespace

bool startsLikeHttp2(QByteArrayView bytes)
{
    if (bytes.size() < kHttp2FrameHeaderSize)
        return false;
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    constexpr unsigned char kSettings = 0x4;
    constexpr unsigned char kAck = 0x1;
    constexpr int kSettingSize = 6;
    const int length = (byte(0) << 16) | (byte(1) << 8) | byte(2);
    const bool streamZero = byte(5) == 0 && byte(6) == 0 && byte(7) == 0 && byte(8) == 0;
    return byte(3) == kSettings && (byte(4) & ~kAck) == 0 && streamZero && length % kSettingSize == 0;
}

QByteArray AnswerHead::value(QByteArrayView name) const
{
    for (const auto &[fieldName, fieldValue] : fields) {
        if (equalsIgnoringCase(fieldName, name))
            return fieldValue;
    }
    return QByteArray();
}

QList<QByteArray> AnswerHead::values(QByteArrayView name) const
{
    QList<QByteArray> result;
    for (const auto &[fieldName, fieldValue] : fields) {
        if (equalsIgnoringCase(fieldName, name))
            result.append(fieldValue);
    }
    return result;
}

int AnswerParser::statusCode(QByteArrayView statusLine)
{
    // Words are separated by runs of blanks.
    qsizetype i = 0;
    const auto skipBlanks = [&] {
        while (i < statusLine.size() && statusLine[i] == ' ')
            ++i;
    };
    const auto skipWord = [&] {
        while (i < statusLine.size() && statusLine[i] != ' ')
            ++i;
    };
    skipBlanks();
    skipWord();
    skipBlanks();
    const qsizetype begin = i;
    skipWord();
    return static_cast<int>(parseDecimal(statusLine.sliced(begin, i - begin), 9));
}

AnswerParser::Result AnswerParser::fail(NetFailure failure, qsizetype consumed, bool progressed)
{
    m_phase = Phase::Failed;
    m_failure = failure;
    return {Status::Failed, consumed, progressed};
}

// RFC 9112, section 6.1: repeated Transfer-Encoding lines are one list, split over lines
// ("gzip", then "chunked"); its last coding decides.
void AnswerParser::noteTransferCoding(QByteArrayView value)
{
    m_framing.transferCoded = true;
    forEachElement(
        value, [this](QByteArrayView coding) { m_framing.chunkedLast = equalsIgnoringCase(coding, "chunked"); });
}

// RFC 9112, section 6.3: a length given more than once counts only when every value is the
// same valid number ("5, 5" or two lines of 5). Values that differ ("2, 10", "5" and "abc")
// conflict, for good, whatever follows; one value that is not a number is invalid.
void AnswerParser::noteContentLength(QByteArrayView value)
{
    using Length = Framing::Length;
    const auto take = [this](QByteArrayView digits) {
        if (m_framing.length == Length::None) {
            m_framing.firstLength = digits.toByteArray();
            m_framing.contentLength = parseDecimal(digits, kMaxLengthDigits);
            m_framing.length = m_framing.contentLength < 0 ? Length::Invalid : Length::Valid;
        } else if (digits != m_framing.firstLength) {
            m_framing.length = Length::Conflicting;
        }
    };
    bool any = false;
    forEachElement(value, [&](QByteArrayView element) {
        any = true;
        take(withoutLeadingZeros(element));
    });
    if (!any)
        take({}); // an empty value: no number
}

void AnswerParser::startBody()
{
    const int status = m_head.status;
    // RFC 9112, section 6.3: these answers end with their head.
    if ((status >= 100 && status < 200) || status == 204 || status == 304) {
        m_phase = Phase::Done;
        return;
    }
    if (m_framing.transferCoded) {
        if (m_framing.chunkedLast) {
            m_phase = Phase::ChunkSize;
        } else {
            m_phase = Phase::BodyToClose;
            m_endedByClose = true;
        }
        return;
    }
    // Lengths that conflict leave the body's end unknown: RFC 9112 (section 6.3) makes that an
    // unrecoverable error at once, instead of a wait for a close that a kept-alive connection
    // may never bring. No byte behind the head is read.
    if (m_framing.length == Framing::Length::Conflicting) {
        m_phase = Phase::Failed;
        m_failure = NetFailure::ConflictingContentLength;
        return;
    }
    // No length, or one that is not a plain number: the body runs to the close, and the
    // connection carries nothing more. RFC 9112 would have a client drop such an answer; it is
    // read to the close instead, as it always was here, so its status still counts.
    if (m_framing.length != Framing::Length::Valid) {
        m_phase = Phase::BodyToClose;
        m_endedByClose = true;
    } else if (m_framing.contentLength == 0) {
        m_phase = Phase::Done;
    } else {
        m_phase = Phase::Body;
        m_remaining = m_framing.contentLength;
    }
}

bool AnswerParser::takeLine(QByteArrayView line)
{
    switch (m_phase) {
    case Phase::StatusLine:
        m_head.statusLine = line.toByteArray();
        m_head.status = statusCode(line);
        m_phase = Phase::HeaderLine;
        return true;
    case Phase::HeaderLine: {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return true;
        const QByteArrayView name = trimmed(line.first(colon));
        const QByteArrayView value = trimmed(line.sliced(colon + 1));
        if (equalsIgnoringCase(name, "Transfer-Encoding"))
            noteTransferCoding(value);
        else if (equalsIgnoringCase(name, "Content-Length"))
            noteContentLength(value);
        const bool read = std::any_of(std::begin(kStoredFields), std::end(kStoredFields),
            [&](QByteArrayView stored) { return equalsIgnoringCase(name, stored); });
        if (read && (m_head.fields.size() < HttpLimits::kMaxStoredHeadLines || m_head.value(name).isNull()))
            m_head.fields.append({name.toByteArray(), value.toByteArray()});
        return true;
    }
    case Phase::ChunkSize: {
        const qint64 size = parseChunkSize(line);
        if (size < 0) {
            m_phase = Phase::Failed;
            m_failure = NetFailure::MalformedChunkedBody;
            return false;
        }
        m_remaining = size;
        m_phase = size == 0 ? Phase::Trailer : Phase::ChunkData;
        return true;
    }
    case Phase::ChunkEnd:
        if (!line.isEmpty()) {
            m_phase = Phase::Failed;
            m_failure = NetFailure::MalformedChunkedBody;
            return false;
        }
        m_phase = Phase::ChunkSize;
        return true;
    case Phase::Trailer:
        if (line.isEmpty())
            m_phase = Phase::Done;
        return true;
    default:
        return true;
    }
}

AnswerParser::Result AnswerParser::feed(QByteArrayView bytes)
{
    qsizetype pos = 0;
    bool progressed = false;
    for (;;) {
        switch (m_phase) {
        case Phase::Done:
            return {Status::Complete, pos, progressed};
        case Phase::Failed:
            return {Status::Failed, pos, progressed};
        case Phase::BodyToClose:
            progressed = progressed || pos < bytes.size();
            m_bodyBytes += bytes.size() - pos;
            return {Status::NeedMore, bytes.size(), progressed};
        case Phase::Body:
        case Phase::ChunkData: {
            const qint64 take = std::min<qint64>(m_remaining, bytes.size() - pos);
            if (take == 0)
                return {Status::NeedMore, pos, progressed};
            pos += take;
            m_remaining -= take;
            m_bodyBytes += take;
            progressed = true;
            if (m_remaining == 0)
                m_phase = m_phase == Phase::Body ? Phase::Done : Phase::ChunkEnd;
            break;
        }
        default: { // a line
            const LineScan scan = scanLine(bytes.sliced(pos));
            if (scan.state == LineScan::TooLong)
                return fail(NetFailure::MaxLineLengthExceeded, pos, progressed);
            if (scan.state == LineScan::Incomplete)
                return {Status::NeedMore, pos, progressed};
            pos += scan.consumed;
            progressed = true;
            if (m_phase == Phase::HeaderLine && scan.line.isEmpty()) {
                if (m_head.status == 100) {
                    m_head = AnswerHead();
                    m_framing = Framing();
                    m_phase = Phase::StatusLine;
                    break;
                }
                startBody();
                return {Status::HeadComplete, pos, progressed};
            }
            if (!takeLine(scan.line))
                return {Status::Failed, pos, progressed};
            break;
        }
        }
    }
}

AnswerParser::Result AnswerParser::finish()
{
    switch (m_phase) {
    case Phase::BodyToClose:
    case Phase::Done:
        m_phase = Phase::Done;
        return {Status::Complete, 0, false};
    case Phase::Failed:
        return {Status::Failed, 0, false};
    case Phase::StatusLine:
        m_cut = Cut::BeforeStatusLine;
        break;
    case Phase::HeaderLine:
        m_cut = Cut::InHead;
        break;
    case Phase::Body:
        m_cut = Cut::InCountedBody;
        break;
    case Phase::ChunkSize:
    case Phase::ChunkData:
    case Phase::ChunkEnd:
    case Phase::Trailer:
        m_cut = Cut::InChunkedBody;
        break;
    }
    return fail(NetFailure::ConnectionClosedGracefully, 0, false);
}
