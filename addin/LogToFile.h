// The library's one diagnostic output: stamped lines appended to one fixed file.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <string>
#include <type_traits>

#include "../hostapi/types.h"
#include "U16String.h"

class LogToFile {
public:
    static constexpr off_t kSizeLimit = 10485760;  // 0xA00000

    static std::string getPath() { return std::string("/tmp/") + "1C_qv.log"; }

    static std::string getCurrentDateTime(std::string what) {
        time_t now = time(nullptr);
        struct tm local;
        char buf[80];
        buf[0] = '\0';
        if (!localtime_r(&now, &local)) return std::string();
        const char* format = what == "date" ? "%Y-%m-%d" : "%Y-%m-%d %X";
        if (strftime(buf, sizeof buf, format, &local) == 0) buf[0] = '\0';
        return std::string(buf);
    }

    // Appends one line: stamp, TAB, the arguments back to back, line feed.
    // Never raises; a line that cannot be written is lost.
    template <typename... Args>
    static void log(Args... args) noexcept {
        try {
            std::string line = getCurrentDateTime("now");
            line += '\t';
            (put(line, args), ...);
            line += '\n';
            write(getPath(), line);
        } catch (...) {
            // Out of memory while building the line: the line is lost.
        }
    }

private:
    // /tmp is shared by every local user: never follow a planted link and only
    // ever touch a regular file.
    // Gives the descriptor and the file's size, or -1.
    static int openRegular(const std::string& path, int extraFlags, off_t& size) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | extraFlags,
                        0666);
        if (fd < 0) return -1;
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return -1;
        }
        size = st.st_size;
        return fd;
    }

    // A thread cancelled while it logs acts on it at its next cancellation point
    // outside the logger: the logger raises nothing, so it cannot pass the unwinding on.
    static void write(const std::string& path, const std::string& line) {
        int cancelState;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
        append(path, line);
        pthread_setcancelstate(cancelState, nullptr);
    }

    static void append(const std::string& path, const std::string& line) {
        off_t size = 0;
        int fd = openRegular(path, O_APPEND, size);
        if (fd < 0) return;
        if (size > kSizeLimit) {
            ::close(fd);
            int trunc = openRegular(path, 0, size);
            if (trunc >= 0) {
                if (ftruncate(trunc, 0) != 0) {
                    // left above the limit; the next line tries again
                }
                ::close(trunc);
            }
            fd = openRegular(path, O_APPEND, size);
            if (fd < 0) return;
        }
        const char* p = line.data();
        size_t left = line.size();
        while (left > 0) {
            ssize_t n = ::write(fd, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            p += n;
            left -= static_cast<size_t>(n);
        }
        ::close(fd);
    }

    static void put(std::string& line, const char* s) {
        if (s) line += s;
    }
    static void put(std::string& line, char* s) { put(line, static_cast<const char*>(s)); }
    static void put(std::string& line, const std::string& s) { line += s; }
    static void put(std::string& line, const U16String& s) {
        std::optional<std::string> utf8 = s.toString();
        line += utf8 ? *utf8 : std::string("<invalid UTF-16>");
    }
    static void put(std::string& line, std::nullptr_t) { line += '0'; }
    static void put(std::string& line, AppCapabilities c) { putNumber(line, static_cast<int32_t>(c)); }

    template <typename T>
    static std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>> put(
        std::string& line, T v) {
        putNumber(line, v);
    }

    template <typename T>
    static std::enable_if_t<!std::is_same_v<std::remove_cv_t<T>, char>> put(std::string& line, T* p) {
        uintptr_t v = reinterpret_cast<uintptr_t>(p);
        if (v == 0) {
            line += '0';
            return;
        }
        char buf[2 + 2 * sizeof(uintptr_t)];
        auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
        line += "0x";
        line.append(buf, r.ptr);
    }

    template <typename T>
    static void putNumber(std::string& line, T v) {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        line.append(buf, r.ptr);
    }
};
