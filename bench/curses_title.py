"""The same title screen as bench/ncurses_title.c, from Python's curses: drawn, then a key."""
import curses


def title(screen):
    curses.raw()
    curses.curs_set(0)
    screen.addstr(4, 22, "HEMIVANT")
    screen.addstr(5, 32, "BY TARNOVELL")
    screen.addstr(22, 26, "press any key to continue")
    screen.refresh()
    screen.getch()


curses.wrapper(title)
