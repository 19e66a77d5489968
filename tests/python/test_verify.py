# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
"""verify_grid_file against the tool's own files: they match from every kind of source, and
every change is told at its first byte, placed by counting lines here."""
import gzip
import io
import os
import threading

import pytest

import sphgrid
from test_sphgrid import FILE_OBJECT_ANSWERS, SOURCES, Answering, tool_file


def place_of(text, offset):
    """(line, column) of offset in text, from 1."""
    return text.count(b"\n", 0, offset) + 1, offset - (text.rfind(b"\n", 0, offset) + 1) + 1


@pytest.mark.parametrize("source", SOURCES)
@pytest.mark.parametrize("B", [0, 1, 13, 150])
def test_the_tools_file_matches_from_every_source(B, source, tmp_path):
    path, text = tool_file(B, tmp_path)
    with SOURCES[source](path) as opened:
        verification = sphgrid.verify_grid_file(opened)
    assert verification and verification.matches, verification.message
    assert (verification.N, verification.offset, verification.line, verification.column) == (2 * B, len(text),
                                                                                              None, None)
    named = source not in ("BytesIO", "unbuffered read()")
    assert verification.filename == (os.fsdecode(getattr(opened, "name", opened)) if named else None)
    assert verification.message.endswith(f"the grid file for N = {2 * B}, byte for byte")


CHANGES = [  # (what the tool's B = 13 file's bytes become, as (old, new) replacing the first old)
    (b"-0.060378 -0.000000 0.998176", b"-0.060378 0.000000 0.998176"),  # a sign the reader would take
    (b"\n0.", b"\n00."),                                                 # a leading zero
    (b"\n0.", b"\n+0."),                                                 # a plus sign
    (b"3.081", b"3.082"),                                                # the last angle rows
    (b" 0.", b"  0."),
]


@pytest.mark.parametrize("old, new", CHANGES)
def test_a_change_is_told_at_its_first_byte(old, new, tmp_path):
    _, text = tool_file(13, tmp_path)
    assert old in text
    changed = text.replace(old, new, 1)
    offset = next(k for k in range(len(text)) if text[k] != changed[k])
    verification = sphgrid.verify_grid_file(io.BytesIO(changed))
    assert not verification and verification.N == 26
    assert (verification.offset, (verification.line, verification.column)) == (offset, place_of(text, offset))
    assert (verification.expected, verification.found) == (text[offset:offset + 1], changed[offset:offset + 1])
    line, column = place_of(text, offset)
    assert verification.message == (f"line {line}, column {column}: not the grid file for N = 26: "
                                     f"expected \"{chr(text[offset])}\", found \"{chr(changed[offset])}\"")


@pytest.mark.parametrize("cut", [0, 1, 3, 4, 100, -1])
def test_a_cut_or_longer_file_is_told_where_it_parts_from_the_tools(cut, tmp_path):
    _, text = tool_file(2, tmp_path)
    shorter = text[:cut]
    verification = sphgrid.verify_grid_file(io.BytesIO(shorter))
    offset = len(shorter)
    assert (verification.offset, (verification.line, verification.column)) == (offset, place_of(text, offset))
    assert verification.found == b""
    assert verification.expected == (None if offset in (2, 3) else text[offset:offset + 1])
    longer = sphgrid.verify_grid_file(io.BytesIO(text + b"\n"))
    assert (longer.offset, longer.line, longer.column, longer.expected, longer.found) == (
        len(text), text.count(b"\n") + 1, 1, b"", b"\n")


def test_a_header_that_names_no_grid_is_told_so(tmp_path):
    verification = sphgrid.verify_grid_file(io.BytesIO(b"1\n46342\n"))
    assert (verification.N, verification.line, verification.column, verification.expected,
            verification.found) == (None, 2, 5, None, b"2")
    assert "not a grid file's header: expected N, an even number of rows from 0 to 46340" in verification.message


def test_a_fifo_is_read_once_to_its_end(tmp_path):
    path, text = tool_file(13, tmp_path)
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    writer = threading.Thread(target=lambda: fifo.write_bytes(text[:-1] + b"x"))
    writer.start()
    verification = sphgrid.verify_grid_file(fifo)
    writer.join()
    assert (verification.offset, verification.found, verification.filename) == (len(text) - 1, b"x", str(fifo))


def test_paths_that_cannot_be_read_are_oserrors_naming_them(tmp_path):
    missing = tmp_path / "missing.txt"
    with pytest.raises(FileNotFoundError) as raised:
        sphgrid.verify_grid_file(missing)
    assert raised.value.filename == str(missing)
    with pytest.raises(IsADirectoryError):
        sphgrid.verify_grid_file(tmp_path)
    (tmp_path / "plain.gz").write_bytes(b"1\n0\n")
    with pytest.raises(sphgrid.GridFileError, match="not a whole gzip file"):
        sphgrid.verify_grid_file(tmp_path / "plain.gz")
    with pytest.raises(TypeError, match="binary file object"):
        sphgrid.verify_grid_file(io.StringIO("1\n0\n"))
    with pytest.raises(TypeError, match="path or a binary file object, not int"):
        sphgrid.verify_grid_file(3)
    with pytest.raises(ValueError, match="embedded null byte"):
        sphgrid.verify_grid_file("grid\0.txt")


@pytest.mark.parametrize("method, answer, error, message",
                         [case for case in FILE_OBJECT_ANSWERS if case[0] != "write"])
def test_a_file_object_that_answers_wrongly_is_told_so(method, answer, error, message, tmp_path):
    _, text = tool_file(150, tmp_path)
    file = Answering(method, answer, text, 1 if method == "readinto" else 0)
    with pytest.raises(error, match=message.replace("read_grid_file", "verify_grid_file")):
        sphgrid.verify_grid_file(file)


def test_a_gz_path_is_verified_for_what_it_holds(tmp_path):
    path, text = tool_file(13, tmp_path)
    packed = tmp_path / "grid.txt.gz"
    other = b"7" if text[-2:-1] != b"7" else b"8"
    packed.write_bytes(gzip.compress(text[:-2] + other + b"\n"))
    verification = sphgrid.verify_grid_file(packed)
    assert (verification.offset, verification.found) == (len(text) - 2, other)

