#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The IANA name of a time zone ("Europe/Berlin"), as a CronJob's timeZone field and a container's
// TZ need it: a POSIX rule such as "CET-1CEST,M3.5.0,M10.5.0/3" or a zone the cluster's database
// lacks would make every job run at another hour, or not be accepted at all.

// The folder of the time-zone database: TZDIR when set, as the C library reads it, else
// /usr/share/zoneinfo.
QString zoneFolder();

// Whether name is a zone or link name of the time-zone database in zoneDir: listed in its
// tzdata.zi, or, where that file is missing, of the database's form (ASCII letters, digits, ".",
// "_", "-", "+" in parts between "/") and a TZif file there.
bool isIanaZoneName(const QString &name, const QString &zoneDir);

// The zone this machine's local time is read in, by its IANA name, or the words that say why
// there is none and how to give one.
struct MachineZone {
    QString name; // empty when there is none
    QString error;
};

// From TZ when it is set ("Europe/Berlin", ":Europe/Berlin", a path into zoneDir; empty: "UTC"),
// else from the link localtimePath (/etc/localtime) into zoneDir, else from the file
// timezonePath (/etc/timezone) when it names a zone.
MachineZone machineZoneName(const std::optional<QByteArray> &tz, const QString &localtimePath,
    const QString &timezonePath, const QString &zoneDir);
// The same for this process: TZ, /etc/localtime, /etc/timezone, zoneFolder().
MachineZone machineZoneName();
