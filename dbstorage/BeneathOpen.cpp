#include "BeneathOpen.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

bool createsFile(int flags)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// The directories from the root to where the walk stands. Each was opened
// from the one before it by a single component, so ".." is the one before:
// the walk never asks the kernel for a parent, and a directory moved away
// meanwhile cannot take it above the root.
class DirectoryChain {
public:
    explicit DirectoryChain(int root) : m_root(root) { }
    ~DirectoryChain() { toRoot(); }
    DirectoryChain(const DirectoryChain&) = delete;
    DirectoryChain& operator=(const DirectoryChain&) = delete;

    int current() const { return m_opened.empty() ? m_root : m_opened.back(); }
    void push(int descriptor) { m_opened.push_back(descriptor); }
    // False at the root, which stays.
    bool pop()
    {
        if (m_opened.empty())
            return false;
        close(m_opened.back());
        m_opened.pop_back();
        return true;
    }
    void toRoot()
    {
        while (pop()) { }
    }

private:
    int m_root; // the caller's
    std::vector<int> m_opened;
};

using Components = std::deque<std::string>;

// Puts the components of `path` in front of those still to walk. Empty
// components (doubled or trailing slashes) are kept: a trailing one makes
// the component before it a directory.
void prepend(Components& pending, const std::string& path)
{
    Components front;
    for (size_t start = 0;;) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) {
            front.push_back(path.substr(start));
            break;
        }
        front.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    pending.insert(pending.begin(), front.begin(), front.end());
}

// The target of the link `name` in `directory` (an empty name reads the link
// that `directory` itself is).
bool readLink(int directory, const char* name, std::string* target)
{
    char buffer[PATH_MAX];
    ssize_t length = readlinkat(directory, name, buffer, sizeof buffer);
    if (length < 0)
        return false;
    if (static_cast<size_t>(length) == sizeof buffer) {
        errno = ENAMETOOLONG;
        return false;
    }
    target->assign(buffer, static_cast<size_t>(length));
    return true;
}

// What follows `name` in the absolute path `target`, when the target starts
// with that directory name.
bool stripDirectoryName(std::string name, const std::string& target, std::string* rest)
{
    while (!name.empty() && name.back() == '/')
        name.pop_back();
    if (target.compare(0, name.size(), name) != 0 || (target.size() > name.size() && target[name.size()] != '/'))
        return false;
    *rest = target.substr(name.size());
    return true;
}

// The rest of an absolute link target below the root's name (as written, or
// in its canonical form); false for a target anywhere else.
bool belowRoot(const BeneathRoot& root, const std::string& target, std::string* rest)
{
    if (root.name.empty())
        return false;
    if (stripDirectoryName(root.name, target, rest))
        return true;
    char* canonical = realpath(root.name.c_str(), nullptr);
    if (canonical == nullptr)
        return false;
    bool below = stripDirectoryName(canonical, target, rest);
    std::free(canonical);
    return below;
}

bool isLink(int descriptor)
{
    struct stat st;
    return fstat(descriptor, &st) == 0 && S_ISLNK(st.st_mode);
}

// Keeps errno across the close of a descriptor on a failure path.
void closeKeepingErrno(int descriptor)
{
    int error = errno;
    close(descriptor);
    errno = error;
}

// One resolution of a path beneath the root. The kernel is only ever asked
// for one component at a time, from a directory the walk holds, and never
// to follow a link: the walk reads each link and walks its target itself.
class Walk {
public:
    Walk(const BeneathRoot& root, const std::string& path) : m_root(root), m_chain(root.descriptor)
    {
        prepend(m_pending, path);
    }

    int open(int flags, mode_t mode)
    {
        while (!m_pending.empty()) {
            std::string component = std::move(m_pending.front());
            m_pending.pop_front();
            if (component.empty() || component == ".")
                continue;
            if (component == "..") {
                if (!m_chain.pop()) {
                    errno = EXDEV;
                    return -1;
                }
                continue;
            }
            if (!m_pending.empty()) {
                if (!enter(component))
                    return -1;
                continue;
            }
            int descriptor = -1;
            if (!openLast(component, flags, mode, &descriptor))
                return -1;
            if (descriptor >= 0)
                return descriptor;
        }
        // The path ends at a directory: empty, ".", ".." or a trailing slash.
        return openat(m_chain.current(), ".", flags, mode);
    }

private:
    // Steps into a directory on the way, or through a link to one.
    bool enter(const std::string& component)
    {
        int descriptor = openat(m_chain.current(), component.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (descriptor < 0)
            return false;
        struct stat st;
        if (fstat(descriptor, &st) != 0) {
            closeKeepingErrno(descriptor);
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            m_chain.push(descriptor);
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            close(descriptor);
            errno = ENOTDIR;
            return false;
        }
        return followLinkAt(descriptor);
    }

    // Opens the last component; a link there (unless the flags say
    // O_NOFOLLOW) puts its target in front, leaving *descriptor at -1.
    bool openLast(const std::string& component, int flags, mode_t mode, int* descriptor)
    {
        bool followLast = (flags & O_NOFOLLOW) == 0;
        int opened = openat(m_chain.current(), component.c_str(), flags | O_NOFOLLOW, mode);
        if (opened >= 0) {
            // O_PATH with O_NOFOLLOW opens a link itself.
            if (!followLast || (flags & O_PATH) == 0 || !isLink(opened)) {
                *descriptor = opened;
                return true;
            }
            return followLinkAt(opened);
        }
        if (!followLast || (errno != ELOOP && errno != ENOTDIR))
            return false;
        int failure = errno;
        std::string target;
        if (readLink(m_chain.current(), component.c_str(), &target))
            return follow(target);
        if (errno != EINVAL)
            return false;
        if (failure != ELOOP) {
            errno = failure;
            return false;
        }
        // It was a link and is not one now: look again.
        if (!countLink())
            return false;
        m_pending.push_front(component);
        return true;
    }

    // Follows the link a descriptor holds, and closes it.
    bool followLinkAt(int descriptor)
    {
        std::string target;
        bool read = readLink(descriptor, "", &target);
        closeKeepingErrno(descriptor);
        return read && follow(target);
    }

    // A link's target goes in front of what is left, walked from the link's
    // directory or, for an absolute target below the root's name, from the
    // root.
    bool follow(const std::string& target)
    {
        if (!countLink())
            return false;
        if (target.empty()) {
            errno = ENOENT;
            return false;
        }
        if (target[0] != '/') {
            prepend(m_pending, target);
            return true;
        }
        std::string rest;
        if (!belowRoot(m_root, target, &rest)) {
            errno = EXDEV;
            return false;
        }
        m_chain.toRoot();
        prepend(m_pending, rest);
        return true;
    }

    bool countLink()
    {
        if (++m_links <= kMaxLinks)
            return true;
        errno = ELOOP;
        return false;
    }

    const BeneathRoot& m_root;
    DirectoryChain m_chain;
    Components m_pending;
    int m_links = 0;
};

} // namespace

int openBeneathByWalk(const BeneathRoot& root, const std::string& path, int flags, mode_t mode)
{
    if (!path.empty() && path[0] == '/') {
        errno = EXDEV;
        return -1;
    }
    return Walk(root, path).open(flags, mode);
}

int openBeneath(const BeneathRoot& root, const std::string& path, int flags, mode_t mode)
{
    open_how how{};
    how.flags = static_cast<unsigned int>(flags);
    how.mode = createsFile(flags) ? (mode & 07777) : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long descriptor = syscall(SYS_openat2, root.descriptor, path.empty() ? "." : path.c_str(), &how, sizeof how);
    if (descriptor >= 0)
        return static_cast<int>(descriptor);
    // EXDEV: the path leaves the root, or meets an absolute link that may
    // lead back beneath it; EAGAIN: a rename while ".." was resolved; ENOSYS
    // or EPERM: no openat2 here (a system-call filter may refuse one it does
    // not know). The walk decides each of them.
    if (errno == EXDEV || errno == EAGAIN || errno == ENOSYS || errno == EPERM)
        return openBeneathByWalk(root, path, flags, mode);
    return -1;
}

int unlinkBeneath(const BeneathRoot& root, const std::string& path)
{
    size_t slash = path.find_last_of('/');
    std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    if (leaf.empty() || leaf == "." || leaf == "..") {
        errno = EISDIR;
        return -1;
    }
    // With its trailing slash every component of the directory is one, and
    // a link among them is followed (beneath the root).
    std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    int parent = openBeneath(root, directory, O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (parent < 0)
        return -1;
    int rc = unlinkat(parent, leaf.c_str(), 0);
    closeKeepingErrno(parent);
    return rc;
}
