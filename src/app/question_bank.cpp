// The question bank, read item by item from qfile.txt (the current folder's, or else the copy
// installed with the program), and the answer key, taken from the program's own key text.
#include <string>
#include <string_view>

#include "app/stages.h"
#include "app/tables.h"
#include "console/console.h"
#include "files/file_names.h"
#include "files/file_service.h"
#include "runtime/build_info.h"
#include "runtime/errors.h"
#include "runtime/install_location.h"
#include "runtime/termination.h"

namespace hemquiz {
namespace {

constexpr std::string_view kQuestionFileName = "qfile.txt";
constexpr int kQuestionFile = 1;

// The current folder first, then the copy installed with the program, wherever the install was
// put. When neither is there the name stays as it is, and the open reports the file as not found.
std::string question_file_name() {
    std::string here(kQuestionFileName);
    if (files::file_present(here)) return here;
    const std::string folder = installed_folder(kDataFolderFromProgram);
    if (folder.empty()) return here;
    const std::string installed = folder + '/' + here;
    return files::file_present(installed) ? installed : here;
}

}  // namespace

void load_question_bank() {
    QuestionBank& bank = tables().question_bank;
    break_check();
    set_line(line::kOpenQuestionFile);
    open_file(question_file_name(), kQuestionFile, kInputMode);
    // Item k is choice (k - 1) mod 3 + 1 of question ceil(k / 3): three items per question.
    for (int question = 1; question <= kQuestionCount; ++question) {
        for (int choice = 1; choice <= kChoicesPerQuestion; ++choice) {
            break_check();
            set_line(line::kReadQuestionItem);
            bank.choices[question - 1][choice - 1] = read_item(kQuestionFile);
        }
    }
    break_check();
    set_line(line::kCloseQuestionFile);
    close_file(kQuestionFile);
}

void build_answer_key() {
    AnswerKey& key = tables().answer_key;
    for (int position = 1; position <= kKeyLength; ++position) {
        break_check();
        key.entries[position - 1] = std::string(1, answer_key_text[position - 1]);
    }
}

}  // namespace hemquiz
