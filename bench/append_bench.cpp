// Appending one run's block to results.txt: an empty file against one of 1 GiB. Prints the
// median time of each, in microseconds, as "empty_us big_us".
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "files/file_service.h"

namespace {

double median_append_us(const std::string& setup_size_bytes_name, off_t size, int rounds) {
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        // A fresh file each round, sparse so that 1 GiB costs no disk space.
        int fd = ::open(setup_size_bytes_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::ftruncate(fd, size) != 0) return -1;
        ::close(fd);
        const auto start = std::chrono::steady_clock::now();
        hemquiz::open_file(setup_size_bytes_name, 1, hemquiz::kAppendMode);
        hemquiz::keep_whole_until_closed(1);
        for (int line = 0; line < 11; ++line) {
            hemquiz::write_line(
                1, "You show balance in dealing with both simple and complex problems");
        }
        hemquiz::close_file(1);
        const auto end = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main() {
    namespace fs = std::filesystem;
    const fs::path folder =
        fs::temp_directory_path() / ("hemquiz-append-" + std::to_string(getpid()));
    fs::create_directories(folder);
    fs::current_path(folder);
    const double empty = median_append_us("results.txt", 0, 101);
    const double big = median_append_us("results.txt", off_t{1} << 30, 101);
    std::printf("%.1f %.1f\n", empty, big);
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(folder);
    return empty < 0 || big < 0 ? 1 : 0;
}
