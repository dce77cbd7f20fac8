// The part the test FUSE file systems share: answers that read the folder shown as it is, and the
// session that serves it read-only in the foreground until it is unmounted.
#pragma once

#define FUSE_USE_VERSION 34
#include <fuse_lowlevel.h>

#include <string>

namespace korvelfs {

// The last name of a path below the folder shown.
std::string baseName(const std::string &path);

// Each answers `req` from `path` below the open folder `folder`, with errno when that fails.
void replyReadlink(fuse_req_t req, int folder, const std::string &path);
void replyListing(fuse_req_t req, int folder, const std::string &path, size_t size, off_t offset);
void replyOpen(fuse_req_t req, int folder, const std::string &path, fuse_file_info *fi);
void replyStatfs(fuse_req_t req, int folder);
// Read and release of a file replyOpen opened.
void read(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info *fi);
void release(fuse_req_t req, fuse_ino_t, fuse_file_info *fi);

// Opens the folder to show; -1 (said on stderr) when it cannot.
int openFolder(const char *path);

// Mounts `ops` read-only at `mountpoint` and serves until it is unmounted; `mounted` (if any) runs
// once the mount is made. Returns the exit code of the program.
int serve(char *program, const char *mountpoint, const fuse_lowlevel_ops &ops, void (*mounted)() = nullptr);

} // namespace korvelfs
