#include "interchange/shell_words.h"

using namespace Qt::StringLiterals;

namespace {

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// Characters that end a word and start an operator of the shell.
bool isOperator(QChar c)
{
    return c == u'|' || c == u'&' || c == u';' || c == u'<' || c == u'>' || c == u'(' || c == u')';
}

class Splitter {
public:
    Splitter(QStringView text, QString &reason) : m_text(text), m_reason(reason) { }

    std::optional<QStringList> run()
    {
        QStringList words;
        while (true) {
            skipBlanks();
            if (atEnd() || peek() == u'#')
                return words;
            if (const std::optional<bool> redirect = takeRedirection()) {
                if (!*redirect)
                    return std::nullopt;
                continue;
            }
            std::optional<QString> word = takeWord();
            if (!word)
                return std::nullopt;
            words.append(*word);
        }
    }

private:
    bool atEnd() const { return m_pos >= m_text.size(); }
    QChar peek(qsizetype ahead = 0) const { return m_pos + ahead < m_text.size() ? m_text[m_pos + ahead] : QChar(); }
    void skipBlanks()
    {
        while (!atEnd() && isBlank(peek()))
            ++m_pos;
    }
    bool fail(const QString &reason)
    {
        m_reason = reason;
        return false;
    }

    // A redirection at the start of a word: true when it only throws output away (taken), false
    // when it is refused, nothing when there is none.
    std::optional<bool> takeRedirection()
    {
        const qsizetype start = m_pos;
        qsizetype at = m_pos;
        if (peek() == u'&' && peek(1) == u'>') {
            at += 2;
        } else {
            while (at < m_text.size() && m_text[at].isDigit() && m_text[at].unicode() < 0x80)
                ++at;
            if (at >= m_text.size() || (m_text[at] != u'>' && m_text[at] != u'<'))
                return std::nullopt;
            if (m_text[at] == u'<') {
                m_pos = at;
                return fail(u"含有输入重定向 <"_s);
            }
            ++at;
            if (at < m_text.size() && m_text[at] == u'>')
                ++at;
        }
        m_pos = at;
        // 2>&1, >&2: one output joins the other.
        if (peek() == u'&') {
            ++m_pos;
            const qsizetype digits = m_pos;
            while (!atEnd() && peek().isDigit() && peek().unicode() < 0x80)
                ++m_pos;
            if (m_pos == digits)
                return fail(u"含有无法解析的重定向 "_s + m_text.sliced(start, m_pos - start).toString());
            return true;
        }
        skipBlanks();
        const std::optional<QString> target = takeWord();
        if (!target)
            return false;
        if (*target != u"/dev/null"_s)
            return fail(u"把输出重定向到文件 "_s + *target);
        return true;
    }

    std::optional<QString> takeWord()
    {
        QString word;
        bool any = false;
        if (peek() == u'~')
            return failWord(u"含有 shell 展开 ~"_s);
        while (!atEnd()) {
            const QChar c = peek();
            if (isBlank(c))
                break;
            if (isOperator(c)) {
                if (any)
                    break;
                return failWord(u"含有 shell 运算符 "_s + c);
            }
            if (c == u'$' || c == u'`')
                return failWord(u"含有 shell 展开 "_s + c);
            ++m_pos;
            any = true;
            if (c == u'\'') {
                const qsizetype end = m_text.indexOf(u'\'', m_pos);
                if (end < 0)
                    return failWord(u"单引号不成对"_s);
                word += m_text.sliced(m_pos, end - m_pos);
                m_pos = end + 1;
            } else if (c == u'"') {
                if (!takeDoubleQuoted(word))
                    return std::nullopt;
            } else if (c == u'\\') {
                if (atEnd())
                    return failWord(u"命令以反斜杠结束"_s);
                word += peek();
                ++m_pos;
            } else {
                word += c;
            }
        }
        // An operator right after a word (curl a;b) ends it; a redirection (a>/dev/null) is read as
        // the next word's start.
        if (!atEnd() && isOperator(peek()) && peek() != u'>' && peek() != u'<')
            return failWord(u"含有 shell 运算符 "_s + peek());
        return word;
    }

    bool takeDoubleQuoted(QString &word)
    {
        while (!atEnd()) {
            const QChar c = peek();
            ++m_pos;
            if (c == u'"')
                return true;
            if (c == u'$' || c == u'`')
                return fail(u"含有 shell 展开 "_s + c);
            if (c == u'\\' && !atEnd() && (peek() == u'$' || peek() == u'`' || peek() == u'"' || peek() == u'\\')) {
                word += peek();
                ++m_pos;
                continue;
            }
            word += c;
        }
        return fail(u"双引号不成对"_s);
    }

    std::optional<QString> failWord(const QString &reason)
    {
        m_reason = reason;
        return std::nullopt;
    }

    QStringView m_text;
    QString &m_reason;
    qsizetype m_pos = 0;
};

} // namespace

std::optional<QStringList> splitShellWords(QStringView command, QString &reason)
{
    return Splitter(command, reason).run();
}
