"""The README's Python example (section "Using vak from programs", "From
Python"), taken from README.md itself so the two cannot drift apart, runs
as written in a scratch directory holding the folder it archives."""

from __future__ import annotations

import re

from conftest import SOURCE_DIR


def readme_example() -> str:
    text = (SOURCE_DIR / "README.md").read_text(encoding="utf-8")
    section = text.split("### From Python", 1)[1].split("\n## ", 1)[0]
    blocks = re.findall(r"```python\n(.*?)```", section, re.S)
    assert len(blocks) == 1, "the subsection holds one Python example"
    return blocks[0]


def test_the_readme_example_runs(tmp_path, monkeypatch, capsys):
    (tmp_path / "docs" / "guide").mkdir(parents=True)
    (tmp_path / "docs" / "readme.txt").write_bytes(b"Read me first.\nThen the guide.\n")
    (tmp_path / "docs" / "guide" / "intro.txt").write_bytes(b"An introduction.\n" * 50)
    monkeypatch.chdir(tmp_path)
    exec(compile(readme_example(), "README.md", "exec"), {"__name__": "readme_example"})
    assert (tmp_path / "restore" / "docs" / "guide" / "intro.txt").read_bytes() == b"An introduction.\n" * 50
    assert (tmp_path / "restore" / "notes.txt").read_bytes() == b"made from Python\n"
    assert "docs/readme.txt" in capsys.readouterr().out
