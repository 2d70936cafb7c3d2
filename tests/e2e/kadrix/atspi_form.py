#!/usr/bin/python3
"""Fills in and operates a window of a running program through AT-SPI.

Usage: atspi_form.py TITLE STEP...   where a STEP is
  set=NAME=VALUE   types VALUE into the text field whose accessible name is NAME
  press=NAME       presses the button, radio button, check box or tab named NAME
  labels           prints the texts of the window's labels, one a line
  fields           prints NAME=TEXT for every text field (password fields: NAME=<n chars>)
  rows=NAME        prints the rows of the table named NAME, its cells joined by " | "
  select=NAME=ROW  selects row ROW (from 0) of the table named NAME
  wait=NAME=ROW=COLUMN=TEXT  waits up to 30 s until that cell of the table reads TEXT
  sleep=SECONDS
Waits up to 30 s for a window named TITLE. Exit status 1 when a step cannot be done.
"""
import sys
import time

import pyatspi

TEXT_ROLES = {"text", "password text", "entry"}
BUTTON_ROLES = {"push button", "radio button", "check box", "toggle button", "page tab"}
TABLE_ROLES = {"table", "tree table"}


def walk(acc):
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is None:
            continue
        yield child
        yield from walk(child)


def find_window(title):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is None:
            continue
        for j in range(app.childCount):
            win = app.getChildAtIndex(j)
            if win is not None and win.name == title:
                return win
    return None


def control(win, name, roles):
    for acc in walk(win):
        if acc.name == name and acc.getRoleName() in roles:
            return acc
    raise SystemExit(f"atspi_form: no {'/'.join(sorted(roles))} named {name!r}")


def text_of(acc):
    t = acc.queryText()
    return t.getText(0, t.characterCount)


def cells(acc):
    table = acc.queryTable()
    return [[(table.getAccessibleAt(r, c).name or "") for c in range(table.nColumns)]
            for r in range(table.nRows)]


def main():
    title, steps = sys.argv[1], sys.argv[2:]
    deadline = time.monotonic() + 30
    win = None
    while win is None and time.monotonic() < deadline:
        try:
            win = find_window(title)
        except Exception:  # the registry is still starting
            win = None
        if win is None:
            time.sleep(0.2)
    if win is None:
        print(f"atspi_form: no window named {title!r}", file=sys.stderr)
        return 1
    for step in steps:
        kind, _, rest = step.partition("=")
        if kind == "set":
            name, _, value = rest.partition("=")
            acc = control(win, name, TEXT_ROLES)
            acc.queryEditableText().setTextContents(value)
            if text_of(acc) != value and acc.getRoleName() != "password text":
                print(f"atspi_form: {name!r} did not take the text", file=sys.stderr)
                return 1
        elif kind == "press":
            acc = control(win, rest, BUTTON_ROLES)
            action = acc.queryAction()
            names = [action.getName(i) for i in range(action.nActions)]
            index = next((names.index(n) for n in ("press", "click", "toggle") if n in names), 0)
            action.doAction(index)
        elif kind == "labels":
            print("\n".join(a.name for a in walk(win) if a.getRoleName() == "label" and a.name))
        elif kind == "fields":
            for acc in walk(win):
                if acc.getRoleName() in TEXT_ROLES:
                    text = text_of(acc)
                    shown = f"<{len(text)} chars>" if acc.getRoleName() == "password text" else text
                    print(f"{acc.name}={shown}")
        elif kind == "rows":
            for row in cells(control(win, rest, TABLE_ROLES)):
                print(" | ".join(row))
        elif kind == "select":
            name, _, row = rest.partition("=")
            if not control(win, name, TABLE_ROLES).queryTable().addRowSelection(int(row)):
                print(f"atspi_form: row {row} of {name!r} cannot be selected", file=sys.stderr)
                return 1
        elif kind == "wait":
            name, row, column, text = rest.split("=", 3)
            acc = control(win, name, TABLE_ROLES)
            end = time.monotonic() + 30
            while True:
                now = cells(acc)
                r, c = int(row), int(column)
                if r < len(now) and c < len(now[r]) and now[r][c] == text:
                    break
                if time.monotonic() > end:
                    print(f"atspi_form: {name!r} row {row} column {column} never read {text!r}: "
                          f"{now}", file=sys.stderr)
                    return 1
                time.sleep(0.1)
        elif kind == "sleep":
            time.sleep(float(rest))
        else:
            print(f"atspi_form: unknown step {step!r}", file=sys.stderr)
            return 1
        time.sleep(0.1)
    return 0


sys.exit(main())
