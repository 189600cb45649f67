#include "core/app_error.h"
#include "net/http_address.h"
#include "net/net_errors.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

struct RefusedCase {
    const char *name;
    QString address;
    NetFailure failure;
};

class AddressRefused : public ::testing::TestWithParam<RefusedCase> { };

TEST_P(AddressRefused, WithTheClientsMessage)
{
    const RefusedCase &c = GetParam();
    try {
        HttpAddress::parse(c.address);
        FAIL() << "parsed";
    } catch (const AppError &error) {
        EXPECT_EQ(error.message(), netFailureMessage(c.failure));
    }
}

const RefusedCase kRefused[] = {
    {"Https", u"https://example.com/"_s, NetFailure::IoHandlerNotValid},
    {"HttpsInAnyCase", u"hTTpS://example.com/"_s, NetFailure::IoHandlerNotValid},
    {"HttpsBeforeTheHostIsLookedAt", u"https:///x"_s, NetFailure::IoHandlerNotValid},
    {"NoSchemeSeparator", u"example.com/index.php"_s, NetFailure::UnknownProtocol},
    {"SchemeWithOneSlash", u"http:/example.com/"_s, NetFailure::UnknownProtocol},
    {"OtherSchemeWithoutPort", u"ftp://example.com/file"_s, NetFailure::UnknownProtocol},
    {"OtherSchemeWithEmptyPort", u"ftp://example.com:/file"_s, NetFailure::UnknownProtocol},
    {"EmptyHost", u"http:///index.php"_s, NetFailure::EmptyHost},
    {"EmptyHostBehindCredentials", u"http://user:pw@/index.php"_s, NetFailure::EmptyHost},
    {"EmptyHostWithPort", u"http://:8080/"_s, NetFailure::EmptyHost},
    {"PortNotANumber", u"http://example.com:http/"_s, NetFailure::InvalidPort},
    {"PortZero", u"http://example.com:0/"_s, NetFailure::InvalidPort},
    {"PortTooLarge", u"http://example.com:65536/"_s, NetFailure::InvalidPort},
    // 4294975376 is 8080 + 2^32: it must not wrap around to 8080.
    {"PortWrapsPastTwoToThe32", u"http://example.com:4294975376/"_s, NetFailure::InvalidPort},
    {"PortOfElevenDigits", u"http://example.com:12345678901/"_s, NetFailure::InvalidPort},
    // As RFC 3986 reads it, the authority ends at the first "/": "u:pa" is host and port.
    {"PasswordWithSlashReadAsPort", u"http://u:pa/ss@example.com/"_s, NetFailure::InvalidPort},
};

INSTANTIATE_TEST_SUITE_P(
    Addresses, AddressRefused, ::testing::ValuesIn(kRefused), [](const auto &p) { return std::string(p.param.name); });

TEST(AddressMessages, EmptyHostHasAnEmptyMessage)
{
    EXPECT_TRUE(netFailureMessage(NetFailure::EmptyHost).isEmpty());
    EXPECT_EQ(netFailureMessage(NetFailure::IoHandlerNotValid), u"IOHandler value is not valid"_s);
    EXPECT_EQ(netFailureMessage(NetFailure::UnknownProtocol), u"Unknown Protocol"_s);
}

struct TargetCase {
    const char *name;
    QString address;
    QString host;
    quint16 port;
    QString target;
    QString hostHeader;
};

class AddressParts : public ::testing::TestWithParam<TargetCase> { };

TEST_P(AddressParts, AsSent)
{
    const TargetCase &c = GetParam();
    const HttpAddress address = HttpAddress::parse(c.address);
    EXPECT_EQ(address.host, c.host);
    EXPECT_EQ(address.port, c.port);
    EXPECT_EQ(address.target(), c.target);
    EXPECT_EQ(address.hostHeader(), c.hostHeader);
}

const TargetCase kTargets[] = {
    {"SchemeAndHostOnly", u"http://example.com"_s, u"example.com"_s, 80, u"/"_s, u"example.com"_s},
    {"QueryRightAfterHost", u"http://example.com?a=1"_s, u"example.com"_s, 80, u"/?a=1"_s, u"example.com"_s},
    {"PathAndQuery", u"http://example.com/p/run.php?x=1&y=2"_s, u"example.com"_s, 80, u"/p/run.php?x=1&y=2"_s,
        u"example.com"_s},
    {"FragmentAfterPath", u"http://example.com/p#part"_s, u"example.com"_s, 80, u"/p"_s, u"example.com"_s},
    {"FragmentAfterQuery", u"http://example.com/p?q=1#part"_s, u"example.com"_s, 80, u"/p?q=1"_s, u"example.com"_s},
    {"FragmentRightAfterHost", u"http://example.com#part"_s, u"example.com"_s, 80, u"/"_s, u"example.com"_s},
    {"QuestionMarkInsideFragment", u"http://example.com/p#part?x"_s, u"example.com"_s, 80, u"/p"_s, u"example.com"_s},
    {"EmptyQueryDropped", u"http://example.com/p?"_s, u"example.com"_s, 80, u"/p"_s, u"example.com"_s},
    {"EmptyQueryBeforeFragmentDropped", u"http://example.com/p?#f"_s, u"example.com"_s, 80, u"/p"_s, u"example.com"_s},
    {"BackslashesBeforeQuery", u"http://example.com\\dir\\run.php?path=a\\b#x\\y"_s, u"example.com"_s, 80,
        u"/dir/run.php?path=a\\b"_s, u"example.com"_s},
    {"Port80NotInHost", u"http://example.com:80/x"_s, u"example.com"_s, 80, u"/x"_s, u"example.com"_s},
    {"Port80WithLeadingZero", u"http://example.com:080/x"_s, u"example.com"_s, 80, u"/x"_s, u"example.com"_s},
    {"Port8080InHost", u"http://example.com:8080/x"_s, u"example.com"_s, 8080, u"/x"_s, u"example.com:8080"_s},
    {"PortWithManyLeadingZeros", u"http://example.com:0000000000008080/x"_s, u"example.com"_s, 8080, u"/x"_s,
        u"example.com:8080"_s},
    {"HighestPort", u"http://example.com:65535/x"_s, u"example.com"_s, 65535, u"/x"_s, u"example.com:65535"_s},
    {"EmptyPortIsDefault", u"http://example.com:/x"_s, u"example.com"_s, 80, u"/x"_s, u"example.com"_s},
    {"CredentialsTakenOut", u"http://user:secret@example.com:81/x"_s, u"example.com"_s, 81, u"/x"_s,
        u"example.com:81"_s},
    {"AtSignInPassword", u"http://user:p@ss@example.com/x"_s, u"example.com"_s, 80, u"/x"_s, u"example.com"_s},
    {"AtSignInQueryIsNotCredentials", u"http://example.com/x?mail=a@b"_s, u"example.com"_s, 80, u"/x?mail=a@b"_s,
        u"example.com"_s},
    {"HostAsWritten", u"HTTP://Example.COM/Path"_s, u"Example.COM"_s, 80, u"/Path"_s, u"Example.COM"_s},
    {"NothingEncoded", u"http://example.com/a b/%41?q=a b"_s, u"example.com"_s, 80, u"/a b/%41?q=a b"_s,
        u"example.com"_s},
    {"ChineseKeptUntilSent", u"http://example.com/中文"_s, u"example.com"_s, 80, u"/中文"_s, u"example.com"_s},
    {"OtherSchemeWithPort", u"ftp://example.com:2121/f"_s, u"example.com"_s, 2121, u"/f"_s, u"example.com:2121"_s},
    {"BracketedIPv6", u"http://[::1]:8080/"_s, u"[::1]"_s, 8080, u"/"_s, u"[::1]:8080"_s},
    // The same reading when the part in front of the "/" is a port: host "u", port 12.
    {"DigitPasswordWithSlashReadAsPort", u"http://u:12/ss@example.com/"_s, u"u"_s, 12, u"/ss@example.com/"_s,
        u"u:12"_s},
};

INSTANTIATE_TEST_SUITE_P(
    Addresses, AddressParts, ::testing::ValuesIn(kTargets), [](const auto &p) { return std::string(p.param.name); });

struct LocationCase {
    const char *name;
    QString base;
    QString location;
    QString resolved;
};

class LocationResolution : public ::testing::TestWithParam<LocationCase> { };

TEST_P(LocationResolution, AgainstTheCurrentAddress)
{
    const LocationCase &c = GetParam();
    EXPECT_EQ(HttpAddress::parse(c.base).resolveLocation(c.location), c.resolved);
}

const QString kBase = u"http://h:8080/a/b/c?x=1"_s;

const LocationCase kLocations[] = {
    {"Absolute", kBase, u"http://other/x"_s, u"http://other/x"_s},
    {"AbsoluteHttpsKept", kBase, u"HTTPS://secure/"_s, u"HTTPS://secure/"_s},
    {"SchemeRelative", kBase, u"//other:81/y"_s, u"http://other:81/y"_s},
    {"AbsolutePathKeepsHostAndPort", kBase, u"/root?q"_s, u"http://h:8080/root?q"_s},
    {"RelativePath", kBase, u"d"_s, u"http://h:8080/a/b/d"_s},
    {"ParentPath", kBase, u"../d"_s, u"http://h:8080/a/d"_s},
    {"DotSegments", kBase, u"./d/./e/../f"_s, u"http://h:8080/a/b/d/f"_s},
    {"AboveTheRoot", kBase, u"/a/../../x"_s, u"http://h:8080/x"_s},
    {"QueryOnly", kBase, u"?y=2"_s, u"http://h:8080/a/b/c?y=2"_s},
    {"FragmentOnly", kBase, u"#f"_s, u"http://h:8080/a/b/c?x=1#f"_s},
    {"AddressInQueryIsNotAScheme", kBase, u"d?u=http://z/"_s, u"http://h:8080/a/b/d?u=http://z/"_s},
    {"CredentialsNotCarried", u"http://u:p@h/dir/"_s, u"x"_s, u"http://h/dir/x"_s},
    {"OtherSchemeKeepsItsPort", u"ftp://h:21/x"_s, u"/y"_s, u"ftp://h:21/y"_s},
};

INSTANTIATE_TEST_SUITE_P(Locations, LocationResolution, ::testing::ValuesIn(kLocations),
    [](const auto &p) { return std::string(p.param.name); });

TEST(MaskedAddress, OnlyThePasswordInFrontOfTheHost)
{
    const struct {
        QString address;
        QString shown;
    } cases[] = {
        {u"http://user:secret@host/path"_s, u"http://user:***@host/path"_s},
        {u"http://user:p@ss@host:8080/"_s, u"http://user:***@host:8080/"_s},
        {u"https://u:pw@host"_s, u"https://u:***@host"_s}, {u"http://user@host/"_s, u"http://user@host/"_s},
        {u"http://user:@host/"_s, u"http://user:@host/"_s}, {u"http://:pw@host/"_s, u"http://:***@host/"_s},
        {u"http://host/?a=b:c@d"_s, u"http://host/?a=b:c@d"_s}, {u"http://host/p:q@r"_s, u"http://host/p:q@r"_s},
        {u"host u:p@h"_s, u"host u:p@h"_s}, {u"http://user:pw@host/path@x"_s, u"http://user:***@host/path@x"_s},
        {u"http://user:pw@[::1]:8080/a@b"_s, u"http://user:***@[::1]:8080/a@b"_s},
        // Without user information a port followed by "@" later in the address is a port: the
        // address keeps every character.
        {u"http://host:8080/a@b"_s, u"http://host:8080/a@b"_s},
        {u"http://127.0.0.1:8080/missing/a@b"_s, u"http://127.0.0.1:8080/missing/a@b"_s},
        {u"http://127.0.0.1:8080?x=a:b@c"_s, u"http://127.0.0.1:8080?x=a:b@c"_s},
        {u"http://127.0.0.1:8080#a:b@c"_s, u"http://127.0.0.1:8080#a:b@c"_s},
        {u"http://host:/a@b"_s, u"http://host:/a@b"_s}, {u"http://[::1]:8080/a@b"_s, u"http://[::1]:8080/a@b"_s},
        {u"http://[::1]/a:b@c"_s, u"http://[::1]/a:b@c"_s}, {u"http://host:abc/"_s, u"http://host:abc/"_s},
        // A password typed with "/", "\\", "?" or "#" ends the authority early, so the text after
        // the ":" is no port: it is masked up to the "@" in front of the host.
        {u"http://u:pa/ss@host/"_s, u"http://u:***@host/"_s},
        {u"http://u:p/a/s@s@host:81/x?q=a@b"_s, u"http://u:***@host:81/x?q=a@b"_s},
        {u"http://u:pa\\ss@host/"_s, u"http://u:***@host/"_s},
        {u"http://admin:s3cr?et@127.0.0.1:9/"_s, u"http://admin:***@127.0.0.1:9/"_s},
        {u"http://admin:s3cr#et@127.0.0.1:9/"_s, u"http://admin:***@127.0.0.1:9/"_s},
        {u"http://admin:s3cr?et@127.0.0.1:9/a@b"_s, u"http://admin:***@127.0.0.1:9/a@b"_s},
        {u"http://admin:a?b#c/d@host"_s, u"http://admin:***@host"_s},
        {u"http://admin:s3cr?et"_s, u"http://admin:s3cr?et"_s}, // no "@": no host meant
    };
    for (const auto &c : cases)
        EXPECT_EQ(maskedAddress(c.address), c.shown) << c.address.toStdString();
}

// Every character RFC 3986 allows in a password (unreserved, percent-encoded, sub-delims and
// ":") is masked with the rest of it, and the address around it is kept.
TEST(MaskedAddress, EveryCharacterOfAPasswordIsMasked)
{
    const QString allowed = u"AZaz09-._~%2F%3A%40!$&'()*+,;=:"_s;
    QStringList passwords {allowed};
    for (const QChar c : allowed)
        passwords << u"pw"_s + c << QString(c) + u"pw"_s << u"p"_s + c + u"w"_s;
    for (const QString &password : passwords) {
        for (const QString &rest : {u""_s, u"/"_s, u":8080/job?a=b:c@d#e"_s}) {
            const QString address = u"http://admin:"_s + password + u"@127.0.0.1"_s + rest;
            EXPECT_EQ(maskedAddress(address), u"http://admin:***@127.0.0.1"_s + rest) << address.toStdString();
        }
    }
}

} // namespace

namespace {

// With https visits switched on: port 443 unless written, and the Host line names the port
// only when it is not the scheme's own.
TEST(HttpsAddress, WhenSwitchedOn)
{
    const struct {
        QString address;
        quint16 port;
        QString hostHeader;
        bool tls;
    } cases[] = {
        {u"https://example.com/a?b"_s, 443, u"example.com"_s, true},
        {u"HTTPS://example.com:443/"_s, 443, u"example.com"_s, true},
        {u"https://example.com:8443/"_s, 8443, u"example.com:8443"_s, true},
        {u"https://example.com:80/"_s, 80, u"example.com:80"_s, true},
        {u"http://example.com:443/"_s, 443, u"example.com:443"_s, false},
        {u"http://example.com/"_s, 80, u"example.com"_s, false},
    };
    for (const auto &c : cases) {
        const HttpAddress address = HttpAddress::parse(c.address, true);
        EXPECT_EQ(address.port, c.port) << c.address.toStdString();
        EXPECT_EQ(address.hostHeader(), c.hostHeader) << c.address.toStdString();
        EXPECT_EQ(address.tls, c.tls) << c.address.toStdString();
    }
    // A location without scheme and host stays on https, with the port as written.
    EXPECT_EQ(
        HttpAddress::parse(u"https://example.com/a/b"_s, true).resolveLocation(u"c"_s), u"https://example.com/a/c"_s);
    EXPECT_FALSE(HttpAddress::parse(u"ftp://example.com:21/"_s, true).tls);
}

} // namespace
