// The extra CA file of the settings: read once per change, and a file that cannot serve says why.
#include "net/tls_context.h"
#include "support/qstring_printer.h"
#include "support/unprivileged.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

TEST(HttpsExtraCaFile, SaysWhatIsWrongWithTheFile)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Readable for every user, so that only the file's own mode counts.
    QFile::setPermissions(folder.path(), QFile::permissions(folder.path()) | QFile::ReadOther | QFile::ExeOther);
    const QString garbage = folder.filePath(u"garbage.pem"_s);
    const QString secret = folder.filePath(u"secret.pem"_s);
    for (const QString &file : {garbage, secret}) {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("not a certificate\n");
    }
    QFile::setPermissions(secret, QFile::ReadOwner | QFile::WriteOwner);
    const QString heading = u"TLS 额外 CA 文件无法读取\r\n"_s;
    const struct {
        QString file;
        QString message;
    } cases[] = {
        {folder.filePath(u"missing.pem"_s), heading + folder.filePath(u"missing.pem"_s) + u"：文件不存在"_s},
        {folder.path(), heading + folder.path() + u"：这是一个文件夹，不是文件"_s},
        {garbage, heading + garbage + u"：文件中没有可用的 PEM 证书（no certificate or crl found）"_s},
    };
    for (const auto &k : cases)
        EXPECT_EQ(errorOf([&] { tlsContextFor(k.file); }), k.message);
    EXPECT_EQ(runUnprivileged([&] { return errorOf([&] { tlsContextFor(secret); }); }),
        heading + secret + u"：没有读取权限"_s);
}

} // namespace
