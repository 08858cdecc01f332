// Test support: a block device that a test may open for real. It is one of the kernel's loop
// devices bound to a sparse file below the node root, with its device node made at a node path
// ("/dev/sdx"), so that no test ever makes a node of a host disk. Making one needs root and the
// kernel's loop devices; suites that use it end in "SerialTest" (the loop devices are the
// host's, so their cases run one at a time). The device is unbound, and its node and file
// removed, when the object goes.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

#include "node_root.h"

namespace quelha_test {

class LoopBlockDevice {
  public:
    // A device of bytes (a multiple of the sector size) with that logical sector size at the
    // node path; reason() tells why not when it cannot be made.
    LoopBlockDevice(const NodeRoot& root, const std::string& nodePath, unsigned long long bytes,
                    unsigned sectorSize = 512)
        : root_(root), nodePath_(nodePath) {
        reason_ = Make(bytes, sectorSize);
        if (!reason_.empty()) {
            Release();
        }
    }
    ~LoopBlockDevice() { Release(); }
    LoopBlockDevice(const LoopBlockDevice&) = delete;
    LoopBlockDevice& operator=(const LoopBlockDevice&) = delete;

    // Empty when the device is there; otherwise why it is not.
    const std::string& reason() const { return reason_; }
    // The backing file's node path.
    std::string file() const { return "/.platform/loop/" + Name() + ".img"; }

  private:
    std::string Name() const {
        std::string name = nodePath_;
        for (char& c : name) {
            if (c == '/') {
                c = '_';
            }
        }
        return name;
    }

    std::string Make(unsigned long long bytes, unsigned sectorSize) {
        if (geteuid() != 0) {
            return "a loop device needs root";
        }
        if (access("/dev/loop-control", F_OK) != 0) {
            return "the kernel has no loop devices";
        }
        root_.MakeDir("/.platform/loop");
        root_.MakeDir(nodePath_.substr(0, nodePath_.rfind('/')));
        root_.WriteFile(file(), "");
        if (truncate(root_.Path(file()).c_str(), static_cast<off_t>(bytes)) != 0) {
            return std::string("truncate: ") + strerror(errno);
        }
        const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (control < 0) {
            return std::string("loop-control: ") + strerror(errno);
        }
        // Another process may take the free device first: ask again a few times.
        for (int attempt = 0; attempt < 8 && loop_ < 0; ++attempt) {
            const int number = ioctl(control, LOOP_CTL_GET_FREE);
            if (number < 0) {
                break;
            }
            const std::string mapped = root_.Path(nodePath_);
            unlink(mapped.c_str());
            if (mknod(mapped.c_str(), S_IFBLK | 0600, makedev(7, number)) != 0) {
                close(control);
                return std::string("mknod: ") + strerror(errno);
            }
            const int loop = open(mapped.c_str(), O_RDWR | O_CLOEXEC);
            const int backing = open(root_.Path(file()).c_str(), O_RDWR | O_CLOEXEC);
            const bool bound = loop >= 0 && backing >= 0 && ioctl(loop, LOOP_SET_FD, backing) == 0;
            if (backing >= 0) {
                close(backing);
            }
            if (bound) {
                loop_ = loop;
            } else if (loop >= 0) {
                close(loop);
            }
        }
        close(control);
        if (loop_ < 0) {
            return "no loop device could be bound (a node root on a nodev mount refuses them)";
        }
        if (sectorSize != 512 && ioctl(loop_, LOOP_SET_BLOCK_SIZE, sectorSize) != 0) {
            return std::string("LOOP_SET_BLOCK_SIZE: ") + strerror(errno);
        }
        return "";
    }

    void Release() {
        if (loop_ >= 0) {
            ioctl(loop_, LOOP_CLR_FD, 0);
            close(loop_);
            loop_ = -1;
        }
        unlink(root_.Path(nodePath_).c_str());
        unlink(root_.Path(file()).c_str());
    }

    const NodeRoot& root_;
    std::string nodePath_;
    std::string reason_;
    int loop_ = -1;
};

}  // namespace quelha_test
