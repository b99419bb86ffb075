#include "app/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "runtime/build_info.h"

namespace hemquiz {
namespace {

constexpr std::string_view kHelpOption = "--help";
constexpr std::string_view kVersionOption = "--version";
constexpr std::string_view kEndOfOptions = "--";

std::string help_text() {
    std::string text =
        "Usage: hemquiz [OPTION]...\n"
        "Ask 36 questions with three choices each in the terminal, and estimate from the\n"
        "answers whether you lean towards left-brain or right-brain ways of thinking.\n"
        "\n"
        "The choices are read from qfile.txt in the current folder or, when there is none,\n"
        "from the copy installed with the program:\n"
        "  ";
    text += kInstalledDataDir;
    text +=
        "/qfile.txt\n"
        "Your name and results are appended to results.txt in the current folder.\n"
        "When standard input or output is not a terminal, keys are read as bytes from\n"
        "standard input and the screen is written to standard output as a byte stream.\n"
        "\n"
        "      --help     display this help and exit\n"
        "      --version  output version information and exit\n"
        "\n"
        "Other arguments are ignored. The keys are described in the manual page: man hemquiz\n";
    return text;
}

std::string version_text() {
    std::string text = "hemquiz ";
    text += kVersion;
    text +=
        "\n"
        "Copyright (c) 2026 the hemquiz authors\n"
        "License MIT: <https://opensource.org/licenses/MIT>\n"
        "This is free software: you are free to change and redistribute it.\n"
        "There is NO WARRANTY, to the extent permitted by law.\n";
    return text;
}

}  // namespace

std::optional<std::string> command_line_answer(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i] != nullptr ? argv[i] : "";
        if (argument == kEndOfOptions) break;
        if (argument == kHelpOption) return help_text();
        if (argument == kVersionOption) return version_text();
    }
    return std::nullopt;
}

int give_answer(const std::string& answer) {
    // Before the console starts, nothing else writes to standard output: the standard library's
    // stream is enough, and its error state tells a full disk or a closed pipe.
    errno = 0;
    bool written = std::fwrite(answer.data(), 1, answer.size(), stdout) == answer.size();
    written = std::fflush(stdout) == 0 && !std::ferror(stdout) && written;
    if (written) return 0;
    const int error = errno;
    std::fprintf(stderr, "hemquiz: write error%s%s\n", error != 0 ? ": " : "",
                 error != 0 ? std::strerror(error) : "");
    return 1;
}

}  // namespace hemquiz
