#include "support/test_certificates.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

// No system configuration: every extension the certificates carry is named here. SAN comes
// from the environment of each command.
constexpr char kConfig[] = R"([req]
distinguished_name = dn
prompt = no
[dn]
CN = placeholder
[ca_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[constrained_ca_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
nameConstraints = critical,permitted;DNS:example.com
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[server_ext]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = $ENV::SAN
subjectKeyIdentifier = hash
[server_ext_no_san]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
[client_ext]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = clientAuth
subjectAltName = $ENV::SAN
subjectKeyIdentifier = hash
[ca]
default_ca = test_ca
[test_ca]
database = index.txt
new_certs_dir = issued
serial = serial
default_md = sha256
policy = any
unique_subject = no
[any]
commonName = supplied
)";

constexpr char kLocalNames[] = "DNS:localhost,IP:127.0.0.1";

void writeWhole(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("test certificates: cannot write " + path.toStdString());
}

QByteArray readWhole(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("test certificates: cannot read " + path.toStdString());
    return file.readAll();
}

} // namespace

QString TestCertificates::Server::nginxDirectives() const
{
    return u"ssl_certificate %1;\nssl_certificate_key %2;\n"_s.arg(certificate, key);
}

TestCertificates::TestCertificates()
{
    if (!m_dir.isValid())
        throw std::runtime_error("test certificates: no temporary folder");
    writeWhole(path(u"openssl.cnf"_s), kConfig);
    writeWhole(path(u"index.txt"_s), QByteArray());
    writeWhole(path(u"serial"_s), "1000\n");
    QDir(m_dir.path()).mkpath(u"issued"_s);

    // The root signs itself; the intermediate is signed by the root.
    run({u"req"_s, u"-x509"_s, u"-extensions"_s, u"ca_ext"_s, u"-days"_s, u"3650"_s, u"-subj"_s,
        u"/CN=Chengyu Test CA"_s, u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s, u"ec_paramgen_curve:P-256"_s, u"-nodes"_s,
        u"-keyout"_s, path(u"ca.key"_s), u"-out"_s, path(u"ca.pem"_s)});
    request(u"intermediate"_s, u"Chengyu Test Intermediate"_s);
    sign(u"intermediate"_s, u"ca"_s, u"ca_ext"_s, QString::fromLatin1(kLocalNames));

    request(u"local"_s, u"localhost"_s);
    sign(u"local"_s, u"intermediate"_s, u"server_ext"_s, QString::fromLatin1(kLocalNames));
    m_chain = concatenated(u"local"_s, {u"local.pem"_s, u"intermediate.pem"_s});
    m_leafOnly = {path(u"local.pem"_s), path(u"local.key"_s)};

    request(u"other"_s, u"other.example"_s);
    sign(u"other"_s, u"intermediate"_s, u"server_ext"_s, u"DNS:other.example"_s);
    m_otherHost = concatenated(u"other"_s, {u"other.pem"_s, u"intermediate.pem"_s});

    // Dates in the past need "openssl ca": "x509 -req" counts from now.
    request(u"expired"_s, u"localhost"_s);
    run({u"ca"_s, u"-batch"_s, u"-notext"_s, u"-cert"_s, path(u"intermediate.pem"_s), u"-keyfile"_s,
            path(u"intermediate.key"_s), u"-startdate"_s, u"20200101000000Z"_s, u"-enddate"_s, u"20210101000000Z"_s,
            u"-extensions"_s, u"server_ext"_s, u"-in"_s, path(u"expired.csr"_s), u"-out"_s, path(u"expired.pem"_s)},
        QString::fromLatin1(kLocalNames));
    m_expired = concatenated(u"expired"_s, {u"expired.pem"_s, u"intermediate.pem"_s});

    run({u"req"_s, u"-x509"_s, u"-extensions"_s, u"server_ext"_s, u"-days"_s, u"365"_s, u"-subj"_s, u"/CN=localhost"_s,
            u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s, u"ec_paramgen_curve:P-256"_s, u"-nodes"_s, u"-keyout"_s,
            path(u"self.key"_s), u"-out"_s, path(u"self.pem"_s)},
        QString::fromLatin1(kLocalNames));
    m_selfSigned = {path(u"self.pem"_s), path(u"self.key"_s)};
}

QString TestCertificates::caFile() const
{
    return path(u"ca.pem"_s);
}

QString TestCertificates::fingerprintOf(const QString &certificateFile) const
{
    const QByteArray printed
        = run({u"x509"_s, u"-noout"_s, u"-fingerprint"_s, u"-sha256"_s, u"-in"_s, certificateFile}).trimmed();
    return QString::fromLatin1(printed.mid(printed.indexOf('=') + 1));
}

QByteArray TestCertificates::run(const QStringList &arguments, const QString &altNames) const
{
    QProcess openssl;
    openssl.setWorkingDirectory(m_dir.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"OPENSSL_CONF"_s, path(u"openssl.cnf"_s));
    environment.insert(u"SAN"_s, altNames.isEmpty() ? QString::fromLatin1(kLocalNames) : altNames);
    openssl.setProcessEnvironment(environment);
    // "x509" takes its extensions from -extfile; "req" and "ca" read the file as -config.
    QStringList withConfig = arguments;
    if (arguments.front() == u"req"_s || arguments.front() == u"ca"_s)
        withConfig = QStringList {arguments.front(), u"-config"_s, path(u"openssl.cnf"_s)} + arguments.mid(1);
    else if (arguments.contains(u"-req"_s))
        withConfig << u"-extfile"_s << path(u"openssl.cnf"_s);
    openssl.start(u"openssl"_s, withConfig);
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
        throw std::runtime_error("test certificates: openssl " + withConfig.join(u' ').toStdString() + " failed:\n"
            + openssl.readAllStandardError().toStdString());
    return openssl.readAllStandardOutput();
}

QString TestCertificates::path(const QString &name) const
{
    return m_dir.filePath(name);
}

namespace {

QStringList newKeyArguments(const QString &key)
{
    if (key == u"ec"_s)
        return {u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s, u"ec_paramgen_curve:P-256"_s};
    return {u"-newkey"_s, key};
}

} // namespace

QString TestCertificates::request(const QString &name, const QString &commonName, const QString &key) const
{
    run(QStringList {u"req"_s, u"-new"_s, u"-subj"_s, u"/CN="_s + commonName} + newKeyArguments(key)
        + QStringList {u"-nodes"_s, u"-keyout"_s, path(name + u".key"_s), u"-out"_s, path(name + u".csr"_s)});
    return path(name + u".csr"_s);
}

void TestCertificates::sign(const QString &name, const QString &issuer, const QString &extensions,
    const QString &altNames, const QString &digest) const
{
    run({u"x509"_s, u"-req"_s, u"-days"_s, u"3650"_s, u"-"_s + digest, u"-in"_s, path(name + u".csr"_s), u"-CA"_s,
            path(issuer + u".pem"_s), u"-CAkey"_s, path(issuer + u".key"_s), u"-CAcreateserial"_s, u"-extensions"_s,
            extensions, u"-out"_s, path(name + u".pem"_s)},
        altNames);
}

TestCertificates::Server TestCertificates::make(const Spec &spec) const
{
    // An empty list of names still needs a value for the configuration's $ENV::SAN.
    const QString altNames = spec.altNames.isEmpty() ? QString::fromLatin1(kLocalNames) : spec.altNames;
    if (spec.issuer.isEmpty()) {
        run(QStringList {u"req"_s, u"-x509"_s, u"-"_s + spec.digest, u"-extensions"_s, spec.extensions, u"-days"_s,
                u"365"_s, u"-subj"_s, u"/CN="_s + spec.commonName}
                + newKeyArguments(spec.key)
                + QStringList {u"-nodes"_s, u"-keyout"_s, path(spec.name + u".key"_s), u"-out"_s,
                    path(spec.name + u".pem"_s)},
            altNames);
    } else {
        request(spec.name, spec.commonName, spec.key);
        sign(spec.name, spec.issuer, spec.extensions, altNames, spec.digest);
    }
    QStringList parts {spec.name + u".pem"_s};
    for (const QString &sent : spec.sentWith)
        parts.append(sent + u".pem"_s);
    return concatenated(spec.name, parts);
}

QString TestCertificates::certificateFile(const QString &name) const
{
    return path(name + u".pem"_s);
}

QString TestCertificates::weakDhParameters() const
{
    const QString file = path(u"dh1024.pem"_s);
    if (!QFile::exists(file))
        run({u"genpkey"_s, u"-genparam"_s, u"-algorithm"_s, u"DH"_s, u"-pkeyopt"_s, u"dh_rfc5114:1"_s, u"-out"_s,
            file});
    return file;
}

TestCertificates::Server TestCertificates::concatenated(const QString &name, const QStringList &parts) const
{
    QByteArray bytes;
    for (const QString &part : parts)
        bytes += readWhole(path(part));
    const QString file = path(name + u"-chain.pem"_s);
    writeWhole(file, bytes);
    return {file, path(name + u".key"_s)};
}
