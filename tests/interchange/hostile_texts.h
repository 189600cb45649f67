#pragma once

#include <QList>
#include <QString>

using namespace Qt::StringLiterals;

// Addresses and names that try to break out of the quoting of a generated file or command:
// quotes of every kind, the shell's and systemd's expansions, cron's "%", backslashes (one at the
// end), separators,
// control characters, text beyond ASCII, blanks at the ends, nothing at all. (A task's field
// cannot hold "|", CR or LF.)
inline QList<QString> hostileTexts()
{
    return {
        u"http://127.0.0.1/a?x=1&y=2"_s,
        u"http://h/%20%s%%n%"_s,
        u"http://h/$HOME/${PATH}/$$/$(id)/`id`"_s,
        u"http://h/\"double\" and 'single' q'\\''"_s,
        u"http://h/back\\slash\\%\\\\%end\\"_s,
        u"http://h/?p=C:\\\\dir\\\\x"_s,
        u"http://h/a;b ; rm -rf / & x && y > z"_s,
        u"http://h/tab\there\x01\x1b[31m\x7f"_s,
        u"http://例子.测试/路径?名=值 #frag"_s,
        u"  http://h/ blanks at both ends  "_s,
        QString(),
        u"-x --visit"_s,
        u"http://h/esac;; *) echo hi;; esac"_s,
        u"\"\\"_s,
    };
}
