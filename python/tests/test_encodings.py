# SPDX-License-Identifier: MIT
"""encoding="auto": the code page found from the database's own bytes, on real text of each
family of languages written in its page by the fixture writer."""

import codecs
import warnings

import pytest

import rbfilter

# The pages the fixture writer writes the families in, and a line of each family's text.
FAMILIES = [
    ("CP850", "Jürgen Müller"),
    ("CP1252", "Hélène Côté"),
    ("CP865", "Søren Kjær"),
    ("CP852", "Jiří Dvořák"),
    ("CP1250", "Łukasz Żółkiewski"),
    ("CP866", "Иван Петров"),
    ("CP1251", "Анна Волкова"),
    ("CP737", "Γιώργος Παπαδόπουλος"),
    ("ISO-8859-7", "Ελένη Αθανασίου"),
    ("CP857", "Ayşe Yılmaz"),
    ("CP932", "山田太郎"),
    ("GB18030", "张伟"),
]


@pytest.mark.parametrize("page,first", FAMILIES)
def test_auto_reads_the_text_as_written(dbs, page, first):
    path = dbs / "families" / page / "TEXTS2.RBF"
    with rbfilter.open(path, encoding=page.lower()) as named:
        expected = [tuple(row) for row in named[0]]
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # a clear lead gives no warning
        with rbfilter.open(path, encoding="auto") as db:
            assert [tuple(row) for row in db[0]] == expected
            assert expected[0][1] == first
            choice = db.encoding_choice
            assert choice.clear
            # The page written in, or one that reads these bytes the same.
            assert codecs.lookup(db.encoding) == codecs.lookup(choice.page.lower())
            assert choice.note.startswith(f"read as {choice.page}, chosen by its bytes")


def test_ranking_with_its_evidence(dbs):
    report = rbfilter.encodings(dbs / "families" / "CP852" / "TEXTS2.RBF")
    assert report["verdict"] == "clear"
    assert report["chosen"] == "CP852"
    top, runner_up = report["candidates"][:2]
    assert top["page"] == "CP852"
    assert top["box"] == top["controls"] == top["invalid"] == 0
    assert top["score"] >= runner_up["score"] + 10
    assert "Dvořák" in top["words"]
    assert "Dvořák" not in runner_up["words"]


def test_ascii_only_cannot_tell_and_keeps_cp850(dbs):
    path = dbs / "families" / "ascii" / "TEXTS2.RBF"
    report = rbfilter.encodings(path)
    assert report["verdict"] == "ascii_only"
    assert report["candidates"] == []
    with rbfilter.open(path, encoding="auto") as db:
        assert db.encoding == "cp850"
        assert "every code page gives the same text" in db.encoding_choice.note


def test_too_few_bytes_warn_and_keep_cp850(dbs):
    path = dbs / "families" / "few" / "TEXTS2.RBF"
    assert rbfilter.encodings(path)["verdict"] == "too_few"
    with pytest.warns(rbfilter.CodePageWarning, match="too few to tell the code page: read as "
                                                      "CP850, the default") as caught:
        db = rbfilter.open(path, encoding="auto")
    assert caught[0].filename == __file__  # pointed at the caller's open
    with db:
        assert db.encoding == "cp850"
        assert not db.encoding_choice.clear
        assert next(iter(db[0])).NAME == "ªák"  # Žák's bytes, read in CP850


def test_to_sqlite_reads_auto_as_open_does(dbs, tmp_path):
    import sqlite3
    path = dbs / "families" / "CP866" / "TEXTS2.RBF"
    rbfilter.to_sqlite(path, tmp_path / "out.sqlite", encoding="auto")
    with sqlite3.connect(tmp_path / "out.sqlite") as connection:
        names = [row[0] for row in connection.execute("SELECT NAME FROM KLIENTY ORDER BY ID")]
    assert names[0] == "Иван Петров"
