/*
 * Creates a plain file as the graphics device node and recognises descriptors opened on it.
 */
#include "platform/GraphicsDevice.h"

#include "platform/PlatformRoot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool createGraphicsDevice()
{
    if (!ensurePlatformParent(kGraphicsDevicePath))
        return false;
    int fd = open(platformPath(kGraphicsDevicePath).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

bool isGraphicsDeviceDescriptor(int fd)
{
    struct stat node;
    struct stat opened;
    if (fstat(fd, &opened) != 0 || stat(platformPath(kGraphicsDevicePath).c_str(), &node) != 0)
        return false;
    // Device and inode together identify the file, whatever path the descriptor was opened
    // through.
    return opened.st_dev == node.st_dev && opened.st_ino == node.st_ino;
}
