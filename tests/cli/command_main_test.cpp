// The real program's command line: --check over task files, --visit against the loopback
// server, the help and the refusals, each in a process of its own.
#include "support/nginx_server.h"
#include "support/qstring_printer.h"
#include "support/scripted_http_server.h"
#include "support/task_file_bytes.h"
#include "support/temp_work_dir.h"
#include "support/test_certificates.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

struct Finished {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the program with the arguments in folder and waits for its end; with a shell script,
// runs /bin/sh -c script, the program's path in $PROGRAM (for arguments that are no UTF-8).
Finished runProgram(const QStringList &arguments, const QString &folder, const QString &shellScript = QString())
{
    QProcess process;
    process.setWorkingDirectory(folder);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // No display at all: the command line must not need one.
    environment.remove(u"DISPLAY"_s);
    environment.remove(u"WAYLAND_DISPLAY"_s);
    environment.remove(u"QT_QPA_PLATFORM"_s);
    // The settings file of the folder's own, never the user's.
    environment.insert(u"XDG_CONFIG_HOME"_s, folder + u"/config"_s);
    const QString program = QString::fromLocal8Bit(std::getenv("CHENGYU_PROGRAM"));
    environment.insert(u"PROGRAM"_s, program);
    process.setProcessEnvironment(environment);
    if (shellScript.isEmpty())
        process.start(program, arguments);
    else
        process.start(u"/bin/sh"_s, {u"-c"_s, shellScript});
    Finished finished;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return finished;
    finished.exitCode = process.exitCode();
    finished.out = QString::fromUtf8(process.readAllStandardOutput());
    finished.err = QString::fromUtf8(process.readAllStandardError());
    return finished;
}

struct CheckFileCase {
    const char *title;
    QByteArray bytes; // task.txt; empty: no file
    int exitCode;
    QString out;
};

void PrintTo(const CheckFileCase &value, std::ostream *out)
{
    *out << value.title;
}

class CheckCommand : public ::testing::TestWithParam<CheckFileCase> { };

TEST_P(CheckCommand, PrintsTheProblemsAndExitsWithTheirCode)
{
    const CheckFileCase &c = GetParam();
    TempWorkDir dir;
    if (!c.bytes.isEmpty())
        dir.writeFile(u"task.txt"_s, c.bytes);
    // The same from the folder itself and from elsewhere with --dir.
    for (const auto &[arguments, folder] : {std::pair {QStringList {u"--check"_s}, dir.path()},
             std::pair {QStringList {u"--check"_s, u"--dir"_s, dir.path()}, QDir::rootPath()}}) {
        const Finished finished = runProgram(arguments, folder);
        EXPECT_EQ(finished.exitCode, c.exitCode) << finished.err.toStdString();
        EXPECT_EQ(finished.out, c.out);
        if (c.exitCode == 66)
            EXPECT_TRUE(finished.err.startsWith(u"Cannot open file"_s)) << finished.err.toStdString();
        else
            EXPECT_EQ(finished.err, QString());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CheckCommand,
    ::testing::Values(
        CheckFileCase {"good tasks", taskFileBytes({u"a|0||||||http://x"_s, u"b|1,2|3|4|5||否|http://y"_s}), 0, {}},
        CheckFileCase {"problems with their line numbers",
            taskFileBytes({u"a|0||||||http://x"_s, u""_s, u"b|1|h||||是|ftp://y"_s, u"a|0||||||http://z"_s}), 1,
            u"第1行：任务名不能重复\n第3行：网址应以http开头\n第3行：产生错误'h' is not a valid integer value\n"
            u"第4行：任务名不能重复\n"_s},
        CheckFileCase {"a file in the locale's code page without a mark", QByteArray("c|70||||||http://x\r\n"), 1,
            u"第1行：List index out of bounds (70)\n"_s},
        CheckFileCase {"no task file", {}, 66, {}}));

// --check names what in the settings file every visit would read otherwise than written: a
// fingerprint line that is none, and fingerprints behind an unquoted ";".
TEST(CheckCommand, NamesTheBadPinLinesOfTheSettingsFile)
{
    TempWorkDir dir;
    dir.writeFile(u"task.txt"_s, taskFileBytes({u"a|0||||||http://x"_s}));
    const QString pin(64, u'a');
    const QString config = dir.filePath(u"config/chengyu-tasks/chengyu-tasks.conf"_s);
    ASSERT_TRUE(QDir(dir.path()).mkpath(u"config/chengyu-tasks"_s));
    const auto hint = [](int line, const QString &text) {
        return u"证书指纹第%1行有误：“%2”不是 SHA-256 指纹（64 位十六进制数字，字节之间可加冒号或空格；“#”后为注释），此行未生效"_s
            .arg(line)
            .arg(text);
    };
    const struct {
        const char *what;
        QByteArray pins; // the value of pinnedSha256 in the file
        int exitCode;
        QString out;
    } cases[] = {
        {"good pins with comments", pin.toLatin1() + " # web01\\n# old: " + pin.toLatin1(), 0, {}},
        {"a typo and a pin with a label",
            pin.toLatin1() + "\\n" + pin.left(63).toLatin1() + "\\n" + pin.toLatin1() + " web01", 1,
            config + u'：' + hint(2, pin.left(63)) + u'\n' + config + u'：' + hint(3, pin + u" web01"_s) + u'\n'},
        {"a pin behind an unquoted semicolon", pin.toLatin1() + "; " + pin.toUpper().toLatin1(), 1,
            config
                + u"：证书指纹（pinnedSha256）中未加引号的“;”之后的文字被当作设置文件的注释，未生效；"
                  u"多个指纹请用逗号分隔或每行一个\n"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        dir.writeFile(
            u"config/chengyu-tasks/chengyu-tasks.conf"_s, "[https]\nenabled=true\npinnedSha256=" + c.pins + "\n");
        const Finished check = runProgram({u"--check"_s}, dir.path());
        EXPECT_EQ(check.exitCode, c.exitCode);
        EXPECT_EQ(check.out, c.out);
        EXPECT_EQ(check.err, QString());
    }
}

TEST(VisitCommand, ExitsZeroSilentlyOnSuccessAndOneWithTheFailureLine)
{
    TempWorkDir dir;
    ScriptedHttpServer server(ScriptedHttpServer::answerByTarget([](const QByteArray &target) {
        return target == "/ok" ? httpAnswer("HTTP/1.1 200 OK", {}, "ok")
                               : httpAnswer("HTTP/1.1 404 Not Found", {}, "no");
    }));
    quint16 closedPort = 0;
    {
        ScriptedHttpServer gone([](ScriptedConnection &) {});
        closedPort = gone.port();
    }

    const Finished ok = runProgram({u"--visit"_s, server.url(u"/ok")}, dir.path());
    EXPECT_EQ(ok.exitCode, 0);
    EXPECT_EQ(ok.out + ok.err, QString());
    EXPECT_EQ(server.requests().value(0), loopbackGetHead("/ok", server.port()));

    const Finished missing = runProgram({u"--visit"_s, server.url(u"/missing")}, dir.path());
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.out, QString());
    EXPECT_EQ(missing.err, u"网页访问错误："_s + server.url(u"/missing") + u";HTTP/1.1 404 Not Found\n"_s);

    const QString refusedAddress = u"http://127.0.0.1:%1/x"_s.arg(closedPort);
    const Finished refused = runProgram({u"--visit"_s, refusedAddress}, dir.path());
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, QString());
    // The socket error's own line break shows as a line end.
    EXPECT_EQ(refused.err, u"网页访问错误："_s + refusedAddress + u";Socket Error # 10061\nConnection refused.\n"_s);
    EXPECT_FALSE(dir.exists(u"log.txt"_s)) << "no trace without --trace";
}

// The failure line on standard error shows a password as "***", whatever characters it holds,
// and an address without one as it is.
TEST(VisitCommand, ShowsPasswordsAsStarsAndEveryOtherCharacterAsItIs)
{
    TempWorkDir dir;
    ScriptedHttpServer server(ScriptedHttpServer::answerByTarget(
        [](const QByteArray &) { return httpAnswer("HTTP/1.1 404 Not Found", {}, "no"); }));
    const QString hostAndPath = u"127.0.0.1:%1/job"_s.arg(server.port());
    const struct {
        QString address;
        QString shown;
        QString message;
    } cases[] = {
        {u"http://admin:Az09-._~%2F!$&'()*+,;=:@"_s + hostAndPath, u"http://admin:***@"_s + hostAndPath,
            u"HTTP/1.1 404 Not Found"_s},
        {u"http://admin:p@ss@"_s + hostAndPath, u"http://admin:***@"_s + hostAndPath, u"HTTP/1.1 404 Not Found"_s},
        // Read as host "admin" and port "s3cr", as RFC 3986 reads it: nothing is sent.
        {u"http://admin:s3cr?et@"_s + hostAndPath, u"http://admin:***@"_s + hostAndPath, u"Invalid Port"_s},
        {u"http://admin:s3cr#et@"_s + hostAndPath, u"http://admin:***@"_s + hostAndPath, u"Invalid Port"_s},
        {u"http://admin:pa/ss@"_s + hostAndPath, u"http://admin:***@"_s + hostAndPath, u"Invalid Port"_s},
        {u"http://"_s + hostAndPath + u"/missing/a@b"_s, u"http://"_s + hostAndPath + u"/missing/a@b"_s,
            u"HTTP/1.1 404 Not Found"_s},
    };
    for (const auto &c : cases) {
        const Finished visit = runProgram({u"--visit"_s, c.address}, dir.path());
        EXPECT_EQ(visit.exitCode, 1);
        EXPECT_EQ(visit.out, QString());
        EXPECT_EQ(visit.err, u"网页访问错误："_s + c.shown + u';' + c.message + u'\n');
    }
    EXPECT_EQ(server.connectionCount(), 3);
}

TEST(CommandLineProgram, AnswersHelpAndVersionAndRefusesQtOptions)
{
    TempWorkDir dir;
    const Finished help = runProgram({u"--help"_s}, dir.path());
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains(u"退出码："_s) && help.out.contains(u"Exit codes:"_s)) << help.out.toStdString();

    const Finished version = runProgram({u"--version"_s}, dir.path());
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.out.startsWith(u"chengyu-tasks "_s)) << version.out.toStdString();

    // Qt would take these itself before any code of ours: the window must not open for them.
    for (const QString &option : {u"-reverse"_s, u"-platform"_s, u"--frobnicate"_s}) {
        const Finished refused = runProgram({option}, dir.path());
        EXPECT_EQ(refused.exitCode, 64);
        EXPECT_EQ(refused.out, QString());
        EXPECT_EQ(
            refused.err, u"chengyu-tasks: 未知选项：%1\n用法见 chengyu-tasks --help（see --help）\n"_s.arg(option));
    }
}

// Every mode writes what went wrong to standard error and nothing of it to standard output.
TEST(CommandLineProgram, WritesErrorsToStandardError)
{
    TempWorkDir dir;
    dir.writeFile(u"task.txt"_s, taskFileBytes({u"a|0|||||是|http://127.0.0.1/a"_s}));
    dir.writeFile(u"blocked"_s, "a file where the folder should be");
    const struct {
        QStringList arguments;
        int exitCode;
        QString errorStart;
    } cases[] = {
        {{u"--export"_s, u"crontab"_s, u"--dir"_s, u"absent"_s}, 66, u"无法进入文件夹：absent"_s},
        {{u"--export"_s, u"systemd"_s, u"--out"_s, u"blocked/units"_s}, 73, u"无法创建输出文件夹: "_s},
        {{u"--check"_s, u"--dir"_s, u"absent"_s}, 66, u"无法进入文件夹：absent"_s},
        {{u"--next"_s, u"-1"_s}, 64, u"chengyu-tasks: --next 的次数应为 1 到 100000 之间的整数：-1"_s},
    };
    for (const auto &c : cases) {
        const Finished finished = runProgram(c.arguments, dir.path());
        EXPECT_EQ(finished.exitCode, c.exitCode) << c.arguments.join(u' ').toStdString();
        EXPECT_EQ(finished.out, QString()) << c.arguments.join(u' ').toStdString();
        EXPECT_TRUE(finished.err.startsWith(c.errorStart)) << finished.err.toStdString();
    }
}

// A FIFO where task.txt should be is named as such, in every mode that reads the file, and no
// mode waits on it.
TEST(CommandLineProgram, SaysThatAFifoIsNoRegularFile)
{
    TempWorkDir dir;
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath(u"task.txt"_s)).constData(), 0600), 0);
    const QString expected
        = u"Cannot open file \""_s + dir.filePath(u"task.txt"_s) + u"\". 不是普通文件，而是命名管道（FIFO）\n"_s;
    for (const QStringList &arguments :
        {QStringList {u"--check"_s}, QStringList {u"--next"_s}, QStringList {u"--export"_s, u"crontab"_s}}) {
        const Finished finished = runProgram(arguments, dir.path());
        EXPECT_EQ(finished.exitCode, 66) << arguments.join(u' ').toStdString();
        EXPECT_EQ(finished.err, expected) << arguments.join(u' ').toStdString();
    }
}

// A folder whose name is no UTF-8 is the folder named, byte for byte, for --check, --next and
// --export, and an --out beside it keeps its bytes too.
TEST(CommandLineProgram, PathArgumentsKeepTheirBytes)
{
    TempWorkDir dir;
    const QByteArray folder = QFile::encodeName(dir.path()) + "/name\xff";
    ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    const QByteArray bytes = taskFileBytes({u"a|0|||||是|http://127.0.0.1/a"_s, u"b|x|||||是|http://127.0.0.1/b"_s});
    {
        const int fd = ::open((folder + "/task.txt").constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
        ::close(fd);
    }
    const QString byteFolder = u"\"$(printf 'name\\377')\""_s;
    const Finished check = runProgram({}, dir.path(), u"exec \"$PROGRAM\" --check --dir "_s + byteFolder);
    EXPECT_EQ(check.exitCode, 1) << check.err.toStdString();
    EXPECT_EQ(check.out, u"第2行：'x' is not a valid integer value\n"_s);

    const Finished next = runProgram({}, dir.path(), u"exec \"$PROGRAM\" --next 1 --dir "_s + byteFolder);
    EXPECT_EQ(next.exitCode, 0) << next.err.toStdString();
    EXPECT_TRUE(next.out.startsWith(u"a\t"_s)) << next.out.toStdString();

    const Finished exported = runProgram({}, dir.path(),
        u"exec \"$PROGRAM\" --export crontab --dir "_s + byteFolder + u" --out \"$(printf 'out\\376')\""_s);
    EXPECT_EQ(exported.exitCode, 1) << exported.err.toStdString();
    struct stat status { };
    EXPECT_EQ(::stat((QFile::encodeName(dir.path()) + "/out\xfe/chengyu-tasks.crontab").constData(), &status), 0)
        << exported.out.toStdString() << exported.err.toStdString();
}

// --import crontab in the real program: the file named relative to where it was started (the task
// file in --dir's folder), or read from standard input; the lines left out on standard error and
// exit code 1; --dry-run writes nothing; a name already taken in other letter case gets "-2".
TEST(CommandLineProgram, ImportsACrontab)
{
    TempWorkDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(u"tasks"_s));
    const QByteArray existing = taskFileBytes({u"BACKUP|0|||||是|http://127.0.0.1/old"_s});
    dir.writeFile(u"tasks/task.txt"_s, existing);
    dir.writeFile(
        u"my.cron"_s, "# backup\n15 3 * * * curl -s http://127.0.0.1/backup\n0 9 * 6 * curl http://127.0.0.1/june\n");
    const QString added = u"backup-2|15|3||||是|http://127.0.0.1/backup\n"_s;
    const QString refused = u"第3行：月份字段 '6' 不是 *：任务没有月份列表\n"_s;

    const Finished dry
        = runProgram({u"--import"_s, u"crontab"_s, u"my.cron"_s, u"--dir"_s, u"tasks"_s, u"--dry-run"_s}, dir.path());
    EXPECT_EQ(dry.exitCode, 1) << dry.err.toStdString();
    EXPECT_EQ(dry.out, added);
    EXPECT_EQ(dry.err, refused);
    EXPECT_EQ(dir.readFile(u"tasks/task.txt"_s), existing);

    const Finished real = runProgram({u"--import"_s, u"crontab"_s, u"my.cron"_s, u"--dir"_s, u"tasks"_s}, dir.path());
    EXPECT_EQ(real.exitCode, 1) << real.err.toStdString();
    EXPECT_EQ(real.out, added);
    EXPECT_EQ(real.err, refused);
    EXPECT_EQ(dir.readFile(u"tasks/task.txt"_s),
        taskFileBytes({u"BACKUP|0|||||是|http://127.0.0.1/old"_s, u"backup-2|15|3||||是|http://127.0.0.1/backup"_s}));

    const Finished piped = runProgram({}, dir.path(),
        u"printf '@hourly wget -q -O /dev/null http://127.0.0.1/h\\n' | \"$PROGRAM\" --import crontab - --dir tasks"_s);
    EXPECT_EQ(piped.exitCode, 0) << piped.err.toStdString();
    EXPECT_EQ(piped.out, u"127.0.0.1/h|0|||||是|http://127.0.0.1/h\n"_s);
    EXPECT_EQ(piped.err, QString());

    const Finished missing = runProgram({u"--import"_s, u"crontab"_s, u"none.cron"_s}, dir.path());
    EXPECT_EQ(missing.exitCode, 66);
    EXPECT_TRUE(missing.err.startsWith(u"无法读取 crontab 文件 "_s + dir.filePath(u"none.cron"_s)))
        << missing.err.toStdString();
}

// --visit of an address typed with a line break shows it as "?", as the log view shows what came
// from outside: it cannot forge a line. An address without a host says so after the ";".
TEST(VisitCommand, ShowsControlCharactersAsQuestionMarksAndNamesAMissingHost)
{
    TempWorkDir dir;
    const Finished forged = runProgram({u"--visit"_s, u"http://a\r\nforged: line/x"_s}, dir.path());
    EXPECT_EQ(forged.exitCode, 1);
    EXPECT_TRUE(forged.err.startsWith(u"网页访问错误：http://a??forged: line/x;"_s)) << forged.err.toStdString();
    EXPECT_FALSE(forged.err.contains(u'\r'));

    const Finished noHost = runProgram({u"--visit"_s, u"http:///x"_s}, dir.path());
    EXPECT_EQ(noHost.exitCode, 1);
    EXPECT_EQ(noHost.err, u"网页访问错误：http:///x;网址中没有主机名\n"_s);
}
} // namespace

TEST(VisitCommand, VisitsHttpsAddressesOnlyWhenTheSettingsSwitchIsOn)
{
    TempWorkDir dir;
    quint16 closedPort = 0;
    {
        ScriptedHttpServer gone([](ScriptedConnection &) {});
        closedPort = gone.port();
    }
    const QString address = u"https://127.0.0.1:%1/x"_s.arg(closedPort);

    // Off, as by default: refused before anything is sent.
    const Finished off = runProgram({u"--visit"_s, address}, dir.path());
    EXPECT_EQ(off.exitCode, 1);
    EXPECT_EQ(off.err, u"网页访问错误："_s + address + u";IOHandler value is not valid\n"_s);

    // On in the settings file: the visit connects (and finds nobody there).
    ASSERT_TRUE(QDir(dir.path()).mkpath(u"config/chengyu-tasks"_s));
    dir.writeFile(u"config/chengyu-tasks/chengyu-tasks.conf"_s, "[https]\nenabled=true\n");
    const Finished on = runProgram({u"--visit"_s, address}, dir.path());
    EXPECT_EQ(on.exitCode, 1);
    EXPECT_EQ(on.err, u"网页访问错误："_s + address + u";Socket Error # 10061\nConnection refused.\n"_s);
}

// The program does not link OpenSSL: the visit loads it. A handshake that succeeds and one that
// fails its certificate check both go through the library loaded then.
TEST(VisitCommand, VisitsAnHttpsAddressOverTls)
{
    TempWorkDir dir;
    const TestCertificates certificates;
    const NginxServer server(certificates.chain().nginxDirectives() + u"location = /ok { return 200 \"fine\\n\"; }"_s,
        false, NginxServer::Transport::Tls);
    const QString address = server.url(u"/ok");
    ASSERT_TRUE(QDir(dir.path()).mkpath(u"config/chengyu-tasks"_s));

    dir.writeFile(u"config/chengyu-tasks/chengyu-tasks.conf"_s, "[https]\nenabled=true\n");
    const Finished untrusted = runProgram({u"--visit"_s, address}, dir.path());
    EXPECT_EQ(untrusted.exitCode, 1);
    EXPECT_EQ(untrusted.err,
        u"网页访问错误："_s + address
            + u";TLS 证书验证失败\nunable to get local issuer certificate "
              u"(20)：服务器没有发送中间证书，或签发机构不受信任；"
              u"可在设置中指定额外的 CA 文件\n"_s);

    dir.writeFile(u"config/chengyu-tasks/chengyu-tasks.conf"_s,
        "[https]\nenabled=true\nextraCaFile=" + certificates.caFile().toUtf8() + "\n");
    const Finished trusted = runProgram({u"--visit"_s, address}, dir.path());
    EXPECT_EQ(trusted.exitCode, 0) << trusted.err.toStdString();
    EXPECT_EQ(trusted.out + trusted.err, QString());
}
