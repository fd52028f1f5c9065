/*
 * Closes the owned descriptor on destruction and writes whole buffers through it, calling write
 * again until nothing is left or the system refuses.
 */
#include "TFileHandle.h"

#include <cerrno>
#include <unistd.h>

namespace kovra::platform {

TFileHandle::~TFileHandle()
{
    if (Ffd >= 0)
        ::close(Ffd);
}

bool TFileHandle::writeAll(const std::string& bytes) noexcept
{
    size_t done = 0;
    while (done < bytes.size()) {
        // After a short write the next call starts at done: 4 of 10 bytes taken leaves 6 from
        // offset 4.
        ssize_t n = ::write(Ffd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace kovra::platform
