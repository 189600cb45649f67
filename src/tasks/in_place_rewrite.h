#pragma once

#include <QByteArray>
#include <QString>

// A file rewritten where it stands, so that it keeps its inode, owner, group and permissions:
// the save's way where the folder refuses new files, or where a new file could not be given
// the old one's owner. The rewrite itself is not atomic, so it is journaled: before the first
// byte of the file changes, its old and its new content are written, flushed to disk, to a
// journal under the user's state folder (see rewriteJournalFolder), named after the file's
// device and inode and locked (flock) while the rewrite lasts. A rewrite that ends, well or
// not, removes it; one killed part-way leaves it behind, and the next load or save of the
// file finds it there (recoverInterruptedRewrite).
//
// The journal of a file is "<journal folder>/task-file-rewrite-<device>-<inode>", both numbers
// in lower-case hexadecimal: "chengyu-tasks rewrite 1" and LF; the file's device, its inode,
// the length of the old content and the length of the new one, each a 64-bit little-endian
// number; the old content; the new content; last the 128-bit digest (core/content_digest.h,
// low half then high half, little-endian) of all that comes before it. It is written under a
// temporary name (tasks/save_temp_file.h) and renamed to its own once flushed, so a journal
// under its own name is whole.

// "$XDG_STATE_HOME/chengyu-tasks", or "$HOME/.local/state/chengyu-tasks" without that variable
// (made with mode 0700 by the first journal: the journals hold task lists). Empty when
// neither is set.
QString rewriteJournalFolder();

// Replaces the content of the regular file target (path as the caller named it, for messages)
// with bytes in place. The space for the new content is reserved before any byte of the old
// changes, so a full disk fails with the old content whole; a write that fails later puts the
// old content back. Raises "Cannot create file \"<full path>\". <reason>" when target cannot be
// opened for reading and writing, the same or "Cannot write file ..." naming the journal when
// the journal cannot be made, and "Cannot write file \"<full path>\". <reason>" naming path
// when the rewrite fails.
void rewriteInPlace(const QByteArray &bytes, const QString &path, const QString &target);

// Finishes the work of a rewrite that was killed part-way, as found in the journal of the file
// that path leads to. The file is left as it is when it holds the old content or the new one
// whole, and when it holds something else than a mix of the two (another program wrote it
// since); a mix of the two, which is what a killed rewrite leaves, is rewritten with the new
// content. The journal goes in each case. Nothing happens while a live rewrite holds the
// journal, or when there is none. True when the file was rewritten. Raises "Cannot write file
// \"<full path>\". <reason>" when a mix cannot be rewritten; the journal then stays.
bool recoverInterruptedRewrite(const QString &path);
