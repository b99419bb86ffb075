#include "app/command_line.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "runtime/build_info.h"
#include "runtime/install_location.h"

namespace hemquiz {
namespace {

constexpr std::string_view kHelpOption = "--help";
constexpr std::string_view kShortHelpOption = "-h";
constexpr std::string_view kVersionOption = "--version";
constexpr std::string_view kEndOfOptions = "--";
constexpr std::string_view kRecordOption = "--record";

constexpr std::string_view kManualPage = "hemquiz.1";

// The manual folders that man searches without being told (an install in /usr or /usr/local).
constexpr std::string_view kSearchedManualFolders[] = {"/usr/share/man/man1",
                                                       "/usr/local/share/man/man1"};

bool is_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A path as one word of a shell command: as it stands when it holds no character the shell
// treats specially, otherwise in single quotes.
std::string shell_word(const std::string& path) {
    constexpr std::string_view kPlain =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+,:@%=";
    if (path.find_first_not_of(kPlain) == std::string::npos) return path;
    std::string word = "'";
    for (char c : path) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

// The installed page ("hemquiz.1", compressed or not), or the copy beside a program run from
// its build folder; empty when there is neither.
std::string manual_page_path() {
    const std::string installed =
        installed_folder(kManualFolderFromProgram) + '/' + std::string(kManualPage);
    for (const std::string& page : {installed, installed + ".gz"}) {
        if (is_file(page)) return page;
    }
    const std::string beside = program_folder() + '/' + std::string(kManualPage);
    return is_file(beside) ? beside : std::string{};
}

// The command that shows the manual page: "man hemquiz" where man finds the page by itself,
// otherwise man given the page's path (an install in /opt or in a home folder, a build folder).
std::string manual_command() {
    for (std::string_view folder : kSearchedManualFolders) {
        if (installed_folder(kManualFolderFromProgram) == folder) return "man hemquiz";
    }
    const std::string page = manual_page_path();
    return page.empty() ? std::string("man hemquiz") : "man " + shell_word(page);
}

// Where the installed question file is looked for.
std::string installed_question_file() {
    const std::string folder = installed_folder(kDataFolderFromProgram);
    return folder.empty() ? std::string("(none: the program cannot tell its own folder)")
                          : folder + "/qfile.txt";
}

std::string help_text() {
    std::string text =
        "Usage: hemquiz [OPTION]...\n"
        "Ask 36 questions with three choices each in the terminal, and estimate from the\n"
        "answers whether you lean towards left-brain or right-brain ways of thinking.\n"
        "\n"
        "The choices are read from qfile.txt in the current folder or, when there is\n"
        "none, from the copy installed with the program:\n"
        "  ";
    text += installed_question_file();
    text +=
        "\n"
        "Your name and results are appended to results.txt in the current folder.\n"
        "When standard input or output is not a terminal, keys are read as bytes from\n"
        "standard input and the screen is written to standard output as a byte stream.\n"
        "\n"
        "      --record FILE  also append one line per run to FILE: its start and end,\n"
        "                     how it ended, the name, each answer with the seconds it\n"
        "                     took, the results (JSON; hemquiz-results reads it)\n"
        "  -h, --help         display this help and exit\n"
        "      --version      output version information and exit\n"
        "\n"
        "Other arguments are ignored. The keys are described in the manual page:\n"
        "  ";
    text += manual_command();
    text += '\n';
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
        if (argument == kHelpOption || argument == kShortHelpOption) return help_text();
        if (argument == kVersionOption) return version_text();
    }
    return std::nullopt;
}

std::optional<std::string> record_file(int argc, const char* const* argv) {
    std::optional<std::string> file;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i] != nullptr ? argv[i] : "";
        if (argument == kEndOfOptions) break;
        if (argument == kRecordOption) {
            // The next argument is the file, whatever it looks like; none: an empty name.
            file = i + 1 < argc && argv[i + 1] != nullptr ? argv[++i] : "";
        } else if (argument.starts_with(std::string(kRecordOption) + "=")) {
            file = std::string(argument.substr(kRecordOption.size() + 1));
        }
    }
    return file;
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
