"""What hemquiz shows, for every end-to-end test: its texts, the rows of its screens at 80x25,
and its scoring (the answer key and the question groups with their verdicts).

Texts are str as a terminal shows them; the stream form's tests encode them (they are ASCII).
A screen is {row: text}, rows counted from 1, each text with its leading blanks.
"""

ROWS = 25
INDENT = "    "  # where the instructions, the names and their prompts start: column 5


def at(column, text):
    """text starting at column (from 1) of an otherwise blank row."""
    return " " * (column - 1) + text


PRESS_ANY_KEY = "press any key to continue"
PRESS_ANY_KEY_ROW = at(27, PRESS_ANY_KEY)  # on row 23

TITLE_TEXT = "HEMIVANT"
TITLE = {5: at(23, TITLE_TEXT), 6: at(33, "BY TARNOVELL"), 23: PRESS_ANY_KEY_ROW}

INSTRUCTIONS = {
    5: INDENT + "This program is going to present you with 36 questions",
    6: INDENT + "to which you will answer by pressing the keys A, B, or C.",
    8: INDENT + "Try to answer the questions honestly and remember that",
    9: INDENT + "your first impression is probably your best answer.",
    11: INDENT + "Take your time and think about yourself in relation to the",
    12: INDENT + "description given.  Above all, just relax and enjoy!",
    14: INDENT + "When you are ready to begin just press a key to start.",
    23: PRESS_ANY_KEY_ROW,
}

NAME_INSTRUCTIONS = {
    1: INDENT + "To start, we have to know who you are.  So if you will",
    2: INDENT + "please type in your first name and then your last name",
    3: INDENT + "and press the enter key after each name.  If you make",
    4: INDENT + "a typing mistake, don't worry, the computer will give",
    5: INDENT + "as many trys as you need to get it right.  Here we go.",
    23: PRESS_ANY_KEY_ROW,
}

# The name entry, each text as written after the indent (rows 13 to 20 on the screen).
FIRST_PROMPT = "Type your 1st name? "
LAST_PROMPT = "Type your last name? "
NAME_IS = "Your name is: "
IF_WRONG = "If this is wrong press the N key to enter your name again."
IF_RIGHT = "If your name is entered correctly then press the Y key."
REDO = "Redo from start"

# The questions.
CHOICE_PROMPT = "What is your choice? "
REFUSAL = "you must type an A, B, OR C."


def whole_run_keys(first=b"Ann", last=b"Lee", answers="A" * 36):
    """The keys of a whole run: three pauses, the names, Y, the answers."""
    return (b"xxx" + first + b"\r" + last + b"\r" + b"Y"
            + b"".join(a.encode("ascii") + b"\r" for a in answers))


# The results and the endings.
THANKS = "Thanks for taking the test!  Your results are as follows:"
PERCENTAGES_HEADING = "BASIC PERCENTAGES:"
BREAK = "*Break*"
HIT_ANY_KEY = "Hit any key to return to system"


def text_rows(screen, first, last):
    """The rows first to last of a screen as lines, an empty one for each blank row."""
    return [screen.get(row, "") for row in range(first, last + 1)]


# ---------------------------------------------------------------------------
# Scoring: for question q, the letters (L, R or I) of its answers A, B and C.

ANSWER_KEY = (
    "LRILRIRILLRILRIRLIILRRLIRLIRILLRIRILRLIRLIRILRILLIRLRI"
    "RLILRILRILRILRILRILRILRILRILRILRIRLIRLILRILRIRLILRILRI"
)
INCONCLUSIVE = "Some of your data was inconclusive - no trend found"
# The six question groups, each with its L, R and I verdicts.
GROUPS = (
    ((2, 6, 8, 25, 26),
     "You show preference for processing visual info as labels or symbols",
     "You show preference for processing visual info as mental images",
     "You show balance for processing visual info as both symbols & images"),
    ((4, 5, 18, 20, 21, 33),
     "You show preference for simple linear problems",
     "You show preference for complex multi-dimensional problems",
     "You show balance in dealing with both simple and complex problems"),
    ((9, 23, 24, 32, 34),
     "You prefer convergent problem solving to find a unique solution",
     "You prefer divergent problem solving to explore many solutions",
     "You show balance using convergent and divergent problem solving"),
    ((16, 17, 27, 35),
     "You prefer precise oral and written communication",
     "You prefer precise visual and non-verbal communication",
     "You show balance in using both oral and visual communication"),
    ((7, 12, 30, 31),
     "You prefer rational intellectual reasoning",
     "You prefer creative non-directed reasoning",
     "You show a balance between being intellectual and being creative"),
    ((10, 22, 28, 36),
     "You prefer to separate wholes into systematic parts",
     "You prefer to combine parts into holistic concepts",
     "You show balance in using analytic and synthetic skills"),
)
UNGROUPED = (1, 3, 11, 13, 14, 15, 19, 29)


def key_letter(number, answer):
    return ANSWER_KEY[3 * number - 3 + "ABC".index(answer)]


def scored(answers):
    """The key letters of answers (A, B or C, question by question)."""
    return [key_letter(number, answer) for number, answer in enumerate(answers, 1)]


def tally(letters):
    return [letters.count(letter) for letter in "LRI"]


def percent(count):
    """The percentage shown for count answers of 36: floor(count * 2.77 + 0.5), in whole numbers."""
    return (count * 277 + 50) // 100


def verdicts(answers):
    """The six verdicts, one per group: the letter with most answers, or inconclusive on a tie."""
    letters = scored(answers)
    result = []
    for questions, *sentences in GROUPS:
        counts = tally([letters[q - 1] for q in questions])
        best = max(counts)
        result.append(sentences[counts.index(best)] if counts.count(best) == 1 else INCONCLUSIVE)
    return result
