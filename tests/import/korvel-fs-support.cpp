#include "korvel-fs-support.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace korvelfs {

std::string baseName(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void replyReadlink(fuse_req_t req, int folder, const std::string &path)
{
    char target[4096];
    const ssize_t n = ::readlinkat(folder, path.c_str(), target, sizeof target - 1);
    if (n < 0)
        return void(fuse_reply_err(req, errno));
    target[n] = 0;
    fuse_reply_readlink(req, target);
}

void replyListing(fuse_req_t req, int folder, const std::string &path, size_t size, off_t offset)
{
    const int fd = ::openat(folder, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        return void(fuse_reply_err(req, error));
    }
    std::vector<char> buffer(size);
    size_t used = 0;
    off_t index = 0;
    while (const dirent *e = ::readdir(dir)) {
        if (++index <= offset)
            continue;
        struct stat st {};
        st.st_ino = static_cast<ino_t>(index);
        st.st_mode = static_cast<mode_t>(DTTOIF(e->d_type));
        const size_t need = fuse_add_direntry(req, buffer.data() + used, size - used, e->d_name, &st, index);
        if (need > size - used)
            break;
        used += need;
    }
    ::closedir(dir);
    fuse_reply_buf(req, buffer.data(), used);
}

void replyOpen(fuse_req_t req, int folder, const std::string &path, fuse_file_info *fi)
{
    const int fd = ::openat(folder, path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return void(fuse_reply_err(req, errno));
    fi->fh = static_cast<uint64_t>(fd);
    fuse_reply_open(req, fi);
}

void replyStatfs(fuse_req_t req, int folder)
{
    struct statvfs st {};
    if (::fstatvfs(folder, &st) != 0)
        return void(fuse_reply_err(req, errno));
    fuse_reply_statfs(req, &st);
}

void read(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info *fi)
{
    std::vector<char> buffer(size);
    const ssize_t n = ::pread(static_cast<int>(fi->fh), buffer.data(), size, offset);
    if (n < 0)
        return void(fuse_reply_err(req, errno));
    fuse_reply_buf(req, buffer.data(), static_cast<size_t>(n));
}

void release(fuse_req_t req, fuse_ino_t, fuse_file_info *fi)
{
    ::close(static_cast<int>(fi->fh));
    fuse_reply_err(req, 0);
}

int openFolder(const char *path)
{
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        std::perror(path);
    return fd;
}

int serve(char *program, const char *mountpoint, const fuse_lowlevel_ops &ops, void (*mounted)())
{
    char *fuseArgv[] = {program, const_cast<char *>("-o"), const_cast<char *>("ro,default_permissions,allow_other"), nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, fuseArgv);
    fuse_session *session = fuse_session_new(&args, &ops, sizeof ops, nullptr);
    fuse_opt_free_args(&args);
    if (!session)
        return 1;
    int rc = 1;
    if (fuse_set_signal_handlers(session) == 0) {
        if (fuse_session_mount(session, mountpoint) == 0) {
            if (mounted)
                mounted();
            rc = fuse_session_loop(session) == 0 ? 0 : 1;
            fuse_session_unmount(session);
        }
        fuse_remove_signal_handlers(session);
    }
    fuse_session_destroy(session);
    return rc;
}

} // namespace korvelfs
