// korvel-faulting-fs: a read-only FUSE file system over a folder that counts the requests the kernel
// sends it and, from a chosen one on, fails as a medium does that goes away or breaks: its root shows
// empty (an auto-unmounted stick, a dropped share), every request answers EIO or ENOTCONN, or a file
// changes under the reader. Inode numbers are stable, and nothing but the root's attributes is
// cached by the kernel, so that every look at the medium is a request. Built with the tests; it runs in the foreground until it is
// unmounted, then writes the number of requests it answered to the count file. It prints "mounted"
// once the mount is made.
//
//   korvel-faulting-fs FOLDER MOUNTPOINT COUNTFILE [vanish|eio|eio-once|enotconn|change AT [FILE]]
//
// "eio-once" fails request AT alone with EIO. AT is the number of the request from which the fault holds (1 = the first request after the mount
// is made), or NAME:N for the N-th opening of a file named NAME. "change" appends bytes to FILE (a
// path below FOLDER) at that request, once.
#include "korvel-fs-support.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace {

enum class Fault { None, Vanish, Eio, EioOnce, NotConnected, Change };

int g_folder = -1;
Fault g_fault = Fault::None;
long g_at = 0;            // the request from which the fault holds (0: by opening)
std::string g_openName;   // ... or the name whose g_openAt-th opening starts it
long g_openAt = 0;
long g_opens = 0;
std::string g_changed;    // the file "change" appends to
long g_requests = 0;
bool g_broken = false;    // the fault holds (vanish, eio, enotconn)

// Stable numbers: one per path, never reused. The session loop is single-threaded.
std::unordered_map<fuse_ino_t, std::string> g_paths{{FUSE_ROOT_ID, "."}};
std::map<std::string, fuse_ino_t> g_numbers{{".", FUSE_ROOT_ID}};

void startFault()
{
    if (g_fault == Fault::Change) {
        const int fd = ::openat(g_folder, g_changed.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd >= 0) {
            const char more[] = "changed while the medium was read";
            if (::write(fd, more, sizeof more - 1) < 0)
                std::perror("change");
            ::close(fd);
        }
        return;
    }
    g_broken = g_fault != Fault::None && g_fault != Fault::EioOnce;
}

// Counts one request; true when it is to be answered with `error` (set) because of the fault.
// Under "vanish" only the requests that would show something below the root fail.
bool failing(int &error, bool showsBelowRoot = true)
{
    if (++g_requests == g_at)
        startFault();
    // A single request that fails, as a medium with a bad sector or a share that drops one answer.
    if (g_fault == Fault::EioOnce && g_requests == g_at) {
        error = EIO;
        return true;
    }
    if (!g_broken)
        return false;
    switch (g_fault) {
    case Fault::Eio:
        error = EIO;
        return true;
    case Fault::NotConnected:
        error = ENOTCONN;
        return true;
    case Fault::Vanish:
        error = ENOENT;
        return showsBelowRoot;
    default:
        return false;
    }
}

std::string pathOf(fuse_ino_t ino)
{
    const auto found = g_paths.find(ino);
    return found == g_paths.end() ? std::string() : found->second;
}

fuse_ino_t numberOf(const std::string &path)
{
    const auto found = g_numbers.find(path);
    if (found != g_numbers.end())
        return found->second;
    const fuse_ino_t ino = g_paths.size() + 1;
    g_numbers[path] = ino;
    g_paths[ino] = path;
    return ino;
}

void lookup(fuse_req_t req, fuse_ino_t parent, const char *name)
{
    int error = 0;
    if (failing(error))
        return void(fuse_reply_err(req, error));
    const std::string at = pathOf(parent);
    if (at.empty())
        return void(fuse_reply_err(req, ENOENT));
    const std::string path = at == "." ? std::string(name) : at + "/" + name;
    fuse_entry_param entry {};
    if (::fstatat(g_folder, path.c_str(), &entry.attr, AT_SYMLINK_NOFOLLOW) != 0)
        return void(fuse_reply_err(req, errno));
    entry.ino = numberOf(path);
    entry.attr.st_ino = entry.ino;
    fuse_reply_entry(req, &entry);
}

void forget(fuse_req_t req, fuse_ino_t, uint64_t) { fuse_reply_none(req); }
void forgetMulti(fuse_req_t req, size_t, fuse_forget_data *) { fuse_reply_none(req); }

void getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info *)
{
    int error = 0;
    if (failing(error, ino != FUSE_ROOT_ID))
        return void(fuse_reply_err(req, error));
    const std::string path = pathOf(ino);
    struct stat st {};
    if (path.empty() || ::fstatat(g_folder, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return void(fuse_reply_err(req, path.empty() ? ENOENT : errno));
    st.st_ino = ino;
    // The root's own attributes stay cached: a medium that goes away shows as an empty root or as
    // requests that fail, and the thousand looks at the root's attributes would only multiply the
    // points of failure without reaching another part of a reader.
    fuse_reply_attr(req, &st, ino == FUSE_ROOT_ID ? 3600 : 0);
}

void readlink(fuse_req_t req, fuse_ino_t ino)
{
    int error = 0;
    if (failing(error))
        return void(fuse_reply_err(req, error));
    korvelfs::replyReadlink(req, g_folder, pathOf(ino));
}

void opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi)
{
    int error = 0;
    if (failing(error, ino != FUSE_ROOT_ID))
        return void(fuse_reply_err(req, error));
    fuse_reply_open(req, fi);
}

void readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info *)
{
    int error = 0;
    if (failing(error, ino != FUSE_ROOT_ID))
        return void(fuse_reply_err(req, error));
    // A root that went away lists as empty.
    if (g_broken && g_fault == Fault::Vanish)
        return void(fuse_reply_buf(req, nullptr, 0));
    korvelfs::replyListing(req, g_folder, pathOf(ino), size, offset);
}

void releasedir(fuse_req_t req, fuse_ino_t, fuse_file_info *) { fuse_reply_err(req, 0); }

void open(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi)
{
    const std::string path = pathOf(ino);
    if (!g_openName.empty() && korvelfs::baseName(path) == g_openName
        && ++g_opens == g_openAt)
        g_at = g_requests + 1;
    int error = 0;
    if (failing(error))
        return void(fuse_reply_err(req, error));
    korvelfs::replyOpen(req, g_folder, path, fi);
}

void read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info *fi)
{
    int error = 0;
    if (failing(error))
        return void(fuse_reply_err(req, error == ENOENT ? EIO : error));
    korvelfs::read(req, ino, size, offset, fi);
}

void statfs(fuse_req_t req, fuse_ino_t)
{
    int error = 0;
    if (failing(error, false))
        return void(fuse_reply_err(req, error));
    korvelfs::replyStatfs(req, g_folder);
}

int usage()
{
    std::fprintf(stderr, "usage: korvel-faulting-fs FOLDER MOUNTPOINT COUNTFILE [vanish|eio|eio-once|enotconn|change AT [FILE]]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4 && argc != 6 && argc != 7)
        return usage();
    if (argc >= 6) {
        const std::string kind = argv[4];
        g_fault = kind == "vanish" ? Fault::Vanish
                  : kind == "eio" ? Fault::Eio
                  : kind == "eio-once" ? Fault::EioOnce
                  : kind == "enotconn" ? Fault::NotConnected
                  : kind == "change" ? Fault::Change
                                     : Fault::None;
        if (g_fault == Fault::None || (g_fault == Fault::Change) != (argc == 7))
            return usage();
        const std::string at = argv[5];
        const size_t colon = at.rfind(':');
        if (colon == std::string::npos) {
            g_at = std::atol(at.c_str());
        } else {
            g_openName = at.substr(0, colon);
            g_openAt = std::atol(at.c_str() + colon + 1);
        }
        if (g_at < 1 && g_openAt < 1)
            return usage();
        if (argc == 7)
            g_changed = argv[6];
    }
    g_folder = korvelfs::openFolder(argv[1]);
    if (g_folder < 0)
        return 1;
    fuse_lowlevel_ops ops {};
    ops.lookup = lookup;
    ops.forget = forget;
    ops.forget_multi = forgetMulti;
    ops.getattr = getattr;
    ops.readlink = readlink;
    ops.opendir = opendir;
    ops.readdir = readdir;
    ops.releasedir = releasedir;
    ops.open = open;
    ops.read = read;
    ops.release = korvelfs::release;
    ops.statfs = statfs;
    // The requests are counted from the mount on: the line says it is made.
    const int rc = korvelfs::serve(argv[0], argv[2], ops, [] {
        std::printf("mounted\n");
        std::fflush(stdout);
    });
    if (FILE *count = std::fopen(argv[3], "w")) {
        std::fprintf(count, "%ld\n", g_requests);
        std::fclose(count);
    }
    return rc;
}
