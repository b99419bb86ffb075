// The numbered errors that end the program, and the line numbers of the statements that can fail.
#pragma once

#include <string_view>

namespace hemquiz {

struct ErrorMessage {
    int code;
    std::string_view text;
};

inline constexpr int kUnprintableError = 255;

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
inline constexpr int kDiskNotReady = 71;
inline constexpr int kDiskMediaError = 72;
inline constexpr int kPathFileAccessError = 75;
inline constexpr int kPathNotFound = 76;
}  // namespace err

inline constexpr ErrorMessage kErrorMessages[] = {
    {err::kIllegalFunctionCall, "Illegal function call"},
    {err::kOutOfMemory, "Out of memory"},
    {err::kOutOfStringSpace, "Out of string space"},
    {err::kDeviceTimeout, "Device timeout"},
    {err::kDeviceFault, "Device fault"},
    {err::kOutOfPaper, "Out of paper"},
    {err::kBadFileNameOrNumber, "Bad file name or number"},
    {err::kFileNotFound, "File not found"},
    {err::kBadFileMode, "Bad file mode"},
    {err::kFileAlreadyOpen, "File already open"},
    {err::kDeviceIoError, "Device I/O error"},
    {err::kDiskFull, "Disk full"},
    {err::kInputPastEnd, "Input past end of file"},
    {err::kBadFileName, "Bad file name"},
    {err::kTooManyFiles, "Too many files"},
    {err::kDeviceUnavailable, "Device unavailable"},
    {err::kPermissionDenied, "Permission denied"},
    {err::kDiskNotReady, "Disk not ready"},
    {err::kDiskMediaError, "Disk-media error"},
    {err::kPathFileAccessError, "Path/File access error"},
    {err::kPathNotFound, "Path not found"},
    {kUnprintableError, "Unprintable error"},
};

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
