// One visit, every output: the log view's line, the trace records, the row of runs.db, the
// history window's cell, tooltip and CSV, and the alert. A password shows as "***" in each, an
// address without one keeps every character, and what the peer sent (status line, Location)
// reaches none of them with a character that breaks or forges a line.
#include "core/locale_codec.h"
#include "engine/alert_cycle.h"
#include "engine/alert_policy.h"
#include "log/run_log.h"
#include "log/trace_file.h"
#include "records/run_history_model.h"
#include "records/run_store.h"
#include "scheduler/task_run.h"
#include "scheduler/visit_page.h"
#include "support/qstring_printer.h"
#include "support/runs_fixture.h"
#include "support/scripted_http_server.h"
#include "support/temp_work_dir.h"

#include <QBuffer>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ostream>

using namespace Qt::StringLiterals;

namespace {

// Every text one visit of a task left behind.
struct Outputs {
    QStringList logLines;
    QStringList traces; // the messages of the records, without time and thread
    QString storedFinalAddress; // runs.db's columns as stored
    QString storedMessage;
    QString storedStatusLine;
    QString cell; // the history window's 信息 cell
    QString toolTip;
    QString csv;
    QString alert; // the notification's text

    // Every output in one list, for checks that hold in all of them; the CSV without the line
    // ends of its rows.
    QStringList all() const
    {
        return logLines + traces
            + QStringList {storedFinalAddress, storedMessage, storedStatusLine, cell, toolTip,
                QString(csv).remove(u"\r\n"_s), alert};
    }
};

class VisitOutputs : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setenv("LC_ALL", "C.UTF-8", 1); }

    void SetUp() override
    {
        setLogView([this](const QString &line) { m_lines.append(line); });
        setTraceEnabled(true);
    }

    void TearDown() override
    {
        setTraceEnabled(false);
        setLogView({});
    }

    // Visits the address as a scheduled run of task "Job" (on this thread, where the log view's
    // hand-over runs at once), records it in a runs.db of its own and reads every output back.
    Outputs visit(const QString &address)
    {
        TempWorkDir dir;
        m_lines.clear();
        const VisitFunction real
            = [](const QString &to, const CancelSignal *cancel) { return VisitPage(to, {.cancel = cancel}); };
        const VisitedTask visited = visitTask(real, address, nullptr, nullptr);
        RunRecord run = makeRunRecord(u"Job"_s, address, RunRecord::Trigger::Schedule, u"2026-12-16-12-00"_s, visited);
        run.startedUtcMs = 1'797'000'000'000;

        Outputs outputs;
        outputs.logLines = m_lines;
        const QStringList records = decodeLocaleText(dir.readFile(u"log.txt"_s)).split(u"\r\n"_s);
        for (const QString &record : records) {
            if (!record.isEmpty())
                outputs.traces.append(record.sliced(record.indexOf(u", "_s) + 2));
        }
        {
            RunStore store(dir.path());
            store.record(run);
            EXPECT_TRUE(store.waitUntilIdle());
        }
        {
            RunsFixture fixture(dir.filePath(u"runs.db"_s));
            QSqlQuery query(fixture.database());
            EXPECT_TRUE(query.exec(u"SELECT final_address, message, status_line FROM runs"_s) && query.next());
            outputs.storedFinalAddress = query.value(0).toString();
            outputs.storedMessage = query.value(1).toString();
            outputs.storedStatusLine = query.value(2).toString();
        }
        RunHistoryModel model(dir.filePath(u"runs.db"_s));
        EXPECT_EQ(model.rowCount(), 1);
        outputs.cell = model.data(model.index(0, RunHistoryModel::MessageColumn)).toString();
        outputs.toolTip = model.data(model.index(0, RunHistoryModel::MessageColumn), Qt::ToolTipRole).toString();
        QBuffer csv;
        csv.open(QIODevice::WriteOnly);
        EXPECT_TRUE(model.exportCsv(&csv));
        outputs.csv = QString::fromUtf8(csv.data());
        AlertPolicy policy;
        if (const std::optional<Alert> alert = policy.observe(run, true))
            outputs.alert = alertNotice({*alert}).text;
        return outputs;
    }

    QStringList m_lines;
};

const QByteArray kNotFound = httpAnswer("HTTP/1.1 404 Not Found", {}, "missing");

// --- Passwords ---------------------------------------------------------------------------

struct PasswordCase {
    const char *name;
    QString password;
    // The client reads the address as RFC 3986 does: a password with "/", "\\", "?" or "#"
    // ends the authority early and leaves no port, so nothing is sent.
    bool sent;
};

void PrintTo(const PasswordCase &value, std::ostream *out)
{
    *out << value.name;
}

class PasswordInEveryOutput : public VisitOutputs, public ::testing::WithParamInterface<PasswordCase> { };

TEST_P(PasswordInEveryOutput, ShowsAsThreeStars)
{
    const PasswordCase &c = GetParam();
    ScriptedHttpServer server(ScriptedHttpServer::answerByTarget([](const QByteArray &) { return kNotFound; }));
    const QString address = u"http://admin:"_s + c.password + u"@127.0.0.1:%1/job"_s.arg(server.port());
    const QString shown = u"http://admin:***@127.0.0.1:%1/job"_s.arg(server.port());
    const QString line
        = u"网页访问错误："_s + shown + u';' + (c.sent ? u"HTTP/1.1 404 Not Found"_s : u"Invalid Port"_s);

    const Outputs outputs = visit(address);

    EXPECT_EQ(outputs.logLines, QStringList {line});
    EXPECT_EQ(outputs.traces, (QStringList {u"开始访问网页:"_s + shown, u"访问网页结束2:"_s + shown}));
    EXPECT_EQ(outputs.storedFinalAddress, shown);
    EXPECT_EQ(outputs.storedMessage, line);
    EXPECT_EQ(outputs.cell, (c.sent ? u"HTTP/1.1 404 Not Found — "_s : u"Invalid Port — "_s) + shown);
    EXPECT_TRUE(outputs.toolTip.contains(u"最终地址："_s + shown)) << outputs.toolTip.toStdString();
    EXPECT_TRUE(outputs.toolTip.endsWith(line)) << outputs.toolTip.toStdString();
    EXPECT_TRUE(outputs.csv.contains(u',' + shown + u',')) << outputs.csv.toStdString();
    EXPECT_EQ(outputs.alert, u"任务“Job”执行失败。\n"_s + line);
    for (const QString &text : outputs.all())
        EXPECT_FALSE(text.contains(u":"_s + c.password + u'@')) << text.toStdString();
    EXPECT_EQ(server.connectionCount(), c.sent ? 1 : 0);
    EXPECT_FALSE(server.receivedBytes().contains(c.password.toUtf8()));
}

INSTANTIATE_TEST_SUITE_P(Rfc3986Userinfo, PasswordInEveryOutput,
    ::testing::Values(PasswordCase {"Unreserved", u"Az09-._~"_s, true},
        PasswordCase {"PercentEncoded", u"p%2Fw%3F%23%40"_s, true}, PasswordCase {"SubDelims", u"!$&'()*+,;="_s, true},
        PasswordCase {"Colons", u"pa:ss:"_s, true}, PasswordCase {"AtSign", u"p@ss"_s, true},
        PasswordCase {"QuestionMark", u"s3cr?et"_s, false}, PasswordCase {"Hash", u"s3cr#et"_s, false},
        PasswordCase {"Slash", u"pa/ss"_s, false}, PasswordCase {"Backslash", u"pa\\ss"_s, false}),
    [](const ::testing::TestParamInfo<PasswordCase> &row) { return std::string(row.param.name); });

// An address without a password keeps its port and path, "@" and all, in every output.
TEST_F(VisitOutputs, AnAddressWithoutPasswordKeepsEveryCharacter)
{
    ScriptedHttpServer server(ScriptedHttpServer::answerByTarget([](const QByteArray &) { return kNotFound; }));
    const QString address = u"http://127.0.0.1:%1/missing/a@b"_s.arg(server.port());
    const QString line = u"网页访问错误："_s + address + u";HTTP/1.1 404 Not Found"_s;

    const Outputs outputs = visit(address);

    EXPECT_EQ(outputs.logLines, QStringList {line});
    EXPECT_EQ(outputs.traces, (QStringList {u"开始访问网页:"_s + address, u"访问网页结束2:"_s + address}));
    EXPECT_EQ(outputs.storedFinalAddress, address);
    EXPECT_EQ(outputs.storedMessage, line);
    EXPECT_EQ(outputs.cell, u"HTTP/1.1 404 Not Found — "_s + address);
    EXPECT_TRUE(outputs.csv.contains(address));
    EXPECT_EQ(outputs.alert, u"任务“Job”执行失败。\n"_s + line);
    for (const QString &text : outputs.all())
        EXPECT_FALSE(text.contains(u"***"_s)) << text.toStdString();
    EXPECT_EQ(server.requests().value(0), loopbackGetHead("/missing/a@b", server.port()));
}

// --- What the peer sent ------------------------------------------------------------------

struct LocationCase {
    const char *name;
    QByteArray location; // the Location of the first answer; "%1" stands for the server's port
    QString finalAddress; // as every output shows it; %1: the port
};

void PrintTo(const LocationCase &value, std::ostream *out)
{
    *out << value.name;
}

class HostileLocation : public VisitOutputs, public ::testing::WithParamInterface<LocationCase> { };

// A redirect whose Location holds a character that would end or forge a line: the final address
// shows it as "?" in runs.db, the tooltip, the cell's row and the CSV; the tooltip keeps its lines.
TEST_P(HostileLocation, NeverReachesAnOutputRaw)
{
    const LocationCase &c = GetParam();
    std::atomic<quint16> port {0};
    ScriptedHttpServer server(ScriptedHttpServer::answerByTarget([&c, &port](const QByteArray &target) {
        QByteArray location = c.location;
        location.replace("%1", QByteArray::number(port.load()));
        return target == "/start" ? httpAnswer("HTTP/1.1 302 Found", {"Location: " + location})
                                  : httpAnswer("HTTP/1.1 500 Oops\x1b[31m FORGED\r2099-01-01 00:00:00 x");
    }));
    port = server.port();
    const QString address = server.url(u"/start");
    const QString finalAddress = c.finalAddress.arg(server.port());
    const QString statusLine = u"HTTP/1.1 500 Oops?[31m FORGED?2099-01-01 00:00:00 x"_s;
    const QString line = u"网页访问错误："_s + address + u';' + statusLine;

    const Outputs outputs = visit(address);

    ASSERT_EQ(server.requests().size(), 2) << "the redirect was not followed";
    EXPECT_EQ(outputs.logLines, QStringList {line});
    EXPECT_EQ(outputs.storedFinalAddress, finalAddress);
    EXPECT_EQ(outputs.storedStatusLine, statusLine);
    EXPECT_EQ(outputs.storedMessage, line);
    EXPECT_EQ(outputs.cell, statusLine + u" — "_s + address);
    EXPECT_EQ(outputs.toolTip.split(u'\n'),
        (QStringList {u"计划分钟：2026-12-16 12:00"_s, u"状态行："_s + statusLine, u"最终地址："_s + finalAddress,
            u"重定向：1 次"_s, line}));
    EXPECT_TRUE(outputs.csv.contains(finalAddress)) << outputs.csv.toStdString();
    EXPECT_EQ(outputs.csv.count(u"\r\n"_s), 2) << "a header and one row";
    EXPECT_EQ(outputs.alert, u"任务“Job”执行失败。\n"_s + line);
    for (const QString &text : outputs.all()) {
        for (const QChar bad : {QChar(u'\r'), QChar(0), QChar(0x1b), QChar(0x2028), QChar(0x202e), QChar(0x85)})
            EXPECT_FALSE(text.contains(bad)) << text.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HostileLocation,
    ::testing::Values(LocationCase {"BareCr", "/next\r2099-01-01 00:00:00 FORGED",
                          u"http://127.0.0.1:%1/next?2099-01-01 00:00:00 FORGED"_s},
        LocationCase {"Nul", QByteArray("/n\0ul", 5), u"http://127.0.0.1:%1/n?ul"_s},
        LocationCase {"Escape", "/n\x1b[2Jx", u"http://127.0.0.1:%1/n?[2Jx"_s},
        LocationCase {"LineSeparator",
            "/a\xe2\x80\xa8"
            "b",
            u"http://127.0.0.1:%1/a?b"_s},
        LocationCase {"BidiOverride",
            "/a\xe2\x80\xae"
            "exe.txt",
            u"http://127.0.0.1:%1/a?exe.txt"_s},
        LocationCase {"C1NextLine",
            "/a\xc2\x85"
            "b",
            u"http://127.0.0.1:%1/a?b"_s},
        LocationCase {"ChineseKept", "/\xe8\xb7\xaf\xe5\xbe\x84", u"http://127.0.0.1:%1/路径"_s},
        LocationCase {"PasswordMaskedToo", "http://u:pw@127.0.0.1:%1/x\r", u"http://u:***@127.0.0.1:%1/x?"_s}),
    [](const ::testing::TestParamInfo<LocationCase> &row) { return std::string(row.param.name); });

} // namespace
