// korvel-renumbering-fs: a read-only FUSE file system over a folder that gives a file a new inode
// number each time the kernel looks it up, as FUSE file systems without stable numbers do once the
// kernel has forgotten an entry; an entry can be made to fail its lookup with EIO or EPERM, and a
// link the reading of what it says with EPERM (as sshfs answers for what the server refuses).
// Built with the tests; it runs in the foreground until it is unmounted.
//
//   korvel-renumbering-fs FOLDER MOUNTPOINT [--eio NAME | --eperm NAME | --eperm-readlink NAME]...
#include "korvel-fs-support.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

namespace {

int g_folder = -1;                 // the folder shown
std::set<std::string> g_eioNames;  // entries whose lookup fails with EIO
std::set<std::string> g_epermNames; // entries whose lookup fails with EPERM
std::set<std::string> g_epermLinks; // links whose reading fails with EPERM
std::mutex g_lock;
std::unordered_map<fuse_ino_t, std::pair<std::string, uint64_t>> g_nodes; // path, lookups
fuse_ino_t g_next = 2;

std::string pathOf(fuse_ino_t ino)
{
    if (ino == FUSE_ROOT_ID)
        return ".";
    std::lock_guard<std::mutex> guard(g_lock);
    const auto found = g_nodes.find(ino);
    return found == g_nodes.end() ? std::string() : found->second.first;
}

void lookup(fuse_req_t req, fuse_ino_t parent, const char *name)
{
    const std::string at = pathOf(parent);
    if (at.empty())
        return void(fuse_reply_err(req, ENOENT));
    if (g_eioNames.count(name))
        return void(fuse_reply_err(req, EIO));
    if (g_epermNames.count(name))
        return void(fuse_reply_err(req, EPERM));
    const std::string path = at == "." ? std::string(name) : at + "/" + name;
    fuse_entry_param entry {};
    if (::fstatat(g_folder, path.c_str(), &entry.attr, AT_SYMLINK_NOFOLLOW) != 0)
        return void(fuse_reply_err(req, errno));
    {
        // Every lookup is a new node with a new number: the kernel keeps nothing between them.
        std::lock_guard<std::mutex> guard(g_lock);
        entry.ino = g_next++;
        g_nodes[entry.ino] = {path, 1};
    }
    entry.attr.st_ino = entry.ino;
    entry.attr_timeout = 0;
    entry.entry_timeout = 0;
    fuse_reply_entry(req, &entry);
}

void forgetOne(fuse_ino_t ino, uint64_t count)
{
    std::lock_guard<std::mutex> guard(g_lock);
    const auto found = g_nodes.find(ino);
    if (found != g_nodes.end() && (found->second.second -= std::min(count, found->second.second)) == 0)
        g_nodes.erase(found);
}

void forget(fuse_req_t req, fuse_ino_t ino, uint64_t count)
{
    forgetOne(ino, count);
    fuse_reply_none(req);
}

void forgetMulti(fuse_req_t req, size_t count, fuse_forget_data *forgets)
{
    for (size_t i = 0; i < count; ++i)
        forgetOne(forgets[i].ino, forgets[i].nlookup);
    fuse_reply_none(req);
}

void getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info *)
{
    const std::string path = pathOf(ino);
    struct stat st {};
    if (path.empty() || ::fstatat(g_folder, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return void(fuse_reply_err(req, path.empty() ? ENOENT : errno));
    st.st_ino = ino;
    fuse_reply_attr(req, &st, 0);
}

void readlink(fuse_req_t req, fuse_ino_t ino)
{
    const std::string path = pathOf(ino);
    if (g_epermLinks.count(korvelfs::baseName(path)))
        return void(fuse_reply_err(req, EPERM));
    korvelfs::replyReadlink(req, g_folder, path);
}

void readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info *)
{
    korvelfs::replyListing(req, g_folder, pathOf(ino), size, offset);
}

void open(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi) { korvelfs::replyOpen(req, g_folder, pathOf(ino), fi); }
void statfs(fuse_req_t req, fuse_ino_t) { korvelfs::replyStatfs(req, g_folder); }

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: korvel-renumbering-fs FOLDER MOUNTPOINT [--eio NAME | --eperm NAME | --eperm-readlink NAME]...\n");
        return 2;
    }
    for (int i = 3; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--eio") == 0)
            g_eioNames.insert(argv[i + 1]);
        else if (std::strcmp(argv[i], "--eperm") == 0)
            g_epermNames.insert(argv[i + 1]);
        else if (std::strcmp(argv[i], "--eperm-readlink") == 0)
            g_epermLinks.insert(argv[i + 1]);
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
    ops.readdir = readdir;
    ops.open = open;
    ops.read = korvelfs::read;
    ops.release = korvelfs::release;
    ops.statfs = statfs;
    return korvelfs::serve(argv[0], argv[2], ops);
}
