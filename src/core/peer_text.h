#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Text that came from a peer (a status line, a Location and the final address it leads to, the
// names in a certificate, a TLS alert's name), or from outside and shown back (--visit's
// address), as every output shows or stores it: the log view,
// the trace, runs.db, the history window and its CSV, the command line, alerts. Whatever could
// end, break or forge a line, or move the cursor of a terminal, becomes "?"; everything else is
// kept. Call it once where the text leaves the network layer (or again where old rows are
// shown: it changes nothing in a text it has cleaned).
//
// Bytes as received: printable 7-bit ASCII is kept, every other byte (controls, DEL, and bytes
// of 0x80 and above, whose encoding nobody declared) is one "?".
QString shownPeerText(QByteArrayView bytes);
// Text already decoded: control characters (C0, DEL, C1), format characters (bidirectional
// overrides, zero-width ones), line and paragraph separators, lone surrogates and noncharacters
// become "?"; letters of any script are kept.
QString shownPeerText(QStringView text);
