"""The type stubs say what the package has: every public name of the
package is in vak/__init__.pyi, every function and method there takes the
parameters (names, kinds, which have defaults) that the code takes, and
vak/_vak.pyi names every class and method of the compiled part."""

from __future__ import annotations

import ast
import inspect
from pathlib import Path

import vak
from vak import _vak

PACKAGE = Path(vak.__file__).parent


def stub(name: str) -> ast.Module:
    return ast.parse((PACKAGE / name).read_text(encoding="utf-8"))


def parameters(node: ast.FunctionDef) -> list:
    a = node.args
    positional = a.posonlyargs + a.args
    defaults = [False] * (len(positional) - len(a.defaults)) + [True] * len(a.defaults)
    out = [(p.arg, "positional", d) for p, d in zip(positional, defaults)]
    if a.vararg:
        out.append((a.vararg.arg, "var", False))
    out += [(p.arg, "keyword", d is not None) for p, d in zip(a.kwonlyargs, a.kw_defaults)]
    return out


def runtime_parameters(function) -> list:
    kinds = {inspect.Parameter.POSITIONAL_ONLY: "positional", inspect.Parameter.POSITIONAL_OR_KEYWORD: "positional",
             inspect.Parameter.VAR_POSITIONAL: "var", inspect.Parameter.KEYWORD_ONLY: "keyword"}
    return [(p.name, kinds[p.kind], p.default is not inspect.Parameter.empty)
            for p in inspect.signature(function).parameters.values()]


def stubbed_functions(tree: ast.Module):
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            yield node.name, node, None
        elif isinstance(node, ast.ClassDef):
            for item in node.body:
                if isinstance(item, ast.FunctionDef):
                    yield f"{node.name}.{item.name}", item, node.name


def test_the_package_stub_matches_the_code():
    tree = stub("__init__.pyi")
    names = {n.id for node in tree.body if isinstance(node, ast.AnnAssign) for n in [node.target]}
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names.add(node.name)
        elif isinstance(node, ast.ImportFrom) and node.module == "_types":
            names.update(alias.asname or alias.name for alias in node.names)
    assert set(vak.__all__) <= names
    checked = 0
    for qualified, node, owner in stubbed_functions(tree):
        target = getattr(vak, owner) if owner else vak
        code = inspect.getattr_static(target, node.name)
        if isinstance(code, property):
            continue
        assert parameters(node) == runtime_parameters(code), qualified
        checked += 1
    # Every public method of the package's classes is in the stub.
    stubbed = {q for q, _, _ in stubbed_functions(tree)}
    for cls in (vak.VakFile, vak.VakWriter, vak.VakInfo):
        for name, member in vars(cls).items():
            if not name.startswith("_") or name in ("__enter__", "__exit__", "__iter__", "__len__", "__init__"):
                if callable(member) or isinstance(member, property):
                    assert f"{cls.__name__}.{name}" in stubbed, f"{cls.__name__}.{name}"


def test_the_compiled_part_stub_names_its_classes_and_methods():
    tree = stub("_vak.pyi")
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            cls = getattr(_vak, node.name)
            stubbed = {item.name for item in node.body if isinstance(item, ast.FunctionDef)}
            public = {n for n in dir(cls) if not n.startswith("_")}
            assert stubbed - {"__init__"} == public, node.name
    classes = {node.name for node in tree.body if isinstance(node, ast.ClassDef)}
    assert classes == {n for n, v in vars(_vak).items() if isinstance(v, type)}
