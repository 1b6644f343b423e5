"""The source folders form layers: base/ depends on nothing of the program,
platform/ only on base/, and the DIM record and the text-only users of the
interpreter's helpers reach them through base/, not through the layers above
(which made import circles)."""
import os
import re

SRC = os.path.join(os.path.dirname(__file__), "../../src")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def includes(path):
    with open(os.path.join(SRC, path), encoding="latin-1") as f:
        return INCLUDE.findall(f.read())


def files_in(folder):
    return [os.path.join(folder, n) for n in sorted(os.listdir(os.path.join(SRC, folder)))
            if n.endswith((".h", ".cpp"))]


def test_lower_folders_include_only_their_own_and_lower_ones():
    allowed = {"base": ("base/",), "platform": ("platform/", "base/")}
    for folder, prefixes in allowed.items():
        for path in files_in(folder):
            for inc in includes(path):
                assert inc.startswith(prefixes), "%s includes %s" % (path, inc)


def test_former_circles_are_gone():
    assert not any(i.startswith("comm/") for i in includes("dim/dim_record.h"))
    text_only_users = ["interp/lists.cpp", "interp/substitutions.cpp", "shell/line_editor.cpp",
                       "payload/hashes.cpp", "payload/ciphers.cpp", "payload/link_codec.cpp"]
    for path in text_only_users:
        incs = includes(path)
        assert "interp/dispatcher.h" not in incs, path
        assert "interp/command.h" not in incs, path
        assert "base/text.h" in incs, path
