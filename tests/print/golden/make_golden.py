#!/usr/bin/env python3
"""Writes the report test's input files and the reports a printer must receive for
them, worked out here from the report rules alone (page head, 55/56 line rules,
"[" page breaks, the character table, the phone book's dashes and name column),
independently of the program. The footer's date and time stand as MM/DD/YY and
HH:MMxm, which the test puts in place of the printed ones.

Run from anywhere: python3 tests/print/golden/make_golden.py
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
HEADER = b"KESTRAN v1.3 - Caller-ID Report"
FOOTER = b"End of KESTRAN Report"
DATE = b"MM/DD/YY"
TIME = b"HH:MMxm "
CALL_LOG_HEADINGS = b"DATE        TIME        NUMBER           NAME                    "
PHONE_BOOK_HEADINGS = b"PHONE NUMBER           CALLERS NAME                                "

TRANSLATE = {179: b"|", 180: b"[", 195: b"]", 192: b"-", 193: b"-", 196: b"-",
             208: b"-", 218: b"-", 219: b"|", 220: b"-", 223: b"-", 225: b"B"}


def printed(byte):
    return TRANSLATE.get(byte, bytes([byte]))


class Report:
    def __init__(self, mode):
        self.mode = mode
        self.out = bytearray()
        self.page_number = 1
        self.page_line = 0
        self.marker_break = False

    def line_ends(self, count):
        self.out += b"\r\n" * count
        self.page_line += count

    def rule(self):
        self.line_ends(1)
        self.out += b"-" * 80
        self.line_ends(1)

    def text(self, text):
        for byte in text:
            self.out += printed(byte)

    def centred(self, text):
        self.out += b" " * (40 - len(text) // 2)
        self.text(text)

    def head(self):
        self.line_ends(1)
        self.centred(HEADER)
        self.rule()
        if self.mode == 1:
            if self.marker_break:
                self.line_ends(1)
                self.out += b"["
                self.marker_break = False
        else:
            self.text(PHONE_BOOK_HEADINGS if self.mode == 2 else CALL_LOG_HEADINGS)
            self.line_ends(1)
        self.page_line += 1

    def footer(self):
        self.rule()
        self.text(b" " + DATE + b" " * 29 + b"Page " + str(self.page_number).encode()
                  + b" " * 27 + TIME)
        self.line_ends(1)
        self.centred(FOOTER)
        self.out += b"\x0c"
        self.page_number += 1

    def fill_page(self):
        if self.page_line < 56:
            self.line_ends(56 - self.page_line)

    def run(self, data):
        position = 0
        column = 0
        while True:
            if self.page_line == 0:
                self.head()
                continue
            if self.page_line > 55:
                self.footer()
                self.page_line = 0
                continue
            if position == len(data):
                self.fill_page()
                self.footer()
                return bytes(self.out)
            byte = data[position]
            position += 1
            if byte == 13:
                self.line_ends(1)
                column = 0
            elif byte == 10:
                pass
            elif self.mode == 2 and byte == ord(","):
                self.out += b" " * max(0, 23 - column)
                column = 99
            else:
                if byte == ord("["):
                    self.fill_page()
                    self.footer()
                    self.marker_break = True
                    self.page_line = 0
                    self.out += b" "
                else:
                    self.out += printed(byte)
                column += 1
                if self.mode == 2 and column in (3, 7):
                    column += 1
                    self.out += b"-"


def call_log(lines):
    data = bytearray()
    for i in range(1, lines + 1):
        name = "CALLER NUMBER %02d" % i
        if i == 7:
            name = "STRAßE, ANNA"  # ß prints as B; a comma is only a character here
        data += ("%02d/%02d/26    %02d:%02dpm     555-010-%04d     %s\r\n"
                 % (1 + i % 12, 1 + i % 28, 1 + i % 12, i % 60, i, name)).encode("cp437")
    return bytes(data)


# A "[" in a caller's name ends the page there.
MARKED_CALL_LOG = (b"12/01/26    10:15am     555-010-0001     FIRST CALLER\r\n"
                   b"12/01/26    10:16am     555-010-0002     JOHN [WORK] DOE\r\n"
                   b"12/01/26    10:17am     555-010-0003     LAST CALLER\r\n")

PHONE_BOOK = b"5550100001,ALICE ANDERSON\r\n5550100002,BOB, JR. BAKER\r\n555,SHORT NUMBER\r\n"


def manual():
    lines = ["KESTRAN TEST MANUAL",
             "┌──────┬─────┐",
             "│ BOX  │ ┼ ß │",
             "├──────┼─────┤",
             "└──────┴─────┘",
             ""]
    lines += ["LINE %02d OF THE FIRST CHAPTER" % i for i in range(1, 61)]
    lines += ["╨ █▀▄ [A MARKER IN MID-LINE", "", "[2. THE SECOND CHAPTER]", "", "ITS ONLY TEXT."]
    return "".join(line + "\r\n" for line in lines).encode("cp437")


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as file:
        file.write(data)


def main():
    for lines in (50, 51, 52):
        data = call_log(lines)
        write("call_log_%d.log" % lines, data)
        write("call_log_%d.prn" % lines, Report(0).run(data))
    write("call_log_marker.log", MARKED_CALL_LOG)
    write("call_log_marker.prn", Report(0).run(MARKED_CALL_LOG))
    write("phone_book.dat", PHONE_BOOK)
    write("phone_book.prn", Report(2).run(PHONE_BOOK))
    data = manual()
    write("manual.doc", data)
    write("manual.prn", Report(1).run(data))


main()
