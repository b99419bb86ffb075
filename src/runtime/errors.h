// The numbered errors that end the program, and the line numbers of the statements that can fail.
#pragma once

#include <string_view>

namespace hemquiz {

struct ErrorMessage {
    int code;
    std::string_view text;
};

inline constexpr int kUnprintableError = 255;

inline constexpr ErrorMessage kErrorMessages[] = {
    {5, "Illegal function call"},
    {7, "Out of memory"},
    {14, "Out of string space"},
    {24, "Device timeout"},
    {25, "Device fault"},
    {27, "Out of paper"},
    {52, "Bad file name or number"},
    {53, "File not found"},
    {54, "Bad file mode"},
    {55, "File already open"},
    {57, "Device I/O error"},
    {61, "Disk full"},
    {62, "Input past end of file"},
    {64, "Bad file name"},
    {67, "Too many files"},
    {68, "Device unavailable"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {72, "Disk-media error"},
    {75, "Path/File access error"},
    {76, "Path not found"},
    {kUnprintableError, "Unprintable error"},
};

// Error codes by name, for the places that raise them.
namespace err {
inline constexpr int kIllegalFunctionCall = 5;
inline constexpr int kOutOfMemory = 7;
inline constexpr int kOutOfStringSpace = 14;
inline constexpr int kDeviceTimeout = 24;
inline constexpr int kDeviceFault = 25;
inline constexpr int kOutOfPaper = 27;
inline constexpr int kBadFileNameOrNumber = 52;
inline constexpr int kFileNotFound = 53;
inline constexpr int kBadFileMode = 54;
inline constexpr int kFileAlreadyOpen = 55;
inline constexpr int kDeviceIoError = 57;
inline constexpr int kDiskFull = 61;
inline constexpr int kInputPastEnd = 62;
inline constexpr int kBadFileName = 64;
inline constexpr int kTooManyFiles = 67;
inline constexpr int kDeviceUnavailable = 68;
inline constexpr int kPermissionDenied = 70;
inline constexpr int kPathFileAccessError = 75;
inline constexpr int kPathNotFound = 76;
}  // namespace err

// The message of a code; a code without a text of its own gets the text of 255.
std::string_view error_message(int code);

// Line numbers of the questionnaire's statements that can fail for reasons outside the program.
namespace line {
inline constexpr int kOpenQuestionFile = 15;
inline constexpr int kReadQuestionItem = 30;
inline constexpr int kCloseQuestionFile = 40;
inline constexpr int kFirstNamePrompt = 230;
inline constexpr int kLastNamePrompt = 240;
inline constexpr int kAnswerPrompt = 325;
inline constexpr int kOpenResultsFile = 1510;
inline constexpr int kWriteResultsLine = 1520;
inline constexpr int kCloseResultsFile = 1530;
}  // namespace line

}  // namespace hemquiz
