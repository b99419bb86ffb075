/* The yardstick a user would otherwise pick: a bare ncurses program that draws the questionnaire's
 * title screen and waits for a key, set up the way ncurses programs are (the locale first). */
#include <curses.h>
#include <locale.h>

int main(void) {
    setlocale(LC_ALL, "");
    initscr();
    raw();
    noecho();
    keypad(stdscr, TRUE);
    curs_set(0);
    mvaddstr(4, 22, "HEMIVANT");
    mvaddstr(5, 32, "BY TARNOVELL");
    mvaddstr(22, 26, "press any key to continue");
    refresh();
    getch();
    endwin();
    return 0;
}
