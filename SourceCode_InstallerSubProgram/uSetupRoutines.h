// Small routines of the setup launcher: copying the files of a folder, deleting a folder tree,
// copying one file and taking one field of a delimited text.
#pragma once

#include <QString>

// The path with a trailing "/" (an empty path stays empty).
QString WithTrailingSeparator(const QString &path);

// Copies the regular files (not subfolders, links or special files) of `source` into `target`,
// creating the target with its parents. A missing source does nothing; the root "/" is never
// copied (the target is still created). A source file without owner write permission is made
// writable, its other permission bits kept. Failed copies are ignored.
void CopyFolderFiles(const QString &source, const QString &target);

// True for the current folder and every folder above it (symbolic links resolved).
bool IsCurrentFolderOrAncestor(const QString &folder);

// Deletes the folder and everything in it without following symbolic links (a link inside is
// removed, never its target; a folder given as a link is refused). Refuses "/", the empty path,
// and the current folder with its ancestors. Failed deletions inside are ignored; true exactly
// when the folder itself was removed.
bool DeleteFolderTree(const QString &folder);

// Removes an existing target (even when the source is missing), then streams the source into a
// new target that takes the source's permission bits plus owner write. False when the source is
// missing or anything fails; refuses (false, nothing touched) when source and target are the
// same file. Raises nothing.
bool CopyOneFile(const QString &source, const QString &target);

// The n-th field (from 1) of the text split at the separator; empty when there is no such
// field. Empty fields between separators count; a trailing empty remainder is no field.
QString GetDelimitedField(const QString &text, int n, const QString &separator);
