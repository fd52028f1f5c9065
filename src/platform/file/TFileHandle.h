#pragma once

#include <string>

namespace kovra::platform {

// Owns one open file descriptor and closes it on every way out. Not copyable.
// Threads: one at a time, like the descriptor itself.
class TFileHandle {
public:
    explicit TFileHandle(int fd) noexcept : Ffd(fd) {}
    ~TFileHandle();
    TFileHandle(const TFileHandle&) = delete;
    TFileHandle& operator=(const TFileHandle&) = delete;

    int get() const noexcept { return Ffd; }
    bool valid() const noexcept { return Ffd >= 0; }
    // Hands the descriptor over (to close it with its result checked); this object owns nothing after.
    int release() noexcept
    {
        int fd = Ffd;
        Ffd = -1;
        return fd;
    }

    // Writes every byte, going on after short writes and interruptions. False when the system
    // refuses the rest, with errno telling why (EIO when it wrote nothing and said nothing).
    bool writeAll(const std::string& bytes) noexcept;

private:
    int Ffd;
};

} // namespace kovra::platform
