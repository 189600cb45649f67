#include "core/iconv_codec.h"

#include <cerrno>
#include <cstdint>

namespace {

// iconv_open's "no converter", (iconv_t) -1.
bool isConverter(iconv_t converter)
{
    return reinterpret_cast<intptr_t>(converter) != -1;
}

// Runs one whole conversion from the converter's first state, its pending output flushed at
// the end (a combining code set such as TCVN5712-1 holds a base letter back until it knows what
// follows). Input that cannot be converted goes to onError with the error number; it moves the
// input on and returns true, or returns false to give up.
template<typename OnError> bool convert(iconv_t converter, QByteArrayView input, QByteArray &output, OnError onError)
{
    ::iconv(converter, nullptr, nullptr, nullptr, nullptr);
    output.clear();
    char buffer[4096];
    char *in = const_cast<char *>(input.data());
    size_t inLeft = size_t(input.size());
    while (inLeft > 0) {
        char *out = buffer;
        size_t outLeft = sizeof buffer;
        const size_t result = ::iconv(converter, &in, &inLeft, &out, &outLeft);
        const int error = errno;
        output.append(buffer, qsizetype(out - buffer));
        if (result == size_t(-1) && error != E2BIG && !onError(error, in, inLeft, output))
            return false;
    }
    for (;;) {
        char *out = buffer;
        size_t outLeft = sizeof buffer;
        const size_t result = ::iconv(converter, nullptr, nullptr, &out, &outLeft);
        const int error = errno;
        output.append(buffer, qsizetype(out - buffer));
        if (result != size_t(-1) || error != E2BIG)
            return true;
    }
}

} // namespace

IconvCodec::IconvCodec(const QByteArray &codeSet)
    : m_encoder(::iconv_open(codeSet.constData(), "UTF-8")), m_decoder(::iconv_open("UTF-8", codeSet.constData()))
{
}

IconvCodec::~IconvCodec()
{
    if (isConverter(m_encoder))
        ::iconv_close(m_encoder);
    if (isConverter(m_decoder))
        ::iconv_close(m_decoder);
}

bool IconvCodec::isValid() const
{
    return isConverter(m_encoder) && isConverter(m_decoder);
}

std::optional<QByteArray> IconvCodec::encode(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            return std::nullopt;
    }
    QByteArray bytes;
    if (!convert(m_encoder, text.toUtf8(), bytes, [](int, char *&, size_t &, QByteArray &) { return false; }))
        return std::nullopt;
    return bytes;
}

QString IconvCodec::decode(QByteArrayView bytes, bool *replaced)
{
    bool substituted = false;
    QByteArray utf8;
    convert(m_decoder, bytes, utf8, [&substituted](int error, char *&in, size_t &inLeft, QByteArray &output) {
        // EILSEQ: a byte that starts no character; EINVAL: a character cut off at the end.
        substituted = true;
        output.append("\xEF\xBF\xBD");
        const size_t skip = error == EINVAL ? inLeft : 1;
        in += skip;
        inLeft -= skip;
        return true;
    });
    if (replaced)
        *replaced = substituted;
    return QString::fromUtf8(utf8);
}
